// Stubs and proxies of the server object's interfaces and of the client's shutdown sink.
#include "opc/OpcDa.h"
#include "opc/Persist.h"
#include "platform/rpc/Marshaling.h"
#include "platform/rpc/Methods.h"
#include "remote/Interfaces.capnp.h"
#include "remote/Marshalers.h"

namespace vanta::rpc {
namespace {

namespace field {
// Each name below identifies one field of the wire requests and results, and the Method shapes
// further down take these names to reach that field.
VANTA_WIRE_FIELD(Lcid);
VANTA_WIRE_FIELD(Error);
VANTA_WIRE_FIELD(Text);
VANTA_WIRE_FIELD(Name);
VANTA_WIRE_FIELD(Locale);
VANTA_WIRE_FIELD(Active);
VANTA_WIRE_FIELD(RequestedRate);
VANTA_WIRE_FIELD(ClientGroup);
VANTA_WIRE_FIELD(TimeBias);
VANTA_WIRE_FIELD(Deadband);
VANTA_WIRE_FIELD(ServerGroup);
VANTA_WIRE_FIELD(RevisedRate);
VANTA_WIRE_FIELD(Iid);
VANTA_WIRE_FIELD(Object);
VANTA_WIRE_FIELD(Force);
VANTA_WIRE_FIELD(Scope);
VANTA_WIRE_FIELD(Status);
VANTA_WIRE_FIELD(Type);
VANTA_WIRE_FIELD(Direction);
VANTA_WIRE_FIELD(Filter);
VANTA_WIRE_FIELD(DataType);
VANTA_WIRE_FIELD(Rights);
VANTA_WIRE_FIELD(DataId);
VANTA_WIRE_FIELD(ItemId);
VANTA_WIRE_FIELD(FileName);
VANTA_WIRE_FIELD(Mode);
VANTA_WIRE_FIELD(Remember);
VANTA_WIRE_FIELD(Count);
VANTA_WIRE_FIELD(Ids);
VANTA_WIRE_FIELD(Values);
VANTA_WIRE_FIELD(Errors);
VANTA_WIRE_FIELD(ItemIds);
}  // namespace field

// IOPCCommon ---------------------------------------------------------------------------------------

using CommonWire = wire::OpcCommon::Client;
namespace method {
using SetLocaleID = Method<&IOPCCommon::SetLocaleID, &CommonWire::setLocaleIDRequest, In<LCID, field::Lcid>>;
using GetLocaleID = Method<&IOPCCommon::GetLocaleID, &CommonWire::getLocaleIDRequest, Out<LCID, field::Lcid, 0>>;
using CommonErrorString = Method<&IOPCCommon::GetErrorString, &CommonWire::getErrorStringRequest,
                                 In<HRESULT, field::Error>, OutText<field::Text, 0>>;
using SetClientName = Method<&IOPCCommon::SetClientName, &CommonWire::setClientNameRequest, InText<field::Name>>;
}  // namespace method

// Answers IOPCCommon calls that arrive from the remoting layer by calling the real object. Most
// methods hand their request to Answer with a Method description. QueryAvailableLocaleIDs is
// written out by hand because its list length comes from the object.
class CommonStub final : public Stub<IOPCCommon, wire::OpcCommon> {
 public:
  using Stub::Stub;

 protected:
  // Answer works from the Method description, whose shapes are listed in the same order as the
  // interface method's parameters.
  kj::Promise<void> setLocaleID(SetLocaleIDContext c) override { return Answer<method::SetLocaleID>(c); }
  kj::Promise<void> getLocaleID(GetLocaleIDContext c) override { return Answer<method::GetLocaleID>(c); }
  // The count is that of the list, which the object sizes itself.
  kj::Promise<void> queryAvailableLocaleIDs(QueryAvailableLocaleIDsContext context) override {
    // Bit n of the nulls mask is set when the caller passed a null pointer for output n. The
    // object therefore sees the same null arguments the caller gave. For example, a caller that
    // wants only the count sends mask 2, and the object gets &count and a null lcids.
    const std::uint32_t nulls = context.getParams().getNulls();
    // Serve runs the object call and returns a Filler, a callable that writes the results
    // afterwards. That is why everything the filler needs is captured by value or moved into it.
    return Serve([nulls, context](auto* self) mutable -> Filler {
      DWORD count = 0;
      LCID* lcids = nullptr;
      const HRESULT hr = self->QueryAvailableLocaleIDs(Bit(nulls, 0) ? nullptr : &count,
                                                         Bit(nulls, 1) ? nullptr : &lcids);
      // The locale array is given to an Owned object that moves into the filler. The block
      // returned by the object therefore stays with the filler until the list has been copied into
      // the results.
      auto owned = std::make_unique<Owned>();
      owned->Block(lcids);
      return [context, hr, count, lcids, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        // The list gets `count` entries taken from lcids.
        ListOf(lcids, count, [&](unsigned n) { return r.initLcids(n); });
      };
    });
  }
  // The command interface and IOPCServer each have their own GetErrorString. Here the locale is
  // whatever the common interface holds, so only the error code travels.
  kj::Promise<void> getErrorString(GetErrorStringContext c) override { return Answer<method::CommonErrorString>(c); }
  kj::Promise<void> setClientName(SetClientNameContext c) override { return Answer<method::SetClientName>(c); }
};

// Makes a remote IOPCCommon look like a local one: each call becomes a wire request on the
// capability and waits for its reply.
class CommonProxy final : public Proxy<CommonProxy, IOPCCommon> {
 public:
  using Proxy::Proxy;

