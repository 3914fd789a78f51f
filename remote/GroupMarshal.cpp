// Stubs and proxies of the group's interfaces, its item enumerator and the client's data callback.
#include <algorithm>

#include "opc/OpcDa.h"
#include "platform/rpc/Marshaling.h"
#include "remote/Interfaces.capnp.h"
#include "remote/Marshalers.h"

namespace vanta::rpc {
namespace {

template <class P>
kj::Promise<HRESULT> Done(P promise) {
  return promise.then([](auto response) -> HRESULT { return response.getHr(); });
}

// Item definitions of a request, with the texts they point at.
struct ItemDefs {
  std::vector<OPCITEMDEF> defs;
  std::vector<std::wstring> texts;
  std::vector<std::vector<BYTE>> blobs;
};

ItemDefs DefsFromWire(capnp::List<wire::ItemDef>::Reader list) {
  ItemDefs out;
  out.texts.reserve(list.size() * 2);
  out.blobs.reserve(list.size());
  for (auto d : list) {
    out.texts.push_back(WideText(d.getAccessPath()));
    LPWSTR path = d.hasAccessPath() ? out.texts.back().data() : nullptr;
    out.texts.push_back(WideText(d.getItemId()));
    LPWSTR id = d.hasItemId() ? out.texts.back().data() : nullptr;
    out.blobs.emplace_back(d.getBlob().begin(), d.getBlob().end());
    out.defs.push_back(OPCITEMDEF{path, id, d.getActive(), d.getClientHandle(),
                                  static_cast<DWORD>(out.blobs.back().size()),
                                  d.hasBlob() ? out.blobs.back().data() : nullptr,
                                  d.getRequestedType(), 0});
  }
  return out;
}

void DefsToWire(const OPCITEMDEF* defs, DWORD count, capnp::List<wire::ItemDef>::Builder list) {
  for (DWORD i = 0; i < count; ++i) {
    auto d = list[i];
    if (defs[i].szAccessPath != nullptr) d.setAccessPath(com::WideToUtf8(defs[i].szAccessPath));
    if (defs[i].szItemID != nullptr) d.setItemId(com::WideToUtf8(defs[i].szItemID));
    d.setActive(defs[i].bActive);
    d.setClientHandle(defs[i].hClient);
    if (defs[i].pBlob != nullptr) d.setBlob(kj::arrayPtr(defs[i].pBlob, defs[i].dwBlobSize));
    d.setRequestedType(defs[i].vtRequestedDataType);
  }
}

OPCITEMRESULT* ResultsFromWire(bool present, capnp::List<wire::ItemResult>::Reader list) {
  if (!present) return nullptr;
  auto* results = static_cast<OPCITEMRESULT*>(
      com::TaskMemAllocZeroed(list.size() == 0 ? 1 : list.size(), sizeof(OPCITEMRESULT)));
  if (results == nullptr) return nullptr;
  for (unsigned i = 0; i < list.size(); ++i) {
    auto r = list[i];
    results[i].hServer = r.getServerHandle();
    results[i].vtCanonicalDataType = r.getCanonicalType();
    results[i].dwAccessRights = r.getAccessRights();
    if (r.hasBlob() && r.getBlob().size() > 0) {
      results[i].pBlob = static_cast<BYTE*>(CoTaskMemAlloc(r.getBlob().size()));
      if (results[i].pBlob != nullptr) {
        std::copy(r.getBlob().begin(), r.getBlob().end(), results[i].pBlob);
        results[i].dwBlobSize = r.getBlob().size();
      }
    }
  }
  return results;
}

// The server's item results into the reply; their blobs are freed with `owned`.
void ResultsToWire(const OPCITEMRESULT* results, DWORD count, Owned& owned,
                   capnp::List<wire::ItemResult>::Builder list) {
  for (DWORD i = 0; i < count; ++i) {
    auto r = list[i];
    r.setServerHandle(results[i].hServer);
    r.setCanonicalType(results[i].vtCanonicalDataType);
    r.setAccessRights(results[i].dwAccessRights);
    if (results[i].pBlob != nullptr) r.setBlob(kj::arrayPtr(results[i].pBlob, results[i].dwBlobSize));
    owned.Block(results[i].pBlob);
  }
}

// IOPCItemMgt --------------------------------------------------------------------------------------

class ItemMgtStub final : public Stub<IOPCItemMgt, wire::OpcItemMgt> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> addItems(AddItemsContext context) override {
    const auto p = context.getParams();
    return Items(context, p.getCount(), p.getItems(), p.getNulls(),
                 [](auto* self, DWORD n, OPCITEMDEF* defs, OPCITEMRESULT** results, HRESULT** errors) {
                   return self->AddItems(n, defs, results, errors);
                 });
  }
  kj::Promise<void> validateItems(ValidateItemsContext context) override {
    const auto p = context.getParams();
    const BOOL blobUpdate = p.getBlobUpdate() ? TRUE : FALSE;
    return Items(context, p.getCount(), p.getItems(), p.getNulls(),
                 [blobUpdate](auto* self, DWORD n, OPCITEMDEF* defs, OPCITEMRESULT** results, HRESULT** errors) {
                   return self->ValidateItems(n, defs, blobUpdate, results, errors);
                 });
  }
  kj::Promise<void> removeItems(RemoveItemsContext context) override {
    const auto p = context.getParams();
    return Handles(context, p.getCount(), p.getHandles(), p.getNulls(),
                   [](auto* self, DWORD n, OPCHANDLE* h, HRESULT** e) { return self->RemoveItems(n, h, e); });
  }
  kj::Promise<void> setActiveState(SetActiveStateContext context) override {
    const auto p = context.getParams();
    const BOOL active = p.getActive() ? TRUE : FALSE;
    return Handles(context, p.getCount(), p.getHandles(), p.getNulls(),
                   [active](auto* self, DWORD n, OPCHANDLE* h, HRESULT** e) {
                     return self->SetActiveState(n, h, active, e);
                   });
  }
  kj::Promise<void> setClientHandles(SetClientHandlesContext context) override {
    const auto p = context.getParams();
    return Handles(context, p.getCount(), p.getHandles(), p.getNulls(),
                   [p](auto* self, DWORD n, OPCHANDLE* h, HRESULT** e) {
                     InArray<OPCHANDLE> clients(p.getClients(), n, Bit(p.getNulls(), 2));
                     if (!clients.Valid()) return E_INVALIDARG;
                     return self->SetClientHandles(n, h, clients.Get(), e);
                   });
  }
  kj::Promise<void> setDatatypes(SetDatatypesContext context) override {
    const auto p = context.getParams();
    return Handles(context, p.getCount(), p.getHandles(), p.getNulls(),
                   [p](auto* self, DWORD n, OPCHANDLE* h, HRESULT** e) {
                     InArray<VARTYPE> types(p.getTypes(), n, Bit(p.getNulls(), 2));
                     if (!types.Valid()) return E_INVALIDARG;
                     return self->SetDatatypes(n, h, types.Get(), e);
                   });
  }
  kj::Promise<void> createEnumerator(CreateEnumeratorContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const IID iid = FromWire(p.getIid());
      IUnknown* object = nullptr;
      const HRESULT hr = self->CreateEnumerator(iid, Bit(p.getNulls(), 0) ? nullptr : &object);
      return [context, hr, iid, owned = com::Adopt(object)]() mutable {
        context.getResults().setHr(hr);
        if (owned) context.getResults().setObject(Export(iid, owned.Get()));
      };
    });
  }

 private:
  // AddItems and ValidateItems: item definitions in, item results and errors out.
  template <class Context, class F>
  kj::Promise<void> Items(Context context, DWORD count, capnp::List<wire::ItemDef>::Reader items,
                          std::uint32_t nulls, F call) {
    return Serve([context, count, items, nulls, call](auto* self) mutable -> Filler {
      if (!Backs(items, count, Bit(nulls, 0))) return Refused(context);
      ItemDefs defs = DefsFromWire(items);
      OPCITEMRESULT* results = nullptr;
      HRESULT* errors = nullptr;
      const HRESULT hr = call(self, count, Bit(nulls, 0) ? nullptr : defs.defs.data(),
                              Bit(nulls, 1) ? nullptr : &results, Bit(nulls, 2) ? nullptr : &errors);
      auto owned = std::make_unique<Owned>();
      owned->Block(results);
      owned->Block(errors);
      return [=, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        ListOf(errors, count, [&](unsigned n) { return r.initErrors(n); });
        if (results != nullptr) ResultsToWire(results, count, *owned, r.initResults(count));
      };
    });
  }
  // Calls on an array of server handles that give an error per handle.
  template <class Context, class F>
  kj::Promise<void> Handles(Context context, DWORD count, capnp::List<std::uint32_t>::Reader handles,
                            std::uint32_t nulls, F call) {
    return Serve([context, count, handles, nulls, call](auto* self) mutable -> Filler {
      InArray<OPCHANDLE> h(handles, count, Bit(nulls, 0));
      if (!h.Valid()) return Refused(context);
      HRESULT* errors = nullptr;
      const HRESULT hr = call(self, count, h.Get(), Bit(nulls, 1) ? nullptr : &errors);
      auto owned = std::make_unique<Owned>();
      owned->Block(errors);
      return [=, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        ListOf(errors, count, [&](unsigned n) { return r.initErrors(n); });
      };
    });
  }
};

