/*
 * Implements the engine: the node table with its id indexes, the address-space build that calls
 * the host's handler, value reads and writes through the host, and the list of attached server
 * objects. Separate locks guard the handlers, whole builds and reloads (buildLock_), the table
 * with its indexes (tableLock_), readiness, and the server list. A build runs the host's handler,
 * which refills the table through SetCapacity, AddBranch or AddItem and TrimNodes, and then
 * BuildItemIds derives the dotted item IDs and their index. A reload first takes the clients'
 * shutdown sinks and discards every group, then clears the table and builds it again.
 */
#include "opc/uOPC.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "opc/uLogging.h"

namespace vanta {
namespace {

constexpr std::size_t kFallbackCapacity = 1000;
constexpr std::int32_t kFallbackNodeId = 1;

void MakeProgramDirectoryCurrent() {
  std::error_code error;
  // /proc/self/exe names the running executable on Linux; when it cannot be read, or the directory
  // cannot be changed, the working directory stays as it was.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  std::filesystem::current_path(program.parent_path(), error);
}

}  // namespace

sOPC::sOPC(const Clock& clock) : clock_(clock) {}

sOPC::~sOPC() = default;

void sOPC::Setup(std::string progId, std::string description, bool setWorkingDirectory, bool log) {
  progId_ = std::move(progId);
  description_ = std::move(description);
  if (setWorkingDirectory) MakeProgramDirectoryCurrent();
  if (log) StartLogging("OPCLog.txt", clock_);
  // Setup starts from an empty table; BuildAddressSpace fills it later through the host's handler.
  ClearNodes();
}

void sOPC::SetOnItemRead(ItemReadHandler handler) {
  std::unique_lock lock(handlersLock_);
  onItemRead_ = std::move(handler);
}

void sOPC::SetOnItemWrite(ItemWriteHandler handler) {
  std::unique_lock lock(handlersLock_);
  onItemWrite_ = std::move(handler);
}

void sOPC::SetOnInitAddressSpace(InitAddressSpaceHandler handler) {
  std::unique_lock lock(handlersLock_);
  onInitAddressSpace_ = std::move(handler);
}

void sOPC::SetReady() {
  {
    std::lock_guard lock(readyLock_);
    // ready_ is set under the mutex and notify_all runs after it is released, so a woken waiter
    // finds ready_ true when its predicate checks it.
    ready_ = true;
  }
  readyChanged_.notify_all();
}

bool sOPC::Ready() const {
  std::lock_guard lock(readyLock_);
  return ready_;
}

void sOPC::WaitUntilReady() const {
  std::unique_lock lock(readyLock_);
  readyChanged_.wait(lock, [this] { return ready_; });
}

// --- the table -------------------------------------------------------------------------------

void sOPC::SetCapacity(std::size_t count) {
  std::unique_lock lock(tableLock_);
  // Growing only adds null slots, so every index stays valid. Shrinking drops nodes, so the
  // node-id index is rebuilt from what remains, which also marks the item-id index stale.
  const bool shrinks = count < nodes_.size();
  nodes_.resize(count);
  if (shrinks) RebuildIdIndex();
}

bool sOPC::AddBranch(std::int32_t parentId, std::int32_t nodeId, const std::string& name) {
  // Branches are readable: a client may add one as an item, which then reads as empty with the
  // branch node's quality.
  return Append(kNodeBranch, parentId, nodeId, name, VT_EMPTY, OPC_READABLE);
}

bool sOPC::AddItem(std::int32_t parentId, std::int32_t nodeId, const std::string& name,
                   VARTYPE canonicalType, DWORD accessRights) {
  return Append(kNodeItem, parentId, nodeId, name, canonicalType, accessRights);
}

bool sOPC::Append(std::int32_t kind, std::int32_t parentId, std::int32_t nodeId,
                  const std::string& name, VARTYPE canonicalType, DWORD accessRights) {
  std::unique_lock lock(tableLock_);
  // Nodes fill the table densely from index 0, and the capacity set beforehand caps how many fit.
  // Example: with capacity 3 and lastIndex_ 2 the index is 3, and the node is refused.
  const std::size_t index = static_cast<std::size_t>(lastIndex_ + 1);
  if (index >= nodes_.size()) return false;
  // Nodes made one after the other share a stripe: one block of memory and one value lock.
  if (!stripe_ || stripe_->Full()) stripe_ = std::make_shared<NodeStripe>();
  NodeRef node(stripe_, &stripe_->Add());
  node->Kind = kind;
  node->ParentId = parentId;
  node->NodeId = nodeId;
  node->Name = name;
  node->CanonicalType = canonicalType;
  node->AccessRights = accessRights;
  nodes_[index] = std::move(node);
  lastIndex_ = static_cast<std::int32_t>(index);
  indexByNodeId_.emplace(nodeId, static_cast<int>(index));  // keeps the first node of an id
  // Any append leaves the item-id index stale until the next BuildItemIds; until then, lookups by
  // item ID fall back to a linear scan.
  itemIdIndexBuilt_ = false;
  return true;
}

void sOPC::TrimNodes() {
  std::unique_lock lock(tableLock_);
  // Drops the null slots beyond the last node added, so the table holds exactly lastIndex_ + 1
  // entries.
  nodes_.resize(static_cast<std::size_t>(lastIndex_ + 1));
  nodes_.shrink_to_fit();
}

void sOPC::ClearNodes() {
  std::unique_lock lock(tableLock_);
  nodes_.clear();
  nodes_.shrink_to_fit();
  lastIndex_ = -1;
  // With no current stripe, the next Append starts a new one.
  stripe_.reset();
  indexByNodeId_.clear();
  indexByItemId_.clear();
  itemIdIndexBuilt_ = false;
}

void sOPC::RebuildIdIndex() {
  indexByNodeId_.clear();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    // emplace keeps the first index for a repeated NodeId, the same rule Append follows.
    if (nodes_[i]) indexByNodeId_.emplace(nodes_[i]->NodeId, static_cast<int>(i));
  }
  itemIdIndexBuilt_ = false;
}

