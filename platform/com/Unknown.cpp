/*
 * Free helpers over IUnknown: IdentityOf compares objects through QueryInterface, while the other
 * two reach a ComObject's count through its Counted base and report false for objects without one.
 */
#include "platform/com/Unknown.h"

namespace vanta::com {

IUnknown* IdentityOf(IUnknown* p) noexcept {
  if (p == nullptr) return nullptr;
  IUnknown* identity = nullptr;
  // A failed query yields null, as a null pointer does.
  if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return nullptr;
  identity->Release();  // the caller's own reference keeps the object alive
  return identity;
}

bool ReleaseUnlessLast(IUnknown* p) noexcept {
  auto* counted = dynamic_cast<detail::Counted*>(p);
  return counted != nullptr && counted->ReleaseUnlessLast();
}

bool AddRefUnlessEnded(IUnknown* p) noexcept {
  auto* counted = dynamic_cast<detail::Counted*>(p);
  return counted != nullptr && counted->AddRefUnlessEnded();
}

}  // namespace vanta::com
