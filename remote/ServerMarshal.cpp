// Stubs and proxies of the server object's interfaces and of the client's shutdown sink.
#include "opc/OpcDa.h"
#include "opc/Persist.h"
#include "platform/rpc/Marshaling.h"
#include "remote/Interfaces.capnp.h"
#include "remote/Marshalers.h"

namespace vanta::rpc {
namespace {

// Results that are only a code.
template <class P>
kj::Promise<HRESULT> Done(P promise) {
  return promise.then([](auto response) -> HRESULT { return response.getHr(); });
}

// Exports the object an interface-returning call gave, for the IID asked for.
template <class Results>
void SetObject(Results results, REFIID iid, const com::ComPtr<IUnknown>& object) {
  if (object) results.setObject(Export(iid, object.Get()));
}

// IOPCCommon ---------------------------------------------------------------------------------------

class CommonStub final : public Stub<IOPCCommon, wire::OpcCommon> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> setLocaleID(SetLocaleIDContext context) override {
    const LCID lcid = context.getParams().getLcid();
    return Serve([lcid, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->SetLocaleID(lcid);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> getLocaleID(GetLocaleIDContext context) override {
    const bool isNull = Bit(context.getParams().getNulls(), 0);
    return Serve([isNull, context](auto* self) mutable -> Filler {
      LCID lcid = 0;
      const HRESULT hr = self->GetLocaleID(isNull ? nullptr : &lcid);
      return [context, hr, lcid]() mutable {
        context.getResults().setHr(hr);
        context.getResults().setLcid(lcid);
      };
    });
  }
  kj::Promise<void> queryAvailableLocaleIDs(QueryAvailableLocaleIDsContext context) override {
    const std::uint32_t nulls = context.getParams().getNulls();
    return Serve([nulls, context](auto* self) mutable -> Filler {
      DWORD count = 0;
      LCID* lcids = nullptr;
      const HRESULT hr = self->QueryAvailableLocaleIDs(Bit(nulls, 0) ? nullptr : &count,
                                                         Bit(nulls, 1) ? nullptr : &lcids);
      auto owned = std::make_unique<Owned>();
      owned->Block(lcids);
      return [context, hr, count, lcids, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        ListOf(lcids, count, [&](unsigned n) { return r.initLcids(n); });
      };
    });
  }
  kj::Promise<void> getErrorString(GetErrorStringContext context) override {
    const HRESULT error = context.getParams().getError();
    const bool isNull = Bit(context.getParams().getNulls(), 0);
    return Serve([error, isNull, context](auto* self) mutable -> Filler {
      LPWSTR text = nullptr;
      const HRESULT hr = self->GetErrorString(error, isNull ? nullptr : &text);
      auto owned = std::make_unique<Owned>();
      owned->Block(text);
      return [context, hr, text, owned = std::move(owned)]() mutable {
        context.getResults().setHr(hr);
        if (text != nullptr) context.getResults().setText(com::WideToUtf8(text));
      };
    });
  }
  kj::Promise<void> setClientName(SetClientNameContext context) override {
    const bool present = context.getParams().hasName();
    const std::wstring name = WideText(context.getParams().getName());
    return Serve([present, name, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->SetClientName(present ? name.c_str() : nullptr);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
};

class CommonProxy final : public Proxy<CommonProxy, IOPCCommon> {
 public:
  using Proxy::Proxy;

  STDMETHOD(SetLocaleID)(LCID lcid) override {
    return Call([&] {
      auto request = Cap<wire::OpcCommon>().setLocaleIDRequest();
      request.setLcid(lcid);
      return Done(request.send());
    });
  }
  STDMETHOD(GetLocaleID)(LCID* lcid) override {
    return Call([&] {
      auto request = Cap<wire::OpcCommon>().getLocaleIDRequest();
      request.setNulls(NullBit(lcid, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (lcid != nullptr) *lcid = r.getLcid();
        return r.getHr();
      });
    });
  }
  STDMETHOD(QueryAvailableLocaleIDs)(DWORD* count, LCID** lcids) override {
    return Call([&] {
      auto request = Cap<wire::OpcCommon>().queryAvailableLocaleIDsRequest();
      request.setNulls(NullBit(count, 0) | NullBit(lcids, 1));
      return request.send().then([&](auto r) -> HRESULT {
        if (count != nullptr) *count = r.hasLcids() ? r.getLcids().size() : 0;
        if (lcids != nullptr) *lcids = TaskArrayOf<LCID>(r.hasLcids(), r.getLcids());
        return r.getHr();
      });
    });
  }
  STDMETHOD(GetErrorString)(HRESULT error, LPWSTR* text) override {
    return Call([&] {
      auto request = Cap<wire::OpcCommon>().getErrorStringRequest();
      request.setError(error);
      request.setNulls(NullBit(text, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (text != nullptr) *text = TaskTextOf(r.hasText(), r.getText());
        return r.getHr();
      });
    });
  }
  STDMETHOD(SetClientName)(LPCWSTR name) override {
    return Call([&] {
      auto request = Cap<wire::OpcCommon>().setClientNameRequest();
      if (name != nullptr) request.setName(com::WideToUtf8(name));
      return Done(request.send());
    });
  }
};

// IOPCServer ---------------------------------------------------------------------------------------

void StatusToWire(const OPCSERVERSTATUS& s, wire::ServerStatus::Builder out) {
  out.setStartTime(com::FileTimeTicks(s.ftStartTime));
  out.setCurrentTime(com::FileTimeTicks(s.ftCurrentTime));
  out.setLastUpdateTime(com::FileTimeTicks(s.ftLastUpdateTime));
  out.setServerState(s.dwServerState);
  out.setGroupCount(s.dwGroupCount);
  out.setBandWidth(s.dwBandWidth);
  out.setMajorVersion(s.wMajorVersion);
  out.setMinorVersion(s.wMinorVersion);
  out.setBuildNumber(s.wBuildNumber);
  if (s.szVendorInfo != nullptr) out.setVendorInfo(com::WideToUtf8(s.szVendorInfo));
}

OPCSERVERSTATUS* StatusFromWire(wire::ServerStatus::Reader in) {
  auto* s = static_cast<OPCSERVERSTATUS*>(com::TaskMemAllocZeroed(1, sizeof(OPCSERVERSTATUS)));
  if (s == nullptr) return nullptr;
  s->ftStartTime = com::FileTimeFromTicks(in.getStartTime());
  s->ftCurrentTime = com::FileTimeFromTicks(in.getCurrentTime());
  s->ftLastUpdateTime = com::FileTimeFromTicks(in.getLastUpdateTime());
  s->dwServerState = static_cast<OPCSERVERSTATE>(in.getServerState());
  s->dwGroupCount = in.getGroupCount();
  s->dwBandWidth = in.getBandWidth();
  s->wMajorVersion = in.getMajorVersion();
  s->wMinorVersion = in.getMinorVersion();
  s->wBuildNumber = in.getBuildNumber();
  s->szVendorInfo = TaskTextOf(in.hasVendorInfo(), in.getVendorInfo());
  return s;
}

class ServerStub final : public Stub<IOPCServer, wire::OpcServer> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> addGroup(AddGroupContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::uint32_t nulls = p.getNulls();
      const std::wstring name = WideText(p.getName());
      LONG timeBias = p.getTimeBias();
      FLOAT deadband = p.getDeadband();
      OPCHANDLE serverGroup = 0;
      DWORD revised = 0;
      IUnknown* object = nullptr;
      const IID iid = FromWire(p.getIid());
      const HRESULT hr = self->AddGroup(
          p.hasName() ? name.c_str() : nullptr, p.getActive() ? TRUE : FALSE, p.getRequestedRate(),
          p.getClientGroup(), Bit(nulls, 0) ? nullptr : &timeBias,
          Bit(nulls, 1) ? nullptr : &deadband, p.getLcid(), Bit(nulls, 2) ? nullptr : &serverGroup,
          Bit(nulls, 3) ? nullptr : &revised, iid, Bit(nulls, 4) ? nullptr : &object);
      return [context, hr, serverGroup, revised, iid, owned = com::Adopt(object)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        r.setServerGroup(serverGroup);
        r.setRevisedRate(revised);
        SetObject(r, iid, owned);
      };
    });
  }
  kj::Promise<void> getErrorString(GetErrorStringContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      LPWSTR text = nullptr;
      const HRESULT hr =
          self->GetErrorString(p.getError(), p.getLocale(), Bit(p.getNulls(), 0) ? nullptr : &text);
      auto owned = std::make_unique<Owned>();
      owned->Block(text);
      return [context, hr, text, owned = std::move(owned)]() mutable {
        context.getResults().setHr(hr);
        if (text != nullptr) context.getResults().setText(com::WideToUtf8(text));
      };
    });
  }
  kj::Promise<void> getGroupByName(GetGroupByNameContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring name = WideText(p.getName());
      const IID iid = FromWire(p.getIid());
      IUnknown* object = nullptr;
      const HRESULT hr = self->GetGroupByName(p.hasName() ? name.c_str() : nullptr, iid,
                                                Bit(p.getNulls(), 0) ? nullptr : &object);
      return [context, hr, iid, owned = com::Adopt(object)]() mutable {
        context.getResults().setHr(hr);
        SetObject(context.getResults(), iid, owned);
      };
    });
  }
  kj::Promise<void> getStatus(GetStatusContext context) override {
    const bool isNull = Bit(context.getParams().getNulls(), 0);
    return Serve([isNull, context](auto* self) mutable -> Filler {
      OPCSERVERSTATUS* status = nullptr;
      const HRESULT hr = self->GetStatus(isNull ? nullptr : &status);
      auto owned = std::make_unique<Owned>();
      if (status != nullptr) owned->Block(status->szVendorInfo);
      owned->Block(status);
      return [context, hr, status, owned = std::move(owned)]() mutable {
        context.getResults().setHr(hr);
        if (status != nullptr) StatusToWire(*status, context.getResults().initStatus());
      };
    });
  }
  kj::Promise<void> removeGroup(RemoveGroupContext context) override {
    const OPCHANDLE handle = context.getParams().getServerGroup();
    const BOOL force = context.getParams().getForce() ? TRUE : FALSE;
    return Serve([handle, force, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->RemoveGroup(handle, force);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> createGroupEnumerator(CreateGroupEnumeratorContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const IID iid = FromWire(p.getIid());
      IUnknown* object = nullptr;
      const HRESULT hr = self->CreateGroupEnumerator(static_cast<OPCENUMSCOPE>(p.getScope()), iid,
                                                       Bit(p.getNulls(), 0) ? nullptr : &object);
      return [context, hr, iid, owned = com::Adopt(object)]() mutable {
        context.getResults().setHr(hr);
        SetObject(context.getResults(), iid, owned);
      };
    });
  }
};

class ServerProxy final : public Proxy<ServerProxy, IOPCServer> {
 public:
  using Proxy::Proxy;

