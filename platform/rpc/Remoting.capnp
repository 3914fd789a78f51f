# The interfaces of the remoting machinery itself and of the COM-style objects every server may
# hand out (string enumerators, connection points), with the value types they carry. The OPC
# interfaces and the gateway's command interface extend Unknown in remote/Interfaces.capnp.
#
# Each COM-style interface is one Cap'n Proto interface derived from Unknown; a capability is a
# counted reference to one interface of one object. Result codes (HRESULT) and per-item error
# arrays travel in the results, never as exceptions: an exception is only ever a transport failure.
# Texts are UTF-8; BOOL values travel as Int32, as callers may use any non-zero value. A text or
# list field that is not set stands for a null pointer. Pointer parameters that may be null on
# purpose are named by bit in `nulls` (bit i: the i-th such parameter, counted from 0 in the order
# of the C++ declaration, was null), so the object on the other side sees exactly the null
# pointers the caller passed.

@0xcd052608a48516d9;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("vanta::rpc::wire");

struct Guid {
  # Data1..Data3 and Data4 packed most significant byte first, as the text form reads.
  hi @0 :UInt64;
  lo @1 :UInt64;
}

struct Variant {
  # Integer types (and VT_BOOL, VT_ERROR) in `int`, reals and dates in `real`, VT_BSTR in `text`.
  vt @0 :UInt16;
  int @1 :Int64;
  real @2 :Float64;
  text @3 :Text;
}

struct NullableText {
  # An element of a text array that may hold null pointers.
  text @0 :Text;
}

interface Unknown {
  # QueryInterface: a capability for the interface `iid` of the same object, or E_NOINTERFACE.
  queryInterface @0 (iid :Guid) -> (hr :Int32, object :Unknown);
  # The object's identity: equal for every capability of one object. `process` tells the
  # serving processes apart (a random number of each), `object` the objects within one.
  identity @1 () -> (process :UInt64, object :UInt64);
}

interface ClassTable {
  # The bootstrap capability of an endpoint: a new instance of a registered class, as its class
  # object makes them.
  createInstance @0 (clsid :Guid, iid :Guid) -> (hr :Int32, object :Unknown);
}

interface EnumString extends(Unknown) {
  # nulls: 0 items, 1 fetched
  next @0 (count :UInt32, nulls :UInt32) -> (hr :Int32, items :List(Text));
  skip @1 (count :UInt32) -> (hr :Int32);
  reset @2 () -> (hr :Int32);
  clone @3 () -> (hr :Int32, object :Unknown);
}

interface ConnectionPointContainer extends(Unknown) {
  findConnectionPoint @0 (iid :Guid, nulls :UInt32) -> (hr :Int32, point :Unknown);
}

interface ConnectionPoint extends(Unknown) {
  getConnectionInterface @0 (nulls :UInt32) -> (hr :Int32, iid :Guid);
  getConnectionPointContainer @1 (nulls :UInt32) -> (hr :Int32, container :Unknown);
  advise @2 (sink :Unknown, nulls :UInt32) -> (hr :Int32, cookie :UInt32);
  unadvise @3 (cookie :UInt32) -> (hr :Int32);
}
