#include "common/ConfigFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/AtomicFile.h"
#include "common/ByteOrder.h"
#include "common/CRC.h"
#include "common/MainStructures.h"
#include "common/RecordArena.h"

namespace vanta {
namespace {

// The payload is produced and consumed in chunks of this size: big enough that zlib and the
// checksum run at full speed, small enough to stay in cache and to keep memory flat for any
// file size.
constexpr std::size_t kChunk = 256 * 1024;
// Compressed input is read in smaller pieces: level 1 still shrinks typical payloads many times.
constexpr std::size_t kInputChunk = 64 * 1024;

// Per-record share of the writer's size estimate E = 16 + 836 D + sum(1068 O + 1844 T). Any part
// of E not covered by records becomes filler.
constexpr std::uint64_t kEstimateBase = 16;
constexpr std::uint64_t kEstimateDevice = 836;
constexpr std::uint64_t kEstimateOID = 1068;
constexpr std::uint64_t kEstimateTag = 1844;

// Records per list a device's record count may reserve ahead of reading them (16 bytes each).
constexpr std::int32_t kReservedRecords = 128;

// The writer's memory stream positions are 32-bit, so no valid payload is larger than this.
constexpr std::uint64_t kMaxPayload = std::numeric_limits<std::int32_t>::max();

// --- field encoding --------------------------------------------------------------------------

void EncodeDevice(std::uint8_t* p, const TDeviceInfo& d) {
  PutShortStringField(p + 0, d.Address.View());
  PutShortStringField(p + 256, d.Community.View());
  PutShortStringField(p + 512, d.Description.View());
  PutU32(p + 768, d.GroupReads);
  PutU32(p + 772, d.RefreshRate);
  PutU32(p + 776, d.ReadTimeout);
  PutU32(p + 780, static_cast<std::uint32_t>(d.OIDCount()));
  PutU32(p + 784, static_cast<std::uint32_t>(d.TagCount()));
  p[788] = d.Version;
  p[789] = static_cast<std::uint8_t>(d.NameDelimiter);
  PutU32(p + 790, d.TrapHoldTime);
  p[794] = d.ScanActive.load(std::memory_order_relaxed) ? 1 : 0;
}

void EncodeOID(std::uint8_t* p, const TOIDInfo& e) {
  PutShortStringField(p + 0, e.Value());
  PutU32(p + 256, static_cast<std::uint32_t>(e.DataType));
  PutShortStringField(p + 260, e.OID.View());
  PutShortStringField(p + 516, e.OPCName.View());
  p[772] = e.Selected ? 1 : 0;
  PutU32(p + 773, e.FilterTimeConstant);
  p[777] = e.FilterEnabled ? 1 : 0;
}

void EncodeTag(std::uint8_t* p, const TTAGInfo& e) {
  PutShortStringField(p + 0, e.Value());
  PutShortStringField(p + 256, e.OPCName.View());
  PutShortStringField(p + 512, e.Description.View());
  PutShortStringField(p + 768, e.Param1.View());
  PutShortStringField(p + 1024, e.Param2.View());
  PutShortStringField(p + 1280, e.Param3.View());
  p[1536] = e.Kind;
  p[1537] = e.Selected ? 1 : 0;
  PutU32(p + 1538, e.FilterTimeConstant);
  p[1542] = e.FilterEnabled ? 1 : 0;
  p[1543] = e.FullDuplex ? 1 : 0;
}

// Fills the configuration fields of a new device; the counts are returned, not applied.
void DecodeDevice(const std::uint8_t* p, TDeviceInfo& d, std::int32_t& oids, std::int32_t& tags) {
  d.Address = GetShortStringField(p + 0);
  d.Community = GetShortStringField(p + 256);
  d.Description = GetShortStringField(p + 512);
  // Polling sends at most GroupReads OIDs per request; 0 would never poll anything. The
  // front-end never writes 0, so a 0 read from a file is treated as 1.
  d.GroupReads = std::max<std::uint32_t>(GetU32(p + 768), 1);
  d.RefreshRate = GetU32(p + 772);
  d.ReadTimeout = GetU32(p + 776);
  oids = GetI32(p + 780);
  tags = GetI32(p + 784);
  d.Version = p[788];
  d.NameDelimiter = static_cast<char>(p[789]);
  d.TrapHoldTime = GetU32(p + 790);
  d.SetScanActive(p[794] != 0);
}

void DecodeOID(const std::uint8_t* p, TOIDInfo& e) {
  e.SetValue(GetShortStringField(p + 0));
  e.DataType = GetI32(p + 256);
  e.OID = GetShortStringField(p + 260);
  e.OPCName = GetShortStringField(p + 516);
  e.Selected = p[772] != 0;
  e.FilterTimeConstant = GetU32(p + 773);
  e.FilterEnabled = p[777] != 0;
}

void DecodeTag(const std::uint8_t* p, TTAGInfo& e) {
  e.SetValue(GetShortStringField(p + 0));
  e.OPCName = GetShortStringField(p + 256);
  e.Description = GetShortStringField(p + 512);
  e.Param1 = GetShortStringField(p + 768);
  e.Param2 = GetShortStringField(p + 1024);
  e.Param3 = GetShortStringField(p + 1280);
  e.Kind = p[1536];
  e.Selected = p[1537] != 0;
  e.FilterTimeConstant = GetU32(p + 1538);
  e.FilterEnabled = p[1542] != 0;
  e.FullDuplex = p[1543] != 0;
}

// --- writing ---------------------------------------------------------------------------------

// Collects payload bytes in a chunk and passes each full chunk through the checksum and the
// compressor into the file.
class PayloadSink {
 public:
  explicit PayloadSink(int fd) : fd_(fd), chunk_(new std::uint8_t[kChunk]),
                                 out_(new std::uint8_t[kChunk]) {
    ok_ = deflateInit(&zs_, 1) == Z_OK;
    if (!ok_) error_ = "compressor unavailable";
  }
  ~PayloadSink() { deflateEnd(&zs_); }

