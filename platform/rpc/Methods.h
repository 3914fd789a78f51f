// Methods described once: a method's C++ member, its wire request and the shape of each of its
// parameters, from which both its proxy (Forward) and its stub (Answer) are made. A shape knows
// both halves of one parameter: how the caller's argument goes into the request and comes back
// out of the results (proxy), and how the object's argument is made from the request and its
// out-value written into the results (stub). So a method is one line of parameter shapes instead
// of two hand-written bodies that must agree on every field, null bit and count check.
//
//   namespace method {
//   using GetLocaleID = Method<&IOPCCommon::GetLocaleID, &wire::OpcCommon::Client::getLocaleIDRequest,
//                              Out<LCID, field::Lcid, 0>>;
//   }
//   proxy:  STDMETHOD(GetLocaleID)(LCID* lcid) override { return Forward<method::GetLocaleID>(lcid); }
//   stub:   kj::Promise<void> getLocaleID(GetLocaleIDContext c) override {
//             return Answer<method::GetLocaleID>(c);
//           }
// (The descriptions live in a namespace of their own: a proxy's member has the method's name.)
//
// The shapes here are those of COM's own types (numbers, texts, interface IDs and pointers, arrays
// counted by another parameter); a library marshaling further interfaces adds shapes of its
// structures next to its methods. Methods whose messages need more care (size hints, batches)
// stay written by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rpc/Marshaling.h"

namespace vanta::rpc {

// A field of a wire structure, by name: what the shapes read and write. Methods of a field that a
// wire structure does not have are never instantiated for it.
#define VANTA_WIRE_FIELD(Name)                                                         \
  struct Name {                                                                        \
    template <class R>                                                                 \
    static auto Get(const R& r) {                                                     \
      return r.get##Name();                                                            \
    }                                                                                  \
    template <class R>                                                                 \
    static bool Has(const R& r) {                                                     \
      return r.has##Name();                                                            \
    }                                                                                  \
    template <class B, class V>                                                        \
    static void Set(B& b, V&& v) {                                                     \
      b.set##Name(std::forward<V>(v));                                                 \
    }                                                                                  \
    template <class B, class... N>                                                     \
    static auto Init(B& b, N... n) {                                                   \
      return b.init##Name(static_cast<unsigned>(n)...);                                \
    }                                                                                  \
  }

// What the parameters of one call share: the peer (for the objects that cross), the bits of the
// pointers the caller passed as null, the item count of its arrays and the interface ID that an
// object parameter is asked as.
struct Frame {
  Peer peer;
  std::uint32_t nulls = 0;
  std::uint32_t count = 0;
  IID iid{};

  bool IsNull(int bit) const { return Bit(nulls, bit); }
};

template <class Params>
std::uint32_t NullsOf(Params p) {
  if constexpr (requires { p.getNulls(); }) {
    return p.getNulls();
  } else {
    return 0;
  }
}

// Every shape answers these; a shape defines only what it needs.
struct ShapeDefaults {
  // Proxy: whether the call may be made with this argument (E_POINTER otherwise).
  template <class A>
  static bool Ready(A) {
    return true;
  }
  // Proxy: a check of the reply before any out-parameter is written (see ExpectEntries).
  template <class R>
  static void Check(const R&, const Frame&) {}
  // Proxy: writes the out-parameter; may turn the call's result into a failure.
  template <class R, class A>
  static HRESULT Take(const R&, A, const Frame&, HRESULT hr) {
    return hr;
  }
  // Stub side, the argument's holder: whether the message backs it, and its results.
  struct SlotDefaults {
    bool Valid() const { return true; }
    template <class R>
    void Fill(R&, const Frame&) {}
  };
};

// A value the caller passes in (a number, a flag, an enumeration).
template <class T, class F>
struct In : ShapeDefaults {
  using Arg = T;
  template <class Rq>
  static void Put(Rq& rq, T a, Frame&) {
    F::Set(rq, a);
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P p, Frame&) : value(static_cast<T>(F::Get(p))) {}
    T Pass() { return value; }
    T value;
  };
};

// The item count of the call's arrays.
template <class F>
struct Count : ShapeDefaults {
  using Arg = DWORD;
  template <class Rq>
  static void Put(Rq& rq, DWORD a, Frame& frame) {
    F::Set(rq, a);
    frame.count = a;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P p, Frame& frame) : value(F::Get(p)) {
      frame.count = value;
    }
    DWORD Pass() { return value; }
    DWORD value;
  };
};