  STDMETHOD(SetLocaleID)(LCID lcid) override { return Forward<method::SetLocaleID>(lcid); }
  STDMETHOD(GetLocaleID)(LCID* lcid) override { return Forward<method::GetLocaleID>(lcid); }
  STDMETHOD(QueryAvailableLocaleIDs)(DWORD* count, LCID** lcids) override {
    return Call([&] {
      // Cap gives the capability typed as the wire interface this proxy speaks.
      auto request = Cap<wire::OpcCommon>().queryAvailableLocaleIDsRequest();
      // Sets the same null bits that the stub at the other end turns back into null pointers.
      request.setNulls(NullBit(count, 0) | NullBit(lcids, 1));
      return request.send().then([&](auto r) -> HRESULT {
        // The count is the length of the list that came back, or 0 when the reply carries no list.
        // The count and the array can therefore never disagree on this side.
        if (count != nullptr) *count = r.hasLcids() ? r.getLcids().size() : 0;
        if (lcids != nullptr) *lcids = TaskArrayOf<LCID>(r.hasLcids(), r.getLcids());
        return r.getHr();
      });
    });
  }
  STDMETHOD(GetErrorString)(HRESULT error, LPWSTR* text) override {
    return Forward<method::CommonErrorString>(error, text);
  }
  STDMETHOD(SetClientName)(LPCWSTR name) override { return Forward<method::SetClientName>(name); }
};

// IOPCServer ---------------------------------------------------------------------------------------

void StatusToWire(const OPCSERVERSTATUS& s, wire::ServerStatus::Builder out) {
  // FILETIMEs cross the wire as tick counts, and StatusFromWire turns them back with
  // FileTimeFromTicks.
  out.setStartTime(com::FileTimeTicks(s.ftStartTime));
  out.setCurrentTime(com::FileTimeTicks(s.ftCurrentTime));
  out.setLastUpdateTime(com::FileTimeTicks(s.ftLastUpdateTime));
  out.setServerState(s.dwServerState);
  out.setGroupCount(s.dwGroupCount);
  out.setBandWidth(s.dwBandWidth);
  out.setMajorVersion(s.wMajorVersion);
  out.setMinorVersion(s.wMinorVersion);
  out.setBuildNumber(s.wBuildNumber);
  // A null vendor text leaves the field unset. StatusFromWire passes hasVendorInfo on to
  // TaskTextOf, so the field's presence records whether there was a text at all.
  if (s.szVendorInfo != nullptr) out.setVendorInfo(com::WideToUtf8(s.szVendorInfo));
}

// Builds a status in task memory, which the caller of GetStatus then owns together with its vendor
// text. It returns null if the allocation fails.
OPCSERVERSTATUS* StatusFromWire(wire::ServerStatus::Reader in) {
  // Zeroed memory means the struct has no stray values before its fields are filled.
  auto* s = static_cast<OPCSERVERSTATUS*>(com::TaskMemAllocZeroed(1, sizeof(OPCSERVERSTATUS)));
  // OutStatus::Take stores this null in the caller's pointer but still returns the server's
  // HRESULT.
  if (s == nullptr) return nullptr;
  s->ftStartTime = com::FileTimeFromTicks(in.getStartTime());
  s->ftCurrentTime = com::FileTimeFromTicks(in.getCurrentTime());
  s->ftLastUpdateTime = com::FileTimeFromTicks(in.getLastUpdateTime());
  // The wire carries a plain integer, and it is cast back to the enum without any range check.
  s->dwServerState = static_cast<OPCSERVERSTATE>(in.getServerState());
  s->dwGroupCount = in.getGroupCount();
  s->dwBandWidth = in.getBandWidth();
  s->wMajorVersion = in.getMajorVersion();
  s->wMinorVersion = in.getMinorVersion();
  s->wBuildNumber = in.getBuildNumber();
  s->szVendorInfo = TaskTextOf(in.hasVendorInfo(), in.getVendorInfo());
  return s;
}

// The server status the object gives back in task memory (with its vendor text), through a
// pointer the caller may pass as null.
template <class F, int B>
struct OutStatus : ShapeDefaults {
  using Arg = OPCSERVERSTATUS**;
  // Proxy side: the status has no request field, so only the null bit is recorded.
  template <class Rq>
  static void Put(Rq&, OPCSERVERSTATUS** a, Frame& frame) {
    frame.nulls |= NullBit(a, B);
  }
  template <class R>
  static HRESULT Take(const R& r, OPCSERVERSTATUS** a, const Frame&, HRESULT hr) {
    // The caller's pointer is written only when it is non-null. It gets null when the reply has no
    // status.
    if (a != nullptr) *a = F::Has(r) ? StatusFromWire(F::Get(r)) : nullptr;
    return hr;
  }
  // Stub side: holds the status the object hands back for as long as the call's frame lives, and
  // frees it once the results are built.
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame& frame) : null(frame.IsNull(B)) {}
    // The source's pointer is set to null, so after a move only one Slot frees the status.
    Slot(Slot&& other) noexcept : null(other.null), value(std::exchange(other.value, nullptr)) {}
    ~Slot() {
      // The vendor text is freed while value can still be read, and the struct is freed after it.
      // CoTaskMemFree ignores a null pointer, so a status that was never filled is harmless.
      if (value != nullptr) CoTaskMemFree(value->szVendorInfo);
      CoTaskMemFree(value);
    }
    // A caller that passed null makes the object receive null too, and value then stays null.
    OPCSERVERSTATUS** Pass() { return null ? nullptr : &value; }
    template <class R>
    void Fill(R& r, const Frame&) {
      // Nothing is written when the object returned no status, for example after a failure. Take
      // then sees no field and gives the caller null.
      if (value != nullptr) StatusToWire(*value, F::Init(r));
    }
    bool null;
    OPCSERVERSTATUS* value = nullptr;
  };
};

