// Class objects and the process's table of them.
//
// A server registers one class object (normally a ClassFactory) per class ID it serves; in-process
// creation and the remoting endpoint both create instances through the table, so a class is made
// the same way whether the client is in this process or another.
#pragma once

#include <functional>

#include "platform/com/Interfaces.h"

namespace vanta::com {

// A class object that makes each instance with a creator function. Aggregation is refused
// (CLASS_E_NOAGGREGATION); an exception from the creator becomes E_OUTOFMEMORY (std::bad_alloc)
// or E_UNEXPECTED and never reaches the caller.
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  // Makes a new object and answers QueryInterface(iid, object) on it.
  using Creator = std::function<HRESULT(REFIID iid, void** object)>;

  // Class objects do not keep a server running.
  static constexpr bool kUncountedObject = true;

  explicit ClassFactory(Creator creator) : creator_(std::move(creator)) {}

  // A factory for the ComObject class T (created with T::Create()).
  template <class T>
  static ComPtr<ClassFactory> For() {
    return Create([](REFIID iid, void** object) { return T::Create()->QueryInterface(iid, object); });
  }

  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** object) override;
  // Counts the process's server locks (ServerLockCount).
  STDMETHOD(LockServer)(BOOL lock) override;

 private:
  Creator creator_;
};

// Server lifetime. A server started for a client ends when its last object is released and no
// client holds a server lock, as COM servers do.
//
// Locks taken through IClassFactory::LockServer and not yet released, process-wide.
LONG ServerLockCount();
// Live ComObjects of the process (class objects excepted).
LONG LiveObjectCount();
// `handler` runs, on the releasing thread, each time the live objects and the server locks both
// drop to zero. It must not block (post a quit request, no more); the count may rise again before
// it acts. An empty handler removes it.
void SetLastReleaseHandler(std::function<void()> handler);

// Registers `classObject` (a new reference is kept) for `clsid` and gives its cookie.
// CO_E_OBJISREG when the class already has a class object; E_POINTER for null arguments.
HRESULT RegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD* cookie);
// Removes the registration (the table's reference is released); CO_E_OBJNOTREG for an unknown
// cookie.
HRESULT RevokeClassObject(DWORD cookie);
// The registered class object's answer for `iid`; REGDB_E_CLASSNOTREG when the class has none.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
// A new instance of a registered class through its IClassFactory: REGDB_E_CLASSNOTREG when the
// class has no class object, otherwise the factory's result.
HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object);

}  // namespace vanta::com
