// Stubs and proxies of the group's interfaces, its item enumerator and the client's data callback.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "opc/OpcDa.h"
#include "platform/rpc/Marshaling.h"
#include "platform/rpc/Methods.h"
#include "remote/Interfaces.capnp.h"
#include "remote/Marshalers.h"

namespace vanta::rpc {
namespace {

// Turns a sent request into the HRESULT its reply carries, for calls whose reply holds nothing
// else.
template <class P>
kj::Promise<HRESULT> Done(P promise) {
  return promise.then([](auto response) -> HRESULT { return response.getHr(); });
}

// Item definitions of a request, with the texts they point at.
struct ItemDefs {
  // The path, id and blob pointers of each definition point into texts and blobs, so those vectors
  // must not reallocate once filled.
  std::vector<OPCITEMDEF> defs;
  std::vector<std::wstring> texts;
  std::vector<std::vector<BYTE>> blobs;
};

ItemDefs DefsFromWire(capnp::List<wire::ItemDef>::Reader list) {
  ItemDefs out;
  // Reserving two texts and one blob per item means push_back never reallocates. A reallocation
  // would move the strings, including short ones stored inline, and strand the pointers already
  // taken.
  out.texts.reserve(list.size() * 2);
  out.blobs.reserve(list.size());
  for (auto d : list) {
    // The text is pushed even when the field is absent, keeping two entries per item. Only
    // presence decides between a null pointer and a pointer to a possibly empty string.
    out.texts.push_back(WideText(d.getAccessPath()));
    LPWSTR path = d.hasAccessPath() ? out.texts.back().data() : nullptr;
    out.texts.push_back(WideText(d.getItemId()));
    LPWSTR id = d.hasItemId() ? out.texts.back().data() : nullptr;
    // The blob is always copied, so dwBlobSize is 0 and the pointer null when no blob was sent.
    out.blobs.emplace_back(d.getBlob().begin(), d.getBlob().end());
    out.defs.push_back(OPCITEMDEF{path, id, d.getActive(), d.getClientHandle(),
                                  static_cast<DWORD>(out.blobs.back().size()),
                                  d.hasBlob() ? out.blobs.back().data() : nullptr,
                                  d.getRequestedType(), 0});
  }
  return out;
}

// Writes count definitions into a list already sized to count. Null strings and a null blob are
// left unset, so that DefsFromWire's has-checks turn them back into null pointers.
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

// Builds the caller-owned task-memory array from the reply. An absent list gives null. An empty
// list still allocates one zeroed entry, so present-but-empty differs from absent. Each blob is
// its own task allocation; if that allocation fails, the entry keeps a null blob and a size of 0,
// because the size is only set after the copy.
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

// The server's item results into the reply.
void ResultsToWire(const OPCITEMRESULT* results, DWORD count,
                   capnp::List<wire::ItemResult>::Builder list) {
  // The list must already have count entries. A blob is sent only when its pointer is non-null,
  // and then with its stated size.
  for (DWORD i = 0; i < count; ++i) {
    auto r = list[i];
    r.setServerHandle(results[i].hServer);
    r.setCanonicalType(results[i].vtCanonicalDataType);
    r.setAccessRights(results[i].dwAccessRights);
    if (results[i].pBlob != nullptr) r.setBlob(kj::arrayPtr(results[i].pBlob, results[i].dwBlobSize));
  }
}

namespace field {
// Tags naming the message fields that the descriptors of this file carry.
VANTA_WIRE_FIELD(Count);
VANTA_WIRE_FIELD(Items);
VANTA_WIRE_FIELD(Results);
VANTA_WIRE_FIELD(Errors);
VANTA_WIRE_FIELD(BlobUpdate);
VANTA_WIRE_FIELD(Handles);
VANTA_WIRE_FIELD(Active);
VANTA_WIRE_FIELD(Clients);
VANTA_WIRE_FIELD(Types);
VANTA_WIRE_FIELD(Iid);
VANTA_WIRE_FIELD(Object);
VANTA_WIRE_FIELD(UpdateRate);
VANTA_WIRE_FIELD(Name);
VANTA_WIRE_FIELD(TimeBias);
VANTA_WIRE_FIELD(Deadband);
VANTA_WIRE_FIELD(Lcid);
VANTA_WIRE_FIELD(ClientGroup);
VANTA_WIRE_FIELD(ServerGroup);
VANTA_WIRE_FIELD(RequestedRate);
VANTA_WIRE_FIELD(RevisedRate);
VANTA_WIRE_FIELD(Public);
VANTA_WIRE_FIELD(Values);
VANTA_WIRE_FIELD(TransactionId);
VANTA_WIRE_FIELD(CancelId);
VANTA_WIRE_FIELD(Source);
VANTA_WIRE_FIELD(Enable);
VANTA_WIRE_FIELD(Group);
}  // namespace field

// Item definitions the caller passes in, as many as the call's count, or null (bit `B`).
template <class F, int B>
struct InItemDefs : ShapeDefaults {
  using Arg = OPCITEMDEF*;
  template <class Rq>
  static void Put(Rq& rq, OPCITEMDEF* a, Frame& frame) {
    // The definitions go out only for a non-null array. Bit B of frame.nulls records null, so the
    // receiving side can hand the object null in turn.
    if (a != nullptr) DefsToWire(a, frame.count, F::Init(rq, frame.count));
    frame.nulls |= NullBit(a, B);
  }
  // On the receiving side, valid comes from Backs over the list, the call's count and the null
  // flag. The definitions are rebuilt only when valid is true.
  struct Slot {
    template <class P>
    Slot(P p, Frame& frame) : null(frame.IsNull(B)), valid(Backs(F::Get(p), frame.count, null)) {
      if (valid) defs = DefsFromWire(F::Get(p));
    }
    bool Valid() const { return valid; }
    // The pointer given to the object refers into defs, so it stays good for as long as the slot
    // lives.
    OPCITEMDEF* Pass() { return null ? nullptr : defs.defs.data(); }
    template <class R>
    void Fill(R&, const Frame&) {}
    bool null;
    bool valid;
    ItemDefs defs;
  };
};

// The item results the object gives back in task memory (blobs included), as many as the call's
// count, through a pointer the caller may pass as null.
template <class F, int B>
struct OutItemResults : ShapeDefaults {
  using Arg = OPCITEMRESULT**;
  template <class Rq>
  static void Put(Rq&, OPCITEMRESULT** a, Frame& frame) {
    // Only whether the caller passed null travels; the results themselves come back in the reply.
    frame.nulls |= NullBit(a, B);
  }
  template <class R>
  static void Check(const R& r, const Frame& frame) {
    // The reply's result list is checked against the call's count before Take copies anything out.
    ExpectEntries(F::Has(r), F::Get(r).size(), frame.count);
  }
  template <class R>
  static HRESULT Take(const R& r, OPCITEMRESULT** a, const Frame&, HRESULT hr) {
    // When the caller's pointer is non-null, it receives a fresh task-memory array. The call's
    // HRESULT passes through unchanged.
    if (a != nullptr) *a = ResultsFromWire(F::Has(r), F::Get(r));
    return hr;
  }
  // Holds the array the object returns, until Fill has copied it into the reply. The destructor
  // then frees each entry's blob and the array itself.
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame& frame) : null(frame.IsNull(B)), count(frame.count) {}
    // The move constructor takes the pointer and leaves the source null, so the array is freed
    // exactly once.
    Slot(Slot&& other) noexcept
        : null(other.null), count(other.count), value(std::exchange(other.value, nullptr)) {}
    ~Slot() {
      for (DWORD i = 0; value != nullptr && i < count; ++i) CoTaskMemFree(value[i].pBlob);
      CoTaskMemFree(value);
    }
    // A caller that passed null makes the object see null too, exactly as if it had been called
    // directly.
    OPCITEMRESULT** Pass() { return null ? nullptr : &value; }
    template <class R>
    void Fill(R& r, const Frame&) {
      // Nothing is sent when the object returned no array.
      if (value != nullptr) ResultsToWire(value, count, F::Init(r, count));
    }
    bool null;
    DWORD count;
    OPCITEMRESULT* value = nullptr;
  };
};

