/*
 * Thin wrappers over COM activation and the rpc layer's time-out and status calls, plus Advice,
 * which holds one connection point and its cookie and unadvises it on Reset, move assignment and
 * destruction.
 */
#include "client/Client.h"

#include <utility>

#include "platform/rpc/Rpc.h"

namespace vanta::client {

HRESULT Connect(REFCLSID clsid, REFIID iid, IUnknown** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, iid, reinterpret_cast<void**>(object));
}

HRESULT ConnectionStatus(IUnknown* object) { return rpc::ConnectionStatus(object); }

HRESULT SetCallTimeout(std::chrono::milliseconds timeout) { return rpc::SetCallTimeout(timeout); }

std::chrono::milliseconds CallTimeout() { return rpc::CallTimeout(); }

Advice::Advice(Advice&& other) noexcept
    : point_(std::move(other.point_)), cookie_(std::exchange(other.cookie_, 0)) {}

Advice& Advice::operator=(Advice&& other) noexcept {
  if (this != &other) {
    // Unadvises what this held before taking over; zeroing the other's cookie keeps its destructor
    // from unadvising the moved advice.
    Reset();
    point_ = std::move(other.point_);
    cookie_ = std::exchange(other.cookie_, 0);
  }
  return *this;
}

HRESULT Advice::Advise(IUnknown* object, REFIID iid, IUnknown* sink) {
  Reset();
  if (object == nullptr || sink == nullptr) return E_POINTER;
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(container.ReleaseAndGetAddressOf()));
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(iid, point_.ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr)) hr = point_->Advise(sink, &cookie_);
  // A failure after FindConnectionPoint leaves point_ set with no advice; clearing both keeps
  // Active() false and Reset a no-op.
  if (FAILED(hr)) {
    point_ = nullptr;
    cookie_ = 0;
  }
  return hr;
}

void Advice::Reset() {
  if (point_ && cookie_ != 0) point_->Unadvise(cookie_);
  point_ = nullptr;
  cookie_ = 0;
}

}  // namespace vanta::client