class ItemMgtProxy final : public Proxy<ItemMgtProxy, IOPCItemMgt> {
 public:
  using Proxy::Proxy;

  STDMETHOD(AddItems)(DWORD count, OPCITEMDEF* items, OPCITEMRESULT** results,
                      HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemMgt>().addItemsRequest();
      request.setCount(count);
      if (items != nullptr) DefsToWire(items, count, request.initItems(count));
      request.setNulls(NullBit(items, 0) | NullBit(results, 1) | NullBit(errors, 2));
      return ItemReply(request.send(), count, results, errors);
    });
  }
  STDMETHOD(ValidateItems)(DWORD count, OPCITEMDEF* items, BOOL blobUpdate,
                           OPCITEMRESULT** results, HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemMgt>().validateItemsRequest();
      request.setCount(count);
      if (items != nullptr) DefsToWire(items, count, request.initItems(count));
      request.setBlobUpdate(blobUpdate != FALSE);
      request.setNulls(NullBit(items, 0) | NullBit(results, 1) | NullBit(errors, 2));
      return ItemReply(request.send(), count, results, errors);
    });
  }
  STDMETHOD(RemoveItems)(DWORD count, OPCHANDLE* handles, HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemMgt>().removeItemsRequest();
      HandlesIn(request, count, handles, errors);
      return ErrorReply(request.send(), count, errors);
    });
  }
  STDMETHOD(SetActiveState)(DWORD count, OPCHANDLE* handles, BOOL active, HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemMgt>().setActiveStateRequest();
      HandlesIn(request, count, handles, errors);
      request.setActive(active != FALSE);
      return ErrorReply(request.send(), count, errors);
    });
  }
  STDMETHOD(SetClientHandles)(DWORD count, OPCHANDLE* handles, OPCHANDLE* clients,
                              HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemMgt>().setClientHandlesRequest();
      HandlesIn(request, count, handles, errors);
      ListOf(clients, count, [&](unsigned n) { return request.initClients(n); });
      request.setNulls(request.getNulls() | NullBit(clients, 2));
      return ErrorReply(request.send(), count, errors);
    });
  }
  STDMETHOD(SetDatatypes)(DWORD count, OPCHANDLE* handles, VARTYPE* types, HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemMgt>().setDatatypesRequest();
      HandlesIn(request, count, handles, errors);
      ListOf(types, count, [&](unsigned n) { return request.initTypes(n); });
      request.setNulls(request.getNulls() | NullBit(types, 2));
      return ErrorReply(request.send(), count, errors);
    });
  }
  STDMETHOD(CreateEnumerator)(REFIID iid, IUnknown** object) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemMgt>().createEnumeratorRequest();
      ToWire(iid, request.initIid());
      request.setNulls(NullBit(object, 0));
      return request.send().then([&](auto r) -> HRESULT {
        return ImportTo(peer(), iid, r.getObject(), r.hasObject(), object, r.getHr());
      });
    });
  }

 private:
  template <class Request>
  static void HandlesIn(Request& request, DWORD count, const OPCHANDLE* handles, HRESULT** errors) {
    request.setCount(count);
    ListOf(handles, count, [&](unsigned n) { return request.initHandles(n); });
    request.setNulls(NullBit(handles, 0) | NullBit(errors, 1));
  }
  template <class P>
  static kj::Promise<HRESULT> ErrorReply(P promise, DWORD count, HRESULT** errors) {
    return promise.then([count, errors](auto r) -> HRESULT {
      ExpectEntries(r.hasErrors(), r.getErrors().size(), count);
      if (errors != nullptr) *errors = TaskArrayOf<HRESULT>(r.hasErrors(), r.getErrors());
      return r.getHr();
    });
  }
  template <class P>
  static kj::Promise<HRESULT> ItemReply(P promise, DWORD count, OPCITEMRESULT** results, HRESULT** errors) {
    return promise.then([count, results, errors](auto r) -> HRESULT {
      ExpectEntries(r.hasResults(), r.getResults().size(), count);
      ExpectEntries(r.hasErrors(), r.getErrors().size(), count);
      if (results != nullptr) *results = ResultsFromWire(r.hasResults(), r.getResults());
      if (errors != nullptr) *errors = TaskArrayOf<HRESULT>(r.hasErrors(), r.getErrors());
      return r.getHr();
    });
  }
};

