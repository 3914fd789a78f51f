#include "tools/gatectl/ItemLines.h"

#include <algorithm>
#include <charconv>

#include "common/DateTime.h"

namespace vanta::gatectl {
namespace {

using namespace std::string_view_literals;

constexpr char kHex[] = "0123456789abcdef";

// A value as one field of a text line: backslash, tab, CR and LF become \\ \t \r \n and every
// other control character (C0, DEL, C1) \xNN, so that no value ends its field or its line and
// each escape reads back unambiguously; the rest is UTF-8 (the byte 0xE9 of a Latin-1 name shows
// as its character). `text` is UTF-8, where a C1 character is the two bytes C2 80 to C2 9F.
void AppendField(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"sv; continue;
      case '\t': out += "\\t"sv; continue;
      case '\r': out += "\\r"sv; continue;
      case '\n': out += "\\n"sv; continue;
      default: break;
    }
    unsigned control = 0x100;  // none
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      control = static_cast<unsigned char>(text[++i]);
    }
    if (control < 0x100) {
      const char escape[] = {'\\', 'x', kHex[control >> 4], kHex[control & 0xF]};
      out.append(escape, sizeof escape);
    } else {
      out += static_cast<char>(c);
    }
  }
}

// `text` (UTF-8) as a JSON string, written as the JSON library writes it: quote and backslash
// escaped, the control characters as \b \f \n \r \t or \u00xx, so the exact characters come
// through; the rest as it is.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  const auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; };
  if (std::all_of(text.begin(), text.end(), plain)) {
    out += text;
    out += '"';
    return;
  }
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""sv; continue;
      case '\\': out += "\\\\"sv; continue;
      case '\b': out += "\\b"sv; continue;
      case '\f': out += "\\f"sv; continue;
      case '\n': out += "\\n"sv; continue;
      case '\r': out += "\\r"sv; continue;
      case '\t': out += "\\t"sv; continue;
      default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendNumber(std::string& out, unsigned number) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

}  // namespace

std::string_view QualityName(WORD quality) {
  switch (quality) {
    case OPC_QUALITY_GOOD: return "good";
    case OPC_QUALITY_OUT_OF_SERVICE: return "out of service";
    case OPC_QUALITY_NOT_CONNECTED: return "not connected";
    case OPC_QUALITY_COMM_FAILURE: return "comm failure";
    case OPC_QUALITY_BAD: return "bad";
  }
  switch (quality & 0xC0) {
    case 0xC0: return "good";
    case 0x40: return "uncertain";
  }
  return "bad";
}

void ItemLineWriter::Append(std::string& out, std::string_view id, const VARIANT& value,
                            WORD quality, const FILETIME& time) {
  // The characters of the value as text, all of them (a string value may hold NUL characters);
  // a value with no text shows as an empty one.
  if (FAILED(com::VariantTextUtf8(value, value_))) value_.clear();
  // Quality names and times need no escaping in either form.
  if (json_) {
    out += R"({"item":)"sv;
    AppendJsonString(out, id);
    out += R"(,"value":)"sv;
    AppendJsonString(out, value_);
    out += R"(,"quality":")"sv;
    out += QualityName(quality);
    out += R"(","qualityNumber":)"sv;
    AppendNumber(out, quality);
    out += R"(,"time":")"sv;
    AppendIsoLocal(out, com::FileTimeToLocalDateTime(time));
    out += "\"}\n"sv;
    return;
  }
  out += id;
  out += '\t';
  AppendField(out, value_);
  out += '\t';
  out += QualityName(quality);
  out += '\t';
  AppendNumber(out, quality);
  out += '\t';
  AppendIsoLocal(out, com::FileTimeToLocalDateTime(time));
  out += '\n';
}

}  // namespace vanta::gatectl
