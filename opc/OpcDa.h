// The OPC Data Access 2.05 and OPC Common 1.0 custom interfaces, structures, enumerations and
// constants, with the method names, parameter order, types and interface identifiers of the
// published standard, so that client code written against the published definitions compiles
// against these with nothing but an include change. Only the 2.0 custom interfaces are declared;
// the 1.0 data-object interfaces and the 3.0 interfaces are not offered by this server.
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/com/FileTime.h"
#include "platform/com/Interfaces.h"
#include "platform/com/TaskMem.h"

using OPCHANDLE = DWORD;
// The enumerations are 32-bit like their wire form, so that any value a client passes is a valid
// value of the type and can be answered (unknown ones are refused or ignored, never undefined).
// Pointer names the published declarations use for parameters.
using LPUNKNOWN = IUnknown*;
using LPENUMSTRING = IEnumString*;

// Only OPC_DS_DEVICE asks the engine for a fresh value; the group's reads treat every other value,
// unknown ones included, as a cache read.
enum OPCDATASOURCE : DWORD { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };

// Browse filter for BrowseOPCItemIDs: branches, leaves, or every item ID flat.
enum OPCBROWSETYPE : DWORD { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };

// What QueryOrganization reports about the address space.
enum OPCNAMESPACETYPE : DWORD { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };

// Move for ChangeBrowsePosition, with szString naming the target where one is needed.
enum OPCBROWSEDIRECTION : DWORD { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };

// Kind of engineering-unit data in OPCITEMATTRIBUTES.dwEUType; zero means none.
enum OPCEUTYPE : DWORD { OPC_NOENUM = 0, OPC_ANALOG = 1, OPC_ENUMERATED = 2 };

// Reported in OPCSERVERSTATUS.dwServerState; numbering starts at 1, so a zeroed status holds no
// valid state.
enum OPCSERVERSTATE : DWORD {
  OPC_STATUS_RUNNING = 1,
  OPC_STATUS_FAILED = 2,
  OPC_STATUS_NOCONFIG = 3,
  OPC_STATUS_SUSPENDED = 4,
  OPC_STATUS_TEST = 5,
  OPC_STATUS_COMM_FAULT = 6
};

// Scope argument of CreateGroupEnumerator: private, public or all groups; the first three
// enumerate group objects and the last three group names.
enum OPCENUMSCOPE : DWORD {
  OPC_ENUM_PRIVATE_CONNECTIONS = 1,
  OPC_ENUM_PUBLIC_CONNECTIONS = 2,
  OPC_ENUM_ALL_CONNECTIONS = 3,
  OPC_ENUM_PRIVATE = 4,
  OPC_ENUM_PUBLIC = 5,
  OPC_ENUM_ALL = 6
};

// Client's description of one item for AddItems and ValidateItems; this server converts szItemID
// and szAccessPath to UTF-8, treats any nonzero bActive as active and does not read the blob
// fields.
struct OPCITEMDEF {
  LPWSTR szAccessPath;
  LPWSTR szItemID;
  BOOL bActive;
  OPCHANDLE hClient;
  DWORD dwBlobSize;
  BYTE* pBlob;
  // Stored as the item's requested type, which reads and writes pass to the engine.
  VARTYPE vtRequestedDataType;
  WORD wReserved;
};
using tagOPCITEMDEF = OPCITEMDEF;

// One per definition from AddItems or ValidateItems; only AddItems sets hServer.
struct OPCITEMRESULT {
  OPCHANDLE hServer;
  VARTYPE vtCanonicalDataType;
  WORD wReserved;
  DWORD dwAccessRights;
  DWORD dwBlobSize;
  // Released with CoTaskMemFree when a task-memory array of results gives up its elements.
  BYTE* pBlob;
};
using tagOPCITEMRESULT = OPCITEMRESULT;

// One per handle from the synchronous Read; the receiver owns vDataValue and clears it.
struct OPCITEMSTATE {
  OPCHANDLE hClient;
  FILETIME ftTimeStamp;
  // Built from the quality constants below; this server uses OPC_QUALITY_BAD for refused items and
  // OPC_QUALITY_OUT_OF_SERVICE for inactive ones.
  WORD wQuality;
  WORD wReserved;
  VARIANT vDataValue;
};
using tagOPCITEMSTATE = OPCITEMSTATE;

// Status of the server object; szVendorInfo is task memory owned by the receiver.
struct OPCSERVERSTATUS {
  FILETIME ftStartTime;
  FILETIME ftCurrentTime;
  FILETIME ftLastUpdateTime;
  OPCSERVERSTATE dwServerState;
  DWORD dwGroupCount;
  DWORD dwBandWidth;
  WORD wMajorVersion;
  WORD wMinorVersion;
  WORD wBuildNumber;
  WORD wReserved;
  LPWSTR szVendorInfo;
};
using tagOPCSERVERSTATUS = OPCSERVERSTATUS;

