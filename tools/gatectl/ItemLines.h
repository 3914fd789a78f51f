// The item lines of `gatectl read` and `gatectl watch`, one per value:
//   ITEM-ID <tab> VALUE <tab> QUALITY-NAME <tab> QUALITY-NUMBER <tab> TIME (ISO 8601, local)
// where VALUE has its control characters escaped, or the same as a JSON object per line
// ({"item", "value", "quality", "qualityNumber", "time"}).
#pragma once

#include <string>
#include <string_view>

#include "opc/OpcDa.h"
#include "platform/com/FileTime.h"
#include "platform/com/Variant.h"

namespace vanta::gatectl {

// The name of an OPC quality: the named ones, else by its quality bits.
std::string_view QualityName(WORD quality);

// Writes item lines. A watch writes thousands a second, so a line is appended to the caller's
// text in place, with no text of its own per value; a writer is used by one thread. The times are
// local: a caller writing many lines holds the TZ setting (TimeZoneHeld) around them.
class ItemLineWriter {
 public:
  explicit ItemLineWriter(bool json) : json_(json) {}

  // Appends the line of one item's value, quality and time stamp.
  void Append(std::string& out, std::string_view id, const VARIANT& value, WORD quality,
              const FILETIME& time);

 private:
  bool json_;
  std::string value_;  // the value's text; kept for its capacity
};

}  // namespace vanta::gatectl