using ServerWire = wire::OpcServer::Client;
namespace method {
using AddGroup = Method<&IOPCServer::AddGroup, &ServerWire::addGroupRequest, InText<field::Name>,
                        In<BOOL, field::Active>, In<DWORD, field::RequestedRate>,
                        In<OPCHANDLE, field::ClientGroup>, InPtr<LONG, field::TimeBias, 0>,
                        InPtr<FLOAT, field::Deadband, 1>, In<DWORD, field::Lcid>,
                        Out<OPCHANDLE, field::ServerGroup, 2>, Out<DWORD, field::RevisedRate, 3>,
                        Iid<field::Iid>, OutObject<field::Object, 4>>;
using ServerErrorString = Method<&IOPCServer::GetErrorString, &ServerWire::getErrorStringRequest,
                                 In<HRESULT, field::Error>, In<LCID, field::Locale>, OutText<field::Text, 0>>;
using GetGroupByName = Method<&IOPCServer::GetGroupByName, &ServerWire::getGroupByNameRequest,
                              InText<field::Name>, Iid<field::Iid>, OutObject<field::Object, 0>>;
using GetStatus = Method<&IOPCServer::GetStatus, &ServerWire::getStatusRequest, OutStatus<field::Status, 0>>;
using RemoveGroup = Method<&IOPCServer::RemoveGroup, &ServerWire::removeGroupRequest,
                           In<OPCHANDLE, field::ServerGroup>, In<BOOL, field::Force>>;
using CreateGroupEnumerator = Method<&IOPCServer::CreateGroupEnumerator, &ServerWire::createGroupEnumeratorRequest,
                                     In<OPCENUMSCOPE, field::Scope>, Iid<field::Iid>, OutObject<field::Object, 0>>;
}  // namespace method

// Answers remote IOPCServer calls. Every method goes through the generic Method shapes, so the
// work of this class lives entirely in the method aliases above it.
class ServerStub final : public Stub<IOPCServer, wire::OpcServer> {
 public:
  using Stub::Stub;

