# Every OPC interface that crosses a process boundary between the suite's programs, and the
# gateway's command and diagnostics interfaces. The conventions (results, texts, null pointers,
# `nulls` bits) are those of the remoting layer's own schema, platform/rpc/Remoting.capnp.

@0xf12d5ebd2ba3dc19;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("vanta::rpc::wire");

using import "/platform/rpc/Remoting.capnp".Guid;
using import "/platform/rpc/Remoting.capnp".Variant;
using import "/platform/rpc/Remoting.capnp".NullableText;
using import "/platform/rpc/Remoting.capnp".Unknown;

struct ItemDef {
  accessPath @0 :Text;
  itemId @1 :Text;
  active @2 :Int32;
  clientHandle @3 :UInt32;
  blob @4 :Data;
  requestedType @5 :UInt16;
}

struct ItemResult {
  serverHandle @0 :UInt32;
  canonicalType @1 :UInt16;
  accessRights @2 :UInt32;
  blob @3 :Data;
}

struct ItemState {
  clientHandle @0 :UInt32;
  timeStamp @1 :UInt64;
  quality @2 :UInt16;
  value :group {
    # A Variant held in place: lists of items are long, and following a pointer per item costs
    # its reader more than the item itself.
    vt @3 :UInt16;
    int @4 :Int64;
    real @5 :Float64;
    text @6 :Text;
  }
}

struct ItemAttributes {
  accessPath @0 :Text;
  itemId @1 :Text;
  active @2 :Int32;
  clientHandle @3 :UInt32;
  serverHandle @4 :UInt32;
  accessRights @5 :UInt32;
  blob @6 :Data;
  requestedType @7 :UInt16;
  canonicalType @8 :UInt16;
  euType @9 :UInt32;
  euInfo @10 :Variant;
}

struct ServerStatus {
  startTime @0 :UInt64;
  currentTime @1 :UInt64;
  lastUpdateTime @2 :UInt64;
  serverState @3 :UInt32;
  groupCount @4 :UInt32;
  bandWidth @5 :UInt32;
  majorVersion @6 :UInt16;
  minorVersion @7 :UInt16;
  buildNumber @8 :UInt16;
  vendorInfo @9 :Text;
}

struct VariantColumns {
  # An array of VARIANTs as parallel lists, one entry a value: its type; its integer (integer types,
  # VT_BOOL, VT_ERROR) or its real (VT_R4, VT_R8, VT_DATE); the texts of the VT_BSTR values (left
  # unset when none is a text). Reading an entry of a list of numbers costs next to nothing, where
  # a list of structs costs a struct reader per entry.
  vt @0 :List(UInt16);
  int @1 :List(Int64);
  real @2 :List(Float64);
  text @3 :List(Text);
}

struct CallbackItems {
  # The parallel arrays of a data callback, one list each (a caller's null array is sent as zeros).
  # The callback carries as many items as the shortest list holds, so the item count can never
  # promise more than the message brings.
  handles @0 :List(UInt32);
  values @1 :VariantColumns;
  qualities @2 :List(UInt16);
  timeStamps @3 :List(UInt64);
  errors @4 :List(Int32);
}

interface OpcShutdown extends(Unknown) {
  shutdownRequest @0 (reason :Text) -> (hr :Int32);
}

interface Persist extends(Unknown) {
  # `clsid` goes in with the caller's value, which the object may leave as it is.
  # nulls: 0 clsid
  getClassId @0 (clsid :Guid, nulls :UInt32) -> (hr :Int32, clsid :Guid);
}

interface PersistFile extends(Persist) {
  isDirty @0 () -> (hr :Int32);
  load @1 (fileName :Text, mode :UInt32) -> (hr :Int32);
  save @2 (fileName :Text, remember :Int32) -> (hr :Int32);
  saveCompleted @3 (fileName :Text) -> (hr :Int32);
  # nulls: 0 fileName
  getCurFile @4 (nulls :UInt32) -> (hr :Int32, fileName :Text);
}

interface OpcCommon extends(Unknown) {
  setLocaleID @0 (lcid :UInt32) -> (hr :Int32);
  getLocaleID @1 (nulls :UInt32) -> (hr :Int32, lcid :UInt32);
  queryAvailableLocaleIDs @2 (nulls :UInt32) -> (hr :Int32, lcids :List(UInt32));
  getErrorString @3 (error :Int32, nulls :UInt32) -> (hr :Int32, text :Text);
  setClientName @4 (name :Text) -> (hr :Int32);
}

