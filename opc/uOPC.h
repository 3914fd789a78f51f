// The engine: the process-wide heart of the OPC server framework. It owns the address space (an
// ordered table of branch and item nodes), knows every live server object, and reaches the host
// only through three handlers: one that builds the address space and two that read and write an
// item's value. The framework itself knows nothing of where values come from.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Clock.h"
#include "opc/OpcDa.h"
#include "opc/uOPCNode.h"

namespace vanta {

// What the engine asks of a live server object.
class sOPCServerLink {
 public:
  // The client's advised shutdown sink, or null.
  virtual com::ComPtr<IOPCShutdown> ShutdownSink() = 0;
  // Private plus public groups.
  virtual std::size_t GroupCount() = 0;
  // Takes every group out of the object's list and returns the work that discards them. That
  // work may wait for update threads, so the engine runs it after letting go of its own locks.
  virtual std::function<void()> TakeGroups() = 0;

 protected:
  ~sOPCServerLink() = default;
};

// The text of the one item a client sees when the host could not build its address space.
inline constexpr const char* kNoConfigurationItem = "Could not load the server configuration file.";

class sOPC {
 public:
  // The handlers run on the thread that asks for the value (a client's call or a group's update
  // thread) with the node's ValueLock held; they set Value, Quality and TimeStamp directly.
  using ItemReadHandler =
      std::function<void(sOPCNode& node, const std::string& accessPath, VARTYPE requestedType)>;
  using ItemWriteHandler = std::function<void(sOPCNode& node, const VARIANT& value,
                                              VARTYPE requestedType, const std::string& accessPath)>;
  // Clears and refills the table through ClearNodes, SetCapacity, AddBranch, AddItem, TrimNodes.
  using InitAddressSpaceHandler = std::function<void()>;

  explicit sOPC(const Clock& clock = SystemClock());
  ~sOPC();
  sOPC(const sOPC&) = delete;
  sOPC& operator=(const sOPC&) = delete;

  // Stores the ProgID and description; optionally makes the program's directory the current one
  // and switches the log ("OPCLog.txt") on.
  void Setup(std::string progId, std::string description, bool setWorkingDirectory, bool log);
  const std::string& ProgID() const { return progId_; }
  const std::string& Description() const { return description_; }
  const Clock& clock() const { return clock_; }

  void SetOnItemRead(ItemReadHandler handler);
  void SetOnItemWrite(ItemWriteHandler handler);
  void SetOnInitAddressSpace(InitAddressSpaceHandler handler);

  // Readiness: the host sets it after installing its handlers; server objects wait for it.
  void SetReady();
  bool Ready() const;
  void WaitUntilReady() const;

  // Building the table. AddBranch and AddItem write at last index + 1 without growing the table
  // and refuse (false) when SetCapacity left no room.
  void SetCapacity(std::size_t count);
  bool AddBranch(std::int32_t parentId, std::int32_t nodeId, const std::string& name);
  bool AddItem(std::int32_t parentId, std::int32_t nodeId, const std::string& name,
               VARTYPE canonicalType, DWORD accessRights);
  void TrimNodes();
  void ClearNodes();
  void BuildItemIds();
  std::size_t Capacity() const;
  std::int32_t LastIndex() const;

  // Builds the address space once (the first client's server object calls it); later calls
  // return at once. ReinitAddressSpace always builds.
  void InitAddressSpace();
  void ReinitAddressSpace();

  // The shutdown sinks of the clients, gathered while a lock is held and called once it is not:
  // a client may call back into the server from inside ShutdownRequest (a reconnect creates a
  // new server object), which would wait for that lock.
  using ShutdownSinks = std::vector<com::ComPtr<IOPCShutdown>>;
  static void RequestShutdown(const ShutdownSinks& sinks);

  // A reload of the address space in one step: the shutdown sinks of every attached client are
  // taken, every group is discarded, the table cleared and built again through the host. Server
  // objects created and groups created or filled meanwhile wait for the new table. Returns the
  // sinks, which the caller asks to shut down once it holds no lock of its own.
  ShutdownSinks ReloadAddressSpace();

