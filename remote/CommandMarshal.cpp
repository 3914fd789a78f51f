// Stubs and proxies of the gateway's command interface and its diagnostics interface.
#include "platform/rpc/Marshaling.h"
#include "remote/Interfaces.capnp.h"
#include "remote/Marshalers.h"
#include "remote/ServerCommand.h"

namespace vanta::rpc {
namespace {

// ISNMPServerCommand -------------------------------------------------------------------------------

class CommandStub final : public Stub<ISNMPServerCommand, wire::SnmpServerCommand> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> reloadNamespace(ReloadNamespaceContext context) override {
    return Simple(context, [](auto* self) { return self->ReloadNamespace(); });
  }
  kj::Promise<void> shutdownServer(ShutdownServerContext context) override {
    return Simple(context, [](auto* self) { return self->ShutdownServer(); });
  }
  kj::Promise<void> shutdownClients(ShutdownClientsContext context) override {
    return Simple(context, [](auto* self) { return self->ShutdownClients(); });
  }
  kj::Promise<void> setDeviceState(SetDeviceStateContext context) override {
    const LONG index = context.getParams().getDevIndex();
    const VARIANT_BOOL state = context.getParams().getState();
    return Simple(context, [index, state](auto* self) { return self->SetDeviceState(index, state); });
  }
  kj::Promise<void> getStatus(GetStatusContext context) override {
    return Serve([context](auto* self) mutable -> Filler {
      LONG tot = 0, dev = 0, itm = 0, idle = 0, srv = 0, grp = 0;
      VARIANT_BOOL active = VARIANT_FALSE;
      com::Bstr load;
      const HRESULT hr = self->GetStatus(&tot, &dev, &itm, &idle, &active,
                                           load.ReleaseAndGetAddressOf(), &srv, &grp);
      return [=, load = load.Utf8()]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        r.setTotDevCount(tot);
        r.setDevCount(dev);
        r.setItmCount(itm);
        r.setIdlLoops(idle);
        r.setActive(active);
        r.setLoad(load);
        r.setSrvCount(srv);
        r.setGrpCount(grp);
      };
    });
  }
  kj::Promise<void> getDeviceStatusByIndex(GetDeviceStatusByIndexContext context) override {
    const LONG index = context.getParams().getDevIndex();
    return Serve([index, context](auto* self) mutable -> Filler {
      com::Bstr texts[5];
      // A value no boolean has tells whether the object wrote the flag.
      constexpr VARIANT_BOOL kUnwritten = 1;
      VARIANT_BOOL enabled = kUnwritten;
      const HRESULT hr = self->GetDeviceStatusByIndex(
          index, texts[0].ReleaseAndGetAddressOf(), texts[1].ReleaseAndGetAddressOf(),
          texts[2].ReleaseAndGetAddressOf(), texts[3].ReleaseAndGetAddressOf(),
          texts[4].ReleaseAndGetAddressOf(), &enabled);
      return [=, a = texts[0].Utf8(), d = texts[1].Utf8(), s = texts[2].Utf8(),
              p = texts[3].Utf8(), i = texts[4].Utf8()]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        r.setAddress(a);
        r.setDescr(d);
        r.setScan(s);
        r.setResp(p);
        r.setItems(i);
        r.setEnabled(enabled);
        r.setEnabledSet(enabled != kUnwritten);
      };
    });
  }

 private:
  template <class Context, class F>
  kj::Promise<void> Simple(Context context, F call) {
    return Serve([call, context](auto* self) mutable -> Filler {
      const HRESULT hr = call(self);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
};

BSTR BstrOf(capnp::Text::Reader text) {
  const std::wstring wide = WideText(text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

class CommandProxy final : public Proxy<CommandProxy, ISNMPServerCommand> {
 public:
  using Proxy::Proxy;

  // A reload asks every client to leave and waits for each answer, which may itself take up to a
  // call time-out.
  static constexpr int kReloadTimeoutFactor = 4;

  STDMETHOD(ReloadNamespace)() override {
    return Call([&] { return Done(Cap<wire::SnmpServerCommand>().reloadNamespaceRequest().send()); },
                kReloadTimeoutFactor * peer().runtime->CallTimeout());
  }
  STDMETHOD(ShutdownServer)() override {
    return Call([&] { return Done(Cap<wire::SnmpServerCommand>().shutdownServerRequest().send()); });
  }
  STDMETHOD(ShutdownClients)() override {
    return Call([&] { return Done(Cap<wire::SnmpServerCommand>().shutdownClientsRequest().send()); });
  }
  STDMETHOD(SetDeviceState)(LONG index, VARIANT_BOOL state) override {
    return Call([&] {
      auto request = Cap<wire::SnmpServerCommand>().setDeviceStateRequest();
      request.setDevIndex(index);
      request.setState(state);
      return Done(request.send());
    });
  }
  STDMETHOD(GetStatus)(LONG* tot, LONG* dev, LONG* itm, LONG* idle, VARIANT_BOOL* active,
                       BSTR* load, LONG* srv, LONG* grp) override {
    if (!tot || !dev || !itm || !idle || !active || !load || !srv || !grp) return E_POINTER;
    return Call([&] {
      return Cap<wire::SnmpServerCommand>().getStatusRequest().send().then([&](auto r) -> HRESULT {
        *tot = r.getTotDevCount();
        *dev = r.getDevCount();
        *itm = r.getItmCount();
        *idle = r.getIdlLoops();
        *active = r.getActive();
        *load = BstrOf(r.getLoad());
        *srv = r.getSrvCount();
        *grp = r.getGrpCount();
        return r.getHr();
      });
    });
  }
  STDMETHOD(GetDeviceStatusByIndex)(LONG index, BSTR* address, BSTR* descr, BSTR* scan,
                                    BSTR* resp, BSTR* items, VARIANT_BOOL* enabled) override {
    if (!address || !descr || !scan || !resp || !items || !enabled) return E_POINTER;
    return Call([&] {
      auto request = Cap<wire::SnmpServerCommand>().getDeviceStatusByIndexRequest();
      request.setDevIndex(index);
      return request.send().then([&](auto r) -> HRESULT {
        *address = BstrOf(r.getAddress());
        *descr = BstrOf(r.getDescr());
        *scan = BstrOf(r.getScan());
        *resp = BstrOf(r.getResp());
        *items = BstrOf(r.getItems());
        if (r.getEnabledSet()) *enabled = r.getEnabled();
        return r.getHr();
      });
    });
  }

 private:
  template <class P>
  static kj::Promise<HRESULT> Done(P promise) {
    return promise.then([](auto response) -> HRESULT { return response.getHr(); });
  }
};

// IServerDiagnostics -------------------------------------------------------------------------------

class DiagnosticsStub final : public Stub<IServerDiagnostics, wire::ServerDiagnostics> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> getTrapCounts(GetTrapCountsContext context) override {
    return Serve([context](auto* self) mutable -> Filler {
      ULONGLONG received = 0, malformed = 0, overBounds = 0;
      const HRESULT hr = self->GetTrapCounts(&received, &malformed, &overBounds);
      return [=]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        r.setReceived(received);
        r.setMalformed(malformed);
        r.setOverBounds(overBounds);
      };
    });
  }
  kj::Promise<void> getConfigurationError(GetConfigurationErrorContext context) override {
    return Serve([context](auto* self) mutable -> Filler {
      com::Bstr reason;
      const HRESULT hr = self->GetConfigurationError(reason.ReleaseAndGetAddressOf());
      return [=, reason = reason.Utf8()]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        r.setReason(reason);
      };
    });
  }
};

class DiagnosticsProxy final : public Proxy<DiagnosticsProxy, IServerDiagnostics> {
 public:
  using Proxy::Proxy;

  STDMETHOD(GetTrapCounts)(ULONGLONG* received, ULONGLONG* malformed,
                           ULONGLONG* overBounds) override {
    if (!received || !malformed || !overBounds) return E_POINTER;
    return Call([&] {
      return Cap<wire::ServerDiagnostics>().getTrapCountsRequest().send().then(
          [&](auto r) -> HRESULT {
            *received = r.getReceived();
            *malformed = r.getMalformed();
            *overBounds = r.getOverBounds();
            return r.getHr();
          });
    });
  }
  STDMETHOD(GetConfigurationError)(BSTR* reason) override {
    if (!reason) return E_POINTER;
    return Call([&] {
      return Cap<wire::ServerDiagnostics>().getConfigurationErrorRequest().send().then(
          [&](auto r) -> HRESULT {
            *reason = BstrOf(r.getReason());
            return r.getHr();
          });
    });
  }
};

}  // namespace

void RegisterCommandMarshalers() {
  Register<ISNMPServerCommand, CommandStub, CommandProxy>();
  Register<IServerDiagnostics, DiagnosticsStub, DiagnosticsProxy>();
}

}  // namespace vanta::rpc
