// The MIB database of the front-end (`TMIBData`): object identifiers with their names and
// descriptions. It names the OIDs of the OID list, decides what "Database Scan" keeps and is edited
// in the MIB manager. Stored in "../DATA/ServerMib.dat" and in .ADB files, both one zlib stream
// (level 1) of: entry count (int32, little-endian), then per entry three 256-byte counted texts
// (OID, name, description), then 4 bytes of filler per entry that readers ignore.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "admin/MibNames.h"
#include "common/ShortString.h"

namespace vanta::admin {

struct TMIBItem {
  ShortString OID;
  ShortString Name;
  ShortString Description;
};

// A MIB file that could not be read at all (missing, unreadable, not a zlib stream).
class TMIBFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMIBData : public TMibNames {
 public:
  // The name of the entry whose OID text is the longest character prefix of `oid` (the first of
  // equally long ones), or "Unknown". Characters, not arcs: 1.3.6.1.2.1.2.2.1.1 names
  // 1.3.6.1.2.1.2.2.1.19.3 when nothing longer matches.
  std::string Lookup(std::string_view oid) const;
  std::string MibName(std::string_view oid) const override { return Lookup(oid); }

  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // The entry at `index`, or nullptr outside 0 .. Count() - 1.
  const TMIBItem* ByIndex(std::int32_t index) const;
  void Clear() { items_.clear(); }
  // False when an entry has the OID text already; else appends the entry.
  bool Add(std::string_view oid, std::string_view description, std::string_view name);

  // Writes the file whole (temporary file renamed over the target); false when writing fails.
  bool SaveToFile(const std::string& path) const;
  // Replaces the entries by the file's. Throws TMIBFileError, leaving the entries as they were,
  // when the file cannot be read or decompressed; false, with no entries, when its content does
  // not parse.
  bool LoadFromFile(const std::string& path);
  // The same on the decompressed content (what the file holds once inflated).
  bool LoadFromPayload(std::string_view payload);

  // The decompressed content of a MIB file (throws TMIBFileError), and the bytes written.
  static std::string ReadPayload(const std::string& path);
  std::string Payload() const;

 private:
  std::vector<std::unique_ptr<TMIBItem>> items_;
};

}  // namespace vanta::admin
