// Values: BSTR and VARIANT ownership, value conversions, UTF-8 texts, task memory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/com/TaskMem.h"
#include "platform/com/Text.h"
#include "platform/com/Variant.h"

using vanta::com::Variant;

namespace {

TEST(Bstr, CarriesItsLengthAndEmbeddedZeros) {
  BSTR s = SysAllocStringLen(L"ab\0cd", 5);
  ASSERT_NE(s, nullptr);
  // The length is kept with the string, so the NUL at index 2 does not shorten it; the byte length
  // is 5 × sizeof(wchar_t), 20 where wchar_t has 4 bytes.
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 5u * sizeof(wchar_t));
  EXPECT_EQ(s[2], L'\0');
  EXPECT_EQ(s[5], L'\0');  // terminated after its length too
  SysFreeString(s);

  // A null source allocates three zero characters; SysReAllocString then replaces both content and
  // length, here 7 for "Router1".
  BSTR zeros = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(std::wstring(zeros, 3), std::wstring(3, L'\0'));
  EXPECT_TRUE(SysReAllocString(&zeros, L"Router1"));
  EXPECT_STREQ(zeros, L"Router1");
  EXPECT_EQ(SysStringLen(zeros), 7u);
  SysFreeString(zeros);

  // Null is accepted throughout: allocating from null gives null, its length is 0 and freeing it
  // does nothing.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Variant, CopyIsDeepAndClearFreesWhatItHolds) {
  VARIANT a;
  VariantInit(&a);
  EXPECT_EQ(a.vt, VT_EMPTY);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(L"sysUpTime");
  VARIANT b;
  VariantInit(&b);
  b.vt = VT_BSTR;
  b.bstrVal = SysAllocString(L"replaced");  // VariantCopy frees what the target held
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.vt, VT_BSTR);
  // Different pointers with equal text show that the string was duplicated, and writing into b's
  // copy below leaves a unchanged.
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_STREQ(b.bstrVal, L"sysUpTime");
  b.bstrVal[0] = L'S';
  EXPECT_STREQ(a.bstrVal, L"sysUpTime");
  EXPECT_EQ(VariantCopy(&a, &a), S_OK);  // onto itself: unchanged
  EXPECT_STREQ(a.bstrVal, L"sysUpTime");
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&b), S_OK);

  VARIANT unsupported;
  VariantInit(&unsupported);
  // An array type is outside what the copy and clear code handle, so both refuse it with
  // DISP_E_BADVARTYPE.
  unsupported.vt = VT_ARRAY | VT_I4;
  EXPECT_EQ(VariantCopy(&b, &unsupported), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(&unsupported), DISP_E_BADVARTYPE);
}

TEST(Bstr, WrapperOwnsOneStringAndSpeaksUtf8) {
  // The literal is split after \x9F because 'e' is a hex digit and would otherwise extend the
  // escape; the wide form has 8 characters since ß is one.
  vanta::com::Bstr name = vanta::com::Bstr::FromUtf8("Stra\xC3\x9F" "e 1");
  EXPECT_EQ(name.View(), L"Stra\u00DFe 1");
  EXPECT_EQ(name.Utf8(), "Stra\xC3\x9F" "e 1");
  vanta::com::Bstr moved = std::move(name);
  // A moved-from wrapper holds null, so its destructor frees nothing.
  EXPECT_EQ(name.Get(), nullptr);
  EXPECT_EQ(moved.Length(), 8u);
  *moved.ReleaseAndGetAddressOf() = SysAllocString(L"out");  // filled like an out-parameter
  EXPECT_EQ(moved.View(), L"out");
  // Detach hands the string out and leaves the wrapper empty, whose View is an empty text.
  SysFreeString(moved.Detach());
  EXPECT_EQ(moved.View(), L"");
}