// IOPCItemMgt --------------------------------------------------------------------------------------

using ItemMgtWire = wire::OpcItemMgt::Client;
namespace method {
using AddItems = Method<&IOPCItemMgt::AddItems, &ItemMgtWire::addItemsRequest, Count<field::Count>,
                        InItemDefs<field::Items, 0>, OutItemResults<field::Results, 1>,
                        OutArrayOf<HRESULT, field::Errors, 2>>;
using ValidateItems = Method<&IOPCItemMgt::ValidateItems, &ItemMgtWire::validateItemsRequest,
                             Count<field::Count>, InItemDefs<field::Items, 0>, In<BOOL, field::BlobUpdate>,
                             OutItemResults<field::Results, 1>, OutArrayOf<HRESULT, field::Errors, 2>>;
using RemoveItems = Method<&IOPCItemMgt::RemoveItems, &ItemMgtWire::removeItemsRequest, Count<field::Count>,
                           InArrayOf<OPCHANDLE, field::Handles, 0>, OutArrayOf<HRESULT, field::Errors, 1>>;
using SetActiveState = Method<&IOPCItemMgt::SetActiveState, &ItemMgtWire::setActiveStateRequest,
                              Count<field::Count>, InArrayOf<OPCHANDLE, field::Handles, 0>,
                              In<BOOL, field::Active>, OutArrayOf<HRESULT, field::Errors, 1>>;
using SetClientHandles = Method<&IOPCItemMgt::SetClientHandles, &ItemMgtWire::setClientHandlesRequest,
                                Count<field::Count>, InArrayOf<OPCHANDLE, field::Handles, 0>,
                                InArrayOf<OPCHANDLE, field::Clients, 2>, OutArrayOf<HRESULT, field::Errors, 1>>;
using SetDatatypes = Method<&IOPCItemMgt::SetDatatypes, &ItemMgtWire::setDatatypesRequest,
                            Count<field::Count>, InArrayOf<OPCHANDLE, field::Handles, 0>,
                            InArrayOf<VARTYPE, field::Types, 2>, OutArrayOf<HRESULT, field::Errors, 1>>;
using CreateEnumerator = Method<&IOPCItemMgt::CreateEnumerator, &ItemMgtWire::createEnumeratorRequest,
                                Iid<field::Iid>, OutObject<field::Object, 0>>;
}  // namespace method

