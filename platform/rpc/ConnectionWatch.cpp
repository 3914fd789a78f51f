// Watches over connections: messages that stop half-way and connections nobody uses. Without
// them a peer that connects and says nothing, or sends half a message, holds a descriptor and a
// message buffer of the server for good.
#include <kj/async-io.h>
#include <kj/debug.h>

#include <algorithm>

#include "platform/rpc/Marshaling.h"

namespace vanta::rpc {
namespace {

// Follows Cap'n Proto's stream framing to tell whether the bytes read so far end inside a message.
// A message is a segment table (the number of segments less one, then each segment's size in
// words, as 32-bit little-endian numbers, padded to a whole word) followed by the segments.
class Frames {
 public:
  // Takes the next bytes of the stream; the number of messages they complete.
  std::size_t Feed(const kj::byte* data, std::size_t size) {
    std::size_t completed = 0;
    while (size > 0) {
      if (table_ == 0 || seen_ < table_) {
        TableByte(*data);
        ++data;
        --size;
      } else {
        const std::uint64_t skip = std::min<std::uint64_t>(size, Total() - seen_);
        seen_ += skip;
        data += skip;
        size -= skip;
      }
      if (table_ != 0 && seen_ >= table_ && seen_ == Total()) {
        ++completed;
        *this = Frames();
      }
    }
    return completed;
  }
  // Bytes of the message begun and not yet complete (0 between messages).
  std::uint64_t Open() const { return seen_; }

 private:
  void TableByte(kj::byte b) {
    number_ |= std::uint32_t{b} << (8 * (seen_ % 4));
    ++seen_;
    if (seen_ % 4 != 0) return;
    const std::uint64_t index = seen_ / 4 - 1;
    if (index == 0) {
      segments_ = std::uint64_t{number_} + 1;
      table_ = (4 + 4 * segments_ + 7) / 8 * 8;
    } else if (index <= segments_) {
      words_ += number_;
    }
    number_ = 0;
  }
  std::uint64_t Total() const { return table_ + 8 * words_; }

  std::uint64_t seen_ = 0;      // bytes of the open message so far
  std::uint64_t segments_ = 0;  // its segments, once the first number is in
  std::uint64_t table_ = 0;     // the length of its segment table in bytes (0 until known)
  std::uint64_t words_ = 0;     // its segment sizes added up so far
  std::uint32_t number_ = 0;    // the table entry being read
};

class WatchedStream final : public kj::AsyncIoStream {
 public:
  WatchedStream(Runtime& runtime, kj::Own<kj::AsyncIoStream> inner, std::shared_ptr<Link> link)
      : timer_(runtime.Timer()),
        timeout_(runtime.IdleTimeout().count() * kj::MILLISECONDS),
        inner_(kj::mv(inner)),
        link_(std::move(link)) {}

  kj::Promise<size_t> tryRead(void* buffer, size_t minBytes, size_t maxBytes) override {
    return ReadFrom(static_cast<kj::byte*>(buffer), minBytes, maxBytes, 0);
  }
  kj::Promise<void> write(const void* buffer, size_t size) override { return inner_->write(buffer, size); }
  kj::Promise<void> write(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces) override {
    return inner_->write(pieces);
  }
  kj::Promise<void> whenWriteDisconnected() override { return inner_->whenWriteDisconnected(); }
  void shutdownWrite() override { inner_->shutdownWrite(); }
  void abortRead() override { inner_->abortRead(); }
  void getsockopt(int level, int option, void* value, uint* length) override {
    inner_->getsockopt(level, option, value, length);
  }
  void setsockopt(int level, int option, const void* value, uint length) override {
    inner_->setsockopt(level, option, value, length);
  }
  kj::Maybe<int> getFd() const override { return inner_->getFd(); }

 private:
  // Reads byte by byte as they come (not `minBytes` at once), so that the clock of a message starts
  // with its first byte, and a message that stops half-way fails its read at the deadline.
  kj::Promise<size_t> ReadFrom(kj::byte* buffer, size_t minBytes, size_t maxBytes, size_t got) {
    auto read = inner_->tryRead(buffer + got, 1, maxBytes - got);
    if (frames_.Open() > 0) {
      read = read.exclusiveJoin(timer_.atTime(deadline_).then([]() -> kj::Promise<size_t> {
        return KJ_EXCEPTION(DISCONNECTED, "a message stopped half-way; the connection is closed");
      }));
    }
    return read.then([this, buffer, minBytes, maxBytes, got](size_t n) -> kj::Promise<size_t> {
      link_->messages += frames_.Feed(buffer + got, n);
      // A message begun within these bytes has until the deadline to arrive whole.
      if (frames_.Open() > 0 && frames_.Open() <= n) deadline_ = timer_.now() + timeout_;
      if (n == 0 || got + n >= minBytes) return got + n;
      return ReadFrom(buffer, minBytes, maxBytes, got + n);
    });
  }

  kj::Timer& timer_;
  const kj::Duration timeout_;
  kj::Own<kj::AsyncIoStream> inner_;
  const std::shared_ptr<Link> link_;
  Frames frames_;
  kj::TimePoint deadline_ = kj::origin<kj::TimePoint>();
};

kj::Promise<void> IdleAfter(Runtime& runtime, std::shared_ptr<Link> link, std::uint64_t messages) {
  return runtime.Timer()
      .afterDelay(runtime.IdleTimeout().count() * kj::MILLISECONDS)
      .then([&runtime, link = std::move(link), messages]() mutable -> kj::Promise<void> {
        if (link->exports == 0 && link->openCalls == 0 && link->messages == messages) return kj::READY_NOW;
        const std::uint64_t now = link->messages;
        return IdleAfter(runtime, std::move(link), now);
      });
}

}  // namespace

kj::Own<kj::AsyncIoStream> WatchMessages(Runtime& runtime, kj::Own<kj::AsyncIoStream> stream,
                                         std::shared_ptr<Link> link) {
  return kj::heap<WatchedStream>(runtime, kj::mv(stream), std::move(link));
}

kj::Promise<void> UntilIdle(Runtime& runtime, std::shared_ptr<Link> link) {
  return IdleAfter(runtime, std::move(link), 0);
}

}  // namespace vanta::rpc
