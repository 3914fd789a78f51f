// One node of the address space: a branch or an item. The host fills the value part (Value,
// Quality, TimeStamp) from its item-read handler; the framework reads it to answer clients.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/Clock.h"
#include "common/WordMutex.h"
#include "opc/OpcDa.h"

namespace vanta {

inline constexpr std::int32_t kNodeBranch = 0;
inline constexpr std::int32_t kNodeItem = 1;

// The lock of a node's value part, shared by a run of nodes made one after the other (a stripe,
// see NodeStripe). A subscription pass walks a group's items, which mostly follow the table, and
// takes a stripe once for the run of its nodes (HeldStripe) instead of once a node: every atomic
// operation is a fence the processor cannot run ahead of to the next items' memory. Holding one
// stripe, take no other.
class ValueLockStripe {
 public:
  explicit ValueLockStripe(WordMutex* word) : word_(word) {}
  void lock() const noexcept { word_->lock(); }
  void unlock() const noexcept { word_->unlock(); }
  WordMutex& Word() const noexcept { return *word_; }

 private:
  WordMutex* const word_;  // kept by the node's stripe
};

// Holds one stripe at a time for a walk over many nodes: taking a node's stripe gives back the
// one held before unless it is the same. Gives back what it holds when it goes.
class HeldStripe {
 public:
  HeldStripe() = default;
  ~HeldStripe() { Release(); }
  HeldStripe(const HeldStripe&) = delete;
  HeldStripe& operator=(const HeldStripe&) = delete;

  void Hold(const ValueLockStripe& stripe) noexcept {
    WordMutex* word = &stripe.Word();
    if (word == held_) return;
    Release();
    word->lock();
    held_ = word;
  }
  void Release() noexcept {
    if (held_ != nullptr) held_->unlock();
    held_ = nullptr;
  }

 private:
  WordMutex* held_ = nullptr;
};

// A node starts on a cache line of its own, so that its value part (40 bytes) never straddles
// two; nodes lie in their stripe's array one after the other, in even steps the processor sees
// and fetches ahead of a pass.
struct alignas(64) sOPCNode {
  // `valueLock` is the stripe's, and outlives the node.
  explicit sOPCNode(WordMutex& valueLock) : ValueLock(&valueLock) {
    VariantInit(&EUInfo);
    VariantInit(&Value);
  }
  ~sOPCNode() { VariantClear(&EUInfo); VariantClear(&Value); }
  sOPCNode(const sOPCNode&) = delete;
  sOPCNode& operator=(const sOPCNode&) = delete;

  // The value part, first and beside the access rights: a subscription pass looks at these, and
  // at nothing else of the node, for thousands of nodes.
  DWORD AccessRights = 0;
  // Whoever reads or writes Touched, Value, Quality or TimeStamp holds ValueLock; the engine
  // holds it while the host's read and write handlers run, so a handler sets the fields directly
  // and must not take the lock of any node itself (its node's stripe may be that of others).
  bool Touched = false;
  WORD Quality = OPC_QUALITY_OUT_OF_SERVICE;
  ValueLockStripe ValueLock;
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

// A stripe: up to kNodes nodes made one after the other, in one block of memory in table order,
// and the value lock they share. Each node's NodeRef shares the ownership of its stripe, which
// goes with the last of them. Nodes are added under the table's lock; one being added never
// touches the others.
class NodeStripe {
 public:
  static constexpr std::size_t kNodes = 64;

  NodeStripe() = default;
  ~NodeStripe() {
    for (std::size_t i = 0; i < count_; ++i) Node(i).~sOPCNode();
  }
  NodeStripe(const NodeStripe&) = delete;
  NodeStripe& operator=(const NodeStripe&) = delete;

  bool Full() const { return count_ == kNodes; }
  // The next node of the stripe; the caller checked that it is not full.
  sOPCNode& Add() {
    sOPCNode* node = new (&slots_[count_]) sOPCNode(lock_);
    ++count_;
    return *node;
  }

 private:
  sOPCNode& Node(std::size_t i) { return *std::launder(reinterpret_cast<sOPCNode*>(&slots_[i])); }

  struct alignas(sOPCNode) Slot {
    std::byte bytes[sizeof(sOPCNode)];
  };
  WordMutex lock_;
  std::size_t count_ = 0;
  Slot slots_[kNodes];
};

// Items keep their node alive through this reference, so a rebuild of the table never leaves an
// item pointing at freed memory; a node dropped from the table simply stops being refreshed.
using NodeRef = std::shared_ptr<sOPCNode>;

}  // namespace vanta
