// Stubs and proxies of the generic interfaces: string enumerators, connection points, the
// shutdown sink and the gateway's command and diagnostics interfaces.
#include "platform/rpc/Internal.h"
#include "platform/rpc/ServerCommand.h"

namespace vanta::rpc {
namespace {

// Wide texts of a task-memory result as a wire list.
template <class List>
void SetTexts(List list, LPWSTR* texts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) list.set(i, com::WideToUtf8(texts[i]));
}


// IEnumString --------------------------------------------------------------------------------------

class EnumStringStub final : public Stub<IEnumString, wire::EnumString> {
 public:
  using Stub::Stub;

 private:
  // A peer's count is believed up to this many names at once; a larger Next is asked of the
  // enumerator in batches of it, so only as many entries are held as the enumerator gives.
  static constexpr ULONG kBatch = 4096;

  // Next of more than kBatch names. S_OK when all `count` came, else S_FALSE, or the object's
  // failure when the first batch fails.
  static HRESULT NextInBatches(IEnumString* self, ULONG count, std::vector<LPOLESTR>& items,
                               ULONG& fetched) {
    HRESULT hr = S_OK;
    while (fetched < count) {
      const ULONG asked = std::min(kBatch, count - fetched);
      items.resize(fetched + asked, nullptr);
      ULONG got = 0;
      hr = self->Next(asked, items.data() + fetched, &got);
      fetched += std::min(got, asked);
      if (FAILED(hr) || got < asked) break;
    }
    items.resize(fetched);
    if (FAILED(hr)) return fetched == 0 ? hr : S_FALSE;
    return fetched == count ? S_OK : S_FALSE;
  }

