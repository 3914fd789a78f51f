/*
 * Keeps the process-wide server bookkeeping: a count of server locks, a count of live objects, a
 * last-release handler, and a mutex-guarded table of class objects keyed by class ID. LockServer
 * and the detail hooks move the counters, and the decrement that reaches zero calls NotifyIfIdle.
 * GetClassObject and CreateInstance look a class up in the table and create through the
 * IClassFactory that class object answers.
 */
#include "platform/com/ClassFactory.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace vanta::com {
namespace {

std::atomic<LONG> serverLocks{0};
std::atomic<LONG> liveObjects{0};

std::mutex handlerMutex;
std::function<void()> lastReleaseHandler;

void NotifyIfIdle() noexcept {
  // Both counters are checked, since the caller saw only its own counter reach zero. Checking and
  // calling are not atomic, so a count may rise before the handler acts.
  if (serverLocks.load() != 0 || liveObjects.load() != 0) return;
  std::function<void()> handler;
  // The lock or the copy may throw; because the function is noexcept, a failure just skips the
  // notification.
  try {
    std::lock_guard lock(handlerMutex);
    // The handler is copied under the lock and run outside it, so the handler may itself call
    // SetLastReleaseHandler without blocking on handlerMutex.
    handler = lastReleaseHandler;
  } catch (...) {
    return;
  }
  try {
    if (handler) handler();
  } catch (...) {
    // The handler runs inside a Release; its failure must not end the releasing thread.
  }
}

struct Registration {
  CLSID clsid;
  DWORD cookie;
  ComPtr<IUnknown> classObject;
};

// The process's class objects. Few entries, looked up by linear search.
class ClassTable {
 public:
  static ClassTable& Instance() {
    static ClassTable table;
    return table;
  }

  HRESULT Register(REFCLSID clsid, IUnknown* classObject, DWORD* cookie) {
    if (classObject == nullptr || cookie == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    for (const Registration& r : entries_) {
      if (r.clsid == clsid) return CO_E_OBJISREG;
    }
    *cookie = ++lastCookie_;
    entries_.push_back({clsid, *cookie, ComPtr<IUnknown>(classObject)});
    return S_OK;
  }

  HRESULT Revoke(DWORD cookie) {
    ComPtr<IUnknown> gone;  // released outside the lock: its destructor may call back in
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->cookie == cookie) {
        gone = std::move(it->classObject);
        entries_.erase(it);
        return S_OK;
      }
    }
    return CO_E_OBJNOTREG;
  }

  ComPtr<IUnknown> Find(REFCLSID clsid) {
    std::lock_guard lock(mutex_);
    for (const Registration& r : entries_) {
      // The copy is taken while the lock is held, so the caller keeps its own ComPtr even if the
      // table changes afterwards.
      if (r.clsid == clsid) return r.classObject;
    }
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<Registration> entries_;
  DWORD lastCookie_ = 0;
};

}  // namespace

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Aggregation is checked after *object was cleared, so this failure also leaves null.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  try {
    return creator_(iid, object);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    serverLocks.fetch_add(1);
  } else if (serverLocks.fetch_sub(1) == 1) {
    NotifyIfIdle();
  }
  return S_OK;
}

LONG ServerLockCount() { return serverLocks.load(); }

LONG LiveObjectCount() { return liveObjects.load(); }

void SetLastReleaseHandler(std::function<void()> handler) {
  std::lock_guard lock(handlerMutex);
  lastReleaseHandler = std::move(handler);
}

namespace detail {

void ObjectCreated() noexcept { liveObjects.fetch_add(1); }

void ObjectDestroyed() noexcept {
  // Same rule as LockServer: only the release that takes the count from 1 to 0 looks for idleness.
  if (liveObjects.fetch_sub(1) == 1) NotifyIfIdle();
}

}  // namespace detail

HRESULT RegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD* cookie) {
  return ClassTable::Instance().Register(clsid, classObject, cookie);
}

HRESULT RevokeClassObject(DWORD cookie) { return ClassTable::Instance().Revoke(cookie); }

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const ComPtr<IUnknown> classObject = ClassTable::Instance().Find(clsid);
  if (!classObject) return REGDB_E_CLASSNOTREG;
  // The table lock is already released here, so the class object's QueryInterface runs outside it.
  return classObject->QueryInterface(iid, object);
}

HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  // The registered object must answer IID_IClassFactory. Otherwise its QueryInterface failure is
  // returned.
  const HRESULT hr =
      GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, iid, object);
}

}  // namespace vanta::com
