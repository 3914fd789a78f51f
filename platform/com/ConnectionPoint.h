// A connection point with room for one sink, the form every outgoing interface of the suite uses
// (the shutdown request of a server object, the data callback of a group).
//
// The point lives inside the object that offers it (its container) and shares that object's
// lifetime: AddRef and Release go to the container, so a client holding only the point keeps the
// container alive and no reference cycle arises. It answers QueryInterface for IUnknown and
// IConnectionPoint only; it is an object of its own, as clients expect.
//
// Rules: the cookie of the sink is its slot number plus one, i.e. always 1. Advise while a sink is
// connected is refused with CONNECT_E_CANNOTCONNECT; Unadvise with any other cookie, or with no
// sink connected, with CONNECT_E_NOCONNECTION. By default any sink is accepted and whether it
// answers the outgoing interface is the container's business when it calls out (SinkAs); a point
// made with SinkCheck::kRequireInterface refuses a sink without it (CONNECT_E_CANNOTCONNECT).
#pragma once

#include <initializer_list>
#include <mutex>

#include "platform/com/Interfaces.h"

namespace vanta::com {

enum class SinkCheck { kAcceptAny, kRequireInterface };

class ConnectionPoint final : public IConnectionPoint {
 public:
  // `container` must outlive the point (normally the point is a member of it).
  ConnectionPoint(IConnectionPointContainer& container, REFIID iid,
                  SinkCheck check = SinkCheck::kAcceptAny)
      : container_(container), iid_(iid), check_(check) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  ~ConnectionPoint() = default;

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override { return container_.AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return container_.Release(); }

  STDMETHOD(GetConnectionInterface)(IID* iid) override;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** container) override;
  STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override;
  STDMETHOD(Unadvise)(DWORD cookie) override;
  // Not offered (E_NOTIMPL): the owner knows its single sink through Sink().
  STDMETHOD(EnumConnections)(IEnumConnections** connections) override;

  const IID& Iid() const { return iid_; }
  // The connected sink (a new reference), or empty. Call out through this copy, never while
  // holding a lock of the owner: the client may call back.
  ComPtr<IUnknown> Sink() const;
  // The connected sink's answer for interface I, or empty (no sink, or it lacks I).
  template <class I>
  ComPtr<I> SinkAs() const {
    return Sink().template As<I>();
  }
  // Forgets the sink (the owner is shutting down).
  void Disconnect();

 private:
  IConnectionPointContainer& container_;
  const IID iid_;
  const SinkCheck check_;
  mutable std::mutex mutex_;
  ComPtr<IUnknown> sink_;
};

// FindConnectionPoint of a container over its points: a null `point` gives E_INVALIDARG, an IID no
// point serves gives `unknownIid` (the containers of the suite differ here), otherwise the point
// with a new reference and S_OK.
HRESULT FindConnectionPointIn(std::initializer_list<ConnectionPoint*> points, REFIID iid,
                              IConnectionPoint** point, HRESULT unknownIid);

}  // namespace vanta::com
