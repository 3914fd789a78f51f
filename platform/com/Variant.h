// BSTR and VARIANT: the value types of automation interfaces.
//
// A BSTR points at the first character of a wide string that is preceded by its length in bytes
// (32 bits) and followed by a terminating zero; it may contain zeros of its own. A null BSTR is the
// empty string. A VARIANT is a tagged union; it owns what it holds (the BSTR, the interface
// reference) and gives it up in VariantClear.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/com/TaskMem.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

using BSTR = wchar_t*;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double;  // days since 30 December 1899, the fraction being the time of day

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

// Of VT_CY, VT_DISPATCH, VT_DECIMAL, VT_VARIANT, VT_ARRAY and VT_BYREF only the numbers exist;
// the functions below answer DISP_E_BADVARTYPE for them.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
  };
};
// The published layout: callers size result arrays by it.
static_assert(sizeof(VARIANT) == 16, "VARIANT is 16 bytes");
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

#define V_VT(v) ((v)->vt)
#define V_I1(v) ((v)->cVal)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_I8(v) ((v)->llVal)
#define V_UI1(v) ((v)->bVal)
#define V_UI2(v) ((v)->uiVal)
#define V_UI4(v) ((v)->ulVal)
#define V_UI8(v) ((v)->ullVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_DATE(v) ((v)->date)
#define V_BSTR(v) ((v)->bstrVal)
#define V_ERROR(v) ((v)->scode)
#define V_UNKNOWN(v) ((v)->punkVal)

// BSTR allocation. SysAllocString(null) gives null; SysAllocStringLen(null, n) gives n zero
// characters. All return null when memory runs out.
BSTR SysAllocString(LPCWSTR text) noexcept;
BSTR SysAllocStringLen(LPCWSTR text, UINT length) noexcept;
// Replaces *bstr by a copy of `text`; FALSE (and *bstr unchanged) when memory runs out.
BOOL SysReAllocString(BSTR* bstr, LPCWSTR text) noexcept;
void SysFreeString(BSTR bstr) noexcept;
// Length in characters / bytes, without the terminator; 0 for null.
UINT SysStringLen(BSTR bstr) noexcept;
UINT SysStringByteLen(BSTR bstr) noexcept;

// Whether a value of type `vt` lies wholly inside the VARIANT (numbers, dates, booleans, error
// codes, empty and null): clearing or copying it frees, allocates and counts nothing.
inline bool IsPlainVarType(VARTYPE vt) noexcept {
  constexpr std::uint64_t kPlain =
      (1ull << VT_EMPTY) | (1ull << VT_NULL) | (1ull << VT_I1) | (1ull << VT_I2) | (1ull << VT_I4) |
      (1ull << VT_I8) | (1ull << VT_INT) | (1ull << VT_UI1) | (1ull << VT_UI2) | (1ull << VT_UI4) |
      (1ull << VT_UI8) | (1ull << VT_UINT) | (1ull << VT_R4) | (1ull << VT_R8) | (1ull << VT_BOOL) |
      (1ull << VT_DATE) | (1ull << VT_ERROR);
  return vt < 64 && ((kPlain >> vt) & 1) != 0;
}

inline void VariantInit(VARIANT* v) noexcept {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// The general cases of VariantClear and VariantCopy: values that own a text or a reference,
// unsupported types and bad arguments. Plain values are handled inline: a subscription pass
// clears and copies thousands of them.
HRESULT VariantClearAny(VARIANT* v) noexcept;
HRESULT VariantCopyAny(VARIANT* dest, const VARIANT* src) noexcept;

// Frees what the variant holds and leaves it VT_EMPTY.
inline HRESULT VariantClear(VARIANT* v) noexcept {
  if (v == nullptr || !IsPlainVarType(v->vt)) return VariantClearAny(v);
  VariantInit(v);
  return S_OK;
}
// Clears `dest`, then makes it a deep copy of `src` (own BSTR, own interface reference). On
// failure `dest` is VT_EMPTY.
//
// A plain value is read at its own width (the type, then 1, 2, 4 or 8 bytes of value) and the
// copy written whole. Values are mostly copied just after their owner wrote them field by field
// (VariantClear, then the type, then the value): read at the widths they were written, they come
// straight from those stores, where one load of the whole VARIANT has to wait until every store
// before it has reached the cache (a subscription pass spent most of its time there).
inline HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) noexcept {
  if (dest == nullptr || src == nullptr || dest == src || !IsPlainVarType(dest->vt) ||
      !IsPlainVarType(src->vt))
    return VariantCopyAny(dest, src);
  const std::uint64_t type = src->vt;  // the reserved words after it are zero in the copy
  std::uint64_t value = 0;
  switch (src->vt) {
    case VT_I1:
    case VT_UI1:
      value = src->bVal;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      value = src->uiVal;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      value = src->ulVal;
      break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
      value = src->ullVal;
      break;
    default:  // VT_EMPTY, VT_NULL
      break;
  }
  static_assert(sizeof(VARIANT) == 2 * sizeof(std::uint64_t));
  std::memcpy(reinterpret_cast<unsigned char*>(dest), &type, sizeof type);
  std::memcpy(reinterpret_cast<unsigned char*>(dest) + sizeof type, &value, sizeof value);
  return S_OK;
}