// Item description an IEnumOPCItemAttributes gives; both strings, the blob and vEUInfo belong to
// the receiver.
struct OPCITEMATTRIBUTES {
  LPWSTR szAccessPath;
  LPWSTR szItemID;
  BOOL bActive;
  OPCHANDLE hClient;
  OPCHANDLE hServer;
  DWORD dwAccessRights;
  DWORD dwBlobSize;
  BYTE* pBlob;
  VARTYPE vtRequestedDataType;
  VARTYPE vtCanonicalDataType;
  OPCEUTYPE dwEUType;
  VARIANT vEUInfo;
};
using tagOPCITEMATTRIBUTES = OPCITEMATTRIBUTES;

// What the receiver of a result structure frees besides the structure itself (a task-memory array
// of them, com::TaskMem, gives up each element's share).
template <>
struct vanta::com::TaskElement<OPCITEMRESULT> {
  // Only nested allocations are released here; the array holding the structure is freed
  // separately.
  static void Release(OPCITEMRESULT& r) noexcept { CoTaskMemFree(r.pBlob); }
};
template <>
struct vanta::com::TaskElement<OPCITEMSTATE> {
  // VariantClear releases whatever the value owns, such as a BSTR or an array.
  static void Release(OPCITEMSTATE& s) noexcept { VariantClear(&s.vDataValue); }
};
template <>
struct vanta::com::TaskElement<OPCSERVERSTATUS> {
  static void Release(OPCSERVERSTATUS& s) noexcept { CoTaskMemFree(s.szVendorInfo); }
};
template <>
struct vanta::com::TaskElement<OPCITEMATTRIBUTES> {
  static void Release(OPCITEMATTRIBUTES& a) noexcept {
    CoTaskMemFree(a.szAccessPath);
    CoTaskMemFree(a.szItemID);
    CoTaskMemFree(a.pBlob);
    VariantClear(&a.vEUInfo);
  }
};

// Access rights of an item.
inline constexpr DWORD OPC_READABLE = 1;
// Bit flags: an item both readable and writeable has rights 3; reads ask ItemError for
// OPC_READABLE and writes for OPC_WRITEABLE.
inline constexpr DWORD OPC_WRITEABLE = 2;

// Quality word: quality bits (mask 0xC0), substatus and limit bits.
inline constexpr WORD OPC_QUALITY_MASK = 0xC0;
// Quality plus substatus, the word without its limit bits. Example: 0x56 & 0xFC is 0x54 (EGU
// exceeded) and 0x56 & 0x03 is 0x02 (high limit).
inline constexpr WORD OPC_STATUS_MASK = 0xFC;
inline constexpr WORD OPC_LIMIT_MASK = 0x03;
// Bad, uncertain and good are values of the two top bits; the substatus codes below are read
// together with them.
inline constexpr WORD OPC_QUALITY_BAD = 0x00;
inline constexpr WORD OPC_QUALITY_UNCERTAIN = 0x40;
inline constexpr WORD OPC_QUALITY_GOOD = 0xC0;
inline constexpr WORD OPC_QUALITY_CONFIG_ERROR = 0x04;
inline constexpr WORD OPC_QUALITY_NOT_CONNECTED = 0x08;
inline constexpr WORD OPC_QUALITY_DEVICE_FAILURE = 0x0C;
inline constexpr WORD OPC_QUALITY_SENSOR_FAILURE = 0x10;
inline constexpr WORD OPC_QUALITY_LAST_KNOWN = 0x14;
inline constexpr WORD OPC_QUALITY_COMM_FAILURE = 0x18;
// A bad-quality substatus, since 0x1C & 0xC0 is 0x00. The group reports it for inactive items and
// for cache reads on an inactive group.
inline constexpr WORD OPC_QUALITY_OUT_OF_SERVICE = 0x1C;
inline constexpr WORD OPC_QUALITY_LAST_USABLE = 0x44;
inline constexpr WORD OPC_QUALITY_SENSOR_CAL = 0x50;
inline constexpr WORD OPC_QUALITY_EGU_EXCEEDED = 0x54;
inline constexpr WORD OPC_QUALITY_SUB_NORMAL = 0x58;
// A good-quality substatus, since 0xD8 & 0xC0 is 0xC0.
inline constexpr WORD OPC_QUALITY_LOCAL_OVERRIDE = 0xD8;
// Limit bits, in the two lowest bits of the quality word.
inline constexpr WORD OPC_LIMIT_OK = 0x00;
inline constexpr WORD OPC_LIMIT_LOW = 0x01;
inline constexpr WORD OPC_LIMIT_HIGH = 0x02;
inline constexpr WORD OPC_LIMIT_CONST = 0x03;