 protected:
  // AddGroup's optional inputs timeBias and deadband use null bits 0 and 1. Its outputs
  // serverGroup, revisedRate and the object use bits 2, 3 and 4, so all five pointers share one
  // mask.
  kj::Promise<void> addGroup(AddGroupContext c) override { return Answer<method::AddGroup>(c); }
  // Unlike IOPCCommon's version, this one carries its own locale.
  kj::Promise<void> getErrorString(GetErrorStringContext c) override { return Answer<method::ServerErrorString>(c); }
  kj::Promise<void> getGroupByName(GetGroupByNameContext c) override { return Answer<method::GetGroupByName>(c); }
  // The status never waits (see sOPCDataAccess::GetStatus); monitors ask for it every second.
  kj::Promise<void> getStatus(GetStatusContext c) override { return AnswerHere<method::GetStatus>(c); }
  // RemoveGroup sends the server handle and the force flag unchanged.
  kj::Promise<void> removeGroup(RemoveGroupContext c) override { return Answer<method::RemoveGroup>(c); }
  // The enumerator comes back as an object of the interface named by Iid, which is itself sent
  // with the request.
  kj::Promise<void> createGroupEnumerator(CreateGroupEnumeratorContext c) override {
    return Answer<method::CreateGroupEnumerator>(c);
  }
};

// Gives clients a local IOPCServer whose calls are forwarded over the remoting layer. Forward
// takes the arguments in the same order as the matching Method's shapes.
class ServerProxy final : public Proxy<ServerProxy, IOPCServer> {
 public:
  using Proxy::Proxy;

  // The arguments go out in the interface's order. Reordering the shapes in method::AddGroup
  // without reordering these arguments would put values into the wrong fields.
  STDMETHOD(AddGroup)(LPCWSTR name, BOOL active, DWORD rate, OPCHANDLE clientGroup,
                      LONG* timeBias, FLOAT* deadband, DWORD lcid, OPCHANDLE* serverGroup,
                      DWORD* revised, REFIID iid, IUnknown** object) override {
    return Forward<method::AddGroup>(name, active, rate, clientGroup, timeBias, deadband, lcid, serverGroup,
                             revised, iid, object);
  }
  STDMETHOD(GetErrorString)(HRESULT error, LCID locale, LPWSTR* text) override {
    return Forward<method::ServerErrorString>(error, locale, text);
  }
  STDMETHOD(GetGroupByName)(LPCWSTR name, REFIID iid, IUnknown** object) override {
    return Forward<method::GetGroupByName>(name, iid, object);
  }
  // The status that comes back is allocated by StatusFromWire, and the caller frees it and its
  // vendor text.
  STDMETHOD(GetStatus)(OPCSERVERSTATUS** status) override { return Forward<method::GetStatus>(status); }
  STDMETHOD(RemoveGroup)(OPCHANDLE handle, BOOL force) override {
    return Forward<method::RemoveGroup>(handle, force);
  }
  // The interface ID tells the remote server which enumerator interface to return in the object
  // field.
  STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE scope, REFIID iid, IUnknown** object) override {
    return Forward<method::CreateGroupEnumerator>(scope, iid, object);
  }
};

// IOPCServerPublicGroups ---------------------------------------------------------------------------

using PublicWire = wire::OpcServerPublicGroups::Client;
namespace method {
using GetPublicGroupByName = Method<&IOPCServerPublicGroups::GetPublicGroupByName,
                                    &PublicWire::getPublicGroupByNameRequest, InText<field::Name>,
                                    Iid<field::Iid>, OutObject<field::Object, 0>>;
using RemovePublicGroup = Method<&IOPCServerPublicGroups::RemovePublicGroup, &PublicWire::removePublicGroupRequest,
                                 In<OPCHANDLE, field::ServerGroup>, In<BOOL, field::Force>>;
}  // namespace method

// Answers remote calls on a server's public-group interface. Both methods are the same shape as
// their IOPCServer counterparts.
class PublicGroupsStub final : public Stub<IOPCServerPublicGroups, wire::OpcServerPublicGroups> {
 public:
  using Stub::Stub;

 protected:
  // The group comes back as a marshaled object of the requested interface.
  kj::Promise<void> getPublicGroupByName(GetPublicGroupByNameContext c) override {
    return Answer<method::GetPublicGroupByName>(c);
  }
  // Removal takes the same handle and force flag as IOPCServer::RemoveGroup.
  kj::Promise<void> removePublicGroup(RemovePublicGroupContext c) override {
    return Answer<method::RemovePublicGroup>(c);
  }
};

