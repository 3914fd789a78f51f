// The Server Tag List: the gateway's address space browsed level by level into a tree whose
// leaves are the items a chart can take. Only 4-byte integer items are asked for (booleans and
// texts cannot be charted), leaves come before the branches of the same node, at most 10000 of
// each per node, and the tags below each device's "Normal_Tags" and "Special_Tags" branches are
// sorted by name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "opc/OpcDa.h"

namespace vanta::viewer {

// Names taken per node and kind, from the server's enumerator in its order.
inline constexpr ULONG kBrowseLimit = 10000;

struct TTagNode {
  std::string text;  // UTF-8, as the server names it
  bool leaf = false;
  std::vector<TTagNode> children;
};

// Fills `root`'s children from the server's address space. `levelFailed` is called for every
// level whose browse failed (that level stays partly filled, the others carry on). False when
// the server offers no browsing or the top-level steps fail; `root` then holds what was found.
bool BrowseServer(IOPCServer& server, TTagNode& root, const std::function<void()>& levelFailed);

// Browses the children of the current position into `node` (recursively).
void BrowseBranch(IOPCBrowseServerAddressSpace& browse, TTagNode& node,
                  const std::function<void()>& levelFailed);

// Sorts the tags of both tag branches of every device: from the root's third child on, the
// children of its fourth and (when there is one) fifth child. False when such a child has fewer
// than four children (the address space is not the gateway's).
bool SortTagBranches(TTagNode& root);

// The order of sorted names: letters compared without case, then byte order.
bool TagNameLess(const std::string& a, const std::string& b);

}  // namespace vanta::viewer