// Serves item management. Each wire method is answered through its descriptor, whose bits mark
// which pointer arguments the remote caller passed as null.
class ItemMgtStub final : public Stub<IOPCItemMgt, wire::OpcItemMgt> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> addItems(AddItemsContext c) override { return Answer<method::AddItems>(c); }
  kj::Promise<void> validateItems(ValidateItemsContext c) override { return Answer<method::ValidateItems>(c); }
  kj::Promise<void> removeItems(RemoveItemsContext c) override { return Answer<method::RemoveItems>(c); }
  kj::Promise<void> setActiveState(SetActiveStateContext c) override { return Answer<method::SetActiveState>(c); }
  kj::Promise<void> setClientHandles(SetClientHandlesContext c) override {
    return Answer<method::SetClientHandles>(c);
  }
  kj::Promise<void> setDatatypes(SetDatatypesContext c) override { return Answer<method::SetDatatypes>(c); }
  kj::Promise<void> createEnumerator(CreateEnumeratorContext c) override { return Answer<method::CreateEnumerator>(c); }
};

// Forwards item management calls. count sizes every array argument, and both Put and Check rely on
// it.
class ItemMgtProxy final : public Proxy<ItemMgtProxy, IOPCItemMgt> {
 public:
  using Proxy::Proxy;

  STDMETHOD(AddItems)(DWORD count, OPCITEMDEF* items, OPCITEMRESULT** results,
                      HRESULT** errors) override {
    return Forward<method::AddItems>(count, items, results, errors);
  }
  STDMETHOD(ValidateItems)(DWORD count, OPCITEMDEF* items, BOOL blobUpdate,
                           OPCITEMRESULT** results, HRESULT** errors) override {
    return Forward<method::ValidateItems>(count, items, blobUpdate, results, errors);
  }
  STDMETHOD(RemoveItems)(DWORD count, OPCHANDLE* handles, HRESULT** errors) override {
    return Forward<method::RemoveItems>(count, handles, errors);
  }
  STDMETHOD(SetActiveState)(DWORD count, OPCHANDLE* handles, BOOL active, HRESULT** errors) override {
    return Forward<method::SetActiveState>(count, handles, active, errors);
  }
  STDMETHOD(SetClientHandles)(DWORD count, OPCHANDLE* handles, OPCHANDLE* clients,
                              HRESULT** errors) override {
    return Forward<method::SetClientHandles>(count, handles, clients, errors);
  }
  STDMETHOD(SetDatatypes)(DWORD count, OPCHANDLE* handles, VARTYPE* types, HRESULT** errors) override {
    return Forward<method::SetDatatypes>(count, handles, types, errors);
  }
  STDMETHOD(CreateEnumerator)(REFIID iid, IUnknown** object) override {
    // The new enumerator is carried back as an object chosen by iid, through OutObject.
    return Forward<method::CreateEnumerator>(iid, object);
  }
};

// IOPCGroupStateMgt --------------------------------------------------------------------------------

using StateWire = wire::OpcGroupStateMgt::Client;
namespace method {
using GetState = Method<&IOPCGroupStateMgt::GetState, &StateWire::getStateRequest,
                        Out<DWORD, field::UpdateRate, 0>, Out<BOOL, field::Active, 1>,
                        OutText<field::Name, 2>, Out<LONG, field::TimeBias, 3>,
                        Out<FLOAT, field::Deadband, 4>, Out<DWORD, field::Lcid, 5>,
                        Out<OPCHANDLE, field::ClientGroup, 6>, Out<OPCHANDLE, field::ServerGroup, 7>>;
using SetState = Method<&IOPCGroupStateMgt::SetState, &StateWire::setStateRequest,
                        InPtr<DWORD, field::RequestedRate, 0>, Out<DWORD, field::RevisedRate, 1>,
                        InPtr<BOOL, field::Active, 2>, InPtr<LONG, field::TimeBias, 3>,
                        InPtr<FLOAT, field::Deadband, 4>, InPtr<DWORD, field::Lcid, 5>,
                        InPtr<OPCHANDLE, field::ClientGroup, 6>>;
using SetName = Method<&IOPCGroupStateMgt::SetName, &StateWire::setNameRequest, InText<field::Name>>;
using CloneGroup = Method<&IOPCGroupStateMgt::CloneGroup, &StateWire::cloneGroupRequest, InText<field::Name>,
                          Iid<field::Iid>, OutObject<field::Object, 0>>;
}  // namespace method