TEST(Variant, WrapperCopiesMovesAndDetaches) {
  Variant text = Variant::Text("Ethernet0");
  Variant copy = text;
  // Copying the wrapper allocates a second string, so each copy frees its own.
  EXPECT_NE(copy->bstrVal, text->bstrVal);
  Variant moved = std::move(copy);
  EXPECT_EQ(copy.Type(), VT_EMPTY);
  EXPECT_STREQ(moved->bstrVal, L"Ethernet0");
  VARIANT out = moved.Detach();  // an out-parameter now owns it
  EXPECT_EQ(moved.Type(), VT_EMPTY);
  EXPECT_STREQ(out.bstrVal, L"Ethernet0");
  // Building from an rvalue VARIANT takes over its contents and sets the source to VT_EMPTY, so
  // the source is not freed twice.
  Variant back(std::move(out));
  EXPECT_EQ(out.vt, VT_EMPTY);
  EXPECT_EQ(back.Type(), VT_BSTR);
}

// Builds a source VARIANT by casting number into the field that vt selects; text is used only for
// VT_BSTR, and any other type such as VT_EMPTY or VT_NULL just gets its vt.
VARIANT Make(VARTYPE vt, double number = 0, const wchar_t* text = nullptr) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(number); break;
    case VT_I2: v.iVal = static_cast<SHORT>(number); break;
    case VT_I4: v.lVal = static_cast<LONG>(number); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(number); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(number); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(number); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(number); break;
    case VT_R4: v.fltVal = static_cast<float>(number); break;
    case VT_R8: v.dblVal = number; break;
    case VT_DATE: v.date = number; break;
    case VT_BOOL: v.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: v.bstrVal = SysAllocString(text); break;
    default: break;
  }
  return v;
}

// The value of a numeric variant as a double, for comparing results of the table below.
double NumberOf(const VARIANT& v) {
  // VT_BOOL yields -1 for true, which is why the table expects VARIANT_TRUE as a number; any type
  // not listed gives NaN, which no expected number equals.
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    case VT_BOOL: return v.boolVal;
    default: return std::nan("");
  }
}

struct Conversion {
  // A captureless lambda converts to this function pointer, so each row builds a fresh source;
  // number is compared only when to is not VT_BSTR and text only when it is.
  VARIANT (*make)();
  VARTYPE to;
  HRESULT result;
  double number;          // expected value of a numeric result
  const wchar_t* text;    // expected text of a VT_BSTR result
  const char* what;
};