void sOPC::BuildItemIds() {
  std::unique_lock lock(tableLock_);
  indexByItemId_.clear();
  indexByItemId_.reserve(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    sOPCNode* node = nodes_[i].get();
    if (node == nullptr) continue;
    // The ID is built by walking the parent links up to a ParentId that has no node and putting
    // each parent's name and a dot in front. Example: item Temp under branch Line1, whose parent 0
    // has no node, gives "Line1.Temp".
    std::string itemId = node->Name;
    // A parent chain that loops back on itself would never reach the root; no chain can be
    // longer than the table, so the walk stops there.
    std::size_t steps = 0;
    for (int parent = IndexOfNodeIdLocked(node->ParentId); parent >= 0 && steps < nodes_.size();
         parent = IndexOfNodeIdLocked(nodes_[static_cast<std::size_t>(parent)]->ParentId), ++steps) {
      itemId = nodes_[static_cast<std::size_t>(parent)]->Name + "." + itemId;
    }
    node->ItemId = std::move(itemId);
    // When two nodes have the same item ID, the index keeps the first node's index.
    indexByItemId_.emplace(node->ItemId, static_cast<int>(i));
  }
  itemIdIndexBuilt_ = true;
}

std::size_t sOPC::Capacity() const {
  std::shared_lock lock(tableLock_);
  return nodes_.size();
}

std::int32_t sOPC::LastIndex() const {
  std::shared_lock lock(tableLock_);
  return lastIndex_;
}

std::size_t sOPC::NodeCount() const {
  std::shared_lock lock(tableLock_);
  return static_cast<std::size_t>(
      std::count_if(nodes_.begin(), nodes_.end(), [](const NodeRef& n) { return n != nullptr; }));
}

