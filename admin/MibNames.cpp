#include "admin/MibNames.h"

namespace vanta::admin {

void TMibNameTable::Add(std::string oid, std::string name) { names_[std::move(oid)] = std::move(name); }

std::string TMibNameTable::MibName(std::string_view oid) const {
  // Shorten the OID arc by arc until a known object is left.
  while (!oid.empty()) {
    if (auto found = names_.find(oid); found != names_.end()) return found->second;
    const std::size_t dot = oid.rfind('.');
    if (dot == std::string_view::npos) break;
    oid = oid.substr(0, dot);
  }
  return "Unknown";
}

}  // namespace vanta::admin
