// The string enumerator of browse results and group names. It follows the end-of-list rule OPC
// clients of this server rely on: asking for nothing, or for more once the list is exhausted,
// answers 1781 (RPC_X_ENUM_VALUE_OUT_OF_RANGE, a success code) rather than S_FALSE. A clone starts
// at the first name and shares the list, which lives until its last enumerator is released.
#pragma once

#include <string>
#include <vector>

#include "platform/com/EnumString.h"

namespace vanta {

class sOPCStringEnumerator : public com::StringEnumerator {
 public:
  static com::ComPtr<sOPCStringEnumerator> Create(const std::vector<std::string>& utf8Names);

  STDMETHOD(Next)(ULONG count, LPOLESTR* items, ULONG* fetched) override;
  STDMETHOD(Clone)(IEnumString** clone) override;

 private:
  using com::StringEnumerator::StringEnumerator;
};

}  // namespace vanta