// IOPCGroupStateMgt --------------------------------------------------------------------------------

class StateStub final : public Stub<IOPCGroupStateMgt, wire::OpcGroupStateMgt> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> getState(GetStateContext context) override {
    const std::uint32_t nulls = context.getParams().getNulls();
    return Serve([nulls, context](auto* self) mutable -> Filler {
      DWORD rate = 0, lcid = 0;
      BOOL active = FALSE;
      LPWSTR name = nullptr;
      LONG bias = 0;
      FLOAT deadband = 0;
      OPCHANDLE client = 0, server = 0;
      const HRESULT hr = self->GetState(
          Bit(nulls, 0) ? nullptr : &rate, Bit(nulls, 1) ? nullptr : &active,
          Bit(nulls, 2) ? nullptr : &name, Bit(nulls, 3) ? nullptr : &bias,
          Bit(nulls, 4) ? nullptr : &deadband, Bit(nulls, 5) ? nullptr : &lcid,
          Bit(nulls, 6) ? nullptr : &client, Bit(nulls, 7) ? nullptr : &server);
      auto owned = std::make_unique<Owned>();
      owned->Block(name);
      return [=, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        r.setUpdateRate(rate);
        r.setActive(active);
        if (name != nullptr) r.setName(com::WideToUtf8(static_cast<LPCWSTR>(name)));
        r.setTimeBias(bias);
        r.setDeadband(deadband);
        r.setLcid(lcid);
        r.setClientGroup(client);
        r.setServerGroup(server);
      };
    });
  }
  kj::Promise<void> setState(SetStateContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::uint32_t nulls = p.getNulls();
      DWORD requested = p.getRequestedRate(), revised = 0, lcid = p.getLcid();
      BOOL active = p.getActive();
      LONG bias = p.getTimeBias();
      FLOAT deadband = p.getDeadband();
      OPCHANDLE client = p.getClientGroup();
      const HRESULT hr = self->SetState(
          Bit(nulls, 0) ? nullptr : &requested, Bit(nulls, 1) ? nullptr : &revised,
          Bit(nulls, 2) ? nullptr : &active, Bit(nulls, 3) ? nullptr : &bias,
          Bit(nulls, 4) ? nullptr : &deadband, Bit(nulls, 5) ? nullptr : &lcid,
          Bit(nulls, 6) ? nullptr : &client);
      return [context, hr, revised]() mutable {
        context.getResults().setHr(hr);
        context.getResults().setRevisedRate(revised);
      };
    });
  }
  kj::Promise<void> setName(SetNameContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring name = WideText(p.getName());
      const HRESULT hr = self->SetName(p.hasName() ? name.c_str() : nullptr);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> cloneGroup(CloneGroupContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring name = WideText(p.getName());
      const IID iid = FromWire(p.getIid());
      IUnknown* object = nullptr;
      const HRESULT hr = self->CloneGroup(p.hasName() ? name.c_str() : nullptr, iid,
                                            Bit(p.getNulls(), 0) ? nullptr : &object);
      return [context, hr, iid, owned = com::Adopt(object)]() mutable {
        context.getResults().setHr(hr);
        if (owned) context.getResults().setObject(Export(iid, owned.Get()));
      };
    });
  }
};

class StateProxy final : public Proxy<StateProxy, IOPCGroupStateMgt> {
 public:
  using Proxy::Proxy;

  STDMETHOD(GetState)(DWORD* rate, BOOL* active, LPWSTR* name, LONG* bias, FLOAT* deadband,
                      DWORD* lcid, OPCHANDLE* client, OPCHANDLE* server) override {
    return Call([&] {
      auto request = Cap<wire::OpcGroupStateMgt>().getStateRequest();
      request.setNulls(NullBit(rate, 0) | NullBit(active, 1) | NullBit(name, 2) | NullBit(bias, 3) |
                       NullBit(deadband, 4) | NullBit(lcid, 5) | NullBit(client, 6) |
                       NullBit(server, 7));
      return request.send().then([&](auto r) -> HRESULT {
        if (rate != nullptr) *rate = r.getUpdateRate();
        if (active != nullptr) *active = r.getActive();
        if (name != nullptr) *name = TaskTextOf(r.hasName(), r.getName());
        if (bias != nullptr) *bias = r.getTimeBias();
        if (deadband != nullptr) *deadband = r.getDeadband();
        if (lcid != nullptr) *lcid = r.getLcid();
        if (client != nullptr) *client = r.getClientGroup();
        if (server != nullptr) *server = r.getServerGroup();
        return r.getHr();
      });
    });
  }
  STDMETHOD(SetState)(DWORD* requested, DWORD* revised, BOOL* active, LONG* bias, FLOAT* deadband,
                      DWORD* lcid, OPCHANDLE* client) override {
    return Call([&] {
      auto request = Cap<wire::OpcGroupStateMgt>().setStateRequest();
      if (requested != nullptr) request.setRequestedRate(*requested);
      if (active != nullptr) request.setActive(*active);
      if (bias != nullptr) request.setTimeBias(*bias);
      if (deadband != nullptr) request.setDeadband(*deadband);
      if (lcid != nullptr) request.setLcid(*lcid);
      if (client != nullptr) request.setClientGroup(*client);
      request.setNulls(NullBit(requested, 0) | NullBit(revised, 1) | NullBit(active, 2) |
                       NullBit(bias, 3) | NullBit(deadband, 4) | NullBit(lcid, 5) |
                       NullBit(client, 6));
      return request.send().then([&](auto r) -> HRESULT {
        if (revised != nullptr) *revised = r.getRevisedRate();
        return r.getHr();
      });
    });
  }
  STDMETHOD(SetName)(LPCWSTR name) override {
    return Call([&] {
      auto request = Cap<wire::OpcGroupStateMgt>().setNameRequest();
      if (name != nullptr) request.setName(com::WideToUtf8(name));
      return Done(request.send());
    });
  }
  STDMETHOD(CloneGroup)(LPCWSTR name, REFIID iid, IUnknown** object) override {
    return Call([&] {
      auto request = Cap<wire::OpcGroupStateMgt>().cloneGroupRequest();
      if (name != nullptr) request.setName(com::WideToUtf8(name));
      ToWire(iid, request.initIid());
      request.setNulls(NullBit(object, 0));
      return request.send().then([&](auto r) -> HRESULT {
        return ImportTo(peer(), iid, r.getObject(), r.hasObject(), object, r.getHr());
      });
    });
  }
};