// Proxy for the public-group interface, built the same way as ServerProxy.
class PublicGroupsProxy final : public Proxy<PublicGroupsProxy, IOPCServerPublicGroups> {
 public:
  using Proxy::Proxy;

  // The name travels as text and the interface ID is sent alongside it.
  STDMETHOD(GetPublicGroupByName)(LPCWSTR name, REFIID iid, IUnknown** object) override {
    return Forward<method::GetPublicGroupByName>(name, iid, object);
  }
  // The handle and force flag are forwarded unchanged.
  STDMETHOD(RemovePublicGroup)(OPCHANDLE handle, BOOL force) override {
    return Forward<method::RemovePublicGroup>(handle, force);
  }
};

// IOPCBrowseServerAddressSpace ---------------------------------------------------------------------

using BrowseWire = wire::OpcBrowseServerAddressSpace::Client;
namespace method {
using QueryOrganization = Method<&IOPCBrowseServerAddressSpace::QueryOrganization, &BrowseWire::queryOrganizationRequest,
                                 Out<OPCNAMESPACETYPE, field::Type, 0, OPC_NS_FLAT>>;
using ChangeBrowsePosition = Method<&IOPCBrowseServerAddressSpace::ChangeBrowsePosition,
                                    &BrowseWire::changeBrowsePositionRequest,
                                    In<OPCBROWSEDIRECTION, field::Direction>, InText<field::Text>>;
using BrowseItemIds = Method<&IOPCBrowseServerAddressSpace::BrowseOPCItemIDs, &BrowseWire::browseOpcItemIdsRequest,
                             In<OPCBROWSETYPE, field::Type>, InText<field::Filter>, In<VARTYPE, field::DataType>,
                             In<DWORD, field::Rights>, OutInterface<IEnumString, field::Object, 0>>;
using GetItemId = Method<&IOPCBrowseServerAddressSpace::GetItemID, &BrowseWire::getItemIdRequest,
                         InText<field::DataId, LPWSTR>, OutText<field::ItemId, 0>>;
using BrowseAccessPaths = Method<&IOPCBrowseServerAddressSpace::BrowseAccessPaths, &BrowseWire::browseAccessPathsRequest,
                                 InText<field::ItemId>, OutInterface<IEnumString, field::Object, 0>>;
}  // namespace method

// Answers browsing calls. The two enumerating methods return IEnumString objects, which are
// marshaled as interfaces rather than copied as lists.
class BrowseStub final : public Stub<IOPCBrowseServerAddressSpace, wire::OpcBrowseServerAddressSpace> {
 public:
  using Stub::Stub;

 protected:
  // The namespace type is the only output, at null bit 0.
  kj::Promise<void> queryOrganization(QueryOrganizationContext c) override { return Answer<method::QueryOrganization>(c); }
  // The direction and the optional text both travel as inputs.
  kj::Promise<void> changeBrowsePosition(ChangeBrowsePositionContext c) override {
    return Answer<method::ChangeBrowsePosition>(c);
  }
  // The filter text, data type and access rights go out as inputs, and the enumerator comes back
  // at bit 0.
  kj::Promise<void> browseOpcItemIds(BrowseOpcItemIdsContext c) override { return Answer<method::BrowseItemIds>(c); }
  // GetItemID declares dataId as a non-const LPWSTR, so InText is given that type so it can pass
  // the decoded text to the object.
  kj::Promise<void> getItemId(GetItemIdContext c) override { return Answer<method::GetItemId>(c); }
  // The access-path enumerator is returned as an interface, like BrowseOPCItemIDs.
  kj::Promise<void> browseAccessPaths(BrowseAccessPathsContext c) override { return Answer<method::BrowseAccessPaths>(c); }
};

// Proxy for browsing. Each method forwards to the matching Method alias.
class BrowseProxy final : public Proxy<BrowseProxy, IOPCBrowseServerAddressSpace> {
 public:
  using Proxy::Proxy;

