// Result codes of COM-style calls: 32-bit values whose top bit marks a failure. Every code the
// suite returns or checks is named here with its published value, so that clients written against
// the published interface definitions see the numbers they expect.
#pragma once

#include <string>

#include "platform/com/Types.h"

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

namespace vanta::com {
constexpr HRESULT MakeHResult(std::uint32_t value) { return static_cast<HRESULT>(value); }
}  // namespace vanta::com

// A Win32 error code as a failure HRESULT (facility 7), as the platform maps them.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error) {
  return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                          : vanta::com::MakeHResult((error & 0xFFFFu) | 0x80070000u);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_UNEXPECTED = vanta::com::MakeHResult(0x8000FFFFu);
inline constexpr HRESULT E_NOTIMPL = vanta::com::MakeHResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = vanta::com::MakeHResult(0x80004002u);
inline constexpr HRESULT E_POINTER = vanta::com::MakeHResult(0x80004003u);
inline constexpr HRESULT E_ABORT = vanta::com::MakeHResult(0x80004004u);
inline constexpr HRESULT E_FAIL = vanta::com::MakeHResult(0x80004005u);
inline constexpr HRESULT E_ACCESSDENIED = vanta::com::MakeHResult(0x80070005u);
inline constexpr HRESULT E_HANDLE = vanta::com::MakeHResult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = vanta::com::MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = vanta::com::MakeHResult(0x80070057u);

// Win32 errors that travel as codes of their own.
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
// Returned as a success-valued result by enumerators that have run off their end.
inline constexpr HRESULT RPC_X_ENUM_VALUE_OUT_OF_RANGE = 1781;

// Remote calls: what a proxy reports when the transport fails.
inline constexpr HRESULT RPC_E_SERVERFAULT = vanta::com::MakeHResult(0x80010105u);
inline constexpr HRESULT RPC_E_DISCONNECTED = vanta::com::MakeHResult(0x80010108u);
inline constexpr HRESULT RPC_E_TIMEOUT = vanta::com::MakeHResult(0x8001011Fu);

// Automation value conversions.
inline constexpr HRESULT DISP_E_TYPEMISMATCH = vanta::com::MakeHResult(0x80020005u);
inline constexpr HRESULT DISP_E_BADVARTYPE = vanta::com::MakeHResult(0x80020008u);
inline constexpr HRESULT DISP_E_OVERFLOW = vanta::com::MakeHResult(0x8002000Au);

// Class objects and activation.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = vanta::com::MakeHResult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = vanta::com::MakeHResult(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = vanta::com::MakeHResult(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = vanta::com::MakeHResult(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = vanta::com::MakeHResult(0x80040152u);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = vanta::com::MakeHResult(0x80040153u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = vanta::com::MakeHResult(0x80040154u);
inline constexpr HRESULT REGDB_E_IIDNOTREG = vanta::com::MakeHResult(0x80040155u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = vanta::com::MakeHResult(0x800401F0u);
inline constexpr HRESULT CO_E_OBJISREG = vanta::com::MakeHResult(0x800401FBu);
inline constexpr HRESULT CO_E_OBJNOTREG = vanta::com::MakeHResult(0x800401FCu);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = vanta::com::MakeHResult(0x80080005u);

// Connection points.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = vanta::com::MakeHResult(0x80040200u);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = vanta::com::MakeHResult(0x80040201u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = vanta::com::MakeHResult(0x80040202u);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = vanta::com::MakeHResult(0x80040203u);

// OPC Data Access 2.0 and OPC Common.
inline constexpr HRESULT OPC_E_INVALIDHANDLE = vanta::com::MakeHResult(0xC0040001u);
inline constexpr HRESULT OPC_E_BADTYPE = vanta::com::MakeHResult(0xC0040004u);
inline constexpr HRESULT OPC_E_PUBLIC = vanta::com::MakeHResult(0xC0040005u);
inline constexpr HRESULT OPC_E_BADRIGHTS = vanta::com::MakeHResult(0xC0040006u);
inline constexpr HRESULT OPC_E_UNKNOWNITEMID = vanta::com::MakeHResult(0xC0040007u);
inline constexpr HRESULT OPC_E_INVALIDITEMID = vanta::com::MakeHResult(0xC0040008u);
inline constexpr HRESULT OPC_E_INVALIDFILTER = vanta::com::MakeHResult(0xC0040009u);
inline constexpr HRESULT OPC_E_UNKNOWNPATH = vanta::com::MakeHResult(0xC004000Au);
inline constexpr HRESULT OPC_E_RANGE = vanta::com::MakeHResult(0xC004000Bu);
inline constexpr HRESULT OPC_E_DUPLICATENAME = vanta::com::MakeHResult(0xC004000Cu);
inline constexpr HRESULT OPC_S_UNSUPPORTEDRATE = vanta::com::MakeHResult(0x0004000Du);
inline constexpr HRESULT OPC_S_CLAMP = vanta::com::MakeHResult(0x0004000Eu);
inline constexpr HRESULT OPC_S_INUSE = vanta::com::MakeHResult(0x0004000Fu);
inline constexpr HRESULT OPC_E_INVALIDCONFIGFILE = vanta::com::MakeHResult(0xC0040010u);
inline constexpr HRESULT OPC_E_NOTFOUND = vanta::com::MakeHResult(0xC0040011u);
inline constexpr HRESULT OPC_E_INVALID_PID = vanta::com::MakeHResult(0xC0040203u);

namespace vanta::com {

// The symbolic name of a code ("E_INVALIDARG"), or "0x80040999" for one this layer does not name.
// For logs, diagnostics and test messages.
std::string HResultName(HRESULT hr);

}  // namespace vanta::com
