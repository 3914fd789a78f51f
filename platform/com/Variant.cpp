/*
 * Implements BSTR allocation over task memory, the general clear and copy paths for VARIANTs, type
 * conversion, and the owning Bstr and Variant wrappers. VariantChangeType sends every conversion
 * through Convert: equal types are deep-copied, text targets go through ToText, and all other
 * targets are read into a Scalar by ToScalar and written by FromScalar with a range check.
 * Conversion fills a fresh local VARIANT and replaces dest only on success, which is why dest and
 * src may be the same variant. A moved-from wrapper is reset with VariantInit, so a held BSTR or
 * reference is freed by one owner only.
 */
#include "platform/com/Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "common/DateTime.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Text.h"

// ---- BSTR -------------------------------------------------------------------------------------
//
// Layout: [32-bit byte length][characters][terminating zero]; the BSTR points at the characters.

namespace {

using Prefix = std::uint32_t;

// Steps back one 32-bit word from the first character to the length prefix; valid only for a
// non-null BSTR made by SysAllocStringLen.
Prefix* PrefixOf(BSTR s) { return reinterpret_cast<Prefix*>(s) - 1; }

}  // namespace

BSTR SysAllocStringLen(LPCWSTR text, UINT length) noexcept {
  const std::size_t bytes = std::size_t{length} * sizeof(wchar_t);
  // The prefix must hold the byte count, and the terminator's bytes are kept below the same limit;
  // a length that does not fit gives null, as running out of memory does.
  if (bytes > std::numeric_limits<Prefix>::max() - sizeof(wchar_t)) return nullptr;
  // One block holds prefix, characters and terminator, so freeing the prefix address frees the
  // whole string.
  auto* block = static_cast<Prefix*>(CoTaskMemAlloc(sizeof(Prefix) + bytes + sizeof(wchar_t)));
  if (block == nullptr) return nullptr;
  *block = static_cast<Prefix>(bytes);
  auto* chars = reinterpret_cast<BSTR>(block + 1);
  if (text != nullptr) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  // The terminator sits outside the counted bytes, so a length of 3 stores 3 * sizeof(wchar_t) in
  // the prefix, yet the string still ends in a zero character.
  chars[length] = L'\0';
  return chars;
}

