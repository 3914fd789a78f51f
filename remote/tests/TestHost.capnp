# The test server's host control, for the behaviour tests that run against a server process.
@0xf6aaa6a7aaced387;

using Cxx = import "/capnp/c++.capnp";
using Rpc = import "/platform/rpc/Remoting.capnp";
$Cxx.namespace("vanta::rpc::wire");

interface TestHostControl extends(Rpc.Unknown) {
  setValue @0 (itemId :Text, value :Int32, quality :UInt16, timeStamp :Float64) -> (hr :Int32);
  readCount @1 (itemId :Text) -> (hr :Int32, count :Int32);
  reload @2 () -> (hr :Int32);
  groupCount @3 () -> (hr :Int32, count :UInt32);
}