// The interface ID an object out-parameter (OutObject) is asked as.
template <class F>
struct Iid : ShapeDefaults {
  using Arg = REFIID;
  template <class Rq>
  static void Put(Rq& rq, REFIID a, Frame& frame) {
    ToWire(a, F::Init(rq));
    frame.iid = a;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P p, Frame& frame) : value(FromWire(F::Get(p))) {
      frame.iid = value;
    }
    REFIID Pass() { return value; }
    IID value;
  };
};

// A pointer to a value the caller passes in, or null (bit `B` of `nulls`).
template <class T, class F, int B>
struct InPtr : ShapeDefaults {
  using Arg = T*;
  template <class Rq>
  static void Put(Rq& rq, T* a, Frame& frame) {
    if (a != nullptr) F::Set(rq, *a);
    frame.nulls |= NullBit(a, B);
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P p, Frame& frame) : value(static_cast<T>(F::Get(p))), null(frame.IsNull(B)) {}
    T* Pass() { return null ? nullptr : &value; }
    T value;
    bool null;
  };
};

// A value the object gives back through a pointer the caller may pass as null (bit `B`). The
// object starts from `Initial` (an integer or enumerator: what a template argument can be on every
// compiler we build with), which travels back when it writes nothing.
template <class T, class F, int B, long long Initial = 0>
struct Out : ShapeDefaults {
  using Arg = T*;
  template <class Rq>
  static void Put(Rq&, T* a, Frame& frame) {
    frame.nulls |= NullBit(a, B);
  }
  template <class R>
  static HRESULT Take(const R& r, T* a, const Frame&, HRESULT hr) {
    if (a != nullptr) *a = static_cast<T>(F::Get(r));
    return hr;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame& frame) : null(frame.IsNull(B)) {}
    T* Pass() { return null ? nullptr : &value; }
    template <class R>
    void Fill(R& r, const Frame&) {
      F::Set(r, value);
    }
    T value = static_cast<T>(Initial);
    bool null;
  };
};

// A value the object gives back through a pointer the caller must pass (E_POINTER at the proxy
// otherwise, as the method has no null bits).
template <class T, class F>
struct Required : ShapeDefaults {
  using Arg = T*;
  static bool Ready(T* a) { return a != nullptr; }
  template <class Rq>
  static void Put(Rq&, T*, Frame&) {}
  template <class R>
  static HRESULT Take(const R& r, T* a, const Frame&, HRESULT hr) {
    *a = static_cast<T>(F::Get(r));
    return hr;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame&) {}
    T* Pass() { return &value; }
    template <class R>
    void Fill(R& r, const Frame&) {
      F::Set(r, value);
    }
    T value{};
  };
};

// A text the caller passes in, or null (an unset text). `Text` is the parameter's type (a few
// methods take their input text as LPWSTR).
template <class F, class Text = LPCWSTR>
struct InText : ShapeDefaults {
  using Arg = Text;
  template <class Rq>
  static void Put(Rq& rq, Text a, Frame&) {
    if (a != nullptr) F::Set(rq, com::WideToUtf8(a));
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P p, Frame&) : present(F::Has(p)), text(WideText(F::Get(p))) {}
    Text Pass() { return present ? text.data() : nullptr; }
    bool present;
    std::wstring text;
  };
};

// A text the object gives back in task memory, through a pointer the caller may pass as null.
template <class F, int B>
struct OutText : ShapeDefaults {
  using Arg = LPWSTR*;
  template <class Rq>
  static void Put(Rq&, LPWSTR* a, Frame& frame) {
    frame.nulls |= NullBit(a, B);
  }
  template <class R>
  static HRESULT Take(const R& r, LPWSTR* a, const Frame&, HRESULT hr) {
    if (a != nullptr) *a = TaskTextOf(F::Has(r), F::Get(r));
    return hr;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame& frame) : null(frame.IsNull(B)) {}
    Slot(Slot&& other) noexcept : null(other.null), value(std::exchange(other.value, nullptr)) {}
    ~Slot() { CoTaskMemFree(value); }
    LPWSTR* Pass() { return null ? nullptr : &value; }
    template <class R>
    void Fill(R& r, const Frame&) {
      if (value != nullptr) F::Set(r, com::WideToUtf8(static_cast<LPCWSTR>(value)));
    }
    bool null;
    LPWSTR value = nullptr;
  };
};