// IOPCPublicGroupStateMgt --------------------------------------------------------------------------

class PublicStateStub final : public Stub<IOPCPublicGroupStateMgt, wire::OpcPublicGroupStateMgt> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> getState(GetStateContext context) override {
    const bool isNull = Bit(context.getParams().getNulls(), 0);
    return Serve([isNull, context](auto* self) mutable -> Filler {
      BOOL isPublic = FALSE;
      const HRESULT hr = self->GetState(isNull ? nullptr : &isPublic);
      return [context, hr, isPublic]() mutable {
        context.getResults().setHr(hr);
        context.getResults().setPublic(isPublic);
      };
    });
  }
  kj::Promise<void> moveToPublic(MoveToPublicContext context) override {
    return Serve([context](auto* self) mutable -> Filler {
      const HRESULT hr = self->MoveToPublic();
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
};

class PublicStateProxy final : public Proxy<PublicStateProxy, IOPCPublicGroupStateMgt> {
 public:
  using Proxy::Proxy;

  STDMETHOD(GetState)(BOOL* isPublic) override {
    return Call([&] {
      auto request = Cap<wire::OpcPublicGroupStateMgt>().getStateRequest();
      request.setNulls(NullBit(isPublic, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (isPublic != nullptr) *isPublic = r.getPublic();
        return r.getHr();
      });
    });
  }
  STDMETHOD(MoveToPublic)() override {
    return Call([&] { return Done(Cap<wire::OpcPublicGroupStateMgt>().moveToPublicRequest().send()); });
  }
};

// IOPCSyncIO ---------------------------------------------------------------------------------------

// A caller's VARIANT in-array from a list that backs it (null for a null array); the values are
// cleared with it.
class InValues {
 public:
  InValues(capnp::List<wire::Variant>::Reader list, bool isNull) : null_(isNull), values_(list.size()) {
    for (unsigned i = 0; i < list.size(); ++i) FromWire(list[i], values_[i]);
  }
  ~InValues() {
    for (auto& v : values_) VariantClear(&v);
  }
  InValues(const InValues&) = delete;
  InValues& operator=(const InValues&) = delete;
  VARIANT* Get() { return null_ ? nullptr : values_.data(); }

 private:
  bool null_;
  std::vector<VARIANT> values_;
};

class SyncStub final : public Stub<IOPCSyncIO, wire::OpcSyncIO> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> read(ReadContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::uint32_t nulls = p.getNulls();
      const DWORD count = p.getCount();
      InArray<OPCHANDLE> handles(p.getHandles(), count, Bit(nulls, 0));
      if (!handles.Valid()) return Refused(context);
      OPCITEMSTATE* states = nullptr;
      HRESULT* errors = nullptr;
      const HRESULT hr = self->Read(static_cast<OPCDATASOURCE>(p.getSource()), count, handles.Get(),
                                      Bit(nulls, 1) ? nullptr : &states, Bit(nulls, 2) ? nullptr : &errors);
      auto owned = std::make_unique<Owned>();
      owned->Block(states);
      owned->Block(errors);
      if (states != nullptr) {
        for (DWORD i = 0; i < count; ++i) owned->Variants(&states[i].vDataValue, 1);
      }
      return [=, owned = std::move(owned)]() mutable {
        std::uint64_t words = kMessageWords + count;
        for (DWORD i = 0; states != nullptr && i < count; ++i) {
          words += ItemWords<wire::ItemState>(states[i].vDataValue);
        }
        auto r = context.getResults(capnp::MessageSize{words, 0});
        r.setHr(hr);
        ListOf(errors, count, [&](unsigned n) { return r.initErrors(n); });
        if (states != nullptr) {
          auto list = r.initValues(count);
          for (DWORD i = 0; i < count; ++i) {
            list[i].setClientHandle(states[i].hClient);
            list[i].setTimeStamp(com::FileTimeTicks(states[i].ftTimeStamp));
            list[i].setQuality(states[i].wQuality);
            ToWire(states[i].vDataValue, list[i].initValue());
          }
        }
      };
    });
  }
  kj::Promise<void> write(WriteContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::uint32_t nulls = p.getNulls();
      const DWORD count = p.getCount();
      InArray<OPCHANDLE> handles(p.getHandles(), count, Bit(nulls, 0));
      const auto valueList = p.getValues();
      if (!handles.Valid() || !Backs(valueList, count, Bit(nulls, 1))) return Refused(context);
      InValues values(valueList, Bit(nulls, 1));
      HRESULT* errors = nullptr;
      const HRESULT hr = self->Write(count, handles.Get(), values.Get(), Bit(nulls, 2) ? nullptr : &errors);
      auto owned = std::make_unique<Owned>();
      owned->Block(errors);
      return [=, owned = std::move(owned)]() mutable {
        context.getResults().setHr(hr);
        ListOf(errors, count, [&](unsigned n) { return context.getResults().initErrors(n); });
      };
    });
  }
};

