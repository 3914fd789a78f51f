// The small part of BER that an SNMP v1/v2c agent needs: reading a request message and writing a
// response. Written for the simulated agent, which must stay cheap: the reader works in place on the
// datagram and the writer fills a buffer from its end, so no length has to be known in advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vanta::sim {

// BER tags used by SNMP.
enum Tag : std::uint8_t {
  kInteger = 0x02,
  kOctetString = 0x04,
  kNull = 0x05,
  kObjectId = 0x06,
  kSequence = 0x30,
  kIpAddress = 0x40,
  kCounter32 = 0x41,
  kGauge32 = 0x42,
  kTimeTicks = 0x43,
  kOpaque = 0x44,
  kCounter64 = 0x46,
  kNoSuchObject = 0x80,
  kNoSuchInstance = 0x81,
  kEndOfMibView = 0x82,
  kGetRequest = 0xA0,
  kGetNextRequest = 0xA1,
  kGetResponse = 0xA2,
  kGetBulkRequest = 0xA5,
};

using Oid = std::vector<std::uint32_t>;

// One tag-length-value element; `content` points into the reader's buffer.
struct Tlv {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> content;
};

// Reads consecutive elements of one level. Every method returns false on malformed input (short
// data, indefinite or oversized lengths, multi-byte tags) and then leaves the reader unusable.
class BerReader {
 public:
  explicit BerReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool AtEnd() const { return pos_ == data_.size(); }
  bool Next(Tlv& out);
  // Next element must carry `tag`.
  bool Expect(std::uint8_t tag, Tlv& out);
  bool ReadInteger(std::int64_t& value);
  bool ReadOid(Oid& oid);

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Decodes the content of an INTEGER (at most 8 bytes).
bool DecodeInteger(std::span<const std::uint8_t> content, std::int64_t& value);
// Decodes the content of an OBJECT IDENTIFIER; sub-identifiers above 2^32 - 1 are malformed.
bool DecodeOid(std::span<const std::uint8_t> content, Oid& oid);

// Writes elements back to front into a fixed buffer: write the content of an element, then call
// Wrap(tag, mark) with the mark taken before the content was written. Overflow sets a flag and
// stops writing, so a response that does not fit is noticed once, at the end.
class BerWriter {
 public:
  explicit BerWriter(std::size_t capacity) : buffer_(capacity), pos_(capacity) {}

  // Empties the writer for the next message, keeping its buffer.
  void Reset() {
    pos_ = buffer_.size();
    overflow_ = false;
  }
  std::size_t Mark() const { return pos_; }
  void Wrap(std::uint8_t tag, std::size_t mark);
  void Raw(std::span<const std::uint8_t> bytes);
  void Integer(std::uint8_t tag, std::int64_t value);
  void Unsigned(std::uint8_t tag, std::uint64_t value);
  void Bytes(std::uint8_t tag, std::span<const std::uint8_t> bytes);
  void Bytes(std::uint8_t tag, std::string_view bytes);
  void ObjectId(const Oid& oid);
  void Null(std::uint8_t tag = kNull);

  bool Overflowed() const { return overflow_; }
  std::size_t Size() const { return buffer_.size() - pos_; }
  std::span<const std::uint8_t> Result() const {
    return {buffer_.data() + pos_, buffer_.size() - pos_};
  }

 private:
  void Byte(std::uint8_t b);
  void Length(std::size_t length);

  std::vector<std::uint8_t> buffer_;
  std::size_t pos_;
  bool overflow_ = false;
};

// Encodes a sub-identifier list as OID content bytes (first two arcs combined as 40·a + b).
std::vector<std::uint8_t> EncodeOidContent(const Oid& oid);

}  // namespace vanta::sim
