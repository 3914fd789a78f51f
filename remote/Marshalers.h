// The proxies and stubs of the OPC interfaces and of the gateway's command interfaces, on top of
// the remoting machinery (platform/rpc/Marshaling.h). Every program that links this library has
// them in its marshaler tables before main() runs (Registration.cpp), so nothing needs to be
// called to use them.
#pragma once

#include "platform/rpc/Marshaling.h"
#include "remote/Interfaces.capnp.h"

namespace vanta::rpc {

// The interfaces of each group of marshalers.
void RegisterServerMarshalers();
void RegisterGroupMarshalers();
void RegisterCommandMarshalers();

}  // namespace vanta::rpc
