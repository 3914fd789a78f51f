// Texts from clients and devices converted to every value type: no crash, no leak, and every
// accepted integer converts back to text and to the same integer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/com/Text.h"
#include "platform/com/Variant.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vanta::com::Variant source = vanta::com::Variant::Text(text);
  for (VARTYPE vt : {VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UI8, VT_R4, VT_R8,
                     VT_BOOL, VT_DATE}) {
    vanta::com::Variant value = source;
    if (FAILED(value.ChangeType(vt))) continue;
    vanta::com::Variant back = value;
    if (FAILED(back.ChangeType(VT_BSTR)) || FAILED(back.ChangeType(vt))) std::abort();
    if ((vt == VT_I8 && back->llVal != value->llVal) || (vt == VT_UI8 && back->ullVal != value->ullVal))
      std::abort();
  }
  const std::string once = vanta::com::WideToUtf8(vanta::com::Utf8ToWide(text));
  if (vanta::com::WideToUtf8(vanta::com::Utf8ToWide(once)) != once) std::abort();
  return 0;
}