// Serves group state calls through the descriptors above.
class StateStub final : public Stub<IOPCGroupStateMgt, wire::OpcGroupStateMgt> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> getState(GetStateContext c) override { return Answer<method::GetState>(c); }
  kj::Promise<void> setState(SetStateContext c) override { return Answer<method::SetState>(c); }
  kj::Promise<void> setName(SetNameContext c) override { return Answer<method::SetName>(c); }
  kj::Promise<void> cloneGroup(CloneGroupContext c) override { return Answer<method::CloneGroup>(c); }
};

class StateProxy final : public Proxy<StateProxy, IOPCGroupStateMgt> {
 public:
  using Proxy::Proxy;

  // Every out-pointer of GetState has its own null bit, so the caller may skip any of them.
  STDMETHOD(GetState)(DWORD* rate, BOOL* active, LPWSTR* name, LONG* bias, FLOAT* deadband,
                      DWORD* lcid, OPCHANDLE* client, OPCHANDLE* server) override {
    return Forward<method::GetState>(rate, active, name, bias, deadband, lcid, client, server);
  }
  // Under OPC DA, a null input pointer of SetState leaves that setting unchanged, so each InPtr
  // carries its own null bit.
  STDMETHOD(SetState)(DWORD* requested, DWORD* revised, BOOL* active, LONG* bias, FLOAT* deadband,
                      DWORD* lcid, OPCHANDLE* client) override {
    return Forward<method::SetState>(requested, revised, active, bias, deadband, lcid, client);
  }
  STDMETHOD(SetName)(LPCWSTR name) override { return Forward<method::SetName>(name); }
  STDMETHOD(CloneGroup)(LPCWSTR name, REFIID iid, IUnknown** object) override {
    return Forward<method::CloneGroup>(name, iid, object);
  }
};

// IOPCPublicGroupStateMgt --------------------------------------------------------------------------

using PublicStateWire = wire::OpcPublicGroupStateMgt::Client;
namespace method {
using GetPublicState = Method<&IOPCPublicGroupStateMgt::GetState, &PublicStateWire::getStateRequest,
                              Out<BOOL, field::Public, 0>>;
using MoveToPublic = Method<&IOPCPublicGroupStateMgt::MoveToPublic, &PublicStateWire::moveToPublicRequest>;
}  // namespace method

// The wire method is getState, but its descriptor is named GetPublicState to keep it apart from
// IOPCGroupStateMgt::GetState.
class PublicStateStub final : public Stub<IOPCPublicGroupStateMgt, wire::OpcPublicGroupStateMgt> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> getState(GetStateContext c) override { return Answer<method::GetPublicState>(c); }
  kj::Promise<void> moveToPublic(MoveToPublicContext c) override { return Answer<method::MoveToPublic>(c); }
};

class PublicStateProxy final : public Proxy<PublicStateProxy, IOPCPublicGroupStateMgt> {
 public:
  using Proxy::Proxy;

  // Only the public flag travels.
  STDMETHOD(GetState)(BOOL* isPublic) override { return Forward<method::GetPublicState>(isPublic); }
  STDMETHOD(MoveToPublic)() override { return Forward<method::MoveToPublic>(); }
};

// IOPCSyncIO ---------------------------------------------------------------------------------------

using SyncWire = wire::OpcSyncIO::Client;
namespace method {
using SyncWrite = Method<&IOPCSyncIO::Write, &SyncWire::writeRequest, Count<field::Count>,
                         InArrayOf<OPCHANDLE, field::Handles, 0>, InVariantArray<field::Values, 1>,
                         OutArrayOf<HRESULT, field::Errors, 2>>;
}  // namespace method

