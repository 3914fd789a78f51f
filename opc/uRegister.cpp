/*
 * Writes and removes the server's registry entries, each group inside a lambda run by
 * Registry::Update on a RegistryTree. RegisterClass and UnregisterClass hold the standard
 * per-class scheme, used both for the server object's factory and for the program's further
 * classes. RegisterOPCServer and UnRegisterOPCServer handle the OPC-only keys and the category
 * mark in two separate updates. StartModeOf gives the mode that decides whether
 * UpdateComServerRegistry writes or removes entries, and whether its failure is reported.
 */
#include "opc/uRegister.h"

#include <strings.h>

#include "opc/OpcDa.h"
#include "opc/uLogging.h"
#include "opc/ClassIds.h"

namespace vanta {
namespace {

const std::string kServer = com::GuidToString(CLSID_OPCDataAccess20);
const std::string kServerKey = "CLSID\\" + kServer;
constexpr const char* kServerDescription = "Vanta SNMP Tools OPC Server";

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + com::GuidToString(clsid); }

// Runs the changes; a failure is logged under `place`.
bool Apply(const com::Registry& registry, const char* place,
           const std::function<HRESULT(com::RegistryTree&)>& change) {
  const HRESULT hr = registry.Update(change);
  if (FAILED(hr)) Log(std::string(place) + ": registry update failed, " + com::HResultName(hr));
  return SUCCEEDED(hr);
}

// The entries of a class under the standard scheme: description, LocalServer32, ProgID with its
// Clsid, Version and TypeLib.
HRESULT RegisterClass(com::RegistryTree& tree, const TComClass& entry, const TComServerEntries& program) {
  const std::string key = ClassKey(entry.clsid);
  const TTypeLibrary& library = program.typeLibrary;
  // Each step runs only while the previous one succeeded, so the first failure becomes the result
  // and later values stay unwritten. The ProgID block is skipped for an empty ProgID.
  HRESULT hr = tree.SetValue(key, "", entry.description);
  if (SUCCEEDED(hr)) hr = tree.SetValue(key + "\\LocalServer32", "", RegistryPath(program.programPath));
  if (SUCCEEDED(hr) && !entry.progId.empty()) {
    hr = tree.SetValue(entry.progId, "", entry.description);
    if (SUCCEEDED(hr)) hr = tree.SetValue(entry.progId + "\\Clsid", "", com::GuidToString(entry.clsid));
    if (SUCCEEDED(hr)) hr = tree.SetValue(key + "\\ProgID", "", entry.progId);
  }
  // Major 1 and minor 0 give "1.0". The string is built even after a failure but is written only
  // on success.
  const std::string version = std::to_string(library.major) + "." + std::to_string(library.minor);
  if (SUCCEEDED(hr)) hr = tree.SetValue(key + "\\Version", "", version);
  if (SUCCEEDED(hr)) hr = tree.SetValue(key + "\\TypeLib", "", com::GuidToString(library.libId));
  return hr;
}

// Single keys, failures ignored (a key already gone is no error).
void UnregisterClass(com::RegistryTree& tree, REFCLSID clsid, const std::string& progId) {
  const std::string key = ClassKey(clsid);
  // Children are deleted before their parent key and return values are dropped, so a partly
  // registered class is still cleaned as far as it goes.
  tree.DeleteKey(key + "\\ProgID");
  if (!progId.empty()) {
    tree.DeleteKey(progId + "\\Clsid");
    tree.DeleteKey(progId);
  }
  tree.DeleteKey(key + "\\LocalServer32");
  tree.DeleteKey(key + "\\TypeLib");
  tree.DeleteKey(key + "\\Version");
  tree.DeleteKey(key);
}

}  // namespace

TStartMode StartModeOf(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Arguments without a leading slash or dash are skipped, including an empty one. The first
    // recognised switch wins, so "-embedding /regserver" yields Embedding.
    if (arg[0] != '/' && arg[0] != '-') continue;
    const char* name = arg + 1;
    if (strcasecmp(name, "REGSERVER") == 0) return TStartMode::RegServer;
    if (strcasecmp(name, "UNREGSERVER") == 0) return TStartMode::UnregServer;
    if (strcasecmp(name, "EMBEDDING") == 0) return TStartMode::Embedding;
    if (strcasecmp(name, "AUTOMATION") == 0) return TStartMode::Automation;
  }
  return TStartMode::Normal;
}