  STDMETHOD(AddGroup)(LPCWSTR name, BOOL active, DWORD rate, OPCHANDLE clientGroup,
                      LONG* timeBias, FLOAT* deadband, DWORD lcid, OPCHANDLE* serverGroup,
                      DWORD* revised, REFIID iid, IUnknown** object) override {
    return Call([&] {
      auto request = Cap<wire::OpcServer>().addGroupRequest();
      if (name != nullptr) request.setName(com::WideToUtf8(name));
      request.setActive(active != FALSE);
      request.setRequestedRate(rate);
      request.setClientGroup(clientGroup);
      if (timeBias != nullptr) request.setTimeBias(*timeBias);
      if (deadband != nullptr) request.setDeadband(*deadband);
      request.setLcid(lcid);
      ToWire(iid, request.initIid());
      request.setNulls(NullBit(timeBias, 0) | NullBit(deadband, 1) | NullBit(serverGroup, 2) |
                       NullBit(revised, 3) | NullBit(object, 4));
      return request.send().then([&](auto r) -> HRESULT {
        if (serverGroup != nullptr) *serverGroup = r.getServerGroup();
        if (revised != nullptr) *revised = r.getRevisedRate();
        return ImportTo(peer(), iid, r.getObject(), r.hasObject(), object, r.getHr());
      });
    });
  }
  STDMETHOD(GetErrorString)(HRESULT error, LCID locale, LPWSTR* text) override {
    return Call([&] {
      auto request = Cap<wire::OpcServer>().getErrorStringRequest();
      request.setError(error);
      request.setLocale(locale);
      request.setNulls(NullBit(text, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (text != nullptr) *text = TaskTextOf(r.hasText(), r.getText());
        return r.getHr();
      });
    });
  }
  STDMETHOD(GetGroupByName)(LPCWSTR name, REFIID iid, IUnknown** object) override {
    return Call([&] {
      auto request = Cap<wire::OpcServer>().getGroupByNameRequest();
      if (name != nullptr) request.setName(com::WideToUtf8(name));
      ToWire(iid, request.initIid());
      request.setNulls(NullBit(object, 0));
      return request.send().then([&](auto r) -> HRESULT {
        return ImportTo(peer(), iid, r.getObject(), r.hasObject(), object, r.getHr());
      });
    });
  }
  STDMETHOD(GetStatus)(OPCSERVERSTATUS** status) override {
    return Call([&] {
      auto request = Cap<wire::OpcServer>().getStatusRequest();
      request.setNulls(NullBit(status, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (status != nullptr) *status = r.hasStatus() ? StatusFromWire(r.getStatus()) : nullptr;
        return r.getHr();
      });
    });
  }
  STDMETHOD(RemoveGroup)(OPCHANDLE handle, BOOL force) override {
    return Call([&] {
      auto request = Cap<wire::OpcServer>().removeGroupRequest();
      request.setServerGroup(handle);
      request.setForce(force != FALSE);
      return Done(request.send());
    });
  }
  STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE scope, REFIID iid, IUnknown** object) override {
    return Call([&] {
      auto request = Cap<wire::OpcServer>().createGroupEnumeratorRequest();
      request.setScope(scope);
      ToWire(iid, request.initIid());
      request.setNulls(NullBit(object, 0));
      return request.send().then([&](auto r) -> HRESULT {
        return ImportTo(peer(), iid, r.getObject(), r.hasObject(), object, r.getHr());
      });
    });
  }
};

