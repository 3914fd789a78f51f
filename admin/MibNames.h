// The names the OID list's "SNMP MIB" column shows. The MIB database and its manager provide them;
// until one is loaded every OID is "Unknown".
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vanta::admin {

class TMibNames {
 public:
  virtual ~TMibNames() = default;
  // The name of the object the OID belongs to, or "Unknown".
  virtual std::string MibName(std::string_view oid) const = 0;
};

// A table of object identifiers and their names. An instance OID takes the name of the longest
// object identifier it starts with (1.3.6.1.2.1.2.2.1.10.2 is an ifInOctets).
class TMibNameTable : public TMibNames {
 public:
  void Add(std::string oid, std::string name);
  std::string MibName(std::string_view oid) const override;

 private:
  std::map<std::string, std::string, std::less<>> names_;
};

}  // namespace vanta::admin