BSTR SysAllocString(LPCWSTR text) noexcept {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

BOOL SysReAllocString(BSTR* bstr, LPCWSTR text) noexcept {
  if (bstr == nullptr) return FALSE;
  BSTR copy = SysAllocString(text);
  // A null text makes a null copy on purpose (the empty string), so only a null copy of a non-null
  // text counts as out of memory; *bstr is freed only after the new copy exists.
  if (copy == nullptr && text != nullptr) return FALSE;
  SysFreeString(*bstr);
  *bstr = copy;
  return TRUE;
}

void SysFreeString(BSTR bstr) noexcept {
  if (bstr != nullptr) CoTaskMemFree(PrefixOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) noexcept { return bstr == nullptr ? 0 : *PrefixOf(bstr); }

UINT SysStringLen(BSTR bstr) noexcept {
  return static_cast<UINT>(SysStringByteLen(bstr) / sizeof(wchar_t));
}

// ---- VARIANT ----------------------------------------------------------------------------------

namespace {

// The types this file can clear, copy and convert; unlike IsPlainVarType it includes VT_BSTR and
// VT_UNKNOWN, which own memory or a reference.
bool IsSupported(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: case VT_R4: case VT_R8:
    case VT_BOOL: case VT_DATE: case VT_BSTR: case VT_ERROR: case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT VariantClearAny(VARIANT* v) noexcept {
  if (v == nullptr) return E_INVALIDARG;
  // Unsupported types are returned untouched, not zeroed.
  if (!IsSupported(v->vt)) return DISP_E_BADVARTYPE;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if (v->vt == VT_UNKNOWN && v->punkVal != nullptr) v->punkVal->Release();
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopyAny(VARIANT* dest, const VARIANT* src) noexcept {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsSupported(src->vt)) return DISP_E_BADVARTYPE;
  // dest is emptied before the BSTR is allocated, so when allocation fails dest is left VT_EMPTY
  // rather than holding its old value.
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) return cleared;
  // A bitwise copy first; only the owned BSTR is replaced by a fresh allocation.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  }
  // The reference is added only once nothing below can fail, so a failed copy holds no extra
  // reference.
  if (src->vt == VT_UNKNOWN && src->punkVal != nullptr) src->punkVal->AddRef();
  *dest = copy;
  return S_OK;
}

// ---- Conversion -------------------------------------------------------------------------------
//
// Every convertible value passes through Scalar: a signed or unsigned 64-bit integer or a double.
// Integers stay integers so that 64-bit values keep every digit.

namespace {

// Only the field named by kind is meaningful; the others stay zero.
struct Scalar {
  enum Kind { kSigned, kUnsigned, kReal } kind = kSigned;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;

  double AsReal() const {
    switch (kind) {
      case kSigned: return static_cast<double>(i);
      case kUnsigned: return static_cast<double>(u);
      case kReal: return d;
    }
    return d;
  }
  bool IsZero() const { return kind == kSigned ? i == 0 : kind == kUnsigned ? u == 0 : d == 0; }
};

Scalar Signed(std::int64_t v) { return {Scalar::kSigned, v, 0, 0}; }
Scalar Unsigned(std::uint64_t v) { return {Scalar::kUnsigned, 0, v, 0}; }
Scalar Real(double v) { return {Scalar::kReal, 0, 0, v}; }

// Dates the platform can represent: 1 January 100 to 31 December 9999.
constexpr double kMinDate = -657434.0;
constexpr double kMaxDate = 2958466.0;  // exclusive: 1 January 10000

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <class T>
bool ParseWhole(std::string_view s, T& value, std::errc& error) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  error = ec;
  // Succeeds only when the whole text is a number; an out-of-range value still counts as parsed,
  // with the overflow left in error for the caller to judge.
  return end == s.data() + s.size() && (ec == std::errc() || ec == std::errc::result_out_of_range);
}

// A number written in decimal ("-12", "+7", "1.5", "2.5e3"), without regard to the locale.
HRESULT ParseNumber(std::string_view text, Scalar& out) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // from_chars takes a leading '-' but never '+', so one '+' is stripped here and a second sign
    // after it ("+-5") is refused.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return DISP_E_TYPEMISMATCH;
  }
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  std::errc error{};
  std::int64_t i = 0;
  // Tried as int64 first, then as uint64 for non-negative text: "18446744073709551615" overflows
  // int64 and becomes Unsigned, while one more digit falls through to the double path.
  if (ParseWhole(s, i, error)) {
    if (error == std::errc()) {
      out = Signed(i);
      return S_OK;
    }
    std::uint64_t u = 0;
    if (s.front() != '-' && ParseWhole(s, u, error) && error == std::errc()) {
      out = Unsigned(u);
      return S_OK;
    }
    // Too many digits for 64 bits: read as a real, which the target range check then judges.
  }
  double d = 0;
  if (!ParseWhole(s, d, error)) return DISP_E_TYPEMISMATCH;
  if (error == std::errc::result_out_of_range) {
    // Too small for a double ("1e-400") is zero; too large is an overflow.
    const std::size_t exponent = s.find_first_of("eE");
    // Out of range with a negative exponent is an underflow, so "1e-400" becomes 0 while "1e400"
    // is DISP_E_OVERFLOW.
    if (exponent == std::string_view::npos || s.substr(exponent + 1).front() != '-')
      return DISP_E_OVERFLOW;
    d = 0;
  }
  // "inf" and "nan" read as reals but are no values a device or an operator writes.
  if (!std::isfinite(d)) return DISP_E_TYPEMISMATCH;
  out = Real(d);
  return S_OK;
}

// "yyyy-mm-dd", optionally followed by " hh:nn[:ss[.zzz]]" or "Thh:nn[:ss[.zzz]]".
HRESULT ParseDate(std::string_view text, double& out) {
  const std::string s(Trim(text));
  vanta::DateTimeParts p;
  char sep = 0;
  int consumed = 0;
  // Both %n write to consumed: it marks the end of the day and is moved past the minute only when
  // hour and minute match, so rest is what follows the last field read.
  const int fields = std::sscanf(s.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n", &p.year, &p.month, &p.day,
                                 &consumed, &sep, &p.hour, &p.minute, &consumed);
  // Exactly three fields is a bare date; six need a ' ' or 'T' separator, so a separator without a
  // time, or with half of one, is refused.
  if (fields != 3 && !(fields == 6 && (sep == ' ' || sep == 'T'))) return DISP_E_TYPEMISMATCH;
  std::string_view rest = std::string_view(s).substr(static_cast<std::size_t>(consumed));
  if (fields == 6 && !rest.empty()) {
    int used = 0;
    if (std::sscanf(std::string(rest).c_str(), ":%2d%n", &p.second, &used) != 1)
      return DISP_E_TYPEMISMATCH;
    rest.remove_prefix(static_cast<std::size_t>(used));
    if (!rest.empty()) {
      // The fraction is exactly a dot and three digits, read as milliseconds.
      if (rest.size() != 4 || rest.front() != '.') return DISP_E_TYPEMISMATCH;
      std::errc error{};
      if (!ParseWhole(rest.substr(1), p.millisecond, error) || error != std::errc())
        return DISP_E_TYPEMISMATCH;
    }
  } else if (!rest.empty()) {
    return DISP_E_TYPEMISMATCH;
  }
  // EncodeDateTime judges the parts; a false return is a type mismatch.
  return vanta::EncodeDateTime(p, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

std::string FormatDate(double date) {
  const vanta::DateTimeParts p = vanta::DecodeDateTime(date);
  char text[40];
  // Milliseconds are written only when non-zero, which gives the two forms ParseDate reads back.
  if (p.millisecond != 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second);
  }
  return text;
}

template <class T>
std::string FormatNumber(T value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The value of a variant as a Scalar (VT_BSTR is parsed for the target type `vt`).
HRESULT ToScalar(const VARIANT& src, VARTYPE vt, Scalar& out) {
  switch (src.vt) {
    case VT_EMPTY: out = Signed(0); return S_OK;
    case VT_I1: out = Signed(src.cVal); return S_OK;
    case VT_I2: out = Signed(src.iVal); return S_OK;
    case VT_I4: out = Signed(src.lVal); return S_OK;
    case VT_INT: out = Signed(src.intVal); return S_OK;
    case VT_I8: out = Signed(src.llVal); return S_OK;
    case VT_UI1: out = Unsigned(src.bVal); return S_OK;
    case VT_UI2: out = Unsigned(src.uiVal); return S_OK;
    case VT_UI4: out = Unsigned(src.ulVal); return S_OK;
    case VT_UINT: out = Unsigned(src.uintVal); return S_OK;
    case VT_UI8: out = Unsigned(src.ullVal); return S_OK;
    case VT_R4: out = Real(src.fltVal); return S_OK;
    case VT_R8: out = Real(src.dblVal); return S_OK;
    case VT_DATE: out = Real(src.date); return S_OK;
    // True reads as -1, so it converts to integer targets as -1 and overflows any unsigned target.
    case VT_BOOL: out = Signed(src.boolVal != VARIANT_FALSE ? -1 : 0); return S_OK;
    case VT_BSTR: {
      const std::string text = vanta::com::WideToUtf8(
          std::wstring_view(src.bstrVal == nullptr ? L"" : src.bstrVal, SysStringLen(src.bstrVal)));
      // Only a VT_BOOL target accepts "true"/"false", in any case; other text for it is parsed as
      // a number, whose non-zero value is true.
      if (vt == VT_BOOL) {
        const std::string_view t = Trim(text);
        if (EqualsNoCase(t, "true")) { out = Signed(-1); return S_OK; }
        if (EqualsNoCase(t, "false")) { out = Signed(0); return S_OK; }
      }
      if (vt == VT_DATE) {
        double date = 0;
        const HRESULT hr = ParseDate(text, date);
        if (SUCCEEDED(hr)) out = Real(date);
        return hr;
      }
      return ParseNumber(text, out);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Fits a scalar into the integer range [lo, hi]; reals round to the nearest, halves to even.
template <class T>
HRESULT ToInteger(const Scalar& s, T& out) {
  using Limits = std::numeric_limits<T>;
  switch (s.kind) {
    case Scalar::kSigned:
      // For unsigned T the minimum is 0, so any negative value overflows; the upper bound is
      // compared as uint64 so that T = uint64 needs no signed cast.
      if (s.i < static_cast<std::int64_t>(Limits::min()) ||
          (s.i > 0 && static_cast<std::uint64_t>(s.i) > static_cast<std::uint64_t>(Limits::max())))
        return DISP_E_OVERFLOW;
      out = static_cast<T>(s.i);
      return S_OK;
    case Scalar::kUnsigned:
      if (s.u > static_cast<std::uint64_t>(Limits::max())) return DISP_E_OVERFLOW;
      out = static_cast<T>(s.u);
      return S_OK;
    case Scalar::kReal: {
      const double r = std::nearbyint(s.d);
      // max + 1 is a power of two and exact as a double, unlike max itself for 64 bits.
      const double limit = std::ldexp(1.0, Limits::digits);
      // For SHORT, digits is 15 and limit 32768: 32767.4 rounds to 32767 and fits, 32767.6 rounds
      // to 32768 and overflows; a NaN fails both tests.
      if (!(r >= static_cast<double>(Limits::min()) && r < limit)) return DISP_E_OVERFLOW;
      out = static_cast<T>(r);
      return S_OK;
    }
  }
  return DISP_E_OVERFLOW;
}

HRESULT FromScalar(const Scalar& s, VARTYPE vt, VARIANT& out) {
  out.vt = vt;
  switch (vt) {
    case VT_I1: return ToInteger(s, out.cVal);
    case VT_I2: return ToInteger(s, out.iVal);
    case VT_I4: return ToInteger(s, out.lVal);
    case VT_INT: return ToInteger(s, out.intVal);
    case VT_I8: return ToInteger(s, out.llVal);
    case VT_UI1: return ToInteger(s, out.bVal);
    case VT_UI2: return ToInteger(s, out.uiVal);
    case VT_UI4: return ToInteger(s, out.ulVal);
    case VT_UINT: return ToInteger(s, out.uintVal);
    case VT_UI8: return ToInteger(s, out.ullVal);
    case VT_R4: {
      const double d = s.AsReal();
      constexpr double kMax = std::numeric_limits<float>::max();
      // Reals up to half a step above the largest float round to it (the shortest text of that
      // float reads back as such a real); beyond that they do not fit.
      const double roundsToMax = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
      if (std::isfinite(d) && std::fabs(d) >= roundsToMax) return DISP_E_OVERFLOW;
      out.fltVal = std::fabs(d) > kMax ? static_cast<float>(std::copysign(kMax, d)) : static_cast<float>(d);
      return S_OK;
    }
    case VT_R8: out.dblVal = s.AsReal(); return S_OK;
    case VT_DATE: {
      const double d = s.AsReal();
      // The negated test also refuses NaN.
      if (!(d >= kMinDate && d < kMaxDate)) return DISP_E_OVERFLOW;
      out.date = d;
      return S_OK;
    }
    // Any non-zero value, including reals and dates, is true.
    case VT_BOOL: out.boolVal = s.IsZero() ? VARIANT_FALSE : VARIANT_TRUE; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

// The text of a variant as VariantChangeType writes it.
HRESULT ToText(const VARIANT& src, std::string& out) {
  switch (src.vt) {
    case VT_EMPTY: out.clear(); return S_OK;
    case VT_BOOL: out = src.boolVal != VARIANT_FALSE ? "True" : "False"; return S_OK;
    case VT_R4: out = FormatNumber(src.fltVal); return S_OK;
    case VT_R8: out = FormatNumber(src.dblVal); return S_OK;
    case VT_DATE: out = FormatDate(src.date); return S_OK;
    default: {
      Scalar s;
      const HRESULT hr = ToScalar(src, VT_BSTR, s);
      if (FAILED(hr)) return hr;
      // Only integer types reach this branch, so kind is never kReal here.
      out = s.kind == Scalar::kSigned ? FormatNumber(s.i) : FormatNumber(s.u);
      return S_OK;
    }
  }
}

HRESULT Convert(const VARIANT& src, VARTYPE vt, VARIANT& out) {
  // result stays VT_EMPTY from VariantInit, so any type converts to empty.
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_NULL || vt == VT_NULL)
    return src.vt == VT_NULL && vt == VT_NULL ? (out.vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
  // Equal types are deep-copied, which keeps a BSTR's text and an interface reference intact.
  if (src.vt == vt) return VariantCopy(&out, &src);
  if (vt == VT_ERROR || vt == VT_UNKNOWN || src.vt == VT_ERROR || src.vt == VT_UNKNOWN)
    return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR) {
    std::string text;
    const HRESULT hr = ToText(src, text);
    if (FAILED(hr)) return hr;
    const std::wstring wide = vanta::com::Utf8ToWide(text);
    // The BSTR is set before vt; on failure out keeps its type and holds nothing to free.
    out.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    return S_OK;
  }
  Scalar s;
  const HRESULT hr = ToScalar(src, vt, s);
  return FAILED(hr) ? hr : FromScalar(s, vt, out);
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT /*flags*/, VARTYPE vt) noexcept {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  // dest's type is checked as well, because dest is cleared after a successful conversion.
  if (!IsSupported(src->vt) || !IsSupported(vt) || !IsSupported(dest->vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr;
  // The helpers build std::string and std::wstring values, so running out of memory arrives as
  // std::bad_alloc and must not leave this noexcept function.
  try {
    hr = Convert(*src, vt, result);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // When dest is src, its value has already been read or copied into result, so clearing it here
  // is allowed.
  VariantClear(dest);
  *dest = result;
  return S_OK;
}

namespace vanta::com {

HRESULT VariantTextUtf8(const VARIANT& value, std::string& out) noexcept {
  if (!IsSupported(value.vt)) return DISP_E_BADVARTYPE;
  try {
    switch (value.vt) {
      case VT_BSTR:
        // Text is converted directly, with no parse and reformat, as VariantChangeType copies a
        // BSTR to VT_BSTR unchanged.
        out = WideToUtf8(std::wstring_view(value.bstrVal == nullptr ? L"" : value.bstrVal,
                                           SysStringLen(value.bstrVal)));
        return S_OK;
      case VT_NULL: case VT_ERROR: case VT_UNKNOWN:
        return DISP_E_TYPEMISMATCH;
      default:
        return ToText(value, out);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// ---- Owning wrappers --------------------------------------------------------------------------

Bstr::Bstr(std::wstring_view text)
    : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
  // An empty text still allocates a block, so null here means memory ran out or the length did not
  // fit.
  if (s_ == nullptr) throw std::bad_alloc();
}

Bstr Bstr::FromUtf8(std::string_view utf8) { return Bstr(Utf8ToWide(utf8)); }

Bstr Bstr::FromLatin1(std::string_view bytes) { return Bstr(Latin1ToWide(bytes)); }

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(s_);
    // Ownership moves out of other, which is left null; the self check keeps a string from being
    // freed while still in use.
    s_ = other.Detach();
  }
  return *this;
}

std::string Bstr::Utf8() const { return WideToUtf8(View()); }

BSTR* Bstr::ReleaseAndGetAddressOf() noexcept {
  SysFreeString(s_);
  s_ = nullptr;
  return &s_;
}

BSTR Bstr::Detach() noexcept {
  BSTR s = s_;
  s_ = nullptr;
  return s;
}

// Takes the bits of v and resets v, so only this wrapper releases what it held.
Variant::Variant(VARIANT&& v) noexcept : v_(v) { VariantInit(&v); }

Variant::Variant(const Variant& other) {
  VariantInit(&v_);
  // Only running out of memory throws; any other failed copy leaves the copy VT_EMPTY.
  if (VariantCopy(&v_, &other.v_) == E_OUTOFMEMORY) throw std::bad_alloc();
}

Variant::Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

Variant& Variant::operator=(const Variant& other) {
  // The copy is built first, so if it throws this variant is unchanged.
  if (this != &other) *this = Variant(other);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(&v_);
    v_ = other.v_;
    VariantInit(&other.v_);
  }
  return *this;
}

Variant Variant::Int32(LONG value) noexcept {
  Variant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}

Variant Variant::Int64(LONGLONG value) noexcept {
  Variant v;
  v.v_.vt = VT_I8;
  v.v_.llVal = value;
  return v;
}

Variant Variant::Double(DOUBLE value) noexcept {
  Variant v;
  v.v_.vt = VT_R8;
  v.v_.dblVal = value;
  return v;
}

Variant Variant::Bool(bool value) noexcept {
  Variant v;
  v.v_.vt = VT_BOOL;
  v.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::Date(DATE value) noexcept {
  Variant v;
  v.v_.vt = VT_DATE;
  v.v_.date = value;
  return v;
}

Variant Variant::Text(std::wstring_view text) {
  Variant v;
  // The Bstr throws before vt is set, so a failed allocation leaves v empty; Detach hands the
  // string to the variant.
  v.v_.bstrVal = Bstr(text).Detach();
  v.v_.vt = VT_BSTR;
  return v;
}

Variant Variant::Text(std::string_view utf8) { return Text(std::wstring_view(Utf8ToWide(utf8))); }

VARIANT Variant::Detach() noexcept {
  // The caller owns the contents returned; resetting v_ keeps the destructor from freeing them.
  VARIANT v = v_;
  VariantInit(&v_);
  return v;
}

}  // namespace vanta::com