// Item property identifiers of the standard set that every server may be asked for.
inline constexpr DWORD OPC_PROP_CDT = 1;
inline constexpr DWORD OPC_PROP_VALUE = 2;
inline constexpr DWORD OPC_PROP_QUALITY = 3;
inline constexpr DWORD OPC_PROP_TIME = 4;
inline constexpr DWORD OPC_PROP_RIGHTS = 5;
inline constexpr DWORD OPC_PROP_SCANRATE = 6;

// OPC Common 1.0 ---------------------------------------------------------------------------------

struct IOPCShutdown : IUnknown {
  // Implemented by the client, which advises it to be told the server is going away, with szReason
  // giving why.
  STDMETHOD(ShutdownRequest)(LPCWSTR szReason) = 0;
};
// The identifier strings must match the published ones exactly, or clients built against the
// standard find no interface when they query.
VANTA_DEFINE_IID(IOPCShutdown, "F31DFDE1-07B6-11D2-B2D8-0060083BA1FB");

struct IOPCCommon : IUnknown {
  // Locale used for strings returned to the client, such as GetErrorString's text.
  STDMETHOD(SetLocaleID)(LCID dwLcid) = 0;
  STDMETHOD(GetLocaleID)(LCID* pdwLcid) = 0;
  STDMETHOD(QueryAvailableLocaleIDs)(DWORD* pdwCount, LCID** pdwLcid) = 0;
  STDMETHOD(GetErrorString)(HRESULT dwError, LPWSTR* ppString) = 0;
  STDMETHOD(SetClientName)(LPCWSTR szName) = 0;
};
VANTA_DEFINE_IID(IOPCCommon, "F31DFDE2-07B6-11D2-B2D8-0060083BA1FB");

// OPC Data Access 2.05 ---------------------------------------------------------------------------

struct IOPCServer : IUnknown {
  // Creates a group; the server returns its handle and the update rate it will actually use, and
  // hands out the interface riid asks for through ppUnk.
  STDMETHOD(AddGroup)(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                      OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                      DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                      REFIID riid, IUnknown** ppUnk) = 0;
  STDMETHOD(GetErrorString)(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) = 0;
  STDMETHOD(GetGroupByName)(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) = 0;
  STDMETHOD(GetStatus)(OPCSERVERSTATUS** ppServerStatus) = 0;
  // Removes a group by server handle; bForce asks for removal even while the client still holds
  // references.
  STDMETHOD(RemoveGroup)(OPCHANDLE hServerGroup, BOOL bForce) = 0;
  STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE dwScope, REFIID riid, IUnknown** ppUnk) = 0;
};
VANTA_DEFINE_IID(IOPCServer, "39C13A4D-011E-11D0-9675-0020AFD8ADB3");

struct IOPCServerPublicGroups : IUnknown {
  STDMETHOD(GetPublicGroupByName)(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) = 0;
  STDMETHOD(RemovePublicGroup)(OPCHANDLE hServerGroup, BOOL bForce) = 0;
};
VANTA_DEFINE_IID(IOPCServerPublicGroups, "39C13A4E-011E-11D0-9675-0020AFD8ADB3");

struct IOPCBrowseServerAddressSpace : IUnknown {
  STDMETHOD(QueryOrganization)(OPCNAMESPACETYPE* pNameSpaceType) = 0;
  STDMETHOD(ChangeBrowsePosition)(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) = 0;
  STDMETHOD(BrowseOPCItemIDs)(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                              VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                              IEnumString** ppIEnumString) = 0;
  // Turns a browse-position name into a full item ID for AddItems.
  STDMETHOD(GetItemID)(LPWSTR szItemDataID, LPWSTR* szItemID) = 0;
  STDMETHOD(BrowseAccessPaths)(LPCWSTR szItemID, IEnumString** ppIEnumString) = 0;
};
VANTA_DEFINE_IID(IOPCBrowseServerAddressSpace, "39C13A4F-011E-11D0-9675-0020AFD8ADB3");

struct IOPCGroupStateMgt : IUnknown {
  // ppName comes back as task memory the caller frees.
  STDMETHOD(GetState)(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                      FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                      OPCHANDLE* phServerGroup) = 0;
  // Pointer arguments left null keep the current setting; pRevisedUpdateRate reports the rate the
  // group will use.
  STDMETHOD(SetState)(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                      LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                      OPCHANDLE* phClientGroup) = 0;
  STDMETHOD(SetName)(LPCWSTR szName) = 0;
  STDMETHOD(CloneGroup)(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) = 0;
};
VANTA_DEFINE_IID(IOPCGroupStateMgt, "39C13A50-011E-11D0-9675-0020AFD8ADB3");