// IOPCServerPublicGroups ---------------------------------------------------------------------------

class PublicGroupsStub final : public Stub<IOPCServerPublicGroups, wire::OpcServerPublicGroups> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> getPublicGroupByName(GetPublicGroupByNameContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring name = WideText(p.getName());
      const IID iid = FromWire(p.getIid());
      IUnknown* object = nullptr;
      const HRESULT hr = self->GetPublicGroupByName(p.hasName() ? name.c_str() : nullptr, iid,
                                                      Bit(p.getNulls(), 0) ? nullptr : &object);
      return [context, hr, iid, owned = com::Adopt(object)]() mutable {
        context.getResults().setHr(hr);
        SetObject(context.getResults(), iid, owned);
      };
    });
  }
  kj::Promise<void> removePublicGroup(RemovePublicGroupContext context) override {
    const OPCHANDLE handle = context.getParams().getServerGroup();
    const BOOL force = context.getParams().getForce() ? TRUE : FALSE;
    return Serve([handle, force, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->RemovePublicGroup(handle, force);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
};

class PublicGroupsProxy final : public Proxy<PublicGroupsProxy, IOPCServerPublicGroups> {
 public:
  using Proxy::Proxy;

  STDMETHOD(GetPublicGroupByName)(LPCWSTR name, REFIID iid, IUnknown** object) override {
    return Call([&] {
      auto request = Cap<wire::OpcServerPublicGroups>().getPublicGroupByNameRequest();
      if (name != nullptr) request.setName(com::WideToUtf8(name));
      ToWire(iid, request.initIid());
      request.setNulls(NullBit(object, 0));
      return request.send().then([&](auto r) -> HRESULT {
        return ImportTo(peer(), iid, r.getObject(), r.hasObject(), object, r.getHr());
      });
    });
  }
  STDMETHOD(RemovePublicGroup)(OPCHANDLE handle, BOOL force) override {
    return Call([&] {
      auto request = Cap<wire::OpcServerPublicGroups>().removePublicGroupRequest();
      request.setServerGroup(handle);
      request.setForce(force != FALSE);
      return Done(request.send());
    });
  }
};

// IOPCBrowseServerAddressSpace ---------------------------------------------------------------------

class BrowseStub final : public Stub<IOPCBrowseServerAddressSpace, wire::OpcBrowseServerAddressSpace> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> queryOrganization(QueryOrganizationContext context) override {
    const bool isNull = Bit(context.getParams().getNulls(), 0);
    return Serve([isNull, context](auto* self) mutable -> Filler {
      OPCNAMESPACETYPE type = OPC_NS_FLAT;
      const HRESULT hr = self->QueryOrganization(isNull ? nullptr : &type);
      return [context, hr, type]() mutable {
        context.getResults().setHr(hr);
        context.getResults().setType(type);
      };
    });
  }
  kj::Promise<void> changeBrowsePosition(ChangeBrowsePositionContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring text = WideText(p.getText());
      const HRESULT hr = self->ChangeBrowsePosition(static_cast<OPCBROWSEDIRECTION>(p.getDirection()),
                                                      p.hasText() ? text.c_str() : nullptr);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> browseOpcItemIds(BrowseOpcItemIdsContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring filter = WideText(p.getFilter());
      IEnumString* strings = nullptr;
      const HRESULT hr = self->BrowseOPCItemIDs(
          static_cast<OPCBROWSETYPE>(p.getType()), p.hasFilter() ? filter.c_str() : nullptr,
          p.getDataType(), p.getRights(), Bit(p.getNulls(), 0) ? nullptr : &strings);
      return [context, hr, owned = com::Adopt(strings)]() mutable {
        context.getResults().setHr(hr);
        if (owned) context.getResults().setObject(Export(IID_IEnumString, owned.Get()));
      };
    });
  }
  kj::Promise<void> getItemId(GetItemIdContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      std::wstring dataId = WideText(p.getDataId());
      LPWSTR itemId = nullptr;
      const HRESULT hr = self->GetItemID(p.hasDataId() ? dataId.data() : nullptr,
                                           Bit(p.getNulls(), 0) ? nullptr : &itemId);
      auto owned = std::make_unique<Owned>();
      owned->Block(itemId);
      return [context, hr, itemId, owned = std::move(owned)]() mutable {
        context.getResults().setHr(hr);
        if (itemId != nullptr) context.getResults().setItemId(com::WideToUtf8(itemId));
      };
    });
  }
  kj::Promise<void> browseAccessPaths(BrowseAccessPathsContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring itemId = WideText(p.getItemId());
      IEnumString* strings = nullptr;
      const HRESULT hr = self->BrowseAccessPaths(p.hasItemId() ? itemId.c_str() : nullptr,
                                                   Bit(p.getNulls(), 0) ? nullptr : &strings);
      return [context, hr, owned = com::Adopt(strings)]() mutable {
        context.getResults().setHr(hr);
        if (owned) context.getResults().setObject(Export(IID_IEnumString, owned.Get()));
      };
    });
  }
};

