// A client's view of the address space: its browse position (the node id of the current branch,
// 0 = the root) and the browse operations, which all work directly on the engine's table in one
// pass each. The position is a node id, not a reference, so it survives a rebuild of the table and
// then names whichever branch carries that id.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "opc/OpcDa.h"

namespace vanta {

class sOPC;

// The name filter of browsing: the criteria up to its first "*" is a prefix; the text matches
// when it agrees with the prefix position by position for as long as both have characters. So an
// empty prefix matches everything and a text shorter than the prefix matches when it is the
// prefix's beginning.
bool MatchesNameFilter(std::string_view text, std::string_view criteria);

class sOPCBrowse {
 public:
  explicit sOPCBrowse(const sOPC& engine) : engine_(engine) {}

  std::int32_t BrowsePosition() const { return position_.load(); }

  HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION direction, const std::string& name);
  // The names (or, for OPC_FLAT, the full item IDs) selected at the current position, in table
  // order. An unknown filter type selects nothing.
  std::vector<std::string> BrowseOPCItemIDs(OPCBROWSETYPE filterType, std::string_view criteria,
                                            VARTYPE dataTypeFilter, DWORD accessRightsFilter) const;
  // A full item ID (of a branch or an item) or a name at the current level, resolved to the full
  // item ID; OPC_E_UNKNOWNITEMID when nothing matches.
  HRESULT GetItemID(const std::string& name, std::string& itemId) const;

 private:
  const sOPC& engine_;
  // Calls of one client may come from several threads at once.
  std::atomic<std::int32_t> position_{0};
};

}  // namespace vanta