interface OpcServer extends(Unknown) {
  # nulls: 0 pTimeBias, 1 pPercentDeadband, 2 phServerGroup, 3 pRevisedUpdateRate, 4 ppUnk
  addGroup @0 (name :Text, active :Bool, requestedRate :UInt32, clientGroup :UInt32,
               timeBias :Int32, deadband :Float32, lcid :UInt32, iid :Guid, nulls :UInt32)
      -> (hr :Int32, serverGroup :UInt32, revisedRate :UInt32, object :Unknown);
  getErrorString @1 (error :Int32, locale :UInt32, nulls :UInt32) -> (hr :Int32, text :Text);
  getGroupByName @2 (name :Text, iid :Guid, nulls :UInt32) -> (hr :Int32, object :Unknown);
  getStatus @3 (nulls :UInt32) -> (hr :Int32, status :ServerStatus);
  removeGroup @4 (serverGroup :UInt32, force :Bool) -> (hr :Int32);
  createGroupEnumerator @5 (scope :UInt32, iid :Guid, nulls :UInt32)
      -> (hr :Int32, object :Unknown);
}

interface OpcServerPublicGroups extends(Unknown) {
  getPublicGroupByName @0 (name :Text, iid :Guid, nulls :UInt32) -> (hr :Int32, object :Unknown);
  removePublicGroup @1 (serverGroup :UInt32, force :Bool) -> (hr :Int32);
}

interface OpcBrowseServerAddressSpace extends(Unknown) {
  queryOrganization @0 (nulls :UInt32) -> (hr :Int32, type :UInt32);
  changeBrowsePosition @1 (direction :UInt32, text :Text) -> (hr :Int32);
  browseOpcItemIds @2 (type :UInt32, filter :Text, dataType :UInt16, rights :UInt32,
                       nulls :UInt32) -> (hr :Int32, object :Unknown);
  getItemId @3 (dataId :Text, nulls :UInt32) -> (hr :Int32, itemId :Text);
  browseAccessPaths @4 (itemId :Text, nulls :UInt32) -> (hr :Int32, object :Unknown);
}

interface OpcItemProperties extends(Unknown) {
  # nulls: 0 pdwCount, 1 ppPropertyIDs, 2 ppDescriptions, 3 ppvtDataTypes
  queryAvailableProperties @0 (itemId :Text, nulls :UInt32)
      -> (hr :Int32, ids :List(UInt32), descriptions :List(NullableText), types :List(UInt16));
  # nulls: 0 pdwPropertyIDs, 1 ppvData, 2 ppErrors
  getItemProperties @1 (itemId :Text, count :UInt32, ids :List(UInt32), nulls :UInt32)
      -> (hr :Int32, values :List(Variant), errors :List(Int32));
  lookupItemIds @2 (itemId :Text, count :UInt32, ids :List(UInt32), nulls :UInt32)
      -> (hr :Int32, itemIds :List(NullableText), errors :List(Int32));
}

interface OpcItemMgt extends(Unknown) {
  # Arrays: `count` is the caller's count; an unset list was a null array. Out-arrays: nulls bit
  # 1 (results) and bit 2 (errors); bit 0 is the in-array.
  addItems @0 (count :UInt32, items :List(ItemDef), nulls :UInt32)
      -> (hr :Int32, results :List(ItemResult), errors :List(Int32));
  validateItems @1 (count :UInt32, items :List(ItemDef), blobUpdate :Bool, nulls :UInt32)
      -> (hr :Int32, results :List(ItemResult), errors :List(Int32));
  # nulls: 0 handles, 1 errors (2 the second in-array of setClientHandles / setDatatypes)
  removeItems @2 (count :UInt32, handles :List(UInt32), nulls :UInt32)
      -> (hr :Int32, errors :List(Int32));
  setActiveState @3 (count :UInt32, handles :List(UInt32), active :Bool, nulls :UInt32)
      -> (hr :Int32, errors :List(Int32));
  setClientHandles @4 (count :UInt32, handles :List(UInt32), clients :List(UInt32), nulls :UInt32)
      -> (hr :Int32, errors :List(Int32));
  setDatatypes @5 (count :UInt32, handles :List(UInt32), types :List(UInt16), nulls :UInt32)
      -> (hr :Int32, errors :List(Int32));
  createEnumerator @6 (iid :Guid, nulls :UInt32) -> (hr :Int32, object :Unknown);
}