  // Room for the next n bytes (n <= kChunk), which the caller fills completely.
  std::uint8_t* Reserve(std::size_t n) {
    if (used_ + n > kChunk) Flush();
    std::uint8_t* p = chunk_.get() + used_;
    used_ += n;
    return p;
  }

  void PutZeros(std::uint64_t n) {
    while (n > 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunk));
      std::memset(Reserve(step), 0, step);
      n -= step;
    }
  }

  // Appends the checksum of everything so far, most significant byte first, and ends the stream.
  bool Finish(std::string& error) {
    Flush();
    std::uint8_t trailer[4];
    PutU32BigEndian(trailer, crc_);
    Compress(trailer, sizeof trailer, Z_FINISH);
    error = error_;
    return ok_;
  }

 private:
  void Flush() {
    crc_ = UpdateCrc32(crc_, chunk_.get(), used_);
    Compress(chunk_.get(), used_, Z_NO_FLUSH);
    used_ = 0;
  }

  void Compress(std::uint8_t* data, std::size_t size, int flush) {
    if (!ok_) return;
    zs_.next_in = data;
    zs_.avail_in = static_cast<uInt>(size);
    int rc;
    do {
      zs_.next_out = out_.get();
      zs_.avail_out = kChunk;
      rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) {
        Fail("compressor failed");
        return;
      }
      WriteAll(out_.get(), kChunk - zs_.avail_out);
    } while (ok_ && (zs_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END)));
  }

  void WriteAll(const std::uint8_t* p, std::size_t n) {
    while (ok_ && n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        Fail(ErrnoText("write"));
        return;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }

  void Fail(const std::string& what) {
    ok_ = false;
    error_ = what;
  }

  int fd_;
  z_stream zs_{};
  std::unique_ptr<std::uint8_t[]> chunk_;
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t used_ = 0;
  std::uint32_t crc_ = 0;
  bool ok_ = false;
  std::string error_;
};