// read is written out by hand because each item's state carries a value of its own size. write
// uses the shared descriptor.
class SyncStub final : public Stub<IOPCSyncIO, wire::OpcSyncIO> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> read(ReadContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::uint32_t nulls = p.getNulls();
      const DWORD count = p.getCount();
      // The handle list is checked against count, with null allowed when bit 0 is set; a list that
      // fails the check refuses the call before the object is reached.
      InArray<OPCHANDLE> handles(p.getHandles(), count, Bit(nulls, 0));
      if (!handles.Valid()) return Refused(context);
      OPCITEMSTATE* states = nullptr;
      HRESULT* errors = nullptr;
      // Bits 1 and 2 pass null to the object where the remote caller passed null.
      const HRESULT hr = self->Read(static_cast<OPCDATASOURCE>(p.getSource()), count, handles.Get(),
                                      Bit(nulls, 1) ? nullptr : &states, Bit(nulls, 2) ? nullptr : &errors);
      // Owned takes the states array, the errors array and each item's value. Because it is
      // captured by the filler, all of that memory lives until the reply has been built.
      auto owned = std::make_unique<Owned>();
      owned->Block(states);
      owned->Block(errors);
      if (states != nullptr) {
        for (DWORD i = 0; i < count; ++i) owned->Variants(&states[i].vDataValue, 1);
      }
      return [=, owned = std::move(owned)]() mutable {
        // The size hint is the base message, one word per item, and each value's words, so that
        // the reply fits in its first segment.
        std::uint64_t words = kMessageWords + count;
        for (DWORD i = 0; states != nullptr && i < count; ++i) {
          words += ItemWords<wire::ItemState>(states[i].vDataValue);
        }
        auto r = context.getResults(capnp::MessageSize{words, 0});
        r.setHr(hr);
        // Errors are written as a list of count entries, taken from the errors array.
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
  // Writes go through the shared descriptor, with the values sent as a variant array.
  kj::Promise<void> write(WriteContext c) override { return Answer<method::SyncWrite>(c); }
};

class SyncProxy final : public Proxy<SyncProxy, IOPCSyncIO> {
 public:
  using Proxy::Proxy;

  // Sends the handles with their count and the null bits of handles, states and errors. The
  // reply's errors and values are each checked against count before the caller's pointers are
  // filled.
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
        // The caller owns the returned arrays in task memory.
        if (errors != nullptr) *errors = TaskArrayOf<HRESULT>(r.hasErrors(), r.getErrors());
        if (states != nullptr) *states = StatesOf(r.hasValues(), r.getValues());
        return r.getHr();
      });
    });
  }
  STDMETHOD(Write)(DWORD count, OPCHANDLE* handles, VARIANT* values, HRESULT** errors) override {
    return Forward<method::SyncWrite>(count, handles, values, errors);
  }

 private:
  // An absent list gives null, and an empty list one zeroed entry, as in ResultsFromWire. Each
  // value is built by FromWire, and the caller must clear it.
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

using AsyncWire = wire::OpcAsyncIO2::Client;
namespace method {
using AsyncRead = Method<&IOPCAsyncIO2::Read, &AsyncWire::readRequest, Count<field::Count>,
                         InArrayOf<OPCHANDLE, field::Handles, 0>, In<DWORD, field::TransactionId>,
                         Out<DWORD, field::CancelId, 1>, OutArrayOf<HRESULT, field::Errors, 2>>;
using AsyncWrite = Method<&IOPCAsyncIO2::Write, &AsyncWire::writeRequest, Count<field::Count>,
                          InArrayOf<OPCHANDLE, field::Handles, 0>, InVariantArray<field::Values, 1>,
                          In<DWORD, field::TransactionId>, Out<DWORD, field::CancelId, 2>,
                          OutArrayOf<HRESULT, field::Errors, 3>>;
using Refresh2 = Method<&IOPCAsyncIO2::Refresh2, &AsyncWire::refresh2Request, In<OPCDATASOURCE, field::Source>,
                        In<DWORD, field::TransactionId>, Out<DWORD, field::CancelId, 0>>;
using Cancel2 = Method<&IOPCAsyncIO2::Cancel2, &AsyncWire::cancel2Request, In<DWORD, field::CancelId>>;
using SetEnable = Method<&IOPCAsyncIO2::SetEnable, &AsyncWire::setEnableRequest, In<BOOL, field::Enable>>;
using GetEnable = Method<&IOPCAsyncIO2::GetEnable, &AsyncWire::getEnableRequest, Out<BOOL, field::Enable, 0>>;
}  // namespace method

// Serves asynchronous reads and writes, refresh and cancel through the shared descriptors.
class AsyncStub final : public Stub<IOPCAsyncIO2, wire::OpcAsyncIO2> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> read(ReadContext c) override { return Answer<method::AsyncRead>(c); }
  kj::Promise<void> write(WriteContext c) override { return Answer<method::AsyncWrite>(c); }
  kj::Promise<void> refresh2(Refresh2Context c) override { return Answer<method::Refresh2>(c); }
  kj::Promise<void> cancel2(Cancel2Context c) override { return Answer<method::Cancel2>(c); }
  // The enable flag is one word of the group and never waits (see sOPCGroup::GetEnable); a
  // watching client asks for it every second to learn whether its group is still there.
  kj::Promise<void> setEnable(SetEnableContext c) override { return AnswerHere<method::SetEnable>(c); }
  kj::Promise<void> getEnable(GetEnableContext c) override { return AnswerHere<method::GetEnable>(c); }
};

