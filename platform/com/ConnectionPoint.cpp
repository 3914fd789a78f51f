/*
 * Implements a single-sink connection point that forwards its reference counting to its container,
 * plus the lookup behind a container's FindConnectionPoint. Advise, Unadvise, Sink and Disconnect
 * share sink_ under mutex_. Calls that may leave the process, such as the sink's QueryInterface or
 * its final release, are kept outside that lock.
 */
#include "platform/com/ConnectionPoint.h"

namespace vanta::com {
namespace {
// One slot per point: its sink's cookie is slot 0 + 1.
constexpr DWORD kCookie = 1;
}  // namespace

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IConnectionPoint) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  container_.AddRef();
  *container = &container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  if (check_ == SinkCheck::kRequireInterface) {
    // Asked before taking the lock: for a sink in another process this is a call.
    void* outgoing = nullptr;
    if (FAILED(sink->QueryInterface(iid_, &outgoing)) || outgoing == nullptr) return CONNECT_E_CANNOTCONNECT;
    // The probe reference is dropped at once. The check is all that matters, and sink_ keeps the
    // IUnknown that was given.
    static_cast<IUnknown*>(outgoing)->Release();
  }
  std::lock_guard lock(mutex_);
  // Tested under the lock, so of two concurrent Advise calls only one connects and the other gets
  // CONNECT_E_CANNOTCONNECT.
  if (sink_) return CONNECT_E_CANNOTCONNECT;
  sink_ = sink;
  *cookie = kCookie;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  ComPtr<IUnknown> gone;  // released after the lock: the release may reach another process
  {
    std::lock_guard lock(mutex_);
    if (cookie != kCookie || !sink_) return CONNECT_E_NOCONNECTION;
    gone = std::move(sink_);
  }
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (connections == nullptr) return E_POINTER;
  *connections = nullptr;
  return E_NOTIMPL;
}

ComPtr<IUnknown> ConnectionPoint::Sink() const {
  std::lock_guard lock(mutex_);
  return sink_;
}

void ConnectionPoint::Disconnect() {
  // Declared before the lock guard, so it is destroyed after the unlock and the sink's release
  // runs unlocked.
  ComPtr<IUnknown> gone;
  std::lock_guard lock(mutex_);
  gone = std::move(sink_);
}

HRESULT FindConnectionPointIn(std::initializer_list<ConnectionPoint*> points, REFIID iid,
                              IConnectionPoint** point, HRESULT unknownIid) {
  if (point == nullptr) return E_INVALIDARG;
  *point = nullptr;
  for (ConnectionPoint* candidate : points) {
    // The first point with a matching IID wins, and null entries are skipped.
    if (candidate != nullptr && candidate->Iid() == iid) {
      candidate->AddRef();
      *point = candidate;
      return S_OK;
    }
  }
  return unknownIid;
}

}  // namespace vanta::com
