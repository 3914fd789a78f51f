/*
 * Parses snmprec text into OID-sorted entries and answers exact and next-in-order lookups over
 * them by binary search. Recording::Parse splits the text into lines. ParseLine splits each line
 * into OID, type, optional variation and value. ParseFixedValue turns the value into the BER
 * content for its tag, while a numeric variation stores a rate and an initial value for CountAt
 * instead. Find and Next only see entries from the last successful Parse or Load, because a failed
 * parse leaves the previous entries in place.
 */
#include "tools/simagent/Recording.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace vanta::sim {

namespace {

// True only when the whole text is one number in range: empty text, trailing characters such as
// "12a", and overflowing values all fail.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// Two hex digits per byte, so "00a1ff" gives {0x00, 0xA1, 0xFF}; odd lengths and non-hex digits
// fail.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t b = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
    if (ec != std::errc() || ptr != text.data() + i + 2) return false;
    out.push_back(b);
  }
  return true;
}

// BER content of an INTEGER-like value, taken from a writer so the encoding lives in one place.
std::vector<std::uint8_t> IntegerContent(std::uint8_t tag, std::int64_t value, bool isUnsigned) {
  BerWriter writer(16);
  if (isUnsigned) {
    writer.Unsigned(tag, static_cast<std::uint64_t>(value));
  } else {
    writer.Integer(tag, value);
  }
  auto all = writer.Result();
  // A 64-bit value needs far fewer than 128 content bytes, so its length is in short form and tag
  // plus length are exactly two bytes.
  return {all.begin() + 2, all.end()};  // drop tag and (short) length
}

bool ParseIpv4(std::string_view text, std::vector<std::uint8_t>& out) {
  Oid parts;
  if (!ParseOid(text, parts) || parts.size() != 4) return false;
  out.clear();
  for (std::uint32_t p : parts) {
    if (p > 255) return false;
    out.push_back(static_cast<std::uint8_t>(p));
  }
  return true;
}

// Reads "key=value,key=value" parameters of a variation.
std::string_view Param(std::string_view params, std::string_view key) {
  // Matches only the whole key followed by '='. With key "initial", "initialx=2" does not match,
  // and "rate=100,initial=5" yields "5". An absent key and an empty value such as "initial=" both
  // give an empty view.
  while (!params.empty()) {
    const std::size_t comma = params.find(',');
    std::string_view item = params.substr(0, comma);
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=') {
      return item.substr(key.size() + 1);
    }
    if (comma == std::string_view::npos) break;
    params.remove_prefix(comma + 1);
  }
  return {};
}

bool IsIntegerTag(std::uint8_t tag) {
  return tag == kInteger || tag == kCounter32 || tag == kGauge32 || tag == kTimeTicks ||
         tag == kCounter64;
}

// Fills the value of `entry` from the type's tag and the value text; false when malformed.
bool ParseFixedValue(Entry& entry, bool hex, std::string_view value) {
  // Hex text is taken as raw content for any tag, bypassing the per-tag checks below; unknown tags
  // fail only without hex.
  const std::uint8_t tag = entry.tag;
  if (hex) return ParseHex(value, entry.content);
  switch (tag) {
    case kInteger: {
      std::int64_t v = 0;
      if (!ParseNumber(value, v)) return false;
      entry.content = IntegerContent(tag, v, false);
      return true;
    }
    case kCounter32:
    case kGauge32:
    case kTimeTicks:
    case kCounter64: {
      std::uint64_t v = 0;
      // "4294967296" is malformed for Counter32, Gauge32 and TimeTicks but accepted for Counter64.
      if (!ParseNumber(value, v) || (tag != kCounter64 && v > 0xFFFFFFFFu)) return false;
      // The round trip through int64 keeps the bits, so Counter64 values above INT64_MAX are
      // encoded unchanged.
      entry.content = IntegerContent(tag, static_cast<std::int64_t>(v), true);
      return true;
    }
    case kObjectId: {
      Oid oid;
      if (!ParseOid(value, oid)) return false;
      entry.content = EncodeOidContent(oid);
      return true;
    }
    case kIpAddress:
      return ParseIpv4(value, entry.content);
    case kNull:
      entry.content.clear();
      return true;
    case kOctetString:
    case kOpaque:
      entry.content.assign(value.begin(), value.end());
      return true;
    default:
      return false;
  }
}

enum class LineResult { kOk, kSkipped, kMalformed };

