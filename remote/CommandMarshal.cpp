// Stubs and proxies of the gateway's command interface and its diagnostics interface.
#include "platform/rpc/Marshaling.h"
#include "platform/rpc/Methods.h"
#include "remote/Interfaces.capnp.h"
#include "remote/Marshalers.h"
#include "remote/ServerCommand.h"

namespace vanta::rpc {
namespace {

namespace field {
// Tags that the Method descriptors below use to name the message fields they carry.
VANTA_WIRE_FIELD(DevIndex);
VANTA_WIRE_FIELD(State);
VANTA_WIRE_FIELD(TotDevCount);
VANTA_WIRE_FIELD(DevCount);
VANTA_WIRE_FIELD(ItmCount);
VANTA_WIRE_FIELD(IdlLoops);
VANTA_WIRE_FIELD(Active);
VANTA_WIRE_FIELD(Load);
VANTA_WIRE_FIELD(SrvCount);
VANTA_WIRE_FIELD(GrpCount);
VANTA_WIRE_FIELD(Address);
VANTA_WIRE_FIELD(Descr);
VANTA_WIRE_FIELD(Scan);
VANTA_WIRE_FIELD(Resp);
VANTA_WIRE_FIELD(Items);
VANTA_WIRE_FIELD(Enabled);
VANTA_WIRE_FIELD(EnabledSet);
VANTA_WIRE_FIELD(Received);
VANTA_WIRE_FIELD(Malformed);
VANTA_WIRE_FIELD(OverBounds);
VANTA_WIRE_FIELD(Reason);
}  // namespace field

// ISNMPServerCommand -------------------------------------------------------------------------------

using CommandWire = wire::SnmpServerCommand::Client;
namespace method {
using ReloadNamespace = Method<&ISNMPServerCommand::ReloadNamespace, &CommandWire::reloadNamespaceRequest>;
using ShutdownServer = Method<&ISNMPServerCommand::ShutdownServer, &CommandWire::shutdownServerRequest>;
using ShutdownClients = Method<&ISNMPServerCommand::ShutdownClients, &CommandWire::shutdownClientsRequest>;
using SetDeviceState = Method<&ISNMPServerCommand::SetDeviceState, &CommandWire::setDeviceStateRequest,
                              In<LONG, field::DevIndex>, In<VARIANT_BOOL, field::State>>;
using GetStatus = Method<&ISNMPServerCommand::GetStatus, &CommandWire::getStatusRequest,
                         Required<LONG, field::TotDevCount>, Required<LONG, field::DevCount>,
                         Required<LONG, field::ItmCount>, Required<LONG, field::IdlLoops>,
                         Required<VARIANT_BOOL, field::Active>, RequiredBstr<field::Load>,
                         Required<LONG, field::SrvCount>, Required<LONG, field::GrpCount>>;
// The flag is left as the caller set it for an index outside the device list; 1 is a value no
// VARIANT_BOOL has, so the stub sees whether the object wrote it.
using GetDeviceStatusByIndex =
    Method<&ISNMPServerCommand::GetDeviceStatusByIndex, &CommandWire::getDeviceStatusByIndexRequest,
           In<LONG, field::DevIndex>, RequiredBstr<field::Address>, RequiredBstr<field::Descr>,
           RequiredBstr<field::Scan>, RequiredBstr<field::Resp>, RequiredBstr<field::Items>,
           RequiredIfWritten<VARIANT_BOOL, field::Enabled, field::EnabledSet, 1>>;
}  // namespace method

// Serves calls arriving over the connection. Each wire method is answered through the descriptor
// that pairs it with the ISNMPServerCommand method of the same name, and that descriptor's In and
// Required fields say which values travel each way.
class CommandStub final : public Stub<ISNMPServerCommand, wire::SnmpServerCommand> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> reloadNamespace(ReloadNamespaceContext c) override { return Answer<method::ReloadNamespace>(c); }
  kj::Promise<void> shutdownServer(ShutdownServerContext c) override { return Answer<method::ShutdownServer>(c); }
  kj::Promise<void> shutdownClients(ShutdownClientsContext c) override { return Answer<method::ShutdownClients>(c); }
  kj::Promise<void> setDeviceState(SetDeviceStateContext c) override { return Answer<method::SetDeviceState>(c); }
  kj::Promise<void> getStatus(GetStatusContext c) override { return Answer<method::GetStatus>(c); }
  kj::Promise<void> getDeviceStatusByIndex(GetDeviceStatusByIndexContext c) override {
    return Answer<method::GetDeviceStatusByIndex>(c);
  }
};

// Presents ISNMPServerCommand locally: each method hands its arguments to the matching descriptor
// and returns the HRESULT of the remote call.
class CommandProxy final : public Proxy<CommandProxy, ISNMPServerCommand> {
 public:
  using Proxy::Proxy;