// Forwards the asynchronous calls. The cancel id comes back through an out-pointer with its own
// null bit.
class AsyncProxy final : public Proxy<AsyncProxy, IOPCAsyncIO2> {
 public:
  using Proxy::Proxy;

  STDMETHOD(Read)(DWORD count, OPCHANDLE* handles, DWORD transactionId, DWORD* cancel,
                  HRESULT** errors) override {
    return Forward<method::AsyncRead>(count, handles, transactionId, cancel, errors);
  }
  STDMETHOD(Write)(DWORD count, OPCHANDLE* handles, VARIANT* values, DWORD transactionId,
                   DWORD* cancel, HRESULT** errors) override {
    return Forward<method::AsyncWrite>(count, handles, values, transactionId, cancel, errors);
  }
  STDMETHOD(Refresh2)(OPCDATASOURCE source, DWORD transactionId, DWORD* cancel) override {
    return Forward<method::Refresh2>(source, transactionId, cancel);
  }
  STDMETHOD(Cancel2)(DWORD id) override { return Forward<method::Cancel2>(id); }
  STDMETHOD(SetEnable)(BOOL enable) override { return Forward<method::SetEnable>(enable); }
  STDMETHOD(GetEnable)(BOOL* enable) override { return Forward<method::GetEnable>(enable); }
};

// IOPCDataCallback ---------------------------------------------------------------------------------

// VariantColumns ----------------------------------------------------------------------------------

// Entry i of VariantColumns in the shape of a Variant's builder and reader, so that the one
// conversion of Marshaling.h serves both. The numbers go straight into the lists' elements: a
// data change carries thousands of values, and a list's setter cost more than the value.
struct ColumnEntryBuilder {
  // The vt, int and real pointers point at the raw elements of the three number lists, and i
  // selects the entry being written.
  wire::VariantColumns::Builder columns;
  std::uint16_t* vt;
  std::int64_t* ints;
  double* reals;
  unsigned i;
  void setVt(std::uint16_t v) { vt[i] = v; }
  void setInt(std::int64_t v) { ints[i] = v; }
  void setReal(double v) { reals[i] = v; }
  // Texts are pointers inside the message, so they go through the list's setter.
  void setText(capnp::Text::Reader text) { columns.getText().set(i, text); }
};

// Null `values` are sent as empty values; the text list is made when `withTexts` (some value is
// a text).
void ColumnsToWire(const VARIANT* values, unsigned count, bool withTexts,
                   wire::VariantColumns::Builder out) {
  // The three number lists always get count entries, so a null values array still sends count
  // empty entries.
  ColumnEntryBuilder entry{out, NumbersOf(out.initVt(count)), NumbersOf(out.initInt(count)),
                           NumbersOf(out.initReal(count)), 0};
  // With no values there is nothing more to write, and the text list is never made.
  if (values == nullptr) return;
  if (withTexts) out.initText(count);
  // Each value fills entry i through the same ToWire a single Variant uses.
  for (; entry.i < count; ++entry.i) ToWire(values[entry.i], entry);
}

class ColumnsReader {
 public:
  // The text list may be absent or shorter than the others; Entry reads an empty text past its
  // end.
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
    // Indices past the text list read as an empty text rather than going out of range.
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
  // The item count is the shortest of the five lists. For example, 10 handles, 10 values and 9
  // qualities give 9 items, and the tenth handle and value are dropped.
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
      // Values are read into VARIANTs that the destructor releases.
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
  // Copying is forbidden, since a copy would release the same texts twice.
  CallbackArrays(const CallbackArrays&) = delete;
  CallbackArrays& operator=(const CallbackArrays&) = delete;
  // The item count the sink is given, taken from the handle vector, which was sized to the
  // shortest list.
  DWORD Count() const { return static_cast<DWORD>(handles.size()); }

  std::vector<OPCHANDLE> handles;
  std::vector<VARIANT> values;
  std::vector<WORD> qualities;
  std::vector<FILETIME> stamps;
  std::vector<HRESULT> errors;
};

// The words the texts among a callback's values take (none when no value is a text).
std::uint64_t TextWordsOf(DWORD count, const VARIANT* values) {
  std::uint64_t words = 0;
  for (DWORD i = 0; values != nullptr && i < count; ++i) words += TextWords(values[i]);
  return words;
}

// The size of a callback's message with `count` items: 36 bytes an item in the six lists of
// numbers (each rounded up to whole words), and when there are texts, a pointer an item and the
// texts. A hint that falls short costs a second segment as large as the first, which the message
// allocates and clears in full.
capnp::MessageSize CallbackSize(DWORD count, std::uint64_t textWords) {
  constexpr std::uint64_t kListRounding = 6;
  // For example, count 3 gives (27 + 1) / 2 = 14 words, the 108 bytes of 13.5 words rounded up,
  // plus 6 for rounding and the base message words.
  std::uint64_t words = kMessageWords + (9 * std::uint64_t{count} + 1) / 2 + kListRounding;
  // Texts add one pointer word per item as well as their own words.
  if (textWords > 0) words += count + textWords;
  return {words, 0};
}