std::string RegistryPath(const std::string& path) {
  // "/opt/my app/server" becomes "\"/opt/my app/server\"". A path without a blank comes back
  // unchanged.
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

bool RegisterOPCServer(const com::Registry& registry, const std::vector<GUID>& sharingAppId) {
  const bool entries = Apply(registry, "RegisterOPCServer", [&](com::RegistryTree& tree) {
    HRESULT hr = tree.CreateKey(std::string(kOPCServerProgID) + "\\OPC");
    if (SUCCEEDED(hr)) hr = tree.SetValue(kServerKey, "AppID", kServer);
    for (const GUID& clsid : sharingAppId) {
      if (SUCCEEDED(hr)) hr = tree.SetValue(ClassKey(clsid), "AppID", kServer);
    }
    if (SUCCEEDED(hr)) hr = tree.SetValue("AppID\\" + kServer, "", kServerDescription);
    return hr;
  });
  // The category mark is attempted in a second update, and only after the keys above were written.
  // Its failure alone also returns false.
  if (!entries) return false;
  return Apply(registry, "RegisterOPCServer", [](com::RegistryTree& tree) {
    return com::RegisterClassImplCategory(tree, CLSID_OPCDataAccess20, CATID_OPCDAServer20);
  });
}

bool UnRegisterOPCServer(const com::Registry& registry) {
  // The category removal's result is ignored, so the key deletion below runs even when it fails.
  // Only the second update decides the return value.
  Apply(registry, "UnRegisterOPCServer", [](com::RegistryTree& tree) {
    return com::UnRegisterClassImplCategory(tree, CLSID_OPCDataAccess20, CATID_OPCDAServer20);
  });
  return Apply(registry, "UnRegisterOPCServer", [](com::RegistryTree& tree) {
    // KeyExists is checked first, so a key already absent counts as removed. The first DeleteTree
    // failure stops the loop and becomes the update's result.
    for (const std::string& key : {"AppID\\" + kServer, kServerKey, std::string(kOPCServerProgID)}) {
      if (tree.KeyExists(key)) {
        const HRESULT hr = tree.DeleteTree(key);
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  });
}

HRESULT RegisterAutoObjectFactory(com::RegistryTree& tree, const TComServerEntries& entries) {
  // The server object's factory follows the standard scheme under the OPC DA 2.0 class ID, with
  // the program's own ProgID and description.
  return RegisterClass(tree, {CLSID_OPCDataAccess20, entries.progId, entries.description}, entries);
}

void UnregisterAutoObjectFactory(com::RegistryTree& tree, const TComServerEntries& entries) {
  UnregisterClass(tree, CLSID_OPCDataAccess20, entries.progId);
}

HRESULT UpdateComServerRegistry(const com::Registry& registry, TStartMode mode,
                                const TComServerEntries& entries) {
  const HRESULT hr = registry.Update([&](com::RegistryTree& tree) -> HRESULT {
    const TTypeLibrary& library = entries.typeLibrary;
    if (mode == TStartMode::UnregServer) {
      // Step results are ignored here, and this branch answers S_OK.
      com::UnRegisterTypeLib(tree, library.libId, library.major, library.minor);
      UnregisterAutoObjectFactory(tree, entries);
      for (const TComClass& entry : entries.classes) UnregisterClass(tree, entry.clsid, entry.progId);
      return S_OK;
    }
    HRESULT result = com::RegisterTypeLib(tree, library.libId, library.major, library.minor,
                                          library.name, entries.programPath);
    if (SUCCEEDED(result)) result = RegisterAutoObjectFactory(tree, entries);
    // Once result has failed, the remaining classes are skipped.
    for (const TComClass& entry : entries.classes) {
      if (SUCCEEDED(result)) result = RegisterClass(tree, entry, entries);
    }
    return result;
  });
  // Normal, Embedding and Automation starts answer S_OK even when the update failed.
  const bool mustSucceed = mode == TStartMode::RegServer || mode == TStartMode::UnregServer;
  return mustSucceed ? hr : S_OK;
}

}  // namespace vanta