class BrowseProxy final : public Proxy<BrowseProxy, IOPCBrowseServerAddressSpace> {
 public:
  using Proxy::Proxy;

  STDMETHOD(QueryOrganization)(OPCNAMESPACETYPE* type) override {
    return Call([&] {
      auto request = Cap<wire::OpcBrowseServerAddressSpace>().queryOrganizationRequest();
      request.setNulls(NullBit(type, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (type != nullptr) *type = static_cast<OPCNAMESPACETYPE>(r.getType());
        return r.getHr();
      });
    });
  }
  STDMETHOD(ChangeBrowsePosition)(OPCBROWSEDIRECTION direction, LPCWSTR text) override {
    return Call([&] {
      auto request = Cap<wire::OpcBrowseServerAddressSpace>().changeBrowsePositionRequest();
      request.setDirection(direction);
      if (text != nullptr) request.setText(com::WideToUtf8(text));
      return Done(request.send());
    });
  }
  STDMETHOD(BrowseOPCItemIDs)(OPCBROWSETYPE type, LPCWSTR filter, VARTYPE dataType, DWORD rights,
                              IEnumString** strings) override {
    return Call([&] {
      auto request = Cap<wire::OpcBrowseServerAddressSpace>().browseOpcItemIdsRequest();
      request.setType(type);
      if (filter != nullptr) request.setFilter(com::WideToUtf8(filter));
      request.setDataType(dataType);
      request.setRights(rights);
      request.setNulls(NullBit(strings, 0));
      return request.send().then([&](auto r) -> HRESULT {
        return ImportTo(peer(), IID_IEnumString, r.getObject(), r.hasObject(), reinterpret_cast<IUnknown**>(strings), r.getHr());
      });
    });
  }
  STDMETHOD(GetItemID)(LPWSTR dataId, LPWSTR* itemId) override {
    return Call([&] {
      auto request = Cap<wire::OpcBrowseServerAddressSpace>().getItemIdRequest();
      if (dataId != nullptr) request.setDataId(com::WideToUtf8(dataId));
      request.setNulls(NullBit(itemId, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (itemId != nullptr) *itemId = TaskTextOf(r.hasItemId(), r.getItemId());
        return r.getHr();
      });
    });
  }
  STDMETHOD(BrowseAccessPaths)(LPCWSTR itemId, IEnumString** strings) override {
    return Call([&] {
      auto request = Cap<wire::OpcBrowseServerAddressSpace>().browseAccessPathsRequest();
      if (itemId != nullptr) request.setItemId(com::WideToUtf8(itemId));
      request.setNulls(NullBit(strings, 0));
      return request.send().then([&](auto r) -> HRESULT {
        return ImportTo(peer(), IID_IEnumString, r.getObject(), r.hasObject(), reinterpret_cast<IUnknown**>(strings), r.getHr());
      });
    });
  }
};