  // Holds the address space as it is (no reload replaces it) while a group is created or items
  // are looked up and added, so that no group outlives a reload with nodes of the old table.
  std::shared_lock<std::shared_mutex> HoldAddressSpace() const;

  // key == -1: the first node whose ItemId equals the text; otherwise the first whose NodeId is
  // key. Null when there is none.
  NodeRef FindNode(const std::string& itemId, std::int32_t key) const;
  int IndexOfNodeId(std::int32_t nodeId) const;
  int IndexOfItemId(const std::string& itemId) const;
  std::size_t NodeCount() const;
  // A node's item ID, read under the table lock (BuildItemIds may rewrite it).
  std::string ItemIdOf(const sOPCNode& node) const;
  // Calls visit(node) for every node in table order while holding the table for reading; visit
  // must not call back into the table-building operations.
  void ForEachNode(const std::function<void(const sOPCNode&)>& visit) const;

  // Refreshes the node's value through the host. The caller holds ReadHandlers() and then the
  // node's ValueLock, in that order: it looks at the node before and after the read under one
  // lock (a subscription pass reads thousands of nodes, and each lock taken costs).
  std::shared_lock<std::shared_mutex> ReadHandlers() const { return std::shared_lock(handlersLock_); }
  void ItemRead(sOPCNode& node, const std::string& accessPath, VARTYPE requestedType);
  // Writes a value through the host.
  void ItemWrite(sOPCNode& node, const VARIANT& value, VARTYPE requestedType,
                 const std::string& accessPath);

  // Live server objects (not counted references): each attaches after its creation and detaches
  // first thing in its destruction.
  void AttachServer(sOPCServerLink* server);
  void DetachServer(sOPCServerLink* server);
  std::size_t ServerCount() const;
  // Private plus public groups of every server object.
  std::size_t GroupCount() const;
  // Asks every client that advised a shutdown sink to disconnect ("Terminated by User.").
  void ShutdownAllClients();
  ShutdownSinks AttachedShutdownSinks() const;
  // Discards every group of every server object: later calls on them fail and their update
  // threads stop.
  void ClearAllGroups();

 private:
  void BuildAddressSpace();
  bool Append(std::int32_t kind, std::int32_t parentId, std::int32_t nodeId, const std::string& name,
              VARTYPE canonicalType, DWORD accessRights);
  void RebuildIdIndex();
  int IndexOfNodeIdLocked(std::int32_t nodeId) const;
  int IndexOfItemIdLocked(const std::string& itemId) const;

  const Clock& clock_;
  std::string progId_;
  std::string description_;

  mutable std::shared_mutex handlersLock_;
  ItemReadHandler onItemRead_;
  ItemWriteHandler onItemWrite_;
  InitAddressSpaceHandler onInitAddressSpace_;

  mutable std::mutex readyLock_;
  mutable std::condition_variable readyChanged_;
  bool ready_ = false;

  // Held exclusively by builds and reloads: a second client waits for the first one's build to
  // finish instead of browsing a half-built table, and nothing adds groups or items while a
  // reload replaces the table. Never held while a client is called.
  mutable std::shared_mutex buildLock_;
  std::atomic<bool> addressSpaceInitialised_{false};

  // The table keeps insertion order (every "first node whose ..." rule holds) and two hash
  // indexes that map an id to the index of its first node. Empty slots (between SetCapacity and
  // TrimNodes) are null.
  mutable std::shared_mutex tableLock_;
  std::vector<NodeRef> nodes_;
  std::int32_t lastIndex_ = -1;
  std::unordered_map<std::int32_t, int> indexByNodeId_;
  std::unordered_map<std::string, int> indexByItemId_;
  bool itemIdIndexBuilt_ = false;  // false while nodes were added after the last BuildItemIds
  // The stripe of the node last added (see NodeStripe): large enough that a pass over a group in
  // table order takes few locks, small enough that clients reading other nodes seldom wait.
  std::shared_ptr<NodeStripe> stripe_;

  mutable std::mutex serversLock_;
  std::vector<sOPCServerLink*> servers_;
};

}  // namespace vanta