interface OpcGroupStateMgt extends(Unknown) {
  # nulls: 0 pUpdateRate, 1 pActive, 2 ppName, 3 pTimeBias, 4 pPercentDeadband, 5 pLCID,
  # 6 phClientGroup, 7 phServerGroup
  getState @0 (nulls :UInt32)
      -> (hr :Int32, updateRate :UInt32, active :Int32, name :Text, timeBias :Int32,
          deadband :Float32, lcid :UInt32, clientGroup :UInt32, serverGroup :UInt32);
  # nulls: 0 pRequestedUpdateRate, 1 pRevisedUpdateRate, 2 pActive, 3 pTimeBias,
  # 4 pPercentDeadband, 5 pLCID, 6 phClientGroup
  setState @1 (requestedRate :UInt32, active :Int32, timeBias :Int32, deadband :Float32,
               lcid :UInt32, clientGroup :UInt32, nulls :UInt32)
      -> (hr :Int32, revisedRate :UInt32);
  setName @2 (name :Text) -> (hr :Int32);
  cloneGroup @3 (name :Text, iid :Guid, nulls :UInt32) -> (hr :Int32, object :Unknown);
}

interface OpcPublicGroupStateMgt extends(Unknown) {
  getState @0 (nulls :UInt32) -> (hr :Int32, public :Int32);
  moveToPublic @1 () -> (hr :Int32);
}

interface OpcSyncIO extends(Unknown) {
  # nulls: 0 phServer, 1 ppItemValues, 2 ppErrors
  read @0 (source :UInt32, count :UInt32, handles :List(UInt32), nulls :UInt32)
      -> (hr :Int32, values :List(ItemState), errors :List(Int32));
  # nulls: 0 phServer, 1 pItemValues, 2 ppErrors
  write @1 (count :UInt32, handles :List(UInt32), values :List(Variant), nulls :UInt32)
      -> (hr :Int32, errors :List(Int32));
}

interface OpcAsyncIO2 extends(Unknown) {
  # nulls: 0 phServer, 1 pdwCancelID, 2 ppErrors
  read @0 (count :UInt32, handles :List(UInt32), transactionId :UInt32, nulls :UInt32)
      -> (hr :Int32, cancelId :UInt32, errors :List(Int32));
  # nulls: 0 phServer, 1 pItemValues, 2 pdwCancelID, 3 ppErrors
  write @1 (count :UInt32, handles :List(UInt32), values :List(Variant), transactionId :UInt32,
            nulls :UInt32) -> (hr :Int32, cancelId :UInt32, errors :List(Int32));
  refresh2 @2 (source :UInt32, transactionId :UInt32, nulls :UInt32)
      -> (hr :Int32, cancelId :UInt32);
  cancel2 @3 (cancelId :UInt32) -> (hr :Int32);
  setEnable @4 (enable :Int32) -> (hr :Int32);
  getEnable @5 (nulls :UInt32) -> (hr :Int32, enable :Int32);
}

interface OpcDataCallback extends(Unknown) {
  onDataChange @0 (transactionId :UInt32, group :UInt32, masterQuality :Int32,
                   masterError :Int32, items :CallbackItems) -> (hr :Int32);
  onReadComplete @1 (transactionId :UInt32, group :UInt32, masterQuality :Int32,
                     masterError :Int32, items :CallbackItems) -> (hr :Int32);
  onWriteComplete @2 (transactionId :UInt32, group :UInt32, masterError :Int32,
                      handles :List(UInt32), errors :List(Int32)) -> (hr :Int32);
  onCancelComplete @3 (transactionId :UInt32, group :UInt32) -> (hr :Int32);
}

interface EnumOpcItemAttributes extends(Unknown) {
  next @0 (count :UInt32, nulls :UInt32) -> (hr :Int32, items :List(ItemAttributes));
  skip @1 (count :UInt32) -> (hr :Int32);
  reset @2 () -> (hr :Int32);
  clone @3 () -> (hr :Int32, object :Unknown);
}

interface SnmpServerCommand extends(Unknown) {
  reloadNamespace @0 () -> (hr :Int32);
  shutdownServer @1 () -> (hr :Int32);
  setDeviceState @2 (devIndex :Int32, state :Int16) -> (hr :Int32);
  shutdownClients @3 () -> (hr :Int32);
  getStatus @4 () -> (hr :Int32, totDevCount :Int32, devCount :Int32, itmCount :Int32,
                      idlLoops :Int32, active :Int16, load :Text, srvCount :Int32,
                      grpCount :Int32);
  getDeviceStatusByIndex @5 (devIndex :Int32)
      -> (hr :Int32, address :Text, descr :Text, scan :Text, resp :Text, items :Text,
          enabled :Int16, enabledSet :Bool);
}

interface ServerDiagnostics extends(Unknown) {
  getTrapCounts @0 () -> (hr :Int32, received :UInt64, malformed :UInt64, overBounds :UInt64);
  getConfigurationError @1 () -> (hr :Int32, reason :Text);
}