// IOPCItemProperties -------------------------------------------------------------------------------

class PropertiesStub final : public Stub<IOPCItemProperties, wire::OpcItemProperties> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> queryAvailableProperties(QueryAvailablePropertiesContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      std::wstring itemId = WideText(p.getItemId());
      const std::uint32_t nulls = p.getNulls();
      DWORD count = 0;
      DWORD* ids = nullptr;
      LPWSTR* descriptions = nullptr;
      VARTYPE* types = nullptr;
      const HRESULT hr = self->QueryAvailableProperties(
          p.hasItemId() ? itemId.data() : nullptr, Bit(nulls, 0) ? nullptr : &count,
          Bit(nulls, 1) ? nullptr : &ids, Bit(nulls, 2) ? nullptr : &descriptions,
          Bit(nulls, 3) ? nullptr : &types);
      auto owned = std::make_unique<Owned>();
      owned->Block(ids);
      owned->Block(types);
      if (descriptions != nullptr) {
        for (DWORD i = 0; i < count; ++i) owned->Block(descriptions[i]);
      }
      owned->Block(descriptions);
      return [=, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        ListOf(ids, count, [&](unsigned n) { return r.initIds(n); });
        ListOf(types, count, [&](unsigned n) { return r.initTypes(n); });
        if (descriptions != nullptr) TextsToWire(descriptions, count, r.initDescriptions(count));
      };
    });
  }
  kj::Promise<void> getItemProperties(GetItemPropertiesContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      std::wstring itemId = WideText(p.getItemId());
      const std::uint32_t nulls = p.getNulls();
      const DWORD count = p.getCount();
      InArray<DWORD> ids(p.getIds(), count, Bit(nulls, 0));
      if (!ids.Valid()) return Refused(context);
      VARIANT* values = nullptr;
      HRESULT* errors = nullptr;
      const HRESULT hr = self->GetItemProperties(
          p.hasItemId() ? itemId.data() : nullptr, count, ids.Get(),
          Bit(nulls, 1) ? nullptr : &values, Bit(nulls, 2) ? nullptr : &errors);
      auto owned = std::make_unique<Owned>();
      owned->Variants(values, count);
      owned->Block(values);
      owned->Block(errors);
      return [=, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        ListOf(errors, count, [&](unsigned n) { return r.initErrors(n); });
        if (values != nullptr) {
          auto list = r.initValues(count);
          for (DWORD i = 0; i < count; ++i) ToWire(values[i], list[i]);
        }
      };
    });
  }
  kj::Promise<void> lookupItemIds(LookupItemIdsContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      std::wstring itemId = WideText(p.getItemId());
      const std::uint32_t nulls = p.getNulls();
      const DWORD count = p.getCount();
      InArray<DWORD> ids(p.getIds(), count, Bit(nulls, 0));
      if (!ids.Valid()) return Refused(context);
      LPWSTR* itemIds = nullptr;
      HRESULT* errors = nullptr;
      const HRESULT hr = self->LookupItemIDs(
          p.hasItemId() ? itemId.data() : nullptr, count, ids.Get(),
          Bit(nulls, 1) ? nullptr : &itemIds, Bit(nulls, 2) ? nullptr : &errors);
      auto owned = std::make_unique<Owned>();
      if (itemIds != nullptr) {
        for (DWORD i = 0; i < count; ++i) owned->Block(itemIds[i]);
      }
      owned->Block(itemIds);
      owned->Block(errors);
      return [=, owned = std::move(owned)]() mutable {
        auto r = context.getResults();
        r.setHr(hr);
        ListOf(errors, count, [&](unsigned n) { return r.initErrors(n); });
        if (itemIds != nullptr) TextsToWire(itemIds, count, r.initItemIds(count));
      };
    });
  }
};

