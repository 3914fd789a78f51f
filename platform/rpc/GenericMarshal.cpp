// Stubs and proxies of the interfaces any server may hand out: string enumerators and connection
// points.
#include "platform/rpc/Marshaling.h"
#include "platform/rpc/Methods.h"

namespace vanta::rpc {
namespace {

// Wide texts of a task-memory result as a wire list.
template <class List>
void SetTexts(List list, LPWSTR* texts, std::size_t count) {
  // The list must already hold `count` entries, as `initItems(fetched)` gives in `next`; each wide
  // text is stored as UTF-8.
  for (std::size_t i = 0; i < count; ++i) list.set(i, com::WideToUtf8(texts[i]));
}


namespace field {
// Wire field names used by the method descriptions below: Count for Skip, Object for Clone, Iid
// and Point for FindConnectionPoint, Container for GetConnectionPointContainer, Cookie for
// Unadvise.
VANTA_WIRE_FIELD(Count);
VANTA_WIRE_FIELD(Object);
VANTA_WIRE_FIELD(Iid);
VANTA_WIRE_FIELD(Point);
VANTA_WIRE_FIELD(Container);
VANTA_WIRE_FIELD(Cookie);
}  // namespace field

// IEnumString --------------------------------------------------------------------------------------

using EnumStringWire = wire::EnumString::Client;
namespace method {
using EnumStringSkip = Method<&IEnumString::Skip, &EnumStringWire::skipRequest, In<ULONG, field::Count>>;
using EnumStringReset = Method<&IEnumString::Reset, &EnumStringWire::resetRequest>;
using EnumStringClone = Method<&IEnumString::Clone, &EnumStringWire::cloneRequest,
                               RequiredInterface<IEnumString, field::Object>>;
}  // namespace method

// Serves wire calls by calling the real IEnumString. Next is written out by hand because of its
// null bits and batching; Skip, Reset and Clone go through Answer and their method descriptions.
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
    // Called only with count above kBatch and fetched at 0. For example, count 10000 asks for
    // 4096, 4096 and 1808; if the second batch yields only 100, the loop stops with fetched at
    // 4196 and returns S_FALSE.
    HRESULT hr = S_OK;
    while (fetched < count) {
      // Never more than kBatch, so the vector grows by at most one batch beyond the names the
      // enumerator has already given.
      const ULONG asked = std::min(kBatch, count - fetched);
      items.resize(fetched + asked, nullptr);
      ULONG got = 0;
      hr = self->Next(asked, items.data() + fetched, &got);
      // Capping at `asked` keeps an overstated `got` from pushing fetched past the slots that were
      // handed out.
      fetched += std::min(got, asked);
      // A short batch means the enumerator has run out, so no further batch is asked for.
      if (FAILED(hr) || got < asked) break;
    }
    // Drops the slots past fetched, so the vector's size equals the number of names held when the
    // reply is built.
    items.resize(fetched);
    // A failure after some names came is reported as S_FALSE, so those names still reach the
    // caller.
    if (FAILED(hr)) return fetched == 0 ? hr : S_FALSE;
    return fetched == count ? S_OK : S_FALSE;
  }

 protected:
  // In `nulls`, bit 0 marks a null items array and bit 1 a null fetched pointer on the caller's
  // side, as EnumStringProxy::Next sets them.
  kj::Promise<void> next(NextContext context) override {
    const ULONG count = context.getParams().getCount();
    const std::uint32_t nulls = context.getParams().getNulls();
    return Serve([count, nulls, context](auto* self) mutable -> Filler {
      std::vector<LPOLESTR> items;
      ULONG fetched = 0;
      HRESULT hr = S_OK;
      // Small counts and a null array take the direct path, so the object sees the same null
      // arguments the client passed.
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
      // Bounds fetched by the vector so SetTexts never reads past it; with a null array the vector
      // is empty and no names are sent.
      fetched = std::min<ULONG>(fetched, static_cast<ULONG>(items.size()));
      // The filler takes the names by move; it copies them into the reply and then frees them.
      return [context, hr, items = std::move(items), fetched]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        SetTexts(results.initItems(fetched), items.data(), fetched);
        // Frees every slot, including any the object filled past fetched, once the texts are on
        // the wire.
        for (LPOLESTR item : items) CoTaskMemFree(item);
      };
    });
  }
  // Skip, Reset and Clone have no special cases: Answer unpacks and replies by their method
  // descriptions.
  kj::Promise<void> skip(SkipContext c) override { return Answer<method::EnumStringSkip>(c); }
  kj::Promise<void> reset(ResetContext c) override { return Answer<method::EnumStringReset>(c); }
  kj::Promise<void> clone(CloneContext c) override { return Answer<method::EnumStringClone>(c); }
};