// An object the object gives back as the interface the call's Iid names, through a pointer the
// caller may pass as null. It crosses as a capability; the proxy side answers E_NOINTERFACE when
// it came but this process has no proxy for that interface.
template <class F, int B>
struct OutObject : ShapeDefaults {
  using Arg = IUnknown**;
  template <class Rq>
  static void Put(Rq&, IUnknown** a, Frame& frame) {
    frame.nulls |= NullBit(a, B);
  }
  template <class R>
  static HRESULT Take(const R& r, IUnknown** a, const Frame& frame, HRESULT hr) {
    return ImportTo(frame.peer, frame.iid, F::Get(r), F::Has(r), a, hr);
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame& frame) : null(frame.IsNull(B)) {}
    IUnknown** Pass() { return null ? nullptr : object.ReleaseAndGetAddressOf(); }
    template <class R>
    void Fill(R& r, const Frame& frame) {
      if (object) F::Set(r, Export(frame.iid, object.Get()));
    }
    bool null;
    com::ComPtr<IUnknown> object;
  };
};

// An object the object gives back as interface `I`, through a pointer the caller may pass as null.
template <class I, class F, int B>
struct OutInterface : ShapeDefaults {
  using Arg = I**;
  template <class Rq>
  static void Put(Rq&, I** a, Frame& frame) {
    frame.nulls |= NullBit(a, B);
  }
  template <class R>
  static HRESULT Take(const R& r, I** a, const Frame& frame, HRESULT hr) {
    return ImportTo(frame.peer, com::IidOf<I>(), F::Get(r), F::Has(r), reinterpret_cast<IUnknown**>(a), hr);
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame& frame) : null(frame.IsNull(B)) {}
    I** Pass() { return null ? nullptr : object.ReleaseAndGetAddressOf(); }
    template <class R>
    void Fill(R& r, const Frame&) {
      if (object) F::Set(r, Export(com::IidOf<I>(), object.Get()));
    }
    bool null;
    com::ComPtr<I> object;
  };
};

// An object the object gives back as interface `I`, through a pointer the caller must pass.
template <class I, class F>
struct RequiredInterface : ShapeDefaults {
  using Arg = I**;
  static bool Ready(I** a) { return a != nullptr; }
  template <class Rq>
  static void Put(Rq&, I**, Frame&) {}
  template <class R>
  static HRESULT Take(const R& r, I** a, const Frame& frame, HRESULT hr) {
    return ImportTo(frame.peer, com::IidOf<I>(), F::Get(r), F::Has(r), reinterpret_cast<IUnknown**>(a), hr);
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame&) {}
    I** Pass() { return object.ReleaseAndGetAddressOf(); }
    template <class R>
    void Fill(R& r, const Frame&) {
      if (object) F::Set(r, Export(com::IidOf<I>(), object.Get()));
    }
    com::ComPtr<I> object;
  };
};

// A BSTR the object gives back through a pointer the caller must pass. It crosses by its length:
// a BSTR may hold NUL characters.
template <class F>
struct RequiredBstr : ShapeDefaults {
  using Arg = BSTR*;
  static bool Ready(BSTR* a) { return a != nullptr; }
  template <class Rq>
  static void Put(Rq&, BSTR*, Frame&) {}
  template <class R>
  static HRESULT Take(const R& r, BSTR* a, const Frame&, HRESULT hr) {
    const std::wstring wide = WideText(F::Get(r));
    *a = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return hr;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame&) {}
    BSTR* Pass() { return value.ReleaseAndGetAddressOf(); }
    template <class R>
    void Fill(R& r, const Frame&) {
      const std::string text = value.Utf8();
      F::Set(r, capnp::Text::Reader(text.data(), text.size()));
    }
    com::Bstr value;
  };
};

// A value the object gives back through a pointer the caller must pass, which it may leave as the
// caller set it: `FSet` tells whether it wrote. `Unwritten` is a value the object never writes.
template <class T, class F, class FSet, auto Unwritten>
struct RequiredIfWritten : ShapeDefaults {
  using Arg = T*;
  static bool Ready(T* a) { return a != nullptr; }
  template <class Rq>
  static void Put(Rq&, T*, Frame&) {}
  template <class R>
  static HRESULT Take(const R& r, T* a, const Frame&, HRESULT hr) {
    if (FSet::Get(r)) *a = static_cast<T>(F::Get(r));
    return hr;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame&) {}
    T* Pass() { return &value; }
    template <class R>
    void Fill(R& r, const Frame&) {
      F::Set(r, value);
      FSet::Set(r, value != static_cast<T>(Unwritten));
    }
    T value = static_cast<T>(Unwritten);
  };
};