class PropertiesProxy final : public Proxy<PropertiesProxy, IOPCItemProperties> {
 public:
  using Proxy::Proxy;

  STDMETHOD(QueryAvailableProperties)(LPWSTR itemId, DWORD* count, DWORD** ids,
                                      LPWSTR** descriptions, VARTYPE** types) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemProperties>().queryAvailablePropertiesRequest();
      if (itemId != nullptr) request.setItemId(com::WideToUtf8(itemId));
      request.setNulls(NullBit(count, 0) | NullBit(ids, 1) | NullBit(descriptions, 2) |
                       NullBit(types, 3));
      return request.send().then([&](auto r) -> HRESULT {
        // Each list holds one entry a property, as many as the IDs.
        ExpectEntries(r.hasTypes(), r.getTypes().size(), r.getIds().size());
        ExpectEntries(r.hasDescriptions(), r.getDescriptions().size(), r.getIds().size());
        if (count != nullptr) *count = r.hasIds() ? r.getIds().size() : 0;
        if (ids != nullptr) *ids = TaskArrayOf<DWORD>(r.hasIds(), r.getIds());
        if (types != nullptr) *types = TaskArrayOf<VARTYPE>(r.hasTypes(), r.getTypes());
        if (descriptions != nullptr) *descriptions = TextsOf(r.hasDescriptions(), r.getDescriptions());
        return r.getHr();
      });
    });
  }
  STDMETHOD(GetItemProperties)(LPWSTR itemId, DWORD count, DWORD* ids, VARIANT** values,
                               HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemProperties>().getItemPropertiesRequest();
      if (itemId != nullptr) request.setItemId(com::WideToUtf8(itemId));
      request.setCount(count);
      ListOf(ids, count, [&](unsigned n) { return request.initIds(n); });
      request.setNulls(NullBit(ids, 0) | NullBit(values, 1) | NullBit(errors, 2));
      return request.send().then([&](auto r) -> HRESULT {
        ExpectEntries(r.hasErrors(), r.getErrors().size(), count);
        ExpectEntries(r.hasValues(), r.getValues().size(), count);
        if (errors != nullptr) *errors = TaskArrayOf<HRESULT>(r.hasErrors(), r.getErrors());
        if (values != nullptr) *values = VariantsOf(r.hasValues(), r.getValues());
        return r.getHr();
      });
    });
  }
  STDMETHOD(LookupItemIDs)(LPWSTR itemId, DWORD count, DWORD* ids, LPWSTR** itemIds,
                           HRESULT** errors) override {
    return Call([&] {
      auto request = Cap<wire::OpcItemProperties>().lookupItemIdsRequest();
      if (itemId != nullptr) request.setItemId(com::WideToUtf8(itemId));
      request.setCount(count);
      ListOf(ids, count, [&](unsigned n) { return request.initIds(n); });
      request.setNulls(NullBit(ids, 0) | NullBit(itemIds, 1) | NullBit(errors, 2));
      return request.send().then([&](auto r) -> HRESULT {
        ExpectEntries(r.hasErrors(), r.getErrors().size(), count);
        ExpectEntries(r.hasItemIds(), r.getItemIds().size(), count);
        if (errors != nullptr) *errors = TaskArrayOf<HRESULT>(r.hasErrors(), r.getErrors());
        if (itemIds != nullptr) *itemIds = TextsOf(r.hasItemIds(), r.getItemIds());
        return r.getHr();
      });
    });
  }
};

}  // namespace