// Client side of IEnumString: Next is hand-written so that null arguments and the list of names
// cross the wire; the rest forward through Forward.
class EnumStringProxy final : public Proxy<EnumStringProxy, IEnumString> {
 public:
  using Proxy::Proxy;

  STDMETHOD(Next)(ULONG count, LPOLESTR* items, ULONG* fetched) override {
    return Call([&] {
      auto request = Cap<wire::EnumString>().nextRequest();
      request.setCount(count);
      // Tells the stub which pointers the caller left null, so the object is called with the same
      // nulls.
      request.setNulls(NullBit(items, 0) | NullBit(fetched, 1));
      return request.send().then([&](auto response) -> HRESULT {
        const auto list = response.getItems();
        // Capped at count, so a server that sends more names than were asked cannot overrun the
        // caller's array; with a null array nothing is copied and fetched reports 0.
        const ULONG n = items == nullptr ? 0 : std::min<ULONG>(list.size(), count);
        for (ULONG i = 0; i < n; ++i) items[i] = TaskTextOf(true, list[i]);
        if (fetched != nullptr) *fetched = n;
        return response.getHr();
      });
    });
  }
  STDMETHOD(Skip)(ULONG count) override { return Forward<method::EnumStringSkip>(count); }
  STDMETHOD(Reset)() override { return Forward<method::EnumStringReset>(); }
  STDMETHOD(Clone)(IEnumString** clone) override { return Forward<method::EnumStringClone>(clone); }
};

// IConnectionPointContainer ------------------------------------------------------------------------

namespace method {
using FindConnectionPoint = Method<&IConnectionPointContainer::FindConnectionPoint,
                                   &wire::ConnectionPointContainer::Client::findConnectionPointRequest,
                                   Iid<field::Iid>, OutInterface<IConnectionPoint, field::Point, 0>>;
}  // namespace method

// Only FindConnectionPoint crosses processes; the proxy answers EnumConnectionPoints locally.
class ContainerStub final : public Stub<IConnectionPointContainer, wire::ConnectionPointContainer> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> findConnectionPoint(FindConnectionPointContext c) override {
    return Answer<method::FindConnectionPoint>(c);
  }
};

class ContainerProxy final : public Proxy<ContainerProxy, IConnectionPointContainer> {
 public:
  using Proxy::Proxy;

  // Enumerating the points does not cross processes: every container of the suite has its points
  // at fixed interface IDs, which FindConnectionPoint reaches.
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** points) override {
    // The out pointer is cleared first, so the caller never sees an old value alongside E_NOTIMPL.
    if (points != nullptr) *points = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) override {
    return Forward<method::FindConnectionPoint>(iid, point);
  }
};

// IConnectionPoint ---------------------------------------------------------------------------------

using PointWire = wire::ConnectionPoint::Client;
namespace method {
using GetConnectionPointContainer =
    Method<&IConnectionPoint::GetConnectionPointContainer, &PointWire::getConnectionPointContainerRequest,
           OutInterface<IConnectionPointContainer, field::Container, 0>>;
using Unadvise = Method<&IConnectionPoint::Unadvise, &PointWire::unadviseRequest, In<DWORD, field::Cookie>>;
}  // namespace method

