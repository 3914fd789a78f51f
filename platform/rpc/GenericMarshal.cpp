// Stubs and proxies of the interfaces any server may hand out: string enumerators and connection
// points.
#include "platform/rpc/Marshaling.h"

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

}  // namespace

void RegisterGenericMarshalers() {
  Register<IEnumString, EnumStringStub, EnumStringProxy>();
  Register<IConnectionPointContainer, ContainerStub, ContainerProxy>();
  Register<IConnectionPoint, PointStub, PointProxy>();
}

}  // namespace vanta::rpc
