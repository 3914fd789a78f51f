// The identifiers under which the gateway publishes its OPC server object. Apart from the engine,
// so that clients name the class without the server's headers.
#pragma once

#include "platform/com/Guid.h"

namespace vanta {

VANTA_DEFINE_GUID(CLSID_OPCDataAccess20, "294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9");
inline constexpr const char* kOPCServerProgID = "Vanta.OPC.SNMP";

}  // namespace vanta
