// The objects a simulated agent serves, read from a recording in the snmprec text format:
// one object per line, "OID|TYPE|VALUE", TYPE the decimal BER tag (2 Integer, 4 OctetString,
// 5 Null, 6 ObjectId, 64 IpAddress, 65 Counter32, 66 Gauge32, 67 TimeTicks, 68 Opaque,
// 70 Counter64). A type with the suffix "x" carries its value in hexadecimal ("4x|00a1ff").
// Two variations are understood:
//   TYPE:numeric|rate=R,initial=I   a number that starts at I and grows by R per second,
//                                  wrapping at the width of its type (2^32, Counter64 2^64);
//   TYPE:writecache|value=V         a plain value V (writes are not simulated).
// Lines with other variations are skipped and counted, so recordings of real devices load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/simagent/Ber.h"

namespace vanta::sim {

struct Entry {
  Oid oid;
  std::vector<std::uint8_t> oidContent;  // BER content of `oid`, ready to copy into replies
  std::uint8_t tag = kNull;
  std::vector<std::uint8_t> content;     // BER content of a fixed value
  bool counting = false;                 // a numeric variation: value from `initial` and `rate`
  std::uint64_t initial = 0;
  double rate = 0;

  // The number a counting entry shows `seconds` after the agent started, wrapped to its width.
  std::uint64_t CountAt(double seconds) const;
};

class Recording {
 public:
  // Replaces the objects by those of the text; false (and `error` set) when a line is malformed.
  bool Parse(std::string_view text, std::string& error);
  // Reads a file (plain text) and parses it.
  bool Load(const std::string& path, std::string& error);

  // The entry with exactly this OID, or nullptr.
  const Entry* Find(const Oid& oid) const;
  // The first entry after `oid` in OID order, skipping Counter64 values when `skipCounter64`
  // (SNMPv1 cannot carry them), or nullptr at the end of the view.
  const Entry* Next(const Oid& oid, bool skipCounter64) const;

  std::size_t Size() const { return entries_.size(); }
  std::size_t SkippedLines() const { return skipped_; }

 private:
  std::vector<Entry> entries_;  // sorted by OID
  std::size_t skipped_ = 0;
};

// Parses a dotted OID ("1.3.6.1" or ".1.3.6.1"); false on anything else.
bool ParseOid(std::string_view text, Oid& oid);

}  // namespace vanta::sim
