// IEnumOPCItemAttributes over a snapshot of a group's items, taken when the enumerator is created:
// it never touches the live item list, so it may outlive the group and never races its changes.
// Clones share the snapshot.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opc/OpcDa.h"

namespace vanta {

struct ItemAttributes {
  std::string accessPath;
  std::string itemId;
  bool active = false;
  OPCHANDLE clientHandle = 0;
  OPCHANDLE serverHandle = 0;
  DWORD accessRights = 0;
  VARTYPE requestedType = VT_EMPTY;
  VARTYPE canonicalType = VT_EMPTY;
};

class sOPCItemEnumerator : public com::ComObject<sOPCItemEnumerator, IEnumOPCItemAttributes> {
 public:
  using Snapshot = std::vector<ItemAttributes>;

  explicit sOPCItemEnumerator(std::shared_ptr<const Snapshot> items) : items_(std::move(items)) {}

  STDMETHOD(Next)(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) override;
  STDMETHOD(Skip)(ULONG celt) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(IEnumOPCItemAttributes** ppEnumItemAttributes) override;

 private:
  const std::shared_ptr<const Snapshot> items_;
  std::mutex lock_;
  std::size_t position_ = 0;
};

}  // namespace vanta
