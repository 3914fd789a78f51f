/*
 * Walks an OPC DA server's address space depth first into a TTagNode tree, then sorts the tag
 * branches of each device. BrowseServer gets the browse interface, moves to the root and calls
 * BrowseBranch. BrowseBranch lists the leaves and then the branches at the current position,
 * stepping down into each branch, recursing and stepping back up. Names does the enumeration and
 * throws on failure. Each level catches its own throw and reports it through levelFailed, while
 * its parents and siblings go on browsing.
 */
#include "viewer/Browse.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "client/Client.h"
#include "platform/com/Text.h"

namespace vanta::viewer {

namespace {

// The names of one kind at the current position; throws when the server refuses.
std::vector<std::wstring> Names(IOPCBrowseServerAddressSpace& browse, OPCBROWSETYPE type) {
  std::vector<std::wstring> names;
  com::ComPtr<IEnumString> list;
  // Uses the name filter "*" with type VT_I4 and no access-rights filter. A null enumerator on
  // success means there is nothing to list.
  const HRESULT hr = browse.BrowseOPCItemIDs(type, L"*", VT_I4, 0, list.ReleaseAndGetAddressOf());
  if (FAILED(hr)) throw std::runtime_error("BrowseOPCItemIDs");
  if (!list) return names;
  if (FAILED(list->Reset())) throw std::runtime_error("Reset");
  // One Next for up to the limit: the caller's array receives task-memory strings it frees.
  std::vector<LPOLESTR> found(kBrowseLimit, nullptr);
  ULONG fetched = 0;
  const HRESULT next = list->Next(kBrowseLimit, found.data(), &fetched);
  // Every returned string is freed, null entries included, before a failed Next is reported, so no
  // task memory is left behind.
  for (ULONG i = 0; i < std::min(fetched, kBrowseLimit); ++i) {
    if (found[i] != nullptr) names.emplace_back(found[i]);
    CoTaskMemFree(found[i]);
  }
  if (FAILED(next)) throw std::runtime_error("Next");
  return names;
}

}  // namespace

void BrowseBranch(IOPCBrowseServerAddressSpace& browse, TTagNode& node,
                  const std::function<void()>& levelFailed) {
  try {
    for (const std::wstring& name : Names(browse, OPC_LEAF)) {
      // Leaves are pushed before branches, so a node's items come before its sub-branches.
      node.children.push_back({com::WideToUtf8(name), true, {}});
    }
    for (const std::wstring& name : Names(browse, OPC_BRANCH)) {
      node.children.push_back({com::WideToUtf8(name), false, {}});
      // A branch the server will not enter stays as a childless node. After recursing, the
      // position goes back up so the next sibling is entered from this level.
      if (SUCCEEDED(browse.ChangeBrowsePosition(OPC_BROWSE_DOWN, name.c_str()))) {
        // The recursion adds only to node.children.back().children and never to node.children
        // itself, so the reference stays valid.
        BrowseBranch(browse, node.children.back(), levelFailed);
        browse.ChangeBrowsePosition(OPC_BROWSE_UP, L"");
      }
    }
  } catch (const std::exception&) {
    levelFailed();
  }
}

bool TagNameLess(const std::string& a, const std::string& b) {
  const auto lower = [](unsigned char c) { return std::tolower(c); };
  const bool less = std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [&](unsigned char x, unsigned char y) { return lower(x) < lower(y); });
  const bool greater = std::lexicographical_compare(
      b.begin(), b.end(), a.begin(), a.end(),
      [&](unsigned char x, unsigned char y) { return lower(x) < lower(y); });
  // Compares without case first, then by raw bytes to split names that are equal without case.
  // "ABC" sorts before "abc" because the byte 'A' is below 'a'.
  return less || (!greater && a < b);
}

bool SortTagBranches(TTagNode& root) {
  const auto byName = [](const TTagNode& a, const TTagNode& b) { return TagNameLess(a.text, b.text); };
  for (std::size_t i = 2; i < root.children.size(); ++i) {
    TTagNode& device = root.children[i];
    // Stops at the first device too small to hold both tag branches. Devices before it have
    // already been sorted.
    if (device.children.size() < 4) return false;
    for (std::size_t k = 3; k < std::min<std::size_t>(5, device.children.size()); ++k) {
      auto& tags = device.children[k].children;
      std::stable_sort(tags.begin(), tags.end(), byName);
    }
  }
  return true;
}

bool BrowseServer(IOPCServer& server, TTagNode& root, const std::function<void()>& levelFailed) {
  // Cleared first, so a repeated browse never appends to an earlier tree.
  root.children.clear();
  com::ComPtr<IOPCBrowseServerAddressSpace> browse;
  if (FAILED(server.QueryInterface(IID_IOPCBrowseServerAddressSpace,
                                   reinterpret_cast<void**>(browse.ReleaseAndGetAddressOf())))) {
    return false;
  }
  if (FAILED(browse->ChangeBrowsePosition(OPC_BROWSE_TO, L""))) return false;
  BrowseBranch(*browse, root, levelFailed);
  return SortTagBranches(root);
}

}  // namespace vanta::viewer