void ValuesToWire(const VARIANT* values, DWORD count, capnp::List<wire::Variant>::Builder list) {
  for (DWORD i = 0; i < count; ++i) ToWire(values[i], list[i]);
}

class SyncProxy final : public Proxy<SyncProxy, IOPCSyncIO> {
 public:
  using Proxy::Proxy;

  STDMETHOD(Read)(OPCDATASOURCE source, DWORD count, OPCHANDLE* handles, OPCITEMSTATE** states,
                  HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcSyncIO>().readRequest();
      request.setSource(source);
      request.setCount(count);
      ListOf(handles, count, [&](unsigned n) { return request.initHandles(n); });
      request.setNulls(NullBit(handles, 0) | NullBit(states, 1) | NullBit(errors, 2));
      return request.send().then([&](auto r) -> HRESULT {
        ExpectEntries(r.hasErrors(), r.getErrors().size(), count);
        ExpectEntries(r.hasValues(), r.getValues().size(), count);
        if (errors != nullptr) *errors = TaskArrayOf<HRESULT>(r.hasErrors(), r.getErrors());
        if (states != nullptr) *states = StatesOf(r.hasValues(), r.getValues());
        return r.getHr();
      });
    });
  }
  STDMETHOD(Write)(DWORD count, OPCHANDLE* handles, VARIANT* values, HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcSyncIO>().writeRequest();
      request.setCount(count);
      ListOf(handles, count, [&](unsigned n) { return request.initHandles(n); });
      if (values != nullptr) ValuesToWire(values, count, request.initValues(count));
      request.setNulls(NullBit(handles, 0) | NullBit(values, 1) | NullBit(errors, 2));
      return request.send().then([&](auto r) -> HRESULT {
        ExpectEntries(r.hasErrors(), r.getErrors().size(), count);
        if (errors != nullptr) *errors = TaskArrayOf<HRESULT>(r.hasErrors(), r.getErrors());
        return r.getHr();
      });
    });
  }

 private:
  static OPCITEMSTATE* StatesOf(bool present, capnp::List<wire::ItemState>::Reader list) {
    if (!present) return nullptr;
    auto* states = static_cast<OPCITEMSTATE*>(
        com::TaskMemAllocZeroed(list.size() == 0 ? 1 : list.size(), sizeof(OPCITEMSTATE)));
    if (states == nullptr) return nullptr;
    for (unsigned i = 0; i < list.size(); ++i) {
      states[i].hClient = list[i].getClientHandle();
      states[i].ftTimeStamp = com::FileTimeFromTicks(list[i].getTimeStamp());
      states[i].wQuality = list[i].getQuality();
      FromWire(list[i].getValue(), states[i].vDataValue);
    }
    return states;
  }
};

// IOPCAsyncIO2 -------------------------------------------------------------------------------------

