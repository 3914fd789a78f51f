/*
 * Converts between the suite's dotted OID texts and the 32-bit subidentifiers they go out as, and
 * turns the BER content octets of received values into value texts. EncodeOid builds
 * subidentifiers from text. DecodeOidContent reads them back from content octets, OidArcs splits
 * the first one into two arcs, and DottedArcs prints them. ValueText picks a reading by type tag
 * using the integer and byte helpers here, and it is the only one that can refuse its input.
 */
#include "snmp/SnmpValue.h"

#include <charconv>
#include <cstddef>

namespace vanta {

std::int64_t IntegerContent(std::string_view content) {
  // Starting from all ones when the first octet's top bit is set sign-extends the value: content
  // 0xFF gives -1, 0x00 0x80 gives 128, and empty content gives 0.
  std::uint64_t value =
      (!content.empty() && (static_cast<std::uint8_t>(content[0]) & 0x80) != 0) ? ~0ULL : 0;
  for (char byte : content) value = (value << 8) | static_cast<std::uint8_t>(byte);
  return static_cast<std::int64_t>(value);
}

std::uint32_t Unsigned32Content(std::string_view content) {
  std::uint32_t value = 0;
  // Shifting a 32-bit value drops the earlier octets, so the five octets 0x01 0xFF 0xFF 0xFF 0xFF
  // give 0xFFFFFFFF.
  for (char byte : content) value = (value << 8) | static_cast<std::uint8_t>(byte);
  return value;
}

// One pass over the text: polling encodes every OID of every request, so this stays cheap.
void EncodeOid(std::string_view text, std::vector<std::uint32_t>& subidentifiers) {
  subidentifiers.clear();
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::size_t arcs = 0;
  std::uint64_t value = 0;
  bool number = false;  // the arc so far is a decimal number that fits 32 bits
  bool empty = true;
  auto endArc = [&] {
    // An arc counts when it is all decimal digits and fits 32 bits; anything else counts as 0.
    const auto arc = static_cast<std::uint32_t>(number ? value : 0);
    if (arcs == 1) {
      subidentifiers[0] += arc;  // the second arc folds into the first subidentifier: 40*a + b
    } else {
      subidentifiers.push_back(arcs == 0 ? 40 * arc : arc);
    }
    ++arcs;
    value = 0;
    number = false;
    empty = true;
  };
  for (char c : text) {
    if (c == '.') {
      endArc();
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    // A digit keeps the arc numeric only if every earlier character of this arc was a digit, so
    // "1a2" counts as 0.
    number = digit && (number || empty);
    empty = false;
    if (number) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Once the value passes 0xFFFFFFFF the arc stays non-numeric and stops accumulating, so the
      // value never grows beyond 0xFFFFFFFF * 10 + 9.
      number = value <= 0xFFFFFFFFULL;
    }
  }
  // The last arc has no dot after it, so it is closed here; this is also why empty text yields the
  // single subidentifier 0.
  endArc();
}

std::vector<std::uint32_t> EncodeOid(std::string_view text) {
  std::vector<std::uint32_t> subidentifiers;
  EncodeOid(text, subidentifiers);
  return subidentifiers;
}

FirstArcs SplitFirstSubidentifier(std::uint32_t first) {
  // For example, 43 splits into 1.3 and 85 into 2.5; everything from 80 up goes to arc 2, so the
  // second arc there can be any size.
  const std::uint32_t a = first < 40 ? 0 : (first < 80 ? 1 : 2);
  return {a, first - 40 * a};
}

std::vector<std::uint32_t> OidArcs(std::span<const std::uint32_t> subidentifiers) {
  std::vector<std::uint32_t> arcs;
  if (subidentifiers.empty()) return arcs;
  arcs.reserve(subidentifiers.size() + 1);
  const FirstArcs first = SplitFirstSubidentifier(subidentifiers[0]);
  arcs.push_back(first.a);
  arcs.push_back(first.b);
  arcs.insert(arcs.end(), subidentifiers.begin() + 1, subidentifiers.end());
  return arcs;
}

std::string DottedArcs(std::span<const std::uint32_t> arcs) {
  std::string text;
  for (std::size_t i = 0; i < arcs.size(); ++i) AppendArc(text, arcs[i], i == 0);
  return text;
}

void AppendArc(std::string& text, std::uint64_t arc, bool first) {
  // 24 characters hold the dot plus the at most 20 digits of a 64-bit value.
  char digits[24];
  char* end = digits;
  if (!first) *end++ = '.';
  end = std::to_chars(end, digits + sizeof digits, arc).ptr;
  text.append(digits, end);
}

std::string DottedBytes(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(static_cast<std::uint8_t>(bytes[i]));
  }
  return text;
}

std::string Signed32Text(std::uint32_t value) {
  return std::to_string(static_cast<std::int32_t>(value));
}

std::string UnsignedContent(std::uint64_t value) {
  std::string content;
  // The do-while makes 0 still yield one zero octet; 128 gives 0x80 here and then 0x00 0x80 below.
  do {
    content.insert(content.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value != 0);
  // A set top bit would read as negative: BER puts a zero octet in front.
  if ((static_cast<std::uint8_t>(content[0]) & 0x80) != 0) content.insert(content.begin(), '\0');
  return content;
}

std::optional<std::vector<std::uint32_t>> DecodeOidContent(std::string_view content) {
  std::vector<std::uint32_t> subidentifiers;
  std::uint64_t value = 0;
  int octets = 0;
  for (char c : content) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Each octet adds seven bits and a clear top bit ends the subidentifier, so 0x2B 0x06 reads as
    // 43, 6.
    value = (value << 7) | (byte & 0x7F);
    if (++octets > 5 || value > 0xFFFFFFFFULL) return std::nullopt;
    if ((byte & 0x80) == 0) {
      subidentifiers.push_back(static_cast<std::uint32_t>(value));
      value = 0;
      octets = 0;
    }
  }
  // A last octet with its top bit set leaves a truncated subidentifier, and empty content has
  // none; both are refused.
  if (octets != 0 || subidentifiers.empty()) return std::nullopt;
  return subidentifiers;
}

std::optional<std::string> ValueText(std::uint8_t type, std::string_view content) {
  switch (type) {
    case asn::kInteger:
    case asn::kBoolean:
    case asn::kEnumerated:
      return std::to_string(IntegerContent(content));
    case asn::kCounter:
    case asn::kGauge:
    case asn::kTimeTicks:
      // A Counter of 0xFFFFFFFF reads as -1 here.
      return Signed32Text(Unsigned32Content(content));
    case asn::kObjectId: {
      auto subidentifiers = DecodeOidContent(content);
      if (!subidentifiers) return std::nullopt;
      return DottedArcs(OidArcs(*subidentifiers));
    }
    case asn::kIpAddress:
      return DottedBytes(content);
    case asn::kNull:
      return std::string();
    default:
      return std::string(content);
  }
}

}  // namespace vanta
