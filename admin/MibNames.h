// The names the OID list's "SNMP MIB" column shows, what "Database Scan" keeps and what the special
// item dialog's MIB-II filter compares: the MIB database (TMIBData) provides them.
#pragma once

#include <string>
#include <string_view>

namespace vanta::admin {

class TMibNames {
 public:
  virtual ~TMibNames() = default;
  // The name of the object the OID belongs to, or "Unknown".
  virtual std::string MibName(std::string_view oid) const = 0;
};

}  // namespace vanta::admin