void WritePayload(PayloadSink& sink, const std::vector<std::unique_ptr<TDeviceInfo>>& devices) {
  std::uint64_t estimate = kEstimateBase;
  std::uint64_t written = kConfigSignature.size() + 4;
  std::memcpy(sink.Reserve(kConfigSignature.size()), kConfigSignature.data(),
              kConfigSignature.size());
  PutU32(sink.Reserve(4), static_cast<std::uint32_t>(devices.size()));
  for (const auto& d : devices) {
    EncodeDevice(sink.Reserve(kDeviceRecordSize), *d);
    for (std::uint32_t i = 0; const TOIDInfo* e = d->OIDByIndex(i); ++i) {
      EncodeOID(sink.Reserve(kOIDRecordSize), *e);
    }
    for (std::uint32_t i = 0; const TTAGInfo* e = d->TagByIndex(i); ++i) {
      EncodeTag(sink.Reserve(kTagRecordSize), *e);
    }
    estimate += kEstimateDevice + kEstimateOID * d->OIDCount() + kEstimateTag * d->TagCount();
    written += kDeviceRecordSize + kOIDRecordSize * d->OIDCount() +
               kTagRecordSize * d->TagCount();
  }
  // The format fixes the payload length at the estimate; the part of it the records leave over
  // is zero-filled rather than left undefined.
  sink.PutZeros(estimate > written ? estimate - written : 0);
}

bool WriteContent(int fd, const std::vector<std::unique_ptr<TDeviceInfo>>& devices,
                  std::string& reason) {
  PayloadSink sink(fd);
  WritePayload(sink, devices);
  return sink.Finish(reason);
}

// --- reading ---------------------------------------------------------------------------------

// Inflates the file chunk by chunk and hands out payload bytes. The last four bytes produced so
// far are always held back, so the stored checksum is never taken for record data. Bytes handed
// out or skipped are checksummed a chunk at a time, before the chunk is reused.
class PayloadSource {
 public:
  explicit PayloadSource(int fd)
      : fd_(fd), buf_(new std::uint8_t[kChunk]), in_(new std::uint8_t[kInputChunk]) {
    if (inflateInit(&zs_) != Z_OK) error_ = "decompressor unavailable";
  }
  ~PayloadSource() { inflateEnd(&zs_); }

  // The next n payload bytes (n well below kChunk), or nullptr when the payload ends first or the
  // data is bad (then Error() says why).
  const std::uint8_t* Take(std::size_t n) {
    while (end_ - pos_ < n + 4) {
      if (ended_ || !error_.empty()) return nullptr;
      Fill();
    }
    const std::uint8_t* p = buf_.get() + pos_;
    pos_ += n;
    return p;
  }

  // Reads to the end of the stream. True when it ended properly; then the checksums are known.
  bool Finish() {
    for (;;) {
      if (end_ - pos_ > 4) Take(end_ - pos_ - 4);
      if (ended_ || !error_.empty()) break;
      Fill();
    }
    if (!error_.empty()) return false;
    ChecksumConsumed();
    if (end_ - pos_ < 4) {
      error_ = "payload too short to hold a checksum";
      return false;
    }
    stored_ = GetU32BigEndian(buf_.get() + pos_);
    return true;
  }

  const std::string& Error() const { return error_; }
  std::uint32_t StoredCrc() const { return stored_; }
  std::uint32_t ComputedCrc() const { return crc_; }

 private:
  void ChecksumConsumed() {
    crc_ = UpdateCrc32(crc_, buf_.get() + checked_, pos_ - checked_);
    checked_ = pos_;
  }

  // Moves the unread bytes to the front and inflates more behind them, up to the chunk's end or
  // one byte past the largest valid payload (which then counts as an error).
  void Fill() {
    ChecksumConsumed();
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    checked_ = 0;
    const std::uint64_t allowed = kMaxPayload - std::min(kMaxPayload, produced_) + 1;
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk - end_, allowed));
    zs_.next_out = buf_.get() + end_;
    zs_.avail_out = static_cast<uInt>(room);
    while (zs_.avail_out > 0 && !ended_ && error_.empty()) {
      if (zs_.avail_in == 0 && !ReadInput()) break;
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        error_ = "corrupt compressed data";
      }
    }
    const std::size_t got = room - zs_.avail_out;
    end_ += got;
    produced_ += got;
    if (produced_ > kMaxPayload && error_.empty()) error_ = "payload too large";
  }

  bool ReadInput() {
    ssize_t r;
    do {
      r = ::read(fd_, in_.get(), kInputChunk);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      error_ = ErrnoText("read");
      return false;
    }
    if (r == 0) {
      error_ = "compressed data ends early";
      return false;
    }
    zs_.next_in = in_.get();
    zs_.avail_in = static_cast<uInt>(r);
    return true;
  }

  int fd_;
  z_stream zs_{};
  std::unique_ptr<std::uint8_t[]> buf_;
  std::unique_ptr<std::uint8_t[]> in_;
  std::size_t checked_ = 0;  // bytes before this are in crc_
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t produced_ = 0;
  bool ended_ = false;
  std::uint32_t crc_ = 0;
  std::uint32_t stored_ = 0;
  std::string error_;
};

