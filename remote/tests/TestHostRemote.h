// The test server's host control as a COM-style interface, so a test drives the host of a server
// process through the same remoting layer as the OPC objects.
#pragma once

#include "platform/com/Unknown.h"

struct ITestHostControl : IUnknown {
  STDMETHOD(SetValue)(const char* itemId, LONG value, WORD quality, DOUBLE timeStamp) = 0;
  STDMETHOD(ReadCount)(const char* itemId, LONG* count) = 0;
  STDMETHOD(Reload)() = 0;
  STDMETHOD(GroupCount)(ULONG* count) = 0;
};
VANTA_DEFINE_IID(ITestHostControl, "3E0C2A71-5B7D-4E29-9A61-0D4C8B2F1E93");

namespace vanta::testing {
VANTA_DEFINE_GUID(CLSID_TestHostControl, "8A4E6B13-2C59-4F7A-B0D8-61E3C95A7F24");
// Adds the interface to the remoting layer's tables (both processes call it before use).
void RegisterTestHostMarshaler();
}  // namespace vanta::testing