void TextsToWire(const LPWSTR* texts, std::size_t count, capnp::List<wire::NullableText>::Builder list) {
  for (std::size_t i = 0; i < count; ++i) {
    if (texts[i] != nullptr) list[i].setText(com::WideToUtf8(static_cast<LPCWSTR>(texts[i])));
  }
}

LPWSTR* TextsOf(bool present, capnp::List<wire::NullableText>::Reader list) {
  if (!present) return nullptr;
  auto* texts = static_cast<LPWSTR*>(com::TaskMemAllocZeroed(list.size() == 0 ? 1 : list.size(), sizeof(LPWSTR)));
  if (texts == nullptr) return nullptr;
  for (unsigned i = 0; i < list.size(); ++i) texts[i] = TaskTextOf(list[i].hasText(), list[i].getText());
  return texts;
}

VARIANT* VariantsOf(bool present, capnp::List<wire::Variant>::Reader list) {
  if (!present) return nullptr;
  auto* values = static_cast<VARIANT*>(com::TaskMemAllocZeroed(list.size() == 0 ? 1 : list.size(), sizeof(VARIANT)));
  if (values == nullptr) return nullptr;
  for (unsigned i = 0; i < list.size(); ++i) FromWire(list[i], values[i]);
  return values;
}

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

// IPersist, IPersistFile --------------------------------------------------------------------------