struct IOPCPublicGroupStateMgt : IUnknown {
  // Same name as IOPCGroupStateMgt::GetState with a different signature, so sOPCGroup implements
  // both as overloads.
  STDMETHOD(GetState)(BOOL* pPublic) = 0;
  STDMETHOD(MoveToPublic)() = 0;
};
VANTA_DEFINE_IID(IOPCPublicGroupStateMgt, "39C13A51-011E-11D0-9675-0020AFD8ADB3");

struct IOPCSyncIO : IUnknown {
  // The group's synchronous Read: OPC_DS_DEVICE reads each readable item through the engine even
  // while the group is inactive.
  STDMETHOD(Read)(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                  OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) = 0;
  // Writes run while the call waits; errors hold one entry per handle.
  STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                   HRESULT** ppErrors) = 0;
};
VANTA_DEFINE_IID(IOPCSyncIO, "39C13A52-011E-11D0-9675-0020AFD8ADB3");

struct IEnumOPCItemAttributes : IUnknown {
  // Returns up to celt attributes in task memory; pceltFetched tells how many were filled.
  STDMETHOD(Next)(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumOPCItemAttributes** ppEnumItemAttributes) = 0;
};
VANTA_DEFINE_IID(IEnumOPCItemAttributes, "39C13A55-011E-11D0-9675-0020AFD8ADB3");

struct IOPCItemMgt : IUnknown {
  STDMETHOD(AddItems)(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                      HRESULT** ppErrors) = 0;
  STDMETHOD(ValidateItems)(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                           OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) = 0;
  STDMETHOD(RemoveItems)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
  STDMETHOD(SetActiveState)(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                            HRESULT** ppErrors) = 0;
  STDMETHOD(SetClientHandles)(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                              HRESULT** ppErrors) = 0;
  STDMETHOD(SetDatatypes)(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                          HRESULT** ppErrors) = 0;
  STDMETHOD(CreateEnumerator)(REFIID riid, IUnknown** ppUnk) = 0;
};
VANTA_DEFINE_IID(IOPCItemMgt, "39C13A54-011E-11D0-9675-0020AFD8ADB3");

struct IOPCDataCallback : IUnknown {
  // Each array holds dwCount entries, parallel by index: the client handle, value, quality, time
  // stamp and error of one item.
  STDMETHOD(OnDataChange)(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                          HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                          VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                          HRESULT* pErrors) = 0;
  STDMETHOD(OnReadComplete)(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                            HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                            VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                            HRESULT* pErrors) = 0;
  // Write completion carries only client handles and per-item errors, no values.
  STDMETHOD(OnWriteComplete)(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr,
                             DWORD dwCount, OPCHANDLE* pClienthandles, HRESULT* pErrors) = 0;
  STDMETHOD(OnCancelComplete)(DWORD dwTransid, OPCHANDLE hGroup) = 0;
};
VANTA_DEFINE_IID(IOPCDataCallback, "39C13A70-011E-11D0-9675-0020AFD8ADB3");

struct IOPCAsyncIO2 : IUnknown {
  // Queues a read and returns at once; results arrive through OnReadComplete with dwTransactionID,
  // and pdwCancelID identifies the request for Cancel2.
  STDMETHOD(Read)(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID,
                  DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
  STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                   DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
  // Reads every active item of the group from the given source and reports through the data
  // callback.
  STDMETHOD(Refresh2)(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) = 0;
  STDMETHOD(Cancel2)(DWORD dwCancelID) = 0;
  // Turns OnDataChange callbacks on or off for the group.
  STDMETHOD(SetEnable)(BOOL bEnable) = 0;
  STDMETHOD(GetEnable)(BOOL* pbEnable) = 0;
};
VANTA_DEFINE_IID(IOPCAsyncIO2, "39C13A71-011E-11D0-9675-0020AFD8ADB3");

struct IOPCItemProperties : IUnknown {
  // Lists the properties an item ID supports with their descriptions and types, as parallel
  // task-memory arrays.
  STDMETHOD(QueryAvailableProperties)(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                      LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) = 0;
  STDMETHOD(GetItemProperties)(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                               VARIANT** ppvData, HRESULT** ppErrors) = 0;
  STDMETHOD(LookupItemIDs)(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                           LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) = 0;
};
VANTA_DEFINE_IID(IOPCItemProperties, "39C13A72-011E-11D0-9675-0020AFD8ADB3");

// Component category under which OPC DA 2.0 servers register their classes.
VANTA_DEFINE_GUID(CATID_OPCDAServer20, "63D5F432-CFE4-11D1-B2C8-0060083BA1FB");
