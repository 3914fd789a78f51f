// IUnknown, the counted smart pointer ComPtr and the ComObject base.
//
// Objects are reference counted: AddRef and Release are atomic, the object deletes itself when the
// count drops to zero. QueryInterface follows the COM rules: asking any interface of an object for
// IUnknown always yields the same pointer (identity), every interface reachable from one is
// reachable from all others (symmetry, transitivity), and an interface can be asked for itself
// (reflexivity). ComObject<Derived, I1, I2, ...> implements all three methods for a class that
// implements the listed interfaces.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID iid, void** object) = 0;
  STDMETHOD_(ULONG, AddRef)() = 0;
  STDMETHOD_(ULONG, Release)() = 0;

 protected:
  // Objects end through Release, never through delete on an interface pointer.
  ~IUnknown() = default;
};
VANTA_DEFINE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");

namespace vanta::com {

// A counted reference to an interface (or to a ComObject class). Copying adds a reference,
// destruction releases it. Attach/Detach move a reference in and out without counting.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference to `p` (AddRef).
  ComPtr(T* p) noexcept : p_(p) { AddRefIfSet(); }
  ComPtr(const ComPtr& other) noexcept : p_(other.p_) { AddRefIfSet(); }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ComPtr(const ComPtr<U>& other) noexcept : p_(other.Get()) {
    AddRefIfSet();
  }
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ComPtr(ComPtr<U>&& other) noexcept : p_(other.Detach()) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Releases the held reference (if any).
  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Adopts a reference the caller already owns (no AddRef).
  void Attach(T* p) noexcept {
    Reset();
    p_ = p;
  }
  // Hands the reference to the caller (no Release).
  [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
  // For out-parameters: releases the current reference and gives the slot to fill.
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &p_;
  }
  // A new reference for an out-parameter of the caller (AddRef); E_POINTER for a null slot.
  HRESULT CopyTo(T** out) const noexcept {
    if (out == nullptr) return E_POINTER;
    *out = p_;
    AddRefIfSet();
    return S_OK;
  }

  // QueryInterface for U; `out` is released first and stays empty on failure.
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (out == nullptr) return E_POINTER;
    if (p_ == nullptr) {
      out->Reset();
      return E_POINTER;
    }
    return p_->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }
  // QueryInterface for U; empty when the object does not offer it.
  template <class U>
  ComPtr<U> As() const noexcept {
    ComPtr<U> result;
    As(&result);
    return result;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  void AddRefIfSet() const noexcept {
    if (p_ != nullptr) p_->AddRef();
  }

  T* p_ = nullptr;
};

// Adopts a reference without AddRef: for pointers a call has just handed over.
template <class T>
ComPtr<T> Adopt(T* p) noexcept {
  ComPtr<T> result;
  result.Attach(p);
  return result;
}

// Gives up one reference to `p` unless it is the last: true when it was given up, false (and
// nothing changed) when the caller holds the last one or `p` is not one of our objects. For a
// thread that must not run an object's end, such as the remoting layer's event loop, which hands
// the last release to another thread instead.
bool ReleaseUnlessLast(IUnknown* p) noexcept;
// Takes a reference to `p` unless its last one is already gone (it is ending): for tables that
// know objects without holding them, whose entries an ending object removes itself.
bool AddRefUnlessEnded(IUnknown* p) noexcept;

// The identity of an object: its IUnknown pointer (without a reference). Two interface pointers
// belong to the same object exactly when their identities are equal. Null for a null pointer.
IUnknown* IdentityOf(IUnknown* p) noexcept;

namespace detail {

template <class I>
concept HasComBase = requires { typename I::ComBase; };

// Matches `iid` against interface I and the interfaces it is derived from (declared through
// `using ComBase = Parent;` inside the interface), returning the pointer for the match.
template <class I>
void* MatchInterfaceChain(I* p, REFIID iid) noexcept {
  if (iid == IidOf<I>()) return p;
  if constexpr (HasComBase<I>) {
    if constexpr (!std::is_same_v<typename I::ComBase, IUnknown>) {
      return MatchInterfaceChain<typename I::ComBase>(p, iid);
    }
  }
  return nullptr;
}

// The process's count of live objects (server lifetime, see ClassFactory.h).
void ObjectCreated() noexcept;
void ObjectDestroyed() noexcept;

template <class T>
concept UncountedObject = requires { requires T::kUncountedObject; };

// The reference count of a ComObject, reached from any of its interfaces by dynamic_cast.
class Counted {
 public:
  virtual bool ReleaseUnlessLast() noexcept = 0;
  virtual bool AddRefUnlessEnded() noexcept = 0;

 protected:
  ~Counted() = default;
};

template <class First, class...>
struct FirstOf {
  using type = First;
};

}  // namespace detail

// Base of a class implementing the interfaces Is...: QueryInterface for IUnknown and each of them,
// an atomic reference count starting at one for the creator, deletion at zero. Derived classes
// are made through Create, which returns the first reference; their destructors run when the last
// reference is released. A class that must answer more (or less) overrides QueryInterface and
// falls back to ComObject::QueryInterface.
//
// Every object counts towards the process's live objects (LiveObjectCount) except those of classes
// declaring `static constexpr bool kUncountedObject = true;` (class objects, which live as long as
// the server anyway).
template <class Derived, class... Is>
class ComObject : public Is..., public detail::Counted {
  static_assert(sizeof...(Is) > 0, "a COM object implements at least one interface");

 public:
  template <class... Args>
  static ComPtr<Derived> Create(Args&&... args) {
    return Adopt(new Derived(std::forward<Args>(args)...));
  }

  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IidOf<IUnknown>()) {
      *object = UnknownOf();
    } else {
      void* found = nullptr;
      static_cast<void>((((found = detail::MatchInterfaceChain<Is>(static_cast<Is*>(this), iid)) != nullptr) || ...));
      *object = found;
    }
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }
  bool AddRefUnlessEnded() noexcept override {
    ULONG refs = refs_.load(std::memory_order_relaxed);
    while (refs > 0) {
      if (refs_.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  bool ReleaseUnlessLast() noexcept override {
    ULONG refs = refs_.load(std::memory_order_relaxed);
    while (refs > 1) {
      if (refs_.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }

  // The object's identity pointer: the IUnknown of its first interface.
  IUnknown* UnknownOf() noexcept {
    return static_cast<typename detail::FirstOf<Is...>::type*>(this);
  }

 protected:
  ComObject() {
    if constexpr (!detail::UncountedObject<Derived>) detail::ObjectCreated();
  }
  virtual ~ComObject() {
    if constexpr (!detail::UncountedObject<Derived>) detail::ObjectDestroyed();
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace vanta::com