class AsyncStub final : public Stub<IOPCAsyncIO2, wire::OpcAsyncIO2> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> read(ReadContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::uint32_t nulls = p.getNulls();
      const DWORD count = p.getCount();
      InArray<OPCHANDLE> handles(p.getHandles(), count, Bit(nulls, 0));
      if (!handles.Valid()) return Refused(context);
      DWORD cancel = 0;
      HRESULT* errors = nullptr;
      const HRESULT hr = self->Read(count, handles.Get(),
                                      p.getTransactionId(), Bit(nulls, 1) ? nullptr : &cancel,
                                      Bit(nulls, 2) ? nullptr : &errors);
      return Reply(context, hr, cancel, errors, count);
    });
  }
  kj::Promise<void> write(WriteContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::uint32_t nulls = p.getNulls();
      const DWORD count = p.getCount();
      InArray<OPCHANDLE> handles(p.getHandles(), count, Bit(nulls, 0));
      const auto valueList = p.getValues();
      if (!handles.Valid() || !Backs(valueList, count, Bit(nulls, 1))) return Refused(context);
      InValues values(valueList, Bit(nulls, 1));
      DWORD cancel = 0;
      HRESULT* errors = nullptr;
      const HRESULT hr = self->Write(count, handles.Get(), values.Get(), p.getTransactionId(),
                                       Bit(nulls, 2) ? nullptr : &cancel,
                                       Bit(nulls, 3) ? nullptr : &errors);
      return Reply(context, hr, cancel, errors, count);
    });
  }
  kj::Promise<void> refresh2(Refresh2Context context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      DWORD cancel = 0;
      const HRESULT hr = self->Refresh2(static_cast<OPCDATASOURCE>(p.getSource()),
                                          p.getTransactionId(), Bit(p.getNulls(), 0) ? nullptr : &cancel);
      return [context, hr, cancel]() mutable {
        context.getResults().setHr(hr);
        context.getResults().setCancelId(cancel);
      };
    });
  }
  kj::Promise<void> cancel2(Cancel2Context context) override {
    const DWORD id = context.getParams().getCancelId();
    return Serve([id, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->Cancel2(id);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> setEnable(SetEnableContext context) override {
    const BOOL enable = context.getParams().getEnable();
    return Serve([enable, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->SetEnable(enable);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> getEnable(GetEnableContext context) override {
    const bool isNull = Bit(context.getParams().getNulls(), 0);
    return Serve([isNull, context](auto* self) mutable -> Filler {
      BOOL enable = FALSE;
      const HRESULT hr = self->GetEnable(isNull ? nullptr : &enable);
      return [context, hr, enable]() mutable {
        context.getResults().setHr(hr);
        context.getResults().setEnable(enable);
      };
    });
  }

 private:
  template <class Context>
  static Filler Reply(Context context, HRESULT hr, DWORD cancel, HRESULT* errors, DWORD count) {
    auto owned = std::make_unique<Owned>();
    owned->Block(errors);
    return [=, owned = std::move(owned)]() mutable {
      auto r = context.getResults();
      r.setHr(hr);
      r.setCancelId(cancel);
      ListOf(errors, count, [&](unsigned n) { return r.initErrors(n); });
    };
  }
};

class AsyncProxy final : public Proxy<AsyncProxy, IOPCAsyncIO2> {
 public:
  using Proxy::Proxy;

  STDMETHOD(Read)(DWORD count, OPCHANDLE* handles, DWORD transactionId, DWORD* cancel,
                  HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcAsyncIO2>().readRequest();
      request.setCount(count);
      ListOf(handles, count, [&](unsigned n) { return request.initHandles(n); });
      request.setTransactionId(transactionId);
      request.setNulls(NullBit(handles, 0) | NullBit(cancel, 1) | NullBit(errors, 2));
      return Reply(request.send(), count, cancel, errors);
    });
  }
  STDMETHOD(Write)(DWORD count, OPCHANDLE* handles, VARIANT* values, DWORD transactionId,
                   DWORD* cancel, HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcAsyncIO2>().writeRequest();
      request.setCount(count);
      ListOf(handles, count, [&](unsigned n) { return request.initHandles(n); });
      if (values != nullptr) ValuesToWire(values, count, request.initValues(count));
      request.setTransactionId(transactionId);
      request.setNulls(NullBit(handles, 0) | NullBit(values, 1) | NullBit(cancel, 2) |
                       NullBit(errors, 3));
      return Reply(request.send(), count, cancel, errors);
    });
  }
  STDMETHOD(Refresh2)(OPCDATASOURCE source, DWORD transactionId, DWORD* cancel) override {
    return Call([&] {
      auto request = Cap<wire::OpcAsyncIO2>().refresh2Request();
      request.setSource(source);
      request.setTransactionId(transactionId);
      request.setNulls(NullBit(cancel, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (cancel != nullptr) *cancel = r.getCancelId();
        return r.getHr();
      });
    });
  }
  STDMETHOD(Cancel2)(DWORD id) override {
    return Call([&] {
      auto request = Cap<wire::OpcAsyncIO2>().cancel2Request();
      request.setCancelId(id);
      return Done(request.send());
    });
  }
  STDMETHOD(SetEnable)(BOOL enable) override {
    return Call([&] {
      auto request = Cap<wire::OpcAsyncIO2>().setEnableRequest();
      request.setEnable(enable);
      return Done(request.send());
    });
  }
  STDMETHOD(GetEnable)(BOOL* enable) override {
    return Call([&] {
      auto request = Cap<wire::OpcAsyncIO2>().getEnableRequest();
      request.setNulls(NullBit(enable, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (enable != nullptr) *enable = r.getEnable();
        return r.getHr();
      });
    });
  }

 private:
  template <class P>
  static kj::Promise<HRESULT> Reply(P promise, DWORD count, DWORD* cancel, HRESULT** errors) {
    return promise.then([count, cancel, errors](auto r) -> HRESULT {
      ExpectEntries(r.hasErrors(), r.getErrors().size(), count);
      if (cancel != nullptr) *cancel = r.getCancelId();
      if (errors != nullptr) *errors = TaskArrayOf<HRESULT>(r.hasErrors(), r.getErrors());
      return r.getHr();
    });
  }
};

// IOPCDataCallback ---------------------------------------------------------------------------------

// VariantColumns ----------------------------------------------------------------------------------

// Entry i of VariantColumns in the shape of a Variant's builder and reader, so that the one
// conversion of Marshaling.h serves both.
struct ColumnEntryBuilder {
  wire::VariantColumns::Builder columns;
  capnp::List<std::uint16_t>::Builder vt;
  capnp::List<std::int64_t>::Builder ints;
  capnp::List<double>::Builder reals;
  unsigned i;
  void setVt(std::uint16_t v) { vt.set(i, v); }
  void setInt(std::int64_t v) { ints.set(i, v); }
  void setReal(double v) { reals.set(i, v); }
  void setText(capnp::Text::Reader text) { columns.getText().set(i, text); }
};

// Null `values` are sent as empty values.
void ColumnsToWire(const VARIANT* values, unsigned count, wire::VariantColumns::Builder out) {
  ColumnEntryBuilder entry{out, out.initVt(count), out.initInt(count), out.initReal(count), 0};
  if (values == nullptr) return;
  if (std::any_of(values, values + count, [](const VARIANT& v) { return v.vt == VT_BSTR; })) {
    out.initText(count);
  }
  for (; entry.i < count; ++entry.i) ToWire(values[entry.i], entry);
}

class ColumnsReader {
 public:
  explicit ColumnsReader(wire::VariantColumns::Reader in)
      : vt_(in.getVt()), ints_(in.getInt()), reals_(in.getReal()), texts_(in.getText()) {}
  // The entries all three number lists hold.
  unsigned Size() const { return std::min({vt_.size(), ints_.size(), reals_.size()}); }
  // Entry i (below Size()) into `value`; owned by the caller.
  void Read(unsigned i, VARIANT& value) const { FromWire(Entry{*this, i}, value); }

 private:
  struct Entry {
    const ColumnsReader& c;
    unsigned i;
    std::uint16_t getVt() const { return c.vt_[i]; }
    std::int64_t getInt() const { return c.ints_[i]; }
    double getReal() const { return c.reals_[i]; }
    capnp::Text::Reader getText() const { return i < c.texts_.size() ? c.texts_[i] : ""; }
  };
  capnp::List<std::uint16_t>::Reader vt_;
  capnp::List<std::int64_t>::Reader ints_;
  capnp::List<double>::Reader reals_;
  capnp::List<capnp::Text>::Reader texts_;
};

// IOPCDataCallback ---------------------------------------------------------------------------------

// The parallel arrays of a callback, rebuilt for the client's sink: as many items as the shortest
// list holds.
struct CallbackArrays {
  explicit CallbackArrays(wire::CallbackItems::Reader items) {
    const auto handleList = items.getHandles();
    const ColumnsReader valueList(items.getValues());
    const auto qualityList = items.getQualities();
    const auto stampList = items.getTimeStamps();
    const auto errorList = items.getErrors();
    const unsigned count = std::min({handleList.size(), valueList.Size(), qualityList.size(),
                                     stampList.size(), errorList.size()});
    handles.resize(count);
    values.resize(count);
    qualities.resize(count);
    stamps.resize(count);
    errors.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      handles[i] = handleList[i];
      valueList.Read(i, values[i]);
      qualities[i] = qualityList[i];
      stamps[i] = com::FileTimeFromTicks(stampList[i]);
      errors[i] = errorList[i];
    }
  }
  ~CallbackArrays() {
    // Values from the wire are numbers or texts; only texts own memory.
    for (auto& v : values) {
      if (v.vt == VT_BSTR) VariantClear(&v);
    }
  }
  CallbackArrays(const CallbackArrays&) = delete;
  CallbackArrays& operator=(const CallbackArrays&) = delete;
  DWORD Count() const { return static_cast<DWORD>(handles.size()); }

  std::vector<OPCHANDLE> handles;
  std::vector<VARIANT> values;
  std::vector<WORD> qualities;
  std::vector<FILETIME> stamps;
  std::vector<HRESULT> errors;
};