// An array of the call's count of values the caller passes in, or null (bit `B`). The stub hands
// it over only when the message backs the count (see Backs).
template <class T, class F, int B>
struct InArrayOf : ShapeDefaults {
  using Arg = T*;
  template <class Rq>
  static void Put(Rq& rq, T* a, Frame& frame) {
    ListOf(a, frame.count, [&](unsigned n) { return F::Init(rq, n); });
    frame.nulls |= NullBit(a, B);
  }
  struct Slot {
    template <class P>
    Slot(P p, Frame& frame) : array(F::Get(p), frame.count, frame.IsNull(B)) {}
    bool Valid() const { return array.Valid(); }
    T* Pass() { return array.Get(); }
    template <class R>
    void Fill(R&, const Frame&) {}
    InArray<T> array;
  };
};

// An array of the call's count of VARIANTs the caller passes in, or null (bit `B`); the stub's
// copies are cleared after the call.
template <class F, int B>
struct InVariantArray : ShapeDefaults {
  using Arg = VARIANT*;
  template <class Rq>
  static void Put(Rq& rq, VARIANT* a, Frame& frame) {
    if (a != nullptr) {
      auto list = F::Init(rq, frame.count);
      for (std::uint32_t i = 0; i < frame.count; ++i) ToWire(a[i], list[i]);
    }
    frame.nulls |= NullBit(a, B);
  }
  struct Slot {
    template <class P>
    Slot(P p, Frame& frame) : null(frame.IsNull(B)), valid(Backs(F::Get(p), frame.count, null)) {
      if (!valid || null) return;
      const auto list = F::Get(p);
      values.resize(list.size());
      for (unsigned i = 0; i < list.size(); ++i) FromWire(list[i], values[i]);
    }
    Slot(Slot&& other) noexcept = default;
    ~Slot() {
      for (VARIANT& v : values) VariantClear(&v);
    }
    bool Valid() const { return valid; }
    VARIANT* Pass() { return null ? nullptr : values.data(); }
    template <class R>
    void Fill(R&, const Frame&) {}
    bool null;
    bool valid;
    std::vector<VARIANT> values;
  };
};

// An array of the call's count of values the object gives back in task memory (the per-item
// errors), through a pointer the caller may pass as null. The reply's list must hold exactly the
// count when it is there at all.
template <class T, class F, int B>
struct OutArrayOf : ShapeDefaults {
  using Arg = T**;
  template <class Rq>
  static void Put(Rq&, T** a, Frame& frame) {
    frame.nulls |= NullBit(a, B);
  }
  template <class R>
  static void Check(const R& r, const Frame& frame) {
    ExpectEntries(F::Has(r), F::Get(r).size(), frame.count);
  }
  template <class R>
  static HRESULT Take(const R& r, T** a, const Frame&, HRESULT hr) {
    if (a != nullptr) *a = TaskArrayOf<T>(F::Has(r), F::Get(r));
    return hr;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame& frame) : null(frame.IsNull(B)) {}
    Slot(Slot&& other) noexcept : null(other.null), value(std::exchange(other.value, nullptr)) {}
    ~Slot() { CoTaskMemFree(value); }
    T** Pass() { return null ? nullptr : &value; }
    template <class R>
    void Fill(R& r, const Frame& frame) {
      ListOf(value, frame.count, [&](unsigned n) { return F::Init(r, n); });
    }
    bool null;
    T* value = nullptr;
  };
};

// The wire interface whose request a member pointer names.
template <class T>
struct RequestOf;
template <class C, class Result, class... A>
struct RequestOf<Result (C::*)(A...)> {
  using Wire = typename C::Calls;
};

// An array of the call's count of VARIANTs the object gives back in task memory, through a pointer
// the caller may pass as null; each value is cleared with the array.
template <class F, int B>
struct OutVariantArray : ShapeDefaults {
  using Arg = VARIANT**;
  template <class Rq>
  static void Put(Rq&, VARIANT** a, Frame& frame) {
    frame.nulls |= NullBit(a, B);
  }
  template <class R>
  static void Check(const R& r, const Frame& frame) {
    ExpectEntries(F::Has(r), F::Get(r).size(), frame.count);
  }
  template <class R>
  static HRESULT Take(const R& r, VARIANT** a, const Frame&, HRESULT hr) {
    if (a != nullptr) *a = VariantsOf(F::Has(r), F::Get(r));
    return hr;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame& frame) : null(frame.IsNull(B)), count(frame.count) {}
    Slot(Slot&& other) noexcept
        : null(other.null), count(other.count), value(std::exchange(other.value, nullptr)) {}
    ~Slot() {
      for (std::uint32_t i = 0; value != nullptr && i < count; ++i) VariantClear(&value[i]);
      CoTaskMemFree(value);
    }
    VARIANT** Pass() { return null ? nullptr : &value; }
    template <class R>
    void Fill(R& r, const Frame&) {
      if (value == nullptr) return;
      auto list = F::Init(r, count);
      for (std::uint32_t i = 0; i < count; ++i) ToWire(value[i], list[i]);
    }
    bool null;
    std::uint32_t count;
    VARIANT* value = nullptr;
  };
};