// Builds the list from the records after the signature. Returns an empty string on success, else
// what is wrong with the records. Nothing is allocated ahead of the bytes that describe it, so a
// count that lies costs no more memory than the payload really holds.
std::string ParseDevices(PayloadSource& src, std::vector<std::unique_ptr<TDeviceInfo>>& devices,
                         RecordArena& arena) {
  const std::uint8_t* p = src.Take(4);
  if (p == nullptr) return "payload ends before the device count";
  const std::int32_t count = GetI32(p);
  if (count < 0) return "negative device count";
  for (std::int32_t i = 0; i < count; ++i) {
    const auto where = [i] { return "device " + std::to_string(i); };
    p = src.Take(kDeviceRecordSize);
    if (p == nullptr) return "payload ends inside " + where();
    auto& d = *devices.emplace_back(std::make_unique<TDeviceInfo>());
    std::int32_t oids = 0;
    std::int32_t tags = 0;
    DecodeDevice(p, d, oids, tags);
    if (oids < 0 || tags < 0) return "negative OID or tag count in " + where();
    // Growing the record lists one doubling at a time would fault in fresh pages for every copy.
    // The counts are not verified yet, so no more is reserved than a typical device needs: a
    // count that lies costs a few kilobytes per device record at most.
    d.ReserveRecords(static_cast<std::uint32_t>(std::min(oids, kReservedRecords)),
                     static_cast<std::uint32_t>(std::min(tags, kReservedRecords)));
    for (std::int32_t k = 0; k < oids; ++k) {
      if ((p = src.Take(kOIDRecordSize)) == nullptr) return "payload ends inside the OIDs of " + where();
      DecodeOID(p, d.AppendOID(&arena));
    }
    for (std::int32_t k = 0; k < tags; ++k) {
      if ((p = src.Take(kTagRecordSize)) == nullptr) return "payload ends inside the tags of " + where();
      DecodeTag(p, d.AppendTag(&arena));
    }
  }
  // What follows up to the checksum is filler, whatever its length: writers size it by their
  // estimate, and readers ignore it.
  return {};
}

}  // namespace

bool WriteConfigFile(const std::string& path,
                     const std::vector<std::unique_ptr<TDeviceInfo>>& devices,
                     std::string& reason) {
  // New files get owner-only access (they hold community strings); a replaced file keeps its mode.
  return WriteFileAtomically(
      path, ExistingModeOr(path, 0600),
      [&devices](int fd, std::string& why) { return WriteContent(fd, devices, why); }, reason);
}

ReadOutcome ReadConfigFile(const std::string& path,
                           std::vector<std::unique_ptr<TDeviceInfo>>& devices, RecordArena& arena,
                           std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = ErrnoText("cannot open");
    return ReadOutcome::kUnreadable;
  }
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } closer{fd};

  PayloadSource src(fd);
  const std::uint8_t* signature = src.Take(kConfigSignature.size());
  if (signature == nullptr || std::memcmp(signature, kConfigSignature.data(),
                                          kConfigSignature.size()) != 0) {
    reason = !src.Error().empty() ? src.Error() : "not a configuration file (signature)";
    return ReadOutcome::kUnreadable;
  }
  std::string invalid = ParseDevices(src, devices, arena);
  if (!src.Finish()) {
    reason = src.Error();
    return ReadOutcome::kUnreadable;
  }
  if (src.StoredCrc() != src.ComputedCrc()) {
    reason = "checksum mismatch";
    return ReadOutcome::kUnreadable;
  }
  if (!invalid.empty()) {
    reason = std::move(invalid);
    return ReadOutcome::kInvalidList;
  }
  return ReadOutcome::kLoaded;
}

}  // namespace vanta