// The size of a callback's message with `count` items: 24 bytes an item and the texts.
capnp::MessageSize CallbackSize(DWORD count, const VARIANT* values) {
  std::uint64_t words = kMessageWords + 4 * std::uint64_t{count};
  for (DWORD i = 0; values != nullptr && i < count; ++i) words += TextWords(values[i]);
  return {words, 0};
}

// A caller's array into a list of `count` entries (zeros for a null array).
template <class T, class List>
void ColumnOf(const T* array, DWORD count, List list) {
  for (DWORD i = 0; array != nullptr && i < count; ++i) list.set(i, array[i]);
}

void ItemsToWire(DWORD count, const OPCHANDLE* handles, const VARIANT* values, const WORD* qualities,
                 const FILETIME* stamps, const HRESULT* errors, wire::CallbackItems::Builder items) {
  ColumnOf(handles, count, items.initHandles(count));
  ColumnsToWire(values, count, items.initValues());
  ColumnOf(qualities, count, items.initQualities(count));
  auto stampList = items.initTimeStamps(count);
  for (DWORD i = 0; stamps != nullptr && i < count; ++i) stampList.set(i, com::FileTimeTicks(stamps[i]));
  ColumnOf(errors, count, items.initErrors(count));
}

// Sends OnDataChange or OnReadComplete, which carry the same arrays.
template <class Request>
kj::Promise<HRESULT> SendItems(Request request, DWORD transactionId, OPCHANDLE group,
                               HRESULT masterQuality, HRESULT masterError, DWORD count,
                               const OPCHANDLE* handles, const VARIANT* values, const WORD* qualities,
                               const FILETIME* stamps, const HRESULT* errors) {
  request.setTransactionId(transactionId);
  request.setGroup(group);
  request.setMasterQuality(masterQuality);
  request.setMasterError(masterError);
  ItemsToWire(count, handles, values, qualities, stamps, errors, request.initItems());
  return Done(request.send());
}

class CallbackStub final : public Stub<IOPCDataCallback, wire::OpcDataCallback> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> onDataChange(OnDataChangeContext context) override {
    return ServeItems(context, &IOPCDataCallback::OnDataChange);
  }
  kj::Promise<void> onReadComplete(OnReadCompleteContext context) override {
    return ServeItems(context, &IOPCDataCallback::OnReadComplete);
  }
  kj::Promise<void> onWriteComplete(OnWriteCompleteContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      std::vector<OPCHANDLE> handles = VectorOf<OPCHANDLE>(p.getHandles());
      std::vector<HRESULT> errors = VectorOf<HRESULT>(p.getErrors());
      errors.resize(handles.size());
      const HRESULT hr = self->OnWriteComplete(p.getTransactionId(), p.getGroup(),
                                                 p.getMasterError(), static_cast<DWORD>(handles.size()),
                                                 handles.data(), errors.data());
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> onCancelComplete(OnCancelCompleteContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->OnCancelComplete(p.getTransactionId(), p.getGroup());
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }

 private:
  // OnDataChange and OnReadComplete, which carry the same arrays.
  using ItemsCallback = decltype(&IOPCDataCallback::OnDataChange);
  template <class Context>
  kj::Promise<void> ServeItems(Context context, ItemsCallback callback) {
    const auto p = context.getParams();
    return Serve([p, context, callback](auto* self) mutable -> Filler {
      CallbackArrays a(p.getItems());
      const HRESULT hr = (self->*callback)(
          p.getTransactionId(), p.getGroup(), p.getMasterQuality(), p.getMasterError(), a.Count(),
          a.handles.data(), a.values.data(), a.qualities.data(), a.stamps.data(), a.errors.data());
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
};

class CallbackProxy final : public Proxy<CallbackProxy, IOPCDataCallback> {
 public:
  using Proxy::Proxy;

  STDMETHOD(OnDataChange)(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality,
                          HRESULT masterError, DWORD count, OPCHANDLE* handles, VARIANT* values,
                          WORD* qualities, FILETIME* stamps, HRESULT* errors) override {
    return Call([&] {
      return SendItems(Cap<wire::OpcDataCallback>().onDataChangeRequest(CallbackSize(count, values)),
                       transactionId, group, masterQuality, masterError, count, handles, values,
                       qualities, stamps, errors);
    });
  }
  STDMETHOD(OnReadComplete)(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality,
                            HRESULT masterError, DWORD count, OPCHANDLE* handles, VARIANT* values,
                            WORD* qualities, FILETIME* stamps, HRESULT* errors) override {
    return Call([&] {
      return SendItems(Cap<wire::OpcDataCallback>().onReadCompleteRequest(CallbackSize(count, values)),
                       transactionId, group, masterQuality, masterError, count, handles, values,
                       qualities, stamps, errors);
    });
  }
  STDMETHOD(OnWriteComplete)(DWORD transactionId, OPCHANDLE group, HRESULT masterError, DWORD count,
                             OPCHANDLE* handles, HRESULT* errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcDataCallback>().onWriteCompleteRequest();
      request.setTransactionId(transactionId);
      request.setGroup(group);
      request.setMasterError(masterError);
      ListOf(handles, count, [&](unsigned n) { return request.initHandles(n); });
      ListOf(errors, count, [&](unsigned n) { return request.initErrors(n); });
      return Done(request.send());
    });
  }
  STDMETHOD(OnCancelComplete)(DWORD transactionId, OPCHANDLE group) override {
    return Call([&] {
      auto request = Cap<wire::OpcDataCallback>().onCancelCompleteRequest();
      request.setTransactionId(transactionId);
      request.setGroup(group);
      return Done(request.send());
    });
  }
};

// IEnumOPCItemAttributes ---------------------------------------------------------------------------

class AttributesStub final : public Stub<IEnumOPCItemAttributes, wire::EnumOpcItemAttributes> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> next(NextContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      OPCITEMATTRIBUTES* items = nullptr;
      ULONG fetched = 0;
      const HRESULT hr = self->Next(p.getCount(), Bit(p.getNulls(), 0) ? nullptr : &items,
                                      Bit(p.getNulls(), 1) ? nullptr : &fetched);
      auto owned = std::make_unique<Owned>();
      if (items != nullptr) {
        for (ULONG i = 0; i < fetched; ++i) {
          owned->Block(items[i].szAccessPath);
          owned->Block(items[i].szItemID);
          owned->Block(items[i].pBlob);
          owned->Variants(&items[i].vEUInfo, 1);
        }
      }
      owned->Block(items);
      return [=, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        if (items == nullptr) return;
        auto list = r.initItems(fetched);
        for (ULONG i = 0; i < fetched; ++i) ToWire(items[i], list[i]);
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
      IEnumOPCItemAttributes* copy = nullptr;
      const HRESULT hr = self->Clone(&copy);
      return [context, hr, owned = com::Adopt(copy)]() mutable {
        context.getResults().setHr(hr);
        if (owned) context.getResults().setObject(Export(IID_IEnumOPCItemAttributes, owned.Get()));
      };
    });
  }

 private:
  static void ToWire(const OPCITEMATTRIBUTES& a, wire::ItemAttributes::Builder out) {
    if (a.szAccessPath != nullptr) out.setAccessPath(com::WideToUtf8(static_cast<LPCWSTR>(a.szAccessPath)));
    if (a.szItemID != nullptr) out.setItemId(com::WideToUtf8(static_cast<LPCWSTR>(a.szItemID)));
    out.setActive(a.bActive);
    out.setClientHandle(a.hClient);
    out.setServerHandle(a.hServer);
    out.setAccessRights(a.dwAccessRights);
    if (a.pBlob != nullptr) out.setBlob(kj::arrayPtr(a.pBlob, a.dwBlobSize));
    out.setRequestedType(a.vtRequestedDataType);
    out.setCanonicalType(a.vtCanonicalDataType);
    out.setEuType(a.dwEUType);
    rpc::ToWire(a.vEUInfo, out.initEuInfo());
  }
};