std::string sOPC::ItemIdOf(const sOPCNode& node) const {
  std::shared_lock lock(tableLock_);
  return node.ItemId;
}

int sOPC::IndexOfNodeIdLocked(std::int32_t nodeId) const {
  const auto found = indexByNodeId_.find(nodeId);
  return found == indexByNodeId_.end() ? -1 : found->second;
}

int sOPC::IndexOfItemIdLocked(const std::string& itemId) const {
  if (itemIdIndexBuilt_) {
    const auto found = indexByItemId_.find(itemId);
    return found == indexByItemId_.end() ? -1 : found->second;
  }
  // Nodes added since the last BuildItemIds are not indexed yet.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i] && nodes_[i]->ItemId == itemId) return static_cast<int>(i);
  }
  return -1;
}

int sOPC::IndexOfNodeId(std::int32_t nodeId) const {
  std::shared_lock lock(tableLock_);
  return IndexOfNodeIdLocked(nodeId);
}

int sOPC::IndexOfItemId(const std::string& itemId) const {
  std::shared_lock lock(tableLock_);
  return IndexOfItemIdLocked(itemId);
}

NodeRef sOPC::FindNode(const std::string& itemId, std::int32_t key) const {
  std::shared_lock lock(tableLock_);
  // Only -1 selects a lookup by item ID; any other value, 0 included, is taken as a NodeId.
  const int index = key == -1 ? IndexOfItemIdLocked(itemId) : IndexOfNodeIdLocked(key);
  return index < 0 ? nullptr : nodes_[static_cast<std::size_t>(index)];
}

void sOPC::ForEachNode(const std::function<void(const sOPCNode&)>& visit) const {
  std::shared_lock lock(tableLock_);
  for (const NodeRef& node : nodes_) {
    if (node) visit(*node);
  }
}

// --- building the address space ------------------------------------------------------------

void sOPC::InitAddressSpace() {
  if (addressSpaceInitialised_.load()) {
    // Built already: only a reload in progress makes a new server object wait, so that it
    // starts with the new table.
    const auto wait = HoldAddressSpace();
    return;
  }
  // The flag is checked once without the lock for the common case and again under buildLock_, so
  // two clients arriving first still cause only one build.
  std::lock_guard build(buildLock_);
  if (addressSpaceInitialised_.load()) return;
  BuildAddressSpace();
}

void sOPC::ReinitAddressSpace() {
  std::lock_guard build(buildLock_);
  BuildAddressSpace();
}

sOPC::ShutdownSinks sOPC::ReloadAddressSpace() {
  std::lock_guard build(buildLock_);
  // The sinks are collected before the groups are discarded and are returned without being called;
  // calling them here would call clients while buildLock_ is held.
  ShutdownSinks sinks = AttachedShutdownSinks();
  ClearAllGroups();
  ClearNodes();
  BuildAddressSpace();
  return sinks;
}

std::shared_lock<std::shared_mutex> sOPC::HoldAddressSpace() const {
  return std::shared_lock(buildLock_);
}

void sOPC::BuildAddressSpace() {
  // Set before the handler runs, so a failed build still counts as done and later InitAddressSpace
  // calls do not retry it.
  addressSpaceInitialised_ = true;
  InitAddressSpaceHandler handler;
  {
    // The handler is copied under the lock and run after it is released, so the handler may itself
    // replace handlers without waiting on handlersLock_.
    std::shared_lock lock(handlersLock_);
    handler = onInitAddressSpace_;
  }
  bool built = false;
  if (handler) {
    try {
      handler();
      built = true;
    } catch (...) {
      LogException("InitAddressSpace");
    }
  }
  if (!built) {
    // The fallback item goes after whatever a failed handler added; the table is grown, never
    // cut, so that it always finds room.
    SetCapacity(std::max<std::size_t>(kFallbackCapacity, static_cast<std::size_t>(LastIndex() + 2)));
    AddItem(0, kFallbackNodeId, kNoConfigurationItem, VT_BSTR, OPC_READABLE);
    TrimNodes();
  }
  // Runs after both a successful and a fallback build, so lookups by item ID use the hash index
  // until the next Append.
  BuildItemIds();
}

