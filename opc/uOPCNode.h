// One node of the address space: a branch or an item. The host fills the value part (Value,
// Quality, TimeStamp) from its item-read handler; the framework reads it to answer clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/Clock.h"
#include "common/WordMutex.h"
#include "opc/OpcDa.h"

namespace vanta {

inline constexpr std::int32_t kNodeBranch = 0;
inline constexpr std::int32_t kNodeItem = 1;

struct sOPCNode {
  sOPCNode() { VariantInit(&EUInfo); VariantInit(&Value); }
  ~sOPCNode() { VariantClear(&EUInfo); VariantClear(&Value); }
  sOPCNode(const sOPCNode&) = delete;
  sOPCNode& operator=(const sOPCNode&) = delete;

  // The value part, first and beside the access rights: a subscription pass looks at these, and
  // at nothing else of the node, for thousands of nodes. Together they take 40 bytes, one cache
  // line or two; the nodes of a table are allocated one after the other, so the processor sees a
  // pass walk memory in even steps and fetches ahead (over-aligning the node would break those
  // steps and cost more than it saves).
  DWORD AccessRights = 0;
  // Whoever reads or writes Touched, Value, Quality or TimeStamp holds ValueLock; the engine
  // holds it while the host's read and write handlers run, so a handler sets the fields directly
  // and must not take the lock itself.
  mutable WordMutex ValueLock;
  bool Touched = false;
  WORD Quality = OPC_QUALITY_OUT_OF_SERVICE;
  TDateTime TimeStamp = 0.0;
  VARIANT Value;

  // Identity and shape: written while the table is built, read-only afterwards.
  std::int32_t Kind = kNodeBranch;
  std::int32_t NodeId = 0;    // chosen by the host, 0 is the root and never stored
  std::int32_t ParentId = 0;  // 0 = directly under the root
  std::atomic<std::int32_t> ItemRefs{0};  // group items currently reading this node
  std::string Name;           // browse name of this level (UTF-8)
  std::string ItemId;         // fully qualified, set by BuildItemIds
  VARTYPE CanonicalType = VT_EMPTY;
  DWORD BlobSize = 0;
  BYTE* Blob = nullptr;
  OPCEUTYPE EUType = OPC_NOENUM;
  VARIANT EUInfo;
};

// Items keep their node alive through this reference, so a rebuild of the table never leaves an
// item pointing at freed memory; a node dropped from the table simply stops being refreshed.
using NodeRef = std::shared_ptr<sOPCNode>;

}  // namespace vanta