// Flags of VariantChangeType. Texts of VT_BOOL are always "True"/"False" and every text is
// written and read without regard to the locale, so the flags change nothing here.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// Converts `src` to type `vt` into `dest` (which may be `src` itself). `dest` is cleared and
// replaced only on success. Rules:
//  - between numeric types, VT_BOOL and VT_DATE: a value outside the target's range is
//    DISP_E_OVERFLOW; reals are rounded to the nearest integer, halves to even; VT_BOOL is
//    VARIANT_TRUE (-1) or VARIANT_FALSE (0), any non-zero number is true;
//  - to VT_BSTR: integers in decimal, reals in the shortest form that reads back to the same
//    value ("0.1", "1e+20"), booleans "True"/"False", dates "yyyy-mm-dd hh:nn:ss[.zzz]";
//  - from VT_BSTR: the same forms (booleans case-insensitive, surrounding blanks ignored); a text
//    that is no such value is DISP_E_TYPEMISMATCH;
//  - VT_EMPTY converts to 0, false or ""; VT_NULL converts to nothing but itself and VT_EMPTY
//    (DISP_E_TYPEMISMATCH); every type converts to VT_EMPTY.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) noexcept;

namespace vanta::com {

// The text VariantChangeType to VT_BSTR gives for `value`, in UTF-8, with the same failures, but
// without a BSTR in between: a watching client writes thousands of values a second as text.
HRESULT VariantTextUtf8(const VARIANT& value, std::string& out) noexcept;

// Owning wrappers for C++ code of the suite (interfaces still take the plain types).

// A BSTR with one owner.
class Bstr {
 public:
  Bstr() noexcept = default;
  explicit Bstr(std::wstring_view text);
  // From UTF-8 (wire and file form).
  static Bstr FromUtf8(std::string_view utf8);
  // From a single-byte text, byte for byte (Latin1ToWide): the form of served values.
  static Bstr FromLatin1(std::string_view bytes);
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : s_(other.Detach()) {}
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr() { SysFreeString(s_); }

  BSTR Get() const noexcept { return s_; }
  UINT Length() const noexcept { return SysStringLen(s_); }
  std::wstring_view View() const noexcept { return {s_ == nullptr ? L"" : s_, Length()}; }
  std::string Utf8() const;
  // Releases the current string and gives the slot for an out-parameter.
  BSTR* ReleaseAndGetAddressOf() noexcept;
  [[nodiscard]] BSTR Detach() noexcept;

 private:
  BSTR s_ = nullptr;
};

// A VARIANT with value semantics: copies are deep (VariantCopy), destruction clears it.
class Variant {
 public:
  Variant() noexcept { VariantInit(&v_); }
  // Adopts the contents of `v` (which is left VT_EMPTY).
  explicit Variant(VARIANT&& v) noexcept;
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { VariantClear(&v_); }

  static Variant Int32(LONG value) noexcept;
  static Variant Int64(LONGLONG value) noexcept;
  static Variant Double(DOUBLE value) noexcept;
  static Variant Bool(bool value) noexcept;
  static Variant Date(DATE value) noexcept;
  static Variant Text(std::string_view utf8);
  static Variant Text(std::wstring_view text);

  VARTYPE Type() const noexcept { return v_.vt; }
  const VARIANT& operator*() const noexcept { return v_; }
  const VARIANT* operator->() const noexcept { return &v_; }
  VARIANT* Get() noexcept { return &v_; }
  // VariantChangeType in place.
  HRESULT ChangeType(VARTYPE vt) noexcept { return VariantChangeType(&v_, &v_, 0, vt); }
  // Hands the contents to the caller (an out-parameter); this is left VT_EMPTY.
  [[nodiscard]] VARIANT Detach() noexcept;

 private:
  VARIANT v_;
};

// A task-memory array of VARIANTs owns what each of them holds.
template <>
struct TaskElement<VARIANT> {
  static void Release(VARIANT& v) noexcept { VariantClear(&v); }
};

}  // namespace vanta::com