// Serves IConnectionPoint on the object's side. GetConnectionInterface and Advise are hand-written
// for their null arguments and the client's sink.
class PointStub final : public Stub<IConnectionPoint, wire::ConnectionPoint> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> getConnectionInterface(GetConnectionInterfaceContext context) override {
    // When the client passed a null IID pointer, the object gets nullptr as well, and the zeroed
    // iid is what the reply carries.
    const bool nullIid = Bit(context.getParams().getNulls(), 0);
    return Serve([nullIid, context](auto* self) mutable -> Filler {
      IID iid{};
      const HRESULT hr = self->GetConnectionInterface(nullIid ? nullptr : &iid);
      return [context, hr, iid]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        // iid starts zeroed, so a null or failing call still sends a defined value.
        ToWire(iid, results.initIid());
      };
    });
  }
  kj::Promise<void> getConnectionPointContainer(GetConnectionPointContainerContext c) override {
    return Answer<method::GetConnectionPointContainer>(c);
  }
  kj::Promise<void> advise(AdviseContext context) override {
    const auto params = context.getParams();
    const bool nullCookie = Bit(params.getNulls(), 1);
    // The sink is the client's object: its proxy is made here, on the RPC thread.
    com::ComPtr<IUnknown> sink;
    // When bit 0 is set no proxy is made, and Advise receives a null sink.
    if (!Bit(params.getNulls(), 0)) sink.Attach(Import(peer(), IID_IUnknown, params.getSink()));
    return Serve([sink, nullCookie, context](auto* self) mutable -> Filler {
      DWORD cookie = 0;
      const HRESULT hr = self->Advise(sink.Get(), nullCookie ? nullptr : &cookie);
      // Drops this closure's reference as soon as Advise returns, rather than when the closure is
      // destroyed.
      sink = nullptr;
      return [context, hr, cookie]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        results.setCookie(cookie);
      };
    });
  }
  kj::Promise<void> unadvise(UnadviseContext c) override { return Answer<method::Unadvise>(c); }
};

// Client side of IConnectionPoint: Advise exports the caller's sink so the server can reach it.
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
    return Forward<method::GetConnectionPointContainer>(container);
  }
  STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override {
    return Call([&] {
      auto request = Cap<wire::ConnectionPoint>().adviseRequest();
      request.setNulls(NullBit(sink, 0) | NullBit(cookie, 1));
      // The sink goes out as the client's own exported object, which PointStub::advise imports as
      // IUnknown.
      if (sink != nullptr) request.setSink(Export(IID_IUnknown, sink, ExportRole::kSink));
      return request.send().then([&](auto response) -> HRESULT {
        // The cookie is written only where the caller gave a place for it, matching the null bit
        // sent.
        if (cookie != nullptr) *cookie = response.getCookie();
        return response.getHr();
      });
    });
  }
  STDMETHOD(Unadvise)(DWORD cookie) override { return Forward<method::Unadvise>(cookie); }
  // Connections are known to the point's owner only (see ConnectionPoint).
  STDMETHOD(EnumConnections)(IEnumConnections** connections) override {
    // As with EnumConnectionPoints, the out pointer is cleared before E_NOTIMPL.
    if (connections != nullptr) *connections = nullptr;
    return E_NOTIMPL;
  }
};

}  // namespace

// Null entries are left without text, so the receiver sees hasText false for them and TextsOf can
// tell them apart.
void TextsToWire(const LPWSTR* texts, std::size_t count, capnp::List<wire::NullableText>::Builder list) {
  for (std::size_t i = 0; i < count; ++i) {
    if (texts[i] != nullptr) list[i].setText(com::WideToUtf8(static_cast<LPCWSTR>(texts[i])));
  }
}

LPWSTR* TextsOf(bool present, capnp::List<wire::NullableText>::Reader list) {
  if (!present) return nullptr;
  // An empty list still gets one zeroed slot, so a present but empty list yields a non-null array
  // while an absent one yields nullptr.
  auto* texts = static_cast<LPWSTR*>(com::TaskMemAllocZeroed(list.size() == 0 ? 1 : list.size(), sizeof(LPWSTR)));
  if (texts == nullptr) return nullptr;
  // hasText is passed on, so an entry that TextsToWire sent without text is rebuilt from that flag
  // rather than from an empty string.
  for (unsigned i = 0; i < list.size(); ++i) texts[i] = TaskTextOf(list[i].hasText(), list[i].getText());
  return texts;
}

VARIANT* VariantsOf(bool present, capnp::List<wire::Variant>::Reader list) {
  if (!present) return nullptr;
  // As in TextsOf, one slot is allocated for an empty list, which keeps "present" distinct from
  // nullptr.
  auto* values = static_cast<VARIANT*>(com::TaskMemAllocZeroed(list.size() == 0 ? 1 : list.size(), sizeof(VARIANT)));
  if (values == nullptr) return nullptr;
  for (unsigned i = 0; i < list.size(); ++i) FromWire(list[i], values[i]);
  return values;
}

// Pairs each interface with the stub that serves it and the proxy that forwards its calls.
void RegisterGenericMarshalers() {
  Register<IEnumString, EnumStringStub, EnumStringProxy>();
  Register<IConnectionPointContainer, ContainerStub, ContainerProxy>();
  Register<IConnectionPoint, PointStub, PointProxy>();
}

}  // namespace vanta::rpc
