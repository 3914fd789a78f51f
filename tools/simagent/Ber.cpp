/*
 * BerReader walks one level of a BER buffer in place, giving each element's tag and a view of its
 * content, and the decoders turn INTEGER and OBJECT IDENTIFIER content into values. BerWriter
 * fills its buffer backwards through Byte: an element's content is written first, then Wrap
 * prepends its length and tag, measured from a mark taken before the content. EncodeOidContent
 * makes the base-128 content that ObjectId wraps.
 */
#include "tools/simagent/Ber.h"

namespace vanta::sim {

bool BerReader::Next(Tlv& out) {
  const std::size_t size = data_.size();
  if (pos_ + 2 > size) return false;
  const std::uint8_t tag = data_[pos_++];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags never occur in SNMP
  std::size_t length = data_[pos_++];
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    // Long form: the low 7 bits count the length bytes, 1 to 4; 0x82 0x01 0x2C gives 300.
    if (count == 0 || count > 4 || pos_ + count > size) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data_[pos_++];
  }
  // Compared with the bytes left, not pos_ + length, so a huge length cannot wrap around.
  if (length > size - pos_) return false;
  out.tag = tag;
  out.content = data_.subspan(pos_, length);
  pos_ += length;
  return true;
}

bool BerReader::Expect(std::uint8_t tag, Tlv& out) { return Next(out) && out.tag == tag; }

bool BerReader::ReadInteger(std::int64_t& value) {
  Tlv tlv;
  return Expect(kInteger, tlv) && DecodeInteger(tlv.content, value);
}

bool BerReader::ReadOid(Oid& oid) {
  Tlv tlv;
  return Expect(kObjectId, tlv) && DecodeOid(tlv.content, oid);
}

bool DecodeInteger(std::span<const std::uint8_t> content, std::int64_t& value) {
  if (content.empty() || content.size() > 8) return false;
  // A negative first byte starts from all ones so the shifts sign-extend: 0xFF gives -1, 0x00 0x80
  // gives 128.
  std::uint64_t v = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::uint8_t b : content) v = (v << 8) | b;
  value = static_cast<std::int64_t>(v);
  return true;
}

bool DecodeOid(std::span<const std::uint8_t> content, Oid& oid) {
  oid.clear();
  if (content.empty()) return false;
  std::uint64_t sub = 0;
  bool first = true;
  for (std::size_t i = 0; i < content.size(); ++i) {
    sub = (sub << 7) | (content[i] & 0x7F);
    if (sub > 0xFFFFFFFFu) return false;
    if (content[i] & 0x80) {
      if (i + 1 == content.size()) return false;  // last byte still says "more follows"
      continue;
    }
    if (first) {
      // The first sub-identifier packs two arcs: 43 gives 1.3, and 80 or more goes to arc 2, so 88
      // gives 2.8.
      const std::uint32_t a = sub < 40 ? 0 : sub < 80 ? 1 : 2;
      oid.push_back(a);
      oid.push_back(static_cast<std::uint32_t>(sub - 40 * a));
      first = false;
    } else {
      oid.push_back(static_cast<std::uint32_t>(sub));
    }
    sub = 0;
  }
  return true;
}

void BerWriter::Byte(std::uint8_t b) {
  if (pos_ == 0) {
    // Once the buffer is full, every further byte is dropped; callers learn of it only through
    // Overflowed.
    overflow_ = true;
    return;
  }
  buffer_[--pos_] = b;
}

void BerWriter::Length(std::size_t length) {
  if (length < 0x80) {
    Byte(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t count = 0;
  // Low byte first because the buffer fills backwards: 300 ends up as 0x82 0x01 0x2C.
  for (; length != 0; length >>= 8, ++count) Byte(static_cast<std::uint8_t>(length));
  Byte(0x80 | count);
}

void BerWriter::Wrap(std::uint8_t tag, std::size_t mark) {
  // mark - pos_ is the number of content bytes written since the mark.
  Length(mark - pos_);
  Byte(tag);
}

void BerWriter::Raw(std::span<const std::uint8_t> bytes) {
  // Written last byte first so the bytes keep their order.
  for (std::size_t i = bytes.size(); i-- > 0;) Byte(bytes[i]);
}

void BerWriter::Integer(std::uint8_t tag, std::int64_t value) {
  const std::size_t mark = pos_;
  auto v = static_cast<std::uint64_t>(value);
  // Emit bytes until the remaining value is pure sign extension of the last byte written.
  for (;;) {
    const auto b = static_cast<std::uint8_t>(v);
    Byte(b);
    const auto rest = static_cast<std::int64_t>(v) >> 8;
    // 128 writes 0x80, then 0x00 because the sign bit is set with nothing left, giving 00 80; -1
    // stops after 0xFF.
    if ((rest == 0 && !(b & 0x80)) || (rest == -1 && (b & 0x80))) break;
    v = static_cast<std::uint64_t>(rest);
  }
  Wrap(tag, mark);
}

void BerWriter::Unsigned(std::uint8_t tag, std::uint64_t value) {
  const std::size_t mark = pos_;
  std::uint8_t b = 0;
  do {
    b = static_cast<std::uint8_t>(value);
    Byte(b);
    value >>= 8;
  } while (value != 0);
  // For example, 0xFFFFFFFF takes five bytes: 00 FF FF FF FF.
  if (b & 0x80) Byte(0);  // unsigned types are still encoded as positive two's complement
  Wrap(tag, mark);
}

void BerWriter::Bytes(std::uint8_t tag, std::span<const std::uint8_t> bytes) {
  const std::size_t mark = pos_;
  Raw(bytes);
  Wrap(tag, mark);
}

void BerWriter::Bytes(std::uint8_t tag, std::string_view bytes) {
  Bytes(tag, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void BerWriter::ObjectId(const Oid& oid) {
  const std::vector<std::uint8_t> content = EncodeOidContent(oid);
  Bytes(kObjectId, content);
}

void BerWriter::Null(std::uint8_t tag) {
  // Zero length, then the tag; any tag may be given for an element without content.
  Byte(0);
  Byte(tag);
}

namespace {

void AppendSubId(std::vector<std::uint8_t>& out, std::uint64_t sub) {
  std::uint8_t tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<std::uint8_t>(sub & 0x7F);
    sub >>= 7;
  } while (sub != 0);
  while (n-- > 0) out.push_back(tmp[n] | (n > 0 ? 0x80 : 0));
}

}  // namespace

std::vector<std::uint8_t> EncodeOidContent(const Oid& oid) {
  std::vector<std::uint8_t> out;
  // Missing first or second arcs count as 0, so an empty OID encodes as the single byte 0.
  const std::uint64_t a = oid.size() > 0 ? oid[0] : 0;
  const std::uint64_t b = oid.size() > 1 ? oid[1] : 0;
  AppendSubId(out, 40 * a + b);
  for (std::size_t i = 2; i < oid.size(); ++i) AppendSubId(out, oid[i]);
  return out;
}

}  // namespace vanta::sim