// An array of the call's count of texts (each may be null) the object gives back in task memory,
// through a pointer the caller may pass as null.
template <class F, int B>
struct OutTextArray : ShapeDefaults {
  using Arg = LPWSTR**;
  template <class Rq>
  static void Put(Rq&, LPWSTR** a, Frame& frame) {
    frame.nulls |= NullBit(a, B);
  }
  template <class R>
  static void Check(const R& r, const Frame& frame) {
    ExpectEntries(F::Has(r), F::Get(r).size(), frame.count);
  }
  template <class R>
  static HRESULT Take(const R& r, LPWSTR** a, const Frame&, HRESULT hr) {
    if (a != nullptr) *a = TextsOf(F::Has(r), F::Get(r));
    return hr;
  }
  struct Slot : SlotDefaults {
    template <class P>
    Slot(P, Frame& frame) : null(frame.IsNull(B)), count(frame.count) {}
    Slot(Slot&& other) noexcept
        : null(other.null), count(other.count), value(std::exchange(other.value, nullptr)) {}
    ~Slot() {
      for (std::uint32_t i = 0; value != nullptr && i < count; ++i) CoTaskMemFree(value[i]);
      CoTaskMemFree(value);
    }
    LPWSTR** Pass() { return null ? nullptr : &value; }
    template <class R>
    void Fill(R& r, const Frame&) {
      if (value != nullptr) TextsToWire(value, count, F::Init(r, count));
    }
    bool null;
    std::uint32_t count;
    LPWSTR* value = nullptr;
  };
};

// A method: the C++ member `M`, the wire request `R` and the shapes of its parameters in the
// order of the C++ declaration.
template <auto M, auto R, class... Shapes>
struct Method {
  using Wire = typename RequestOf<decltype(R)>::Wire;

  // The proxy's side (Proxy::Forward): sends the caller's arguments, waits for the reply through
  // `call` (the proxy's Call, with its thread rule and time-out) and writes the out-parameters.
  // `cap` gives the proxy's capability as the method's wire interface.
  template <class CallFn, class CapFn, class... A>
  static HRESULT Forward(CallFn&& call, CapFn&& cap, const Peer& peer, A... args) {
    static_assert(sizeof...(Shapes) == sizeof...(A), "one shape per parameter");
    if (!(Shapes::Ready(args) && ...)) return E_POINTER;
    return call([&] {
      auto request = (cap().*R)(nullptr);
      Frame frame{peer};
      (Shapes::Put(request, args, frame), ...);
      if constexpr (requires { request.setNulls(0u); }) request.setNulls(frame.nulls);
      return request.send().then([frame = std::move(frame), args...](auto r) -> HRESULT {
        (Shapes::Check(r, frame), ...);
        HRESULT hr = r.getHr();
        ((hr = Shapes::Take(r, args, frame, hr)), ...);
        return hr;
      });
    });
  }

  // The stub's side of one call (Stub::Answer): the object's arguments made from the request, in
  // order (a braced list is evaluated left to right, so the count and the IID are known to the
  // shapes after them), and the out-values they receive, written into the results.
  struct Call {
    template <class P>
    Call(P p, Peer peer)
        : frame{std::move(peer), NullsOf(p)}, slots{typename Shapes::Slot(p, frame)...} {}
    bool Valid() const {
      return std::apply([](const auto&... s) { return (s.Valid() && ...); }, slots);
    }
    template <class I>
    HRESULT Invoke(I* self) {
      return std::apply([self](auto&... s) { return (self->*M)(s.Pass()...); }, slots);
    }
    template <class Results>
    void Fill(Results& r) {
      std::apply([&](auto&... s) { (s.Fill(r, frame), ...); }, slots);
    }
    Frame frame;
    std::tuple<typename Shapes::Slot...> slots;
  };
};

}  // namespace vanta::rpc