class AttributesProxy final : public Proxy<AttributesProxy, IEnumOPCItemAttributes> {
 public:
  using Proxy::Proxy;

  STDMETHOD(Next)(ULONG count, OPCITEMATTRIBUTES** items, ULONG* fetched) override {
    return Call([&] {
      auto request = Cap<wire::EnumOpcItemAttributes>().nextRequest();
      request.setCount(count);
      request.setNulls(NullBit(items, 0) | NullBit(fetched, 1));
      return request.send().then([&](auto r) -> HRESULT {
        ExpectAtMost(r.getItems().size(), count);
        const ULONG n = r.hasItems() ? r.getItems().size() : 0;
        if (fetched != nullptr) *fetched = n;
        if (items != nullptr) *items = r.hasItems() ? FromWire(r.getItems()) : nullptr;
        return r.getHr();
      });
    });
  }
  STDMETHOD(Skip)(ULONG count) override {
    return Call([&] {
      auto request = Cap<wire::EnumOpcItemAttributes>().skipRequest();
      request.setCount(count);
      return Done(request.send());
    });
  }
  STDMETHOD(Reset)() override {
    return Call([&] { return Done(Cap<wire::EnumOpcItemAttributes>().resetRequest().send()); });
  }
  STDMETHOD(Clone)(IEnumOPCItemAttributes** clone) override {
    if (clone == nullptr) return E_POINTER;
    return Call([&] {
      return Cap<wire::EnumOpcItemAttributes>().cloneRequest().send().then([&](auto r) -> HRESULT {
        *clone = static_cast<IEnumOPCItemAttributes*>(
            r.hasObject() ? Import(peer(), IID_IEnumOPCItemAttributes, r.getObject()) : nullptr);
        return r.getHr();
      });
    });
  }

 private:
  static OPCITEMATTRIBUTES* FromWire(capnp::List<wire::ItemAttributes>::Reader list) {
    auto* items = static_cast<OPCITEMATTRIBUTES*>(
        com::TaskMemAllocZeroed(list.size() == 0 ? 1 : list.size(), sizeof(OPCITEMATTRIBUTES)));
    if (items == nullptr) return nullptr;
    for (unsigned i = 0; i < list.size(); ++i) {
      auto a = list[i];
      items[i].szAccessPath = TaskTextOf(a.hasAccessPath(), a.getAccessPath());
      items[i].szItemID = TaskTextOf(a.hasItemId(), a.getItemId());
      items[i].bActive = a.getActive();
      items[i].hClient = a.getClientHandle();
      items[i].hServer = a.getServerHandle();
      items[i].dwAccessRights = a.getAccessRights();
      if (a.hasBlob() && a.getBlob().size() > 0) {
        items[i].pBlob = static_cast<BYTE*>(CoTaskMemAlloc(a.getBlob().size()));
        if (items[i].pBlob != nullptr) {
          std::copy(a.getBlob().begin(), a.getBlob().end(), items[i].pBlob);
          items[i].dwBlobSize = a.getBlob().size();
        }
      }
      items[i].vtRequestedDataType = a.getRequestedType();
      items[i].vtCanonicalDataType = a.getCanonicalType();
      items[i].dwEUType = static_cast<OPCEUTYPE>(a.getEuType());
      items[i].vEUInfo = rpc::FromWire(a.getEuInfo());
    }
    return items;
  }
};

}  // namespace

void RegisterGroupMarshalers() {
  Register<IOPCItemMgt, ItemMgtStub, ItemMgtProxy>();
  Register<IOPCGroupStateMgt, StateStub, StateProxy>();
  Register<IOPCPublicGroupStateMgt, PublicStateStub, PublicStateProxy>();
  Register<IOPCSyncIO, SyncStub, SyncProxy>();
  Register<IOPCAsyncIO2, AsyncStub, AsyncProxy>();
  Register<IOPCDataCallback, CallbackStub, CallbackProxy>();
  Register<IEnumOPCItemAttributes, AttributesStub, AttributesProxy>();
}

}  // namespace vanta::rpc