TEST(VariantChangeType, ConvertsAsDocumented) {
  // Rounding is to nearest with halves to even: 2.5 gives 2, 3.5 gives 4, 2147483647.4 gives the
  // I4 maximum, and 2147483647.5 rounds to 2147483648, which overflows; true is -1, so it fits no
  // unsigned type; text parsing allows blanks around a number but takes no comma as a decimal
  // point, and a time of 0.75 of a day is 18:00:00.
  const Conversion cases[] = {
      {[] { return Make(VT_I4, 300); }, VT_UI1, DISP_E_OVERFLOW, 0, nullptr, "I4 300 to UI1"},
      {[] { return Make(VT_I4, 255); }, VT_UI1, S_OK, 255, nullptr, "I4 255 to UI1"},
      {[] { return Make(VT_I4, -1); }, VT_UI4, DISP_E_OVERFLOW, 0, nullptr, "negative to unsigned"},
      {[] { return Make(VT_I2, -32768); }, VT_I1, DISP_E_OVERFLOW, 0, nullptr, "I2 to I1"},
      {[] { return Make(VT_R8, 2.5); }, VT_I4, S_OK, 2, nullptr, "half rounds to even (down)"},
      {[] { return Make(VT_R8, 3.5); }, VT_I4, S_OK, 4, nullptr, "half rounds to even (up)"},
      {[] { return Make(VT_R8, -2.6); }, VT_I2, S_OK, -3, nullptr, "negative rounds to nearest"},
      {[] { return Make(VT_R8, 2147483647.4); }, VT_I4, S_OK, 2147483647, nullptr, "I4 upper edge"},
      {[] { return Make(VT_R8, 2147483647.5); }, VT_I4, DISP_E_OVERFLOW, 0, nullptr, "above I4"},
      {[] { return Make(VT_R8, 9223372036854775808.0); }, VT_I8, DISP_E_OVERFLOW, 0, nullptr, "2^63 to I8"},
      {[] { return Make(VT_R8, 1e39); }, VT_R4, DISP_E_OVERFLOW, 0, nullptr, "beyond R4"},
      {[] { return Make(VT_R8, std::nan("")); }, VT_I4, DISP_E_OVERFLOW, 0, nullptr, "NaN to integer"},
      {[] { return Make(VT_UI4, 4294967295.0); }, VT_R8, S_OK, 4294967295.0, nullptr, "UI4 to R8"},
      {[] { return Make(VT_BOOL, 1); }, VT_I4, S_OK, -1, nullptr, "true is -1"},
      {[] { return Make(VT_BOOL, 1); }, VT_UI1, DISP_E_OVERFLOW, 0, nullptr, "true does not fit unsigned"},
      {[] { return Make(VT_BOOL, 0); }, VT_UI1, S_OK, 0, nullptr, "false is 0"},
      {[] { return Make(VT_I4, 7); }, VT_BOOL, S_OK, VARIANT_TRUE, nullptr, "non-zero is true"},
      {[] { return Make(VT_R8, 0.0); }, VT_BOOL, S_OK, VARIANT_FALSE, nullptr, "zero is false"},
      {[] { return Make(VT_EMPTY); }, VT_I4, S_OK, 0, nullptr, "empty is 0"},
      {[] { return Make(VT_NULL); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr, "null is no number"},
      {[] { return Make(VT_R8, 3e6); }, VT_DATE, DISP_E_OVERFLOW, 0, nullptr, "beyond year 9999"},
      {[] { return Make(VT_I4, -42); }, VT_BSTR, S_OK, 0, L"-42", "I4 to text"},
      {[] { return Make(VT_R8, 0.1); }, VT_BSTR, S_OK, 0, L"0.1", "shortest real text"},
      {[] { return Make(VT_R8, 1234.5); }, VT_BSTR, S_OK, 0, L"1234.5", "point, not comma"},
      {[] { return Make(VT_R4, 0.1); }, VT_BSTR, S_OK, 0, L"0.1", "R4 text"},
      {[] { return Make(VT_BOOL, 1); }, VT_BSTR, S_OK, 0, L"True", "true text"},
      {[] { return Make(VT_BOOL, 0); }, VT_BSTR, S_OK, 0, L"False", "false text"},
      {[] { return Make(VT_DATE, 0.0); }, VT_BSTR, S_OK, 0, L"1899-12-30 00:00:00", "date epoch text"},
      {[] { return Make(VT_DATE, 46023.75); }, VT_BSTR, S_OK, 0, L"2026-01-01 18:00:00", "date text"},
      {[] { return Make(VT_EMPTY); }, VT_BSTR, S_OK, 0, L"", "empty text"},
      {[] { return Make(VT_BSTR, 0, L" 123 "); }, VT_I4, S_OK, 123, nullptr, "blanks around a number"},
      {[] { return Make(VT_BSTR, 0, L"+7"); }, VT_I2, S_OK, 7, nullptr, "plus sign"},
      {[] { return Make(VT_BSTR, 0, L"12.5"); }, VT_I4, S_OK, 12, nullptr, "real text to integer"},
      {[] { return Make(VT_BSTR, 0, L"2.5e3"); }, VT_R8, S_OK, 2500, nullptr, "exponent"},
      {[] { return Make(VT_BSTR, 0, L"1,5"); }, VT_R8, DISP_E_TYPEMISMATCH, 0, nullptr, "comma is no point"},
      {[] { return Make(VT_BSTR, 0, L"abc"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr, "no number"},
      {[] { return Make(VT_BSTR, 0, L""); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr, "empty text"},
      {[] { return Make(VT_BSTR, 0, L"inf"); }, VT_R8, DISP_E_TYPEMISMATCH, 0, nullptr, "infinity"},
      {[] { return Make(VT_BSTR, 0, L"70000"); }, VT_I2, DISP_E_OVERFLOW, 0, nullptr, "text beyond I2"},
      {[] { return Make(VT_BSTR, 0, L"1e999"); }, VT_R8, DISP_E_OVERFLOW, 0, nullptr, "text beyond R8"},
      {[] { return Make(VT_BSTR, 0, L"1e-999"); }, VT_R8, S_OK, 0, nullptr, "text below R8 is zero"},
      {[] { return Make(VT_BSTR, 0, L"+-5"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr, "two signs"},
      {[] { return Make(VT_BSTR, 0, L"4294967295"); }, VT_UI4, S_OK, 4294967295.0, nullptr, "UI4 maximum"},
      {[] { return Make(VT_BSTR, 0, L"18446744073709551616"); }, VT_I8, DISP_E_OVERFLOW, 0, nullptr, "2^64"},
      {[] { return Make(VT_BSTR, 0, L"TRUE"); }, VT_BOOL, S_OK, VARIANT_TRUE, nullptr, "True any case"},
      {[] { return Make(VT_BSTR, 0, L"false"); }, VT_BOOL, S_OK, VARIANT_FALSE, nullptr, "false"},
      {[] { return Make(VT_BSTR, 0, L"0"); }, VT_BOOL, S_OK, VARIANT_FALSE, nullptr, "0 as boolean"},
      {[] { return Make(VT_BSTR, 0, L"yes"); }, VT_BOOL, DISP_E_TYPEMISMATCH, 0, nullptr, "yes is no boolean"},
      {[] { return Make(VT_BSTR, 0, L"2026-01-01 18:00:00"); }, VT_DATE, S_OK, 46023.75, nullptr, "date"},
      {[] { return Make(VT_BSTR, 0, L"1899-12-30"); }, VT_DATE, S_OK, 0.0, nullptr, "date only"},
      {[] { return Make(VT_BSTR, 0, L"2026-02-30"); }, VT_DATE, DISP_E_TYPEMISMATCH, 0, nullptr, "no such day"},
      {[] { return Make(VT_BSTR, 0, L"2026-01-01 18:00:00 x"); }, VT_DATE, DISP_E_TYPEMISMATCH, 0, nullptr, "trailing"},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.what);
    // dest starts as VT_EMPTY so the failure branch can check that a failed conversion wrote
    // nothing into it.
    VARIANT src = c.make();
    VARIANT dest;
    VariantInit(&dest);
    const HRESULT hr = VariantChangeType(&dest, &src, 0, c.to);
    EXPECT_EQ(hr, c.result) << vanta::com::HResultName(hr);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(dest.vt, c.to);
      if (c.to == VT_BSTR) {
        EXPECT_EQ(std::wstring(dest.bstrVal, SysStringLen(dest.bstrVal)), c.text);
      } else {
        EXPECT_DOUBLE_EQ(NumberOf(dest), c.number);
      }
    } else {
      EXPECT_EQ(dest.vt, VT_EMPTY);  // a failed conversion leaves the target alone
    }
    // Both are cleared each round, freeing BSTR sources and BSTR results alike.
    VariantClear(&dest);
    VariantClear(&src);
  }
}

TEST(VariantChangeType, KeepsEveryDigitOf64BitIntegers) {
  // The 19 digits of the LONGLONG maximum exceed the 53 bits of a double's mantissa, so the round
  // trip only keeps every digit if no step goes through a double.
  Variant big = Variant::Int64(std::numeric_limits<LONGLONG>::max());
  ASSERT_EQ(big.ChangeType(VT_BSTR), S_OK);
  EXPECT_STREQ(big->bstrVal, L"9223372036854775807");
  ASSERT_EQ(big.ChangeType(VT_I8), S_OK);
  EXPECT_EQ(big->llVal, std::numeric_limits<LONGLONG>::max());
  Variant unsignedMax = Variant::Text("18446744073709551615");
  ASSERT_EQ(unsignedMax.ChangeType(VT_UI8), S_OK);
  EXPECT_EQ(unsignedMax->ullVal, std::numeric_limits<ULONGLONG>::max());
}

TEST(VariantChangeType, RealsSurviveTheRoundTripThroughText) {
  // Each value must come back bit for bit, so the text must carry enough digits; 1.0/3.0 needs 17
  // significant digits for that.
  for (double value : {0.1, 1.0 / 3.0, -1234567.891, 1e-300, 6.02214076e23}) {
    Variant v = Variant::Double(value);
    ASSERT_EQ(v.ChangeType(VT_BSTR), S_OK);
    ASSERT_EQ(v.ChangeType(VT_R8), S_OK);
    EXPECT_EQ(v->dblVal, value);
  }
}

TEST(VariantChangeType, LargestFloatSurvivesTheRoundTripThroughText) {
  for (float value : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                      std::numeric_limits<float>::denorm_min()}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = value;
    // Source and target are the same VARIANT, so each conversion works in place and the text from
    // the first one is freed by the second.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R4), S_OK) << vanta::com::WideToUtf8(v.bstrVal);
    EXPECT_EQ(v.fltVal, value);
  }
  // 3.41e38 is above the largest float, about 3.4028235e38, so parsing it to R4 overflows instead
  // of giving infinity.
  Variant tooLarge = Variant::Text("3.41e38");
  EXPECT_EQ(tooLarge.ChangeType(VT_R4), DISP_E_OVERFLOW);
}

// The UTF-8 text of a value is the text VariantChangeType gives it, with the same failures.
TEST(VariantTextUtf8, IsTheTextOfAConversionToBstr) {
  // The NUL inside is kept because the view is built with an explicit length of 4.
  const wchar_t accented[] = {L'\u00e9', 0, L'x', L'\u20ac'};
  std::vector<Variant> values = {
      Variant(), Variant::Int32(-42), Variant::Int64(std::numeric_limits<LONGLONG>::min()),
      Variant::Double(0.1), Variant::Double(-1234567.891), Variant::Bool(true),
      Variant::Bool(false), Variant::Text(std::wstring_view(accented, 4)), Variant::Text(""),
  };
  std::vector<VARIANT> plain;
  for (const VARTYPE vt : {VT_UI8, VT_R4, VT_DATE, VT_NULL, VT_ERROR, VT_UI1}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    // All union bytes are set to ones first, so types that read only part of the union see their
    // maximum, e.g. 255 for VT_UI1; R4 and DATE then get real values, the date with half a second
    // added.
    v.ullVal = std::numeric_limits<ULONGLONG>::max();
    if (vt == VT_R4) v.fltVal = 0.1f;
    if (vt == VT_DATE) v.date = 46023.75 + 0.5 / 86400.0;
    plain.push_back(v);
  }
  VARIANT cannotCross;  // no VARIANT type the suite converts
  VariantInit(&cannotCross);
  cannotCross.vt = VT_ARRAY | VT_I4;
  plain.push_back(cannotCross);
  // These are shallow copies; the Variant wrappers still own the strings and free them, so plain
  // is never cleared.
  for (Variant& v : values) plain.push_back(*v.Get());
  for (const VARIANT& value : plain) {
    SCOPED_TRACE(value.vt);
    VARIANT converted;
    VariantInit(&converted);
    const HRESULT expected = VariantChangeType(&converted, &value, 0, VT_BSTR);
    // A non-empty start shows that a successful call replaces the text rather than appending to
    // it.
    std::string text = "left from before";
    EXPECT_EQ(vanta::com::VariantTextUtf8(value, text), expected);
    if (SUCCEEDED(expected)) {
      EXPECT_EQ(text, vanta::com::WideToUtf8(
                          std::wstring_view(converted.bstrVal, SysStringLen(converted.bstrVal))));
    }
    VariantClear(&converted);
  }
}

TEST(VariantChangeType, ConvertsInPlaceAndLeavesTheSourceOnFailure) {
  Variant v = Variant::Text("  42 ");
  // With the same VARIANT as source and target, the conversion must free the source text itself,
  // which a leak check would report otherwise.
  ASSERT_EQ(VariantChangeType(v.Get(), v.Get(), 0, VT_I4), S_OK);  // the text is freed (ASan)
  EXPECT_EQ(v->lVal, 42);
  Variant text = Variant::Text("not a number");
  // A failed conversion keeps the source's type and text.
  EXPECT_EQ(text.ChangeType(VT_R8), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(text.Type(), VT_BSTR);
  EXPECT_STREQ(text->bstrVal, L"not a number");
  EXPECT_EQ(text.ChangeType(VT_EMPTY), S_OK);
  EXPECT_EQ(text.Type(), VT_EMPTY);
}

TEST(Utf8, ConvertsBothWaysAndMarksDamage) {
  const std::string utf8 = "Temp \xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x93\xA1";  // degree, euro, antenna
  const std::wstring wide = vanta::com::Utf8ToWide(utf8);
  EXPECT_EQ(wide, L"Temp \u00B0C \u20AC \U0001F4E1");
  EXPECT_EQ(vanta::com::WideToUtf8(wide), utf8);
  struct Case {
    std::string in;
    std::wstring out;
  } damaged[] = {
      {"a\xFF" "b", L"a\uFFFDb"},           // not a lead byte
      {"\xC3", L"\uFFFD"},                   // cut short
      {"\xC0\xAF", L"\uFFFD\uFFFD"},         // overlong "/"
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const Case& c : damaged) EXPECT_EQ(vanta::com::Utf8ToWide(c.in), c.out);
  // A lone surrogate in wide text becomes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(vanta::com::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(vanta::com::WideToUtf8(static_cast<LPCWSTR>(nullptr)), "");
}

// Served values are any bytes; each must come out as the character of the same value, where
// decoding them as UTF-8 turned every byte from 0x80 into U+FFFD and a leading zero into an end.
TEST(Latin1, EveryByteIsTheCharacterOfItsValue) {
  std::string all;
  // All 256 byte values, the zero byte included, in one string.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::wstring wide = vanta::com::Latin1ToWide(all);
  ASSERT_EQ(wide.size(), 256u);
  for (std::size_t b = 0; b < 256; ++b) EXPECT_EQ(wide[b], static_cast<wchar_t>(b));
  EXPECT_TRUE(vanta::com::IsLatin1Text(wide, all));

  // The explicit length 6 keeps the leading zero byte that a plain literal would end at.
  const std::string mac("\x00\x1A\x2B\xE9\xFF\x80", 6);
  const vanta::com::Bstr bstr = vanta::com::Bstr::FromLatin1(mac);
  EXPECT_EQ(bstr.Length(), 6u);
  EXPECT_EQ(bstr.View(), std::wstring_view(L"\x00\x1A\x2B\xE9\xFF\x80", 6));
  struct Case {
    std::wstring_view wide;
    std::string_view bytes;
    bool same;
  } cases[] = {
      {bstr.View(), mac, true},
      {L"Caf\u00E9", "Caf\xE9", true},
      {L"Caf\u00E9", "Caf\xC3\xA9", false},  // the UTF-8 form is another text
      {std::wstring_view(L"\0a", 2), std::string_view("\0b", 2), false},
      {L"ab", "abc", false},
      {L"\u0100", std::string_view("\x00", 1), false},  // above U+00FF no byte matches
      {L"", "", true},
  };
  // The wide text matches only if lengths are equal and each character equals its byte's value, so
  // U+0100 and above never match and two empty texts do.
  for (const Case& c : cases) EXPECT_EQ(vanta::com::IsLatin1Text(c.wide, c.bytes), c.same);
}

TEST(TaskMem, StringsAndArraysAreFreedByTheReceiver) {
  // The string is allocated in task memory, and the receiver frees it with CoTaskMemFree.
  LPWSTR s = vanta::com::TaskMemStringFromUtf8("Router1.Normal_Tags.sysUpTime");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, L"Router1.Normal_Tags.sysUpTime");
  CoTaskMemFree(s);
  auto* handles = static_cast<DWORD*>(vanta::com::TaskMemAllocZeroed(16, sizeof(DWORD)));
  ASSERT_NE(handles, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(handles[i], 0u);
  handles = static_cast<DWORD*>(CoTaskMemRealloc(handles, 32 * sizeof(DWORD)));
  ASSERT_NE(handles, nullptr);
  handles[31] = 7;
  CoTaskMemFree(handles);
  // SIZE_MAX / 2 times 4 overflows size_t, and the call returns null instead of a small
  // wrapped-around block.
  EXPECT_EQ(vanta::com::TaskMemAllocZeroed(SIZE_MAX / 2, 4), nullptr);  // size overflow
  CoTaskMemFree(CoTaskMemAlloc(0));
  CoTaskMemFree(nullptr);
}

// An element that counts how often what it owns is given up.
struct Owning {
  // The counter is shared by all elements, so OwningArray must set it before any Release runs on
  // the zeroed memory.
  int* releases;
};

}  // namespace

// This specialisation tells TaskMem how to give up one element; for Owning it counts instead of
// freeing.
template <>
struct vanta::com::TaskElement<Owning> {
  static void Release(Owning& o) noexcept { ++*o.releases; }
};

namespace {

// Zeroed task memory of count elements, each pointing at the same counter.
Owning* OwningArray(int count, int* releases) {
  auto* items = static_cast<Owning*>(vanta::com::TaskMemAllocZeroed(count, sizeof(Owning)));
  for (int i = 0; i < count; ++i) items[i].releases = releases;
  return items;
}

// What a call hands over is given up exactly once: each of the promised elements when the owner
// ends, when it is filled again and when it is reset; nothing once it has been handed on.
TEST(TaskMem, GivesUpEachPromisedElementOnce) {
  int releases = 0;
  {
    vanta::com::TaskMem<Owning> results(3);
    *results.Out() = OwningArray(3, &releases);
    EXPECT_EQ(results.Items().size(), 3u);
    *results.Out() = OwningArray(3, &releases);  // the first array goes before the slot is given
    // Filling the slot again released the 3 elements of the first array; the move then leaves
    // results empty, and the end of moved's scope releases the other 3, giving 6.
    EXPECT_EQ(releases, 3);
    vanta::com::TaskMem<Owning> moved = std::move(results);
    EXPECT_FALSE(results);
    EXPECT_TRUE(results.Items().empty());
  }
  EXPECT_EQ(releases, 6);

  // The count can be learnt after the call (an enumerator says how many it fetched).
  vanta::com::TaskMem<Owning> fetched;
  *fetched.Out() = OwningArray(4, &releases);
  // Only 2 of the 4 elements are released, so Reset raises the count from 6 to 8, and a second
  // Reset finds nothing left.
  fetched.SetCount(2);
  fetched.Reset();
  EXPECT_EQ(releases, 8);
  fetched.Reset();
  EXPECT_EQ(releases, 8);

  vanta::com::TaskMem<Owning> handedOn(1);
  *handedOn.Out() = OwningArray(1, &releases);
  // Detach hands the array on and keeps no count, so Reset releases nothing and only the memory is
  // freed by CoTaskMemFree.
  Owning* kept = handedOn.Detach();
  handedOn.Reset();
  EXPECT_EQ(releases, 8);
  CoTaskMemFree(kept);
}

// Values and strings in task-memory arrays own what they hold; the sanitizer build sees a leak
// if they are not given up.
TEST(TaskMem, ArraysOfValuesAndStringsFreeTheirContents) {
  vanta::com::TaskMem<VARIANT> values(2);
  *values.Out() = static_cast<VARIANT*>(vanta::com::TaskMemAllocZeroed(2, sizeof(VARIANT)));
  // Detach moves the variant into the array slot, so the temporary's destructor frees nothing and
  // the TaskMem becomes the single owner.
  values[0] = Variant::Text("a text of its own").Detach();
  values[1] = Variant::Int32(7).Detach();
  vanta::com::TaskMem<LPWSTR> names(2);
  *names.Out() = static_cast<LPWSTR*>(vanta::com::TaskMemAllocZeroed(2, sizeof(LPWSTR)));
  // The array was zeroed, so names[1] stays null and has to be given up as a null element when
  // names ends.
  names[0] = vanta::com::TaskMemStringFromUtf8("Router1");
  EXPECT_STREQ(names[0], L"Router1");
  EXPECT_EQ(names[1], nullptr);
}

}  // namespace