  // The type is written back through the caller's pointer.
  STDMETHOD(QueryOrganization)(OPCNAMESPACETYPE* type) override { return Forward<method::QueryOrganization>(type); }
  // The direction and text are forwarded as given.
  STDMETHOD(ChangeBrowsePosition)(OPCBROWSEDIRECTION direction, LPCWSTR text) override {
    return Forward<method::ChangeBrowsePosition>(direction, text);
  }
  // The enumerator that comes back is a proxy to the server's IEnumString.
  STDMETHOD(BrowseOPCItemIDs)(OPCBROWSETYPE type, LPCWSTR filter, VARTYPE dataType, DWORD rights,
                              IEnumString** strings) override {
    return Forward<method::BrowseItemIds>(type, filter, dataType, rights, strings);
  }
  // The item ID that comes back is text that the caller owns.
  STDMETHOD(GetItemID)(LPWSTR dataId, LPWSTR* itemId) override { return Forward<method::GetItemId>(dataId, itemId); }
  // The item ID goes out as text and the enumerator comes back as an interface.
  STDMETHOD(BrowseAccessPaths)(LPCWSTR itemId, IEnumString** strings) override {
    return Forward<method::BrowseAccessPaths>(itemId, strings);
  }
};

// IOPCItemProperties -------------------------------------------------------------------------------

using PropertiesWire = wire::OpcItemProperties::Client;
namespace method {
using GetItemProperties = Method<&IOPCItemProperties::GetItemProperties, &PropertiesWire::getItemPropertiesRequest,
                                 InText<field::ItemId, LPWSTR>, Count<field::Count>,
                                 InArrayOf<DWORD, field::Ids, 0>, OutVariantArray<field::Values, 1>,
                                 OutArrayOf<HRESULT, field::Errors, 2>>;
using LookupItemIds = Method<&IOPCItemProperties::LookupItemIDs, &PropertiesWire::lookupItemIdsRequest,
                             InText<field::ItemId, LPWSTR>, Count<field::Count>,
                             InArrayOf<DWORD, field::Ids, 0>, OutTextArray<field::ItemIds, 1>,
                             OutArrayOf<HRESULT, field::Errors, 2>>;
}  // namespace method

// Answers item-property calls. QueryAvailableProperties is written out by hand because its three
// parallel arrays are sized by the object and share a single count.
class PropertiesStub final : public Stub<IOPCItemProperties, wire::OpcItemProperties> {
 public:
  using Stub::Stub;

 protected:
  // Four outputs (count, IDs, descriptions, types) take null bits 0 to 3 in that order, matching
  // the proxy's mask.
  kj::Promise<void> queryAvailableProperties(QueryAvailablePropertiesContext context) override {
    // The params reader is captured by the Serve lambda, so the item ID is decoded inside it.
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      std::wstring itemId = WideText(p.getItemId());
      const std::uint32_t nulls = p.getNulls();
      DWORD count = 0;
      DWORD* ids = nullptr;
      LPWSTR* descriptions = nullptr;
      VARTYPE* types = nullptr;
      // An absent item ID reaches the object as null, not as an empty string.
      const HRESULT hr = self->QueryAvailableProperties(
          p.hasItemId() ? itemId.data() : nullptr, Bit(nulls, 0) ? nullptr : &count,
          Bit(nulls, 1) ? nullptr : &ids, Bit(nulls, 2) ? nullptr : &descriptions,
          Bit(nulls, 3) ? nullptr : &types);
      auto owned = std::make_unique<Owned>();
      owned->Block(ids);
      owned->Block(types);
      if (descriptions != nullptr) {
        // Each description string is handed over before the array that points to it, while the
        // array can still be read.
        for (DWORD i = 0; i < count; ++i) owned->Block(descriptions[i]);
      }
      owned->Block(descriptions);
      // Everything is captured by copy, including the raw array pointers and the count. The Owned
      // object holding their blocks is moved in alongside them.
      return [=, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        ListOf(ids, count, [&](unsigned n) { return r.initIds(n); });
        ListOf(types, count, [&](unsigned n) { return r.initTypes(n); });
        // The description list is written only when the object gave one, so its absence reaches
        // the proxy as a missing field.
        if (descriptions != nullptr) TextsToWire(descriptions, count, r.initDescriptions(count));
      };
    });
  }
  // Values come back as a variant array, and the per-property errors come back in their own array.
  kj::Promise<void> getItemProperties(GetItemPropertiesContext c) override {
    return Answer<method::GetItemProperties>(c);
  }
  // The item IDs found come back as a text array with a matching error array.
  kj::Promise<void> lookupItemIds(LookupItemIdsContext c) override { return Answer<method::LookupItemIds>(c); }
};

// Proxy for item properties. QueryAvailableProperties rebuilds its three arrays from lists in the
// reply.
class PropertiesProxy final : public Proxy<PropertiesProxy, IOPCItemProperties> {
 public:
  using Proxy::Proxy;

