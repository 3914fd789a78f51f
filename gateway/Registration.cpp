/*
 * Writes and reads the gateway's entries in the class registry. GatewayEntries and RegisterGateway
 * describe what start-up and REGSERVER register. LookUpServerClsid finds the server's class ID,
 * which SetServiceValues and RemoveServiceValues then use to name the AppID and CLSID keys. Both
 * setters do their work in a callback passed to Registry::Update, and the HRESULT that callback
 * returns becomes their result.
 */
#include "gateway/Registration.h"

#include "common/Constants.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/Guid.h"
#include "remote/ServerCommand.h"

namespace vanta {
namespace {

const std::string kProgIdKey = kOPCServerProgID;

// A missing value is what removal wants.
bool Gone(HRESULT hr) {
  // Missing keys or values count as success, so removing values that are already gone still
  // succeeds. Any other failure stops the update.
  return SUCCEEDED(hr) || hr == REGDB_E_KEYMISSING ||
         hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace

TComServerEntries GatewayEntries(const std::string& progId, const std::string& description,
                                 const std::string& programPath) {
  return {progId,
          description,
          programPath,
          {LIBID_VantaOPC, kTypeLibMajor, kTypeLibMinor, kTypeLibName},
          {{CLSID_SNMPServerCommand, kCommandProgID, kTypeLibHelp}}};
}

bool RegisterGateway(const com::Registry& registry) {
  return RegisterOPCServer(registry, {CLSID_SNMPServerCommand});
}

bool LookUpServerClsid(const com::Registry& registry, std::string& clsid, std::string& error) {
  const HRESULT hr = registry.GetValue(kProgIdKey + "\\Clsid", "", clsid);
  // A value that exists but does not parse as a GUID gets the same error as a missing ProgID.
  if (SUCCEEDED(hr) && com::ParseGuid(clsid)) {
    clsid = com::GuidToString(*com::ParseGuid(clsid));
    return true;
  }
  error = "the ProgID " + kProgIdKey + " is not registered (" + com::HResultName(hr) + ")";
  return false;
}

bool SetServiceValues(const com::Registry& registry, const std::string& clsid,
                      std::string& skipped, std::string& error) {
  const HRESULT hr = registry.Update([&](com::RegistryTree& tree) {
    const std::string appKey = "AppID\\" + clsid;
    const std::string classKey = "CLSID\\" + clsid;
    if (tree.KeyExists(appKey)) {
      // A failed write returns its HRESULT from the callback, which ends the update with that
      // failure.
      if (HRESULT h = tree.SetValue(appKey, "LocalService", kServiceName); FAILED(h)) return h;
      // The result is ignored, so an AppID without "RunAs" still installs.
      tree.DeleteValue(appKey, "RunAs");
    } else {
      skipped += appKey + " ";
    }
    if (tree.KeyExists(classKey)) {
      if (HRESULT h = tree.SetValue(classKey, "AppID", clsid); FAILED(h)) return h;
    } else {
      skipped += classKey + " ";
    }
    return S_OK;
  });
  if (FAILED(hr)) error = "cannot write the registry (" + com::HResultName(hr) + ")";
  return SUCCEEDED(hr);
}

bool RemoveServiceValues(const com::Registry& registry, const std::string& clsid,
                         std::string& error) {
  const HRESULT hr = registry.Update([&](com::RegistryTree& tree) {
    const std::string appKey = "AppID\\" + clsid;
    for (const char* name : {"LocalService", "RunAs"}) {
      // The AppID values are deleted before the CLSID's "AppID". The first real failure returns
      // and skips the rest.
      if (HRESULT h = tree.DeleteValue(appKey, name); !Gone(h)) return h;
    }
    if (HRESULT h = tree.DeleteValue("CLSID\\" + clsid, "AppID"); !Gone(h)) return h;
    return S_OK;
  });
  if (FAILED(hr)) error = "cannot write the registry (" + com::HResultName(hr) + ")";
  return SUCCEEDED(hr);
}

}  // namespace vanta
