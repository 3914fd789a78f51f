// ISNMPServerCommand: the gateway's command interface for monitors (status of the server and its
// devices, reload, device switch, client shutdown, stop), with the identifiers under which the
// gateway publishes it and its type library. The gateway implements it; monitors reach it locally
// or through the remoting layer. IServerDiagnostics: further figures of the same objects.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

struct ISNMPServerCommand : IUnknown {
  STDMETHOD(ReloadNamespace)() = 0;
  STDMETHOD(ShutdownServer)() = 0;
  STDMETHOD(SetDeviceState)(LONG aDevIndex, VARIANT_BOOL aState) = 0;
  STDMETHOD(ShutdownClients)() = 0;
  STDMETHOD(GetStatus)(LONG* aTotDevCount, LONG* aDevCount, LONG* aItmCount, LONG* aIdlLoops,
                       VARIANT_BOOL* aActive, BSTR* aLoad, LONG* aSrvCount, LONG* aGrpCount) = 0;
  // For an index outside the device list the strings come back empty and aDevEnabled is left as
  // the caller set it.
  STDMETHOD(GetDeviceStatusByIndex)(LONG aDevIndex, BSTR* aDevAddress, BSTR* aDevDescr,
                                    BSTR* aDevScan, BSTR* aDevResp, BSTR* aDevItems,
                                    VARIANT_BOOL* aDevEnabled) = 0;
};
VANTA_DEFINE_IID(ISNMPServerCommand, "EB76F73C-D403-4EED-8CAB-0C217EF13A20");

// Figures and states beyond the command interface's fixed set, reached from a command object through
// QueryInterface. A monitor that finds no such interface shows what ISNMPServerCommand gives.
struct IServerDiagnostics : IUnknown {
  // Datagrams the trap listener took from its port, and of those the ones dropped as malformed
  // and the ones dropped for naming an OID longer than any real one; all three count from the
  // start of the gateway.
  STDMETHOD(GetTrapCounts)(ULONGLONG* aReceived, ULONGLONG* aMalformed,
                           ULONGLONG* aOverBounds) = 0;
  // Why the gateway's latest load of its configuration file failed (it then publishes only its
  // error item); empty when that load succeeded or none has run yet. ReloadNamespace answers
  // S_OK either way, so this is how a caller learns that its reload did not take.
  STDMETHOD(GetConfigurationError)(BSTR* aReason) = 0;
};
VANTA_DEFINE_IID(IServerDiagnostics, "EACE6A0E-957A-4A22-ADB7-2A5F5AB0CF78");

namespace vanta {

// The command objects' class.
VANTA_DEFINE_GUID(CLSID_SNMPServerCommand, "75DF705C-A676-4BFE-8660-45D6C0556CB8");

// The type library "VantaOPC" 1.0 that describes the command interface and the OPC objects.
VANTA_DEFINE_GUID(LIBID_VantaOPC, "48F7DAFD-A9A7-4A47-B770-A757D0FCAE8A");
inline constexpr const char* kTypeLibName = "VantaOPC";
inline constexpr int kTypeLibMajor = 1;
inline constexpr int kTypeLibMinor = 0;
inline constexpr const char* kTypeLibHelp = "Vanta SNMP Tools OPC Server";
VANTA_DEFINE_GUID(IID_IOPCGroupDisp, "212965BA-12FF-4776-B5C7-FC3A1A955F88");
VANTA_DEFINE_GUID(IID_IOPCDataAccess20Disp, "7D2BC3E5-92B9-4591-8CB1-01AD48D38882");
VANTA_DEFINE_GUID(CLSID_OPCGroup, "E50B780E-45DA-4718-B866-7D9053F06F4C");
// The command class's ProgID: the type library's name and the class's name in it.
inline constexpr const char* kCommandProgID = "VantaOPC.SNMPServerCommand";

}  // namespace vanta