 protected:
  kj::Promise<void> next(NextContext context) override {
    const ULONG count = context.getParams().getCount();
    const std::uint32_t nulls = context.getParams().getNulls();
    return Serve([count, nulls, context](auto* self) mutable -> Filler {
      std::vector<LPOLESTR> items;
      ULONG fetched = 0;
      HRESULT hr = S_OK;
      if (count <= kBatch || Bit(nulls, 0)) {
        // As the caller made it (with no more than kBatch entries to hold).
        if (!Bit(nulls, 0)) items.assign(count, nullptr);
        hr = self->Next(count, Bit(nulls, 0) ? nullptr : items.data(), Bit(nulls, 1) ? nullptr : &fetched);
        // Without a count the object has handed out at most the one name asked for.
        if (Bit(nulls, 1) && !Bit(nulls, 0) && count == 1 && items[0] != nullptr) fetched = 1;
      } else if (Bit(nulls, 1)) {
        hr = E_INVALIDARG;  // more than one name and nowhere to say how many came
      } else {
        hr = NextInBatches(self, count, items, fetched);
      }
      fetched = std::min<ULONG>(fetched, static_cast<ULONG>(items.size()));
      return [context, hr, items = std::move(items), fetched]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        SetTexts(results.initItems(fetched), items.data(), fetched);
        for (LPOLESTR item : items) CoTaskMemFree(item);
      };
    });
  }
  kj::Promise<void> skip(SkipContext context) override {
    const ULONG count = context.getParams().getCount();
    return Serve([count, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->Skip(count);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> reset(ResetContext context) override {
    return Serve([context](auto* self) mutable -> Filler {
      const HRESULT hr = self->Reset();
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> clone(CloneContext context) override {
    return Serve([context](auto* self) mutable -> Filler {
      IEnumString* copy = nullptr;
      const HRESULT hr = self->Clone(&copy);
      return [context, hr, owned = com::Adopt(copy)]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        if (owned) results.setObject(Export(IID_IEnumString, owned.Get()));
      };
    });
  }
};

class EnumStringProxy final : public Proxy<EnumStringProxy, IEnumString> {
 public:
  using Proxy::Proxy;

  STDMETHOD(Next)(ULONG count, LPOLESTR* items, ULONG* fetched) override {
    return Call([&] {
      auto request = Cap<wire::EnumString>().nextRequest();
      request.setCount(count);
      request.setNulls(NullBit(items, 0) | NullBit(fetched, 1));
      return request.send().then([&](auto response) -> HRESULT {
        const auto list = response.getItems();
        const ULONG n = items == nullptr ? 0 : std::min<ULONG>(list.size(), count);
        for (ULONG i = 0; i < n; ++i) items[i] = TaskTextOf(true, list[i]);
        if (fetched != nullptr) *fetched = n;
        return response.getHr();
      });
    });
  }
  STDMETHOD(Skip)(ULONG count) override {
    return Call([&] {
      auto request = Cap<wire::EnumString>().skipRequest();
      request.setCount(count);
      return request.send().then([](auto response) -> HRESULT { return response.getHr(); });
    });
  }
  STDMETHOD(Reset)() override {
    return Call([&] {
      return Cap<wire::EnumString>().resetRequest().send().then(
          [](auto response) -> HRESULT { return response.getHr(); });
    });
  }
  STDMETHOD(Clone)(IEnumString** clone) override {
    if (clone == nullptr) return E_POINTER;
    return Call([&] {
      return Cap<wire::EnumString>().cloneRequest().send().then([&](auto response) -> HRESULT {
        *clone = static_cast<IEnumString*>(
            response.hasObject() ? Import(peer(), IID_IEnumString, response.getObject()) : nullptr);
        return response.getHr();
      });
    });
  }
};

// IConnectionPointContainer ------------------------------------------------------------------------

class ContainerStub final : public Stub<IConnectionPointContainer, wire::ConnectionPointContainer> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> findConnectionPoint(FindConnectionPointContext context) override {
    const auto params = context.getParams();
    const IID iid = FromWire(params.getIid());
    const bool nullPoint = Bit(params.getNulls(), 0);
    return Serve([iid, nullPoint, context](auto* self) mutable -> Filler {
      IConnectionPoint* point = nullptr;
      const HRESULT hr = self->FindConnectionPoint(iid, nullPoint ? nullptr : &point);
      return [context, hr, owned = com::Adopt(point)]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        if (owned) results.setPoint(Export(IID_IConnectionPoint, owned.Get()));
      };
    });
  }
};

class ContainerProxy final : public Proxy<ContainerProxy, IConnectionPointContainer> {
 public:
  using Proxy::Proxy;

  // Enumerating the points does not cross processes: every container of the suite has its points
  // at fixed interface IDs, which FindConnectionPoint reaches.
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** points) override {
    if (points != nullptr) *points = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) override {
    return Call([&] {
      auto request = Cap<wire::ConnectionPointContainer>().findConnectionPointRequest();
      ToWire(iid, request.initIid());
      request.setNulls(NullBit(point, 0));
      return request.send().then([&](auto response) -> HRESULT {
        if (point != nullptr) {
          *point = static_cast<IConnectionPoint*>(
              response.hasPoint() ? Import(peer(), IID_IConnectionPoint, response.getPoint())
                                  : nullptr);
        }
        return response.getHr();
      });
    });
  }
};

// IConnectionPoint ---------------------------------------------------------------------------------

class PointStub final : public Stub<IConnectionPoint, wire::ConnectionPoint> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> getConnectionInterface(GetConnectionInterfaceContext context) override {
    const bool nullIid = Bit(context.getParams().getNulls(), 0);
    return Serve([nullIid, context](auto* self) mutable -> Filler {
      IID iid{};
      const HRESULT hr = self->GetConnectionInterface(nullIid ? nullptr : &iid);
      return [context, hr, iid]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        ToWire(iid, results.initIid());
      };
    });
  }
  kj::Promise<void> getConnectionPointContainer(GetConnectionPointContainerContext context) override {
    const bool nullOut = Bit(context.getParams().getNulls(), 0);
    return Serve([nullOut, context](auto* self) mutable -> Filler {
      IConnectionPointContainer* container = nullptr;
      const HRESULT hr = self->GetConnectionPointContainer(nullOut ? nullptr : &container);
      return [context, hr, owned = com::Adopt(container)]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        if (owned) results.setContainer(Export(IID_IConnectionPointContainer, owned.Get()));
      };
    });
  }
  kj::Promise<void> advise(AdviseContext context) override {
    const auto params = context.getParams();
    const bool nullCookie = Bit(params.getNulls(), 1);
    // The sink is the client's object: its proxy is made here, on the RPC thread.
    com::ComPtr<IUnknown> sink;
    if (!Bit(params.getNulls(), 0)) sink.Attach(Import(peer(), IID_IUnknown, params.getSink()));
    return Serve([sink, nullCookie, context](auto* self) mutable -> Filler {
      DWORD cookie = 0;
      const HRESULT hr = self->Advise(sink.Get(), nullCookie ? nullptr : &cookie);
      sink = nullptr;
      return [context, hr, cookie]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        results.setCookie(cookie);
      };
    });
  }
  kj::Promise<void> unadvise(UnadviseContext context) override {
    const DWORD cookie = context.getParams().getCookie();
    return Serve([cookie, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->Unadvise(cookie);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
};

class PointProxy final : public Proxy<PointProxy, IConnectionPoint> {
 public:
  using Proxy::Proxy;

  STDMETHOD(GetConnectionInterface)(IID* iid) override {
    return Call([&] {
      auto request = Cap<wire::ConnectionPoint>().getConnectionInterfaceRequest();
      request.setNulls(NullBit(iid, 0));
      return request.send().then([&](auto response) -> HRESULT {
        if (iid != nullptr) *iid = FromWire(response.getIid());
        return response.getHr();
      });
    });
  }
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** container) override {
    return Call([&] {
      auto request = Cap<wire::ConnectionPoint>().getConnectionPointContainerRequest();
      request.setNulls(NullBit(container, 0));
      return request.send().then([&](auto response) -> HRESULT {
        if (container != nullptr) {
          *container = static_cast<IConnectionPointContainer*>(
              response.hasContainer()
                  ? Import(peer(), IID_IConnectionPointContainer, response.getContainer())
                  : nullptr);
        }
        return response.getHr();
      });
    });
  }
  STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override {
    return Call([&] {
      auto request = Cap<wire::ConnectionPoint>().adviseRequest();
      request.setNulls(NullBit(sink, 0) | NullBit(cookie, 1));
      if (sink != nullptr) request.setSink(Export(IID_IUnknown, sink, ExportRole::kSink));
      return request.send().then([&](auto response) -> HRESULT {
        if (cookie != nullptr) *cookie = response.getCookie();
        return response.getHr();
      });
    });
  }
  STDMETHOD(Unadvise)(DWORD cookie) override {
    return Call([&] {
      auto request = Cap<wire::ConnectionPoint>().unadviseRequest();
      request.setCookie(cookie);
      return request.send().then([](auto response) -> HRESULT { return response.getHr(); });
    });
  }
  // Connections are known to the point's owner only (see ConnectionPoint).
  STDMETHOD(EnumConnections)(IEnumConnections** connections) override {
    if (connections != nullptr) *connections = nullptr;
    return E_NOTIMPL;
  }
};

// IOPCShutdown -------------------------------------------------------------------------------------

class ShutdownStub final : public Stub<IOPCShutdown, wire::OpcShutdown> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> shutdownRequest(ShutdownRequestContext context) override {
    const auto params = context.getParams();
    const bool present = params.hasReason();
    const std::wstring reason = WideText(params.getReason());
    return Serve([present, reason, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->ShutdownRequest(present ? reason.c_str() : nullptr);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
};

class ShutdownProxy final : public Proxy<ShutdownProxy, IOPCShutdown> {
 public:
  using Proxy::Proxy;

  STDMETHOD(ShutdownRequest)(LPCWSTR reason) override {
    return Call([&] {
      auto request = Cap<wire::OpcShutdown>().shutdownRequestRequest();
      if (reason != nullptr) request.setReason(com::WideToUtf8(reason));
      return request.send().then([](auto response) -> HRESULT { return response.getHr(); });
    });
  }
};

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

void RegisterGenericMarshalers() {
  Register<IEnumString, EnumStringStub, EnumStringProxy>();
  Register<IConnectionPointContainer, ContainerStub, ContainerProxy>();
  Register<IConnectionPoint, PointStub, PointProxy>();
  Register<IOPCShutdown, ShutdownStub, ShutdownProxy>();
  Register<ISNMPServerCommand, CommandStub, CommandProxy>();
  Register<IServerDiagnostics, DiagnosticsStub, DiagnosticsProxy>();
}

}  // namespace vanta::rpc
