// An item of a group: a client's subscription to one node. The node's ItemRefs counts it for as
// long as it exists. All fields but the node are guarded by the owning group's lock.
#pragma once

#include <string>

#include "opc/uOPCNode.h"

namespace vanta {

struct sOPCItem {
  sOPCItem(NodeRef node, std::string accessPath, bool active, OPCHANDLE clientHandle,
           VARTYPE requestedType, OPCHANDLE serverHandle, WORD quality)
      : Node(std::move(node)),
        Active(active),
        RequestedType(requestedType),
        Quality(quality),
        ClientHandle(clientHandle),
        ServerHandle(serverHandle),
        AccessPath(std::move(accessPath)) {
    ++Node->ItemRefs;
  }
  ~sOPCItem() { --Node->ItemRefs; }
  sOPCItem(const sOPCItem&) = delete;
  sOPCItem& operator=(const sOPCItem&) = delete;

  // What a subscription pass looks at comes first, in the item's first 40 bytes.
  const NodeRef Node;
  bool Active;
  VARTYPE RequestedType;   // passed to the host; no conversion is made
  WORD Quality;
  OPCHANDLE ClientHandle;
  const OPCHANDLE ServerHandle;
  TDateTime LastSent = 0.0;  // node time stamp last delivered by a subscription pass
  std::string AccessPath;  // passed to the host, otherwise unused
};

// Why an item a read or write names cannot be served with `right` (OPC_READABLE or
// OPC_WRITEABLE): an unknown handle, a missing access right, or for queued transactions, which
// serve active items only, an inactive item. S_OK when it can.
inline HRESULT ItemError(const sOPCItem* item, DWORD right, bool activeOnly) {
  if (item == nullptr) return OPC_E_INVALIDHANDLE;
  if (activeOnly && !item->Active) return E_FAIL;
  if ((item->Node->AccessRights & right) == 0) return OPC_E_BADRIGHTS;
  return S_OK;
}

}  // namespace vanta