  STDMETHOD(QueryAvailableProperties)(LPWSTR itemId, DWORD* count, DWORD** ids,
                                      LPWSTR** descriptions, VARTYPE** types) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemProperties>().queryAvailablePropertiesRequest();
      // A null item ID leaves the field unset, and the stub turns that back into null.
      if (itemId != nullptr) request.setItemId(com::WideToUtf8(itemId));
      request.setNulls(NullBit(count, 0) | NullBit(ids, 1) | NullBit(descriptions, 2) |
                       NullBit(types, 3));
      return request.send().then([&](auto r) -> HRESULT {
        // Each list holds one entry a property, as many as the IDs.
        ExpectEntries(r.hasTypes(), r.getTypes().size(), r.getIds().size());
        ExpectEntries(r.hasDescriptions(), r.getDescriptions().size(), r.getIds().size());
        // The count is taken from the ID list alone. The checks above compare the other lists
        // against that same length.
        if (count != nullptr) *count = r.hasIds() ? r.getIds().size() : 0;
        if (ids != nullptr) *ids = TaskArrayOf<DWORD>(r.hasIds(), r.getIds());
        if (types != nullptr) *types = TaskArrayOf<VARTYPE>(r.hasTypes(), r.getTypes());
        if (descriptions != nullptr) *descriptions = TextsOf(r.hasDescriptions(), r.getDescriptions());
        return r.getHr();
      });
    });
  }
  // The count sizes the ids array sent out and the values and errors arrays that come back.
  STDMETHOD(GetItemProperties)(LPWSTR itemId, DWORD count, DWORD* ids, VARIANT** values,
                               HRESULT** errors) override {
    return Forward<method::GetItemProperties>(itemId, count, ids, values, errors);
  }
  // Shaped like GetItemProperties, except that the results are item IDs instead of values.
  STDMETHOD(LookupItemIDs)(LPWSTR itemId, DWORD count, DWORD* ids, LPWSTR** itemIds,
                           HRESULT** errors) override {
    return Forward<method::LookupItemIds>(itemId, count, ids, itemIds, errors);
  }
};

// IOPCShutdown -------------------------------------------------------------------------------------

class ShutdownStub final : public Stub<IOPCShutdown, wire::OpcShutdown> {
 public:
  using Stub::Stub;