// A caller's array into a list of `count` entries, copied whole (the list stays zeros for a null
// array). Each array is of its list's own type, laid out alike; a time stamp's two words, low
// word first, are the little-endian 64-bit number its list holds.
template <class List, class T>
void ColumnOf(const T* array, DWORD count, List list) {
  // Each list has already been sized to count entries, so the copy is bounded by it. The
  // static_assert rejects an array whose element size differs from the list's.
  auto* elements = NumbersOf(list);
  static_assert(sizeof(*elements) == sizeof(T));
  if (array != nullptr) std::memcpy(elements, array, sizeof(T) * count);
}

void ItemsToWire(DWORD count, const OPCHANDLE* handles, const VARIANT* values, bool withTexts,
                 const WORD* qualities, const FILETIME* stamps, const HRESULT* errors,
                 wire::CallbackItems::Builder items) {
  // Every list gets count entries, even for a null array, so the receiver's shortest-list count
  // equals count.
  ColumnOf(handles, count, items.initHandles(count));
  ColumnsToWire(values, count, withTexts, items.initValues());
  ColumnOf(qualities, count, items.initQualities(count));
  static_assert(offsetof(FILETIME, dwLowDateTime) == 0 && offsetof(FILETIME, dwHighDateTime) == 4);
  ColumnOf(stamps, count, items.initTimeStamps(count));
  ColumnOf(errors, count, items.initErrors(count));
}

// Sends OnDataChange or OnReadComplete, which carry the same arrays, in the request that
// `makeRequest` makes for a message size. The values are looked at once for their texts.
template <class MakeRequest>
kj::Promise<HRESULT> SendItems(MakeRequest makeRequest, DWORD transactionId, OPCHANDLE group,
                               HRESULT masterQuality, HRESULT masterError, DWORD count,
                               const OPCHANDLE* handles, const VARIANT* values, const WORD* qualities,
                               const FILETIME* stamps, const HRESULT* errors) {
  // The values are scanned once. The result both sizes the message and decides whether the text
  // list is made.
  const std::uint64_t textWords = TextWordsOf(count, values);
  // The request is built only after the size is known, which is why the caller passes a maker
  // rather than a request.
  auto request = makeRequest(CallbackSize(count, textWords));
  request.setTransactionId(transactionId);
  request.setGroup(group);
  request.setMasterQuality(masterQuality);
  request.setMasterError(masterError);
  ItemsToWire(count, handles, values, textWords > 0, qualities, stamps, errors, request.initItems());
  return Done(request.send());
}

namespace method {
using OnCancelComplete = Method<&IOPCDataCallback::OnCancelComplete,
                                &wire::OpcDataCallback::Client::onCancelCompleteRequest,
                                In<DWORD, field::TransactionId>, In<OPCHANDLE, field::Group>>;
}  // namespace method

// Serves the client's sink. Data change and read completion share ServeItems, and write completion
// rebuilds its two arrays by hand.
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
      // Both arrays must hold one entry per handle. Missing errors become 0 (S_OK), and extra ones
      // are dropped.
      errors.resize(handles.size());
      const HRESULT hr = self->OnWriteComplete(p.getTransactionId(), p.getGroup(),
                                                 p.getMasterError(), static_cast<DWORD>(handles.size()),
                                                 handles.data(), errors.data());
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> onCancelComplete(OnCancelCompleteContext c) override { return Answer<method::OnCancelComplete>(c); }

 private:
  // OnDataChange and OnReadComplete, which carry the same arrays.
  using ItemsCallback = decltype(&IOPCDataCallback::OnDataChange);
  // The rebuilt arrays live only during the sink's call, and their texts are released when it
  // returns. The sink must therefore copy anything it keeps.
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

// Sends the server's callbacks to the client. Data change and read completion are sized from their
// values.
class CallbackProxy final : public Proxy<CallbackProxy, IOPCDataCallback> {
 public:
  using Proxy::Proxy;

