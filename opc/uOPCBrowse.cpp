/*
 * Implements one server object's browsing: a current branch position, which is a NodeId with 0 for
 * the root, and queries that scan the engine's table in order. Moving down or to a branch, listing
 * names and resolving a name go through ForEachNode under the table's read lock. Moving up and
 * resolving the current branch's own ID use FindNode. The scans keep the first match, so duplicate
 * names resolve to the node added earliest.
 */
#include "opc/uOPCBrowse.h"

#include "opc/uOPC.h"

namespace vanta {

bool MatchesNameFilter(std::string_view text, std::string_view criteria) {
  // Only the text before the first '*' is used, compared on the shorter of the two lengths.
  // Example: "Tem*" matches "Temp" and also "Te", and an empty criteria or "*" matches everything.
  const std::string_view prefix = criteria.substr(0, criteria.find('*'));
  const std::size_t compared = std::min(text.size(), prefix.size());
  return text.substr(0, compared) == prefix.substr(0, compared);
}

HRESULT sOPCBrowse::ChangeBrowsePosition(OPCBROWSEDIRECTION direction, const std::string& name) {
  const std::int32_t position = position_.load();
  switch (direction) {
    case OPC_BROWSE_UP: {
      if (position == 0) return E_FAIL;
      // After a rebuild the current branch may be gone; its parent is then unknown and the
      // position returns to the root.
      const NodeRef current = engine_.FindNode({}, position);
      // A ParentId of 0 puts the position back at the root.
      position_.store(current ? current->ParentId : 0);
      return S_OK;
    }
    case OPC_BROWSE_DOWN: {
      std::int32_t target = 0;
      bool found = false;
      engine_.ForEachNode([&](const sOPCNode& node) {
        // Only a branch directly under the current position, with exactly this name, counts.
        if (!found && node.Kind == kNodeBranch && node.ParentId == position && node.Name == name) {
          target = node.NodeId;
          found = true;
        }
      });
      if (!found) return E_INVALIDARG;
      position_.store(target);
      return S_OK;
    }
    case OPC_BROWSE_TO: {
      if (name.empty()) {
        position_.store(0);
        return S_OK;
      }
      std::int32_t target = 0;
      bool found = false;
      engine_.ForEachNode([&](const sOPCNode& node) {
        // Matches the branch's full dotted item ID, whatever the current position is.
        if (!found && node.Kind == kNodeBranch && node.ItemId == name) {
          target = node.NodeId;
          found = true;
        }
      });
      if (!found) return E_INVALIDARG;
      position_.store(target);
      return S_OK;
    }
    default:
      // Any other direction leaves the position unchanged and still reports success.
      return S_OK;
  }
}

std::vector<std::string> sOPCBrowse::BrowseOPCItemIDs(OPCBROWSETYPE filterType,
                                                      std::string_view criteria,
                                                      VARTYPE dataTypeFilter,
                                                      DWORD accessRightsFilter) const {
  std::vector<std::string> names;
  // An unknown filter type yields an empty list.
  if (filterType != OPC_BRANCH && filterType != OPC_LEAF && filterType != OPC_FLAT) return names;
  const std::int32_t position = position_.load();
  const auto passesItemFilters = [&](const sOPCNode& node) {
    // A filter value of 0 for the access rights, or VT_EMPTY for the type, switches that filter
    // off.
    return (accessRightsFilter == 0 || (node.AccessRights & accessRightsFilter) != 0) &&
           (dataTypeFilter == VT_EMPTY || dataTypeFilter == node.CanonicalType);
  };
  engine_.ForEachNode([&](const sOPCNode& node) {
    switch (filterType) {
      case OPC_BRANCH:
        if (node.Kind == kNodeBranch && node.ParentId == position &&
            MatchesNameFilter(node.Name, criteria)) {
          names.push_back(node.Name);
        }
        break;
      case OPC_LEAF:
        if (node.Kind == kNodeItem && node.ParentId == position && passesItemFilters(node) &&
            MatchesNameFilter(node.Name, criteria)) {
          names.push_back(node.Name);
        }
        break;
      default:  // OPC_FLAT
        // FLAT returns full item IDs instead of short names and matches the criteria against the
        // full ID.
        if (node.Kind == kNodeItem && node.ParentId >= position && passesItemFilters(node) &&
            MatchesNameFilter(node.ItemId, criteria)) {
          names.push_back(node.ItemId);
        }
        break;
    }
  });
  return names;
}

HRESULT sOPCBrowse::GetItemID(const std::string& name, std::string& itemId) const {
  const std::int32_t position = position_.load();
  bool found = false;
  if (!name.empty()) {
    engine_.ForEachNode([&](const sOPCNode& node) {
      // A name matches either as a full item ID anywhere in the table or as a short name under the
      // current position; the first node in table order wins.
      if (!found && (node.ItemId == name || (node.ParentId == position && node.Name == name))) {
        itemId = node.ItemId;
        found = true;
      }
    });
  } else if (position != 0) {
    // An empty name asks for the current branch's own ID; if that branch is gone after a rebuild,
    // the result is OPC_E_UNKNOWNITEMID.
    if (const NodeRef current = engine_.FindNode({}, position)) {
      itemId = engine_.ItemIdOf(*current);
      found = true;
    }
  } else {
    itemId.clear();  // the root's own ID is the empty text
    found = true;
  }
  return found ? S_OK : OPC_E_UNKNOWNITEMID;
}

}  // namespace vanta