  // A reload asks every client to leave and waits for each answer, which may itself take up to a
  // call time-out.
  static constexpr int kReloadTimeoutFactor = 4;

  STDMETHOD(ReloadNamespace)() override {
    // The reload gets four call time-outs instead of one; for example, with a 5 s call time-out,
    // the reload is given 20 s.
    return ForwardWithin<method::ReloadNamespace>(kReloadTimeoutFactor * peer().runtime->CallTimeout());
  }
  STDMETHOD(ShutdownServer)() override { return Forward<method::ShutdownServer>(); }
  STDMETHOD(ShutdownClients)() override { return Forward<method::ShutdownClients>(); }
  STDMETHOD(SetDeviceState)(LONG index, VARIANT_BOOL state) override {
    return Forward<method::SetDeviceState>(index, state);
  }
  STDMETHOD(GetStatus)(LONG* tot, LONG* dev, LONG* itm, LONG* idle, VARIANT_BOOL* active,
                       BSTR* load, LONG* srv, LONG* grp) override {
    // All eight out-values are Required fields, so the reply is expected to carry each of them.
    return Forward<method::GetStatus>(tot, dev, itm, idle, active, load, srv, grp);
  }
  STDMETHOD(GetDeviceStatusByIndex)(LONG index, BSTR* address, BSTR* descr, BSTR* scan,
                                    BSTR* resp, BSTR* items, VARIANT_BOOL* enabled) override {
    // The enabled flag comes back only when the object wrote it; otherwise the caller's own value
    // stays in place.
    return Forward<method::GetDeviceStatusByIndex>(index, address, descr, scan, resp, items, enabled);
  }
};

// IServerDiagnostics -------------------------------------------------------------------------------

using DiagnosticsWire = wire::ServerDiagnostics::Client;
namespace method {
using GetTrapCounts = Method<&IServerDiagnostics::GetTrapCounts, &DiagnosticsWire::getTrapCountsRequest,
                             Required<ULONGLONG, field::Received>, Required<ULONGLONG, field::Malformed>,
                             Required<ULONGLONG, field::OverBounds>>;
using GetConfigurationError = Method<&IServerDiagnostics::GetConfigurationError,
                                     &DiagnosticsWire::getConfigurationErrorRequest, RequiredBstr<field::Reason>>;
}  // namespace method

// Serves the diagnostics interface the same way CommandStub serves the command interface, one
// descriptor per wire method.
class DiagnosticsStub final : public Stub<IServerDiagnostics, wire::ServerDiagnostics> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> getTrapCounts(GetTrapCountsContext c) override { return Answer<method::GetTrapCounts>(c); }
  kj::Promise<void> getConfigurationError(GetConfigurationErrorContext c) override {
    return Answer<method::GetConfigurationError>(c);
  }
};

// Forwards the trap counters and the configuration error text; all of them are Required in their
// descriptors.
class DiagnosticsProxy final : public Proxy<DiagnosticsProxy, IServerDiagnostics> {
 public:
  using Proxy::Proxy;

  STDMETHOD(GetTrapCounts)(ULONGLONG* received, ULONGLONG* malformed,
                           ULONGLONG* overBounds) override {
    return Forward<method::GetTrapCounts>(received, malformed, overBounds);
  }
  STDMETHOD(GetConfigurationError)(BSTR* reason) override {
    return Forward<method::GetConfigurationError>(reason);
  }
};

}  // namespace

// Pairs each of the two interfaces with its stub and proxy, so that objects of either interface
// can be passed across the connection.
void RegisterCommandMarshalers() {
  Register<ISNMPServerCommand, CommandStub, CommandProxy>();
  Register<IServerDiagnostics, DiagnosticsStub, DiagnosticsProxy>();
}

}  // namespace vanta::rpc