  STDMETHOD(OnDataChange)(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality,
                          HRESULT masterError, DWORD count, OPCHANDLE* handles, VARIANT* values,
                          WORD* qualities, FILETIME* stamps, HRESULT* errors) override {
    return Call([&] {
      // The maker lets SendItems open the request with the size hint it has computed.
      const auto makeRequest = [this](capnp::MessageSize size) {
        return Cap<wire::OpcDataCallback>().onDataChangeRequest(size);
      };
      return SendItems(makeRequest, transactionId, group, masterQuality, masterError, count,
                       handles, values, qualities, stamps, errors);
    });
  }
  STDMETHOD(OnReadComplete)(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality,
                            HRESULT masterError, DWORD count, OPCHANDLE* handles, VARIANT* values,
                            WORD* qualities, FILETIME* stamps, HRESULT* errors) override {
    return Call([&] {
      const auto makeRequest = [this](capnp::MessageSize size) {
        return Cap<wire::OpcDataCallback>().onReadCompleteRequest(size);
      };
      return SendItems(makeRequest, transactionId, group, masterQuality, masterError, count,
                       handles, values, qualities, stamps, errors);
    });
  }
  STDMETHOD(OnWriteComplete)(DWORD transactionId, OPCHANDLE group, HRESULT masterError, DWORD count,
                             OPCHANDLE* handles, HRESULT* errors) override {
    return Call([&] {
      // The write completion carries only handles and errors, so it is sent without a size hint.
      auto request = Cap<wire::OpcDataCallback>().onWriteCompleteRequest();
      request.setTransactionId(transactionId);
      request.setGroup(group);
      request.setMasterError(masterError);
      // Each list is filled from its caller array of count entries.
      ListOf(handles, count, [&](unsigned n) { return request.initHandles(n); });
      ListOf(errors, count, [&](unsigned n) { return request.initErrors(n); });
      return Done(request.send());
    });
  }
  STDMETHOD(OnCancelComplete)(DWORD transactionId, OPCHANDLE group) override {
    // The cancel completion carries only the transaction id and the group, through the shared
    // descriptor.
    return Forward<method::OnCancelComplete>(transactionId, group);
  }
};

// IEnumOPCItemAttributes ---------------------------------------------------------------------------

using AttributesWire = wire::EnumOpcItemAttributes::Client;
namespace method {
using AttributesSkip = Method<&IEnumOPCItemAttributes::Skip, &AttributesWire::skipRequest, In<ULONG, field::Count>>;
using AttributesReset = Method<&IEnumOPCItemAttributes::Reset, &AttributesWire::resetRequest>;
using AttributesClone = Method<&IEnumOPCItemAttributes::Clone, &AttributesWire::cloneRequest,
                               RequiredInterface<IEnumOPCItemAttributes, field::Object>>;
}  // namespace method

// next is written out by hand, because each fetched item owns several allocations of its own.
// skip, reset and clone go through descriptors.
class AttributesStub final : public Stub<IEnumOPCItemAttributes, wire::EnumOpcItemAttributes> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> next(NextContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      OPCITEMATTRIBUTES* items = nullptr;
      ULONG fetched = 0;
      // Bits 0 and 1 pass null to the object where the remote caller did. fetched may come back
      // below the requested count.
      const HRESULT hr = self->Next(p.getCount(), Bit(p.getNulls(), 0) ? nullptr : &items,
                                      Bit(p.getNulls(), 1) ? nullptr : &fetched);
      // Owned takes each item's strings, blob and EU value, and then the array. The filler keeps
      // all of them alive until the reply has been built.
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
        // When the caller passed null or the object returned no array, the reply carries only the
        // HRESULT.
        if (items == nullptr) return;
        // Only the fetched entries are sent, not the requested count.
        auto list = r.initItems(fetched);
        for (ULONG i = 0; i < fetched; ++i) ToWire(items[i], list[i]);
      };
    });
  }
  kj::Promise<void> skip(SkipContext c) override { return Answer<method::AttributesSkip>(c); }
  kj::Promise<void> reset(ResetContext c) override { return Answer<method::AttributesReset>(c); }
  kj::Promise<void> clone(CloneContext c) override { return Answer<method::AttributesClone>(c); }

 private:
  // Null strings and a null blob are left unset, so that FromWire gives them back as null.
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
        // A reply may never hold more items than were asked for.
        ExpectAtMost(r.getItems().size(), count);
        // fetched comes from the list's size, and is 0 when the reply has no list.
        const ULONG n = r.hasItems() ? r.getItems().size() : 0;
        if (fetched != nullptr) *fetched = n;
        // The array is made only when the reply has a list; otherwise the caller gets null.
        if (items != nullptr) *items = r.hasItems() ? FromWire(r.getItems()) : nullptr;
        return r.getHr();
      });
    });
  }
  STDMETHOD(Skip)(ULONG count) override { return Forward<method::AttributesSkip>(count); }
  STDMETHOD(Reset)() override { return Forward<method::AttributesReset>(); }
  STDMETHOD(Clone)(IEnumOPCItemAttributes** clone) override { return Forward<method::AttributesClone>(clone); }

 private:
  // An empty list still allocates one zeroed entry. Strings are task memory, null when absent. A
  // blob whose allocation fails is left null with size 0, and the EU value is built by
  // rpc::FromWire.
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

// Pairs each group interface, the item enumerator and the client's callback with its stub and
// proxy.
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