// Only the first two bars split the line, so the value may contain '|'. For
// "1.3.6.1.2.1.1.3.0|67:numeric|rate=100,initial=5" the type is 67, the variation is "numeric" and
// the value holds the parameters.
LineResult ParseLine(std::string_view line, Entry& entry) {
  const std::size_t bar1 = line.find('|');
  const std::size_t bar2 = bar1 == std::string_view::npos ? bar1 : line.find('|', bar1 + 1);
  if (bar2 == std::string_view::npos) return LineResult::kMalformed;
  std::string_view type = line.substr(bar1 + 1, bar2 - bar1 - 1);
  const std::string_view value = line.substr(bar2 + 1);
  if (!ParseOid(line.substr(0, bar1), entry.oid)) return LineResult::kMalformed;
  entry.oidContent = EncodeOidContent(entry.oid);

  std::string_view variation;
  if (const std::size_t colon = type.find(':'); colon != std::string_view::npos) {
    variation = type.substr(colon + 1);
    type = type.substr(0, colon);
  }
  // "4x" means hex OctetString; a bare "x" leaves an empty type, which fails the number parse.
  const bool hex = !type.empty() && type.back() == 'x';
  if (hex) type.remove_suffix(1);
  unsigned tag = 0;
  if (!ParseNumber(type, tag) || tag > 0xFF) return LineResult::kMalformed;
  entry.tag = static_cast<std::uint8_t>(tag);

  if (variation.empty()) {
    return ParseFixedValue(entry, hex, value) ? LineResult::kOk : LineResult::kMalformed;
  }
  if (variation == "writecache") {
    return ParseFixedValue(entry, hex, Param(value, "value")) ? LineResult::kOk
                                                              : LineResult::kMalformed;
  }
  // Counting entries leave `content` empty; absent rate or initial parameters default to 0, and
  // the rate may be fractional because it is parsed as a double.
  if (variation != "numeric") return LineResult::kSkipped;
  if (!IsIntegerTag(entry.tag)) return LineResult::kMalformed;
  const std::string_view rate = Param(value, "rate");
  const std::string_view initial = Param(value, "initial");
  entry.counting = true;
  entry.rate = 0;
  entry.initial = 0;
  if (!rate.empty() && !ParseNumber(rate, entry.rate)) return LineResult::kMalformed;
  if (!initial.empty() && !ParseNumber(initial, entry.initial)) return LineResult::kMalformed;
  return LineResult::kOk;
}

bool OidLess(const Entry& e, const Oid& oid) { return e.oid < oid; }

}  // namespace

// With rate 100, initial 5 and 1.5 s, growth is floor(150) = 150, giving 155. A negative rate of
// -10 after 1 s reduces to 2^64 - 10, so the count steps back by 10 modulo the width. The 32-bit
// types also mask away any part of `initial` above 2^32.
std::uint64_t Entry::CountAt(double seconds) const {
  const long double grown = std::floor(static_cast<long double>(rate) * seconds);
  // Reduce modulo 2^64 before converting, so large or negative growth stays well defined.
  const long double span = 18446744073709551616.0L;
  long double reduced = std::fmod(grown, span);
  if (reduced < 0) reduced += span;
  const std::uint64_t value = initial + static_cast<std::uint64_t>(reduced);
  return tag == kCounter64 ? value : (value & 0xFFFFFFFFu);
}

// An empty arc fails, so "", ".", "1..3" and "1.3." are all rejected; each arc must fit in 32
// bits.
bool ParseOid(std::string_view text, Oid& oid) {
  oid.clear();
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  if (text.empty()) return false;
  while (true) {
    const std::size_t dot = text.find('.');
    std::uint32_t arc = 0;
    if (!ParseNumber(text.substr(0, dot), arc)) return false;
    oid.push_back(arc);
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// Line numbers also count blank and '#' lines, so an error names the real line of the file.
// Entries are collected locally, so `entries_` and `skipped_` change only on success.
bool Recording::Parse(std::string_view text, std::string& error) {
  std::vector<Entry> entries;
  std::size_t skipped = 0;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    Entry entry;
    switch (ParseLine(line, entry)) {
      case LineResult::kOk:
        entries.push_back(std::move(entry));
        break;
      case LineResult::kSkipped:
        ++skipped;
        break;
      case LineResult::kMalformed:
        error = "line " + std::to_string(lineNo) + ": malformed: " + std::string(line);
        return false;
    }
  }
  // A stable sort keeps file order among equal OIDs, which is what lets the unique step below keep
  // the first line.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.oid < b.oid; });
  // A repeated OID keeps its first line, as lookups could only ever reach one of them.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) { return a.oid == b.oid; }),
                entries.end());
  entries_ = std::move(entries);
  skipped_ = skipped;
  return true;
}

// Read in binary mode; Parse strips the '\r' of CRLF lines itself.
bool Recording::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), error);
}

const Entry* Recording::Find(const Oid& oid) const {
  // Relies on `entries_` being sorted by OID, which Parse guarantees.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), oid, OidLess);
  return it != entries_.end() && it->oid == oid ? &*it : nullptr;
}

const Entry* Recording::Next(const Oid& oid, bool skipCounter64) const {
  // upper_bound yields the first OID strictly greater, so asking for an existing OID moves past
  // it.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), oid,
                             [](const Oid& o, const Entry& e) { return o < e.oid; });
  while (it != entries_.end() && skipCounter64 && it->tag == kCounter64) ++it;
  return it != entries_.end() ? &*it : nullptr;
}

}  // namespace vanta::sim