// --- values --------------------------------------------------------------------------------------

void sOPC::ItemRead(sOPCNode& node, const std::string& accessPath, VARTYPE requestedType) {
  // No lock is taken here; the caller already holds ReadHandlers() and the node's ValueLock.
  if (!onItemRead_) return;
  try {
    onItemRead_(node, accessPath, requestedType);
  } catch (...) {
    LogException("sOPC.ItemRead");
    // A throwing handler leaves the node empty, stamped with the current time and marked out of
    // service.
    VariantClear(&node.Value);
    node.TimeStamp = clock_.Now();
    node.Quality = OPC_QUALITY_OUT_OF_SERVICE;
  }
}

void sOPC::ItemWrite(sOPCNode& node, const VARIANT& value, VARTYPE requestedType,
                     const std::string& accessPath) {
  // Unlike ItemRead, a write takes both locks itself, in the same order: the handlers first, then
  // the node's ValueLock.
  std::shared_lock handlers(handlersLock_);
  std::lock_guard valueLock(node.ValueLock);
  if (!onItemWrite_) {
    // Without a host handler the value is stored in the node itself; the time stamp changes only
    // when VariantCopy succeeds.
    if (SUCCEEDED(VariantCopy(&node.Value, &value))) node.TimeStamp = clock_.Now();
    return;
  }
  try {
    onItemWrite_(node, value, requestedType, accessPath);
  } catch (...) {
    LogException("sOPC.ItemWrite");
  }
}

// --- server objects ------------------------------------------------------------------------

void sOPC::AttachServer(sOPCServerLink* server) {
  std::lock_guard lock(serversLock_);
  servers_.push_back(server);
}

void sOPC::DetachServer(sOPCServerLink* server) {
  std::lock_guard lock(serversLock_);
  // std::erase removes every entry equal to this pointer.
  std::erase(servers_, server);
}

std::size_t sOPC::ServerCount() const {
  std::lock_guard lock(serversLock_);
  return servers_.size();
}

std::size_t sOPC::GroupCount() const {
  std::lock_guard lock(serversLock_);
  std::size_t count = 0;
  // Each server object's GroupCount is called while serversLock_ is held.
  for (sOPCServerLink* server : servers_) count += server->GroupCount();
  return count;
}

void sOPC::ShutdownAllClients() { RequestShutdown(AttachedShutdownSinks()); }

sOPC::ShutdownSinks sOPC::AttachedShutdownSinks() const {
  // Sinks are collected while the list is held (a server object detaches before anything of it
  // is freed) and called afterwards, so clients may release their objects during the calls.
  ShutdownSinks sinks;
  std::lock_guard lock(serversLock_);
  for (sOPCServerLink* server : servers_) {
    if (com::ComPtr<IOPCShutdown> sink = server->ShutdownSink()) sinks.push_back(std::move(sink));
  }
  return sinks;
}

void sOPC::RequestShutdown(const ShutdownSinks& sinks) {
  // Called while the engine holds none of its locks, because each call may reenter the server.
  for (const auto& sink : sinks) sink->ShutdownRequest(L"Terminated by User.");
}

void sOPC::ClearAllGroups() {
  std::vector<std::function<void()>> discards;
  {
    std::lock_guard lock(serversLock_);
    for (sOPCServerLink* server : servers_) {
      try {
        // Only taking the groups happens under serversLock_; the returned discard work, which may
        // wait for update threads, runs after the lock is released.
        discards.push_back(server->TakeGroups());
      } catch (...) {
        // One server object's failure does not keep the others' groups alive.
      }
    }
  }
  for (const auto& discard : discards) {
    try {
      discard();
    } catch (...) {
    }
  }
}

}  // namespace vanta