 protected:
  // Carries a server's shutdown notice to the client's sink object.
  kj::Promise<void> shutdownRequest(ShutdownRequestContext context) override {
    const auto params = context.getParams();
    // Presence is kept apart from the text, so a missing reason reaches the sink as null and an
    // empty one as an empty string.
    const bool present = params.hasReason();
    // The reason is copied into a std::wstring before Serve. The lambda captures it by value, so
    // the copy goes with the call.
    const std::wstring reason = WideText(params.getReason());
    return Serve([present, reason, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->ShutdownRequest(present ? reason.c_str() : nullptr);
      // Only the HRESULT comes back.
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
};

// Sends the sink's ShutdownRequest to the client over the wire.
class ShutdownProxy final : public Proxy<ShutdownProxy, IOPCShutdown> {
 public:
  using Proxy::Proxy;

  // The reason goes out only when it is non-null, and the stub reads that back through hasReason.
  STDMETHOD(ShutdownRequest)(LPCWSTR reason) override {
    return Call([&] {
      auto request = Cap<wire::OpcShutdown>().shutdownRequestRequest();
      if (reason != nullptr) request.setReason(com::WideToUtf8(reason));
      return request.send().then([](auto response) -> HRESULT { return response.getHr(); });
    });
  }
};

// IPersist, IPersistFile --------------------------------------------------------------------------

template <class I, class W>
class PersistStubOf : public Stub<I, W> {
 public:
  using Stub<I, W>::Stub;

 protected:
  using Filler = StubBase::Filler;
  // The caller's CLSID is sent in as well as back out, so the object starts from the value the
  // caller held. The results carry the CLSID whatever the HRESULT is.
  kj::Promise<void> getClassId(wire::Persist::Server::GetClassIdContext context) override {
    const auto p = context.getParams();
    const bool isNull = Bit(p.getNulls(), 0);
    CLSID clsid = FromWire(p.getClsid());
    return this->Serve([isNull, clsid, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->GetClassID(isNull ? nullptr : &clsid);
      return [context, hr, clsid]() mutable {
        context.getResults().setHr(hr);
        ToWire(clsid, context.getResults().initClsid());
      };
    });
  }
};

// Plain IPersist needs nothing beyond the shared GetClassID.
class PersistStub final : public PersistStubOf<IPersist, wire::Persist> {
 public:
  using PersistStubOf::PersistStubOf;
};

using PersistFileWire = wire::PersistFile::Client;
namespace method {
using IsDirty = Method<&IPersistFile::IsDirty, &PersistFileWire::isDirtyRequest>;
using Load = Method<&IPersistFile::Load, &PersistFileWire::loadRequest, InText<field::FileName>,
                    In<DWORD, field::Mode>>;
using Save = Method<&IPersistFile::Save, &PersistFileWire::saveRequest, InText<field::FileName>,
                    In<BOOL, field::Remember>>;
using SaveCompleted = Method<&IPersistFile::SaveCompleted, &PersistFileWire::saveCompletedRequest,
                             InText<field::FileName>>;
using GetCurFile = Method<&IPersistFile::GetCurFile, &PersistFileWire::getCurFileRequest,
                          OutText<field::FileName, 0>>;
}  // namespace method

// Adds the file methods to the shared GetClassID answer.
class PersistFileStub final : public PersistStubOf<IPersistFile, wire::PersistFile> {
 public:
  using PersistStubOf::PersistStubOf;

 protected:
  // IsDirty has no inputs or outputs, only the HRESULT.
  kj::Promise<void> isDirty(IsDirtyContext c) override { return Answer<method::IsDirty>(c); }
  kj::Promise<void> load(LoadContext c) override { return Answer<method::Load>(c); }
  kj::Promise<void> save(SaveContext c) override { return Answer<method::Save>(c); }
  kj::Promise<void> saveCompleted(SaveCompletedContext c) override { return Answer<method::SaveCompleted>(c); }
  kj::Promise<void> getCurFile(GetCurFileContext c) override { return Answer<method::GetCurFile>(c); }
};

// Shares GetClassID between the IPersist and IPersistFile proxies. Both reach it through the
// wire::Persist view of their capability.
template <class Derived, class I>
class PersistProxyOf : public Proxy<Derived, I> {
 public:
  using Proxy<Derived, I>::Proxy;

  // Sets null bit 0 and sends *clsid only when a pointer was given. The reply is written back
  // through that same pointer.
  STDMETHOD(GetClassID)(CLSID* clsid) override {
    return this->Call([&] {
      auto request = this->template Cap<wire::Persist>().getClassIdRequest();
      request.setNulls(NullBit(clsid, 0));
      if (clsid != nullptr) ToWire(*clsid, request.initClsid());
      return request.send().then([&](auto r) -> HRESULT {
        if (clsid != nullptr) *clsid = FromWire(r.getClsid());
        return r.getHr();
      });
    });
  }
};

// Only GetClassID is needed here, and it comes from PersistProxyOf.
class PersistProxy final : public PersistProxyOf<PersistProxy, IPersist> {
 public:
  using PersistProxyOf::PersistProxyOf;
};

// Adds the file methods on top of the shared GetClassID.
class PersistFileProxy final : public PersistProxyOf<PersistFileProxy, IPersistFile> {
 public:
  using PersistProxyOf::PersistProxyOf;

  // IsDirty carries no arguments.
  STDMETHOD(IsDirty)() override { return Forward<method::IsDirty>(); }
  // The file name and the mode are forwarded as given.
  STDMETHOD(Load)(LPCOLESTR name, DWORD mode) override { return Forward<method::Load>(name, mode); }
  // The remember flag travels with the file name.
  STDMETHOD(Save)(LPCOLESTR name, BOOL remember) override { return Forward<method::Save>(name, remember); }
  // Only the file name is sent.
  STDMETHOD(SaveCompleted)(LPCOLESTR name) override { return Forward<method::SaveCompleted>(name); }
  // The current file name comes back as text that the caller owns.
  STDMETHOD(GetCurFile)(LPOLESTR* name) override { return Forward<method::GetCurFile>(name); }
};

}  // namespace

void RegisterServerMarshalers() {
  Register<IOPCShutdown, ShutdownStub, ShutdownProxy>();
  Register<IPersist, PersistStub, PersistProxy>();
  Register<IPersistFile, PersistFileStub, PersistFileProxy>();
  Register<IOPCCommon, CommonStub, CommonProxy>();
  Register<IOPCServer, ServerStub, ServerProxy>();
  Register<IOPCServerPublicGroups, PublicGroupsStub, PublicGroupsProxy>();
  Register<IOPCBrowseServerAddressSpace, BrowseStub, BrowseProxy>();
  Register<IOPCItemProperties, PropertiesStub, PropertiesProxy>();
}

}  // namespace vanta::rpc
