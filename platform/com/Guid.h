// Globally unique identifiers of interfaces (IID) and classes (CLSID), their text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braced, upper-case hexadecimal) and the mechanism that
// ties an interface type to its IID:
//
//   struct IFoo : IUnknown { ... };
//   VANTA_DEFINE_IID(IFoo, "12345678-9ABC-DEF0-1234-56789ABCDEF0");
//
// declares the constant IID_IFoo and makes vanta::com::IidOf<IFoo>() return it, which ComPtr and
// ComObject use for QueryInterface. Classes get VANTA_DEFINE_GUID(CLSID_Foo, "...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/com/Types.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
  }
  // An arbitrary but stable order so GUIDs can key ordered containers.
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    }
    return false;
  }
};

static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace vanta::com {

namespace detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without the braces, hexadecimal digits in
// either case. Anything else (wrong length, misplaced dashes, stray characters) gives nothing.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  std::uint8_t bytes[16] = {};
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int hi = detail::HexDigit(text[pos]);
    const int lo = detail::HexDigit(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  GUID g{};
  g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
            (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

// For constants written in the source: a malformed literal stops the compilation.
consteval GUID GuidLiteral(std::string_view text) {
  const std::optional<GUID> g = ParseGuid(text);
  if (!g) throw "malformed GUID literal";
  return *g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, as the registry and the logs show GUIDs.
std::string GuidToString(REFGUID guid);
// A new random (version 4) GUID.
GUID NewGuid();

// The IID of an interface type, set by VANTA_DEFINE_IID. An interface without one does not compile
// where its IID is needed.
template <class Interface>
struct InterfaceId;

template <class Interface>
constexpr const IID& IidOf() {
  return InterfaceId<Interface>::value;
}

template <class Interface>
concept ComInterface = requires { InterfaceId<Interface>::value; };

}  // namespace vanta::com

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t h = g.Data1;
    h = h * 1000003u ^ g.Data2;
    h = h * 1000003u ^ g.Data3;
    for (std::uint8_t b : g.Data4) h = h * 1000003u ^ b;
    return static_cast<std::size_t>(h);
  }
};

// Declares `inline constexpr GUID name` from its text form (at global or namespace scope).
#define VANTA_DEFINE_GUID(name, text) inline constexpr GUID name = ::vanta::com::GuidLiteral(text)

// Declares IID_<Interface> and binds it to the interface type. Use at global scope, after the
// interface's declaration.
#define VANTA_DEFINE_IID(Interface, text)              \
  VANTA_DEFINE_GUID(IID_##Interface, text);            \
  template <>                                          \
  struct vanta::com::InterfaceId<Interface> {          \
    static constexpr const IID& value = IID_##Interface; \
  }

// The published idiom for "this interface pointer, with its IID": QueryInterface(IID_PPV_ARGS(&p)).
#define IID_PPV_ARGS(pp)                                                                        \
  ::vanta::com::IidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(),      \
      reinterpret_cast<void**>(pp)