template <class I, class W>
class PersistStubOf : public Stub<I, W> {
 public:
  using Stub<I, W>::Stub;

 protected:
  using Filler = StubBase::Filler;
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

class PersistStub final : public PersistStubOf<IPersist, wire::Persist> {
 public:
  using PersistStubOf::PersistStubOf;
};

class PersistFileStub final : public PersistStubOf<IPersistFile, wire::PersistFile> {
 public:
  using PersistStubOf::PersistStubOf;

 protected:
  kj::Promise<void> isDirty(IsDirtyContext context) override {
    return Serve([context](auto* self) mutable -> Filler {
      const HRESULT hr = self->IsDirty();
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> load(LoadContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring name = WideText(p.getFileName());
      const HRESULT hr = self->Load(p.hasFileName() ? name.c_str() : nullptr, p.getMode());
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> save(SaveContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring name = WideText(p.getFileName());
      const HRESULT hr = self->Save(p.hasFileName() ? name.c_str() : nullptr, p.getRemember());
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> saveCompleted(SaveCompletedContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      const std::wstring name = WideText(p.getFileName());
      const HRESULT hr = self->SaveCompleted(p.hasFileName() ? name.c_str() : nullptr);
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> getCurFile(GetCurFileContext context) override {
    const bool isNull = Bit(context.getParams().getNulls(), 0);
    return Serve([isNull, context](auto* self) mutable -> Filler {
      LPOLESTR name = nullptr;
      const HRESULT hr = self->GetCurFile(isNull ? nullptr : &name);
      auto owned = std::make_unique<Owned>();
      owned->Block(name);
      return [context, hr, name, owned = std::move(owned)]() mutable {
        context.getResults().setHr(hr);
        if (name != nullptr) context.getResults().setFileName(com::WideToUtf8(name));
      };
    });
  }
};

template <class Derived, class I>
class PersistProxyOf : public Proxy<Derived, I> {
 public:
  using Proxy<Derived, I>::Proxy;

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

class PersistProxy final : public PersistProxyOf<PersistProxy, IPersist> {
 public:
  using PersistProxyOf::PersistProxyOf;
};

class PersistFileProxy final : public PersistProxyOf<PersistFileProxy, IPersistFile> {
 public:
  using PersistProxyOf::PersistProxyOf;

  STDMETHOD(IsDirty)() override {
    return Call([&] { return Done(Cap<wire::PersistFile>().isDirtyRequest().send()); });
  }
  STDMETHOD(Load)(LPCOLESTR name, DWORD mode) override {
    return Call([&] {
      auto request = Cap<wire::PersistFile>().loadRequest();
      if (name != nullptr) request.setFileName(com::WideToUtf8(name));
      request.setMode(mode);
      return Done(request.send());
    });
  }
  STDMETHOD(Save)(LPCOLESTR name, BOOL remember) override {
    return Call([&] {
      auto request = Cap<wire::PersistFile>().saveRequest();
      if (name != nullptr) request.setFileName(com::WideToUtf8(name));
      request.setRemember(remember);
      return Done(request.send());
    });
  }
  STDMETHOD(SaveCompleted)(LPCOLESTR name) override {
    return Call([&] {
      auto request = Cap<wire::PersistFile>().saveCompletedRequest();
      if (name != nullptr) request.setFileName(com::WideToUtf8(name));
      return Done(request.send());
    });
  }
  STDMETHOD(GetCurFile)(LPOLESTR* name) override {
    return Call([&] {
      auto request = Cap<wire::PersistFile>().getCurFileRequest();
      request.setNulls(NullBit(name, 0));
      return request.send().then([&](auto r) -> HRESULT {
        if (name != nullptr) *name = TaskTextOf(r.hasFileName(), r.getFileName());
        return r.getHr();
      });
    });
  }
};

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
