// Registration of the OPC server in the class registry: the OPC-specific entries (the ProgID's OPC
// key, the AppID, the OPC DA 2.0 category), the entries of the server object's factory, the
// standard entries of the program's further classes and of its type library, and the start modes
// that decide which of them a start writes or removes. Which further classes and which type
// library a program has is the program's business (the gateway's are in gateway/Registration.h).
//
// Program paths are written as they are (there is no short form on Linux); a path that contains a
// blank is written in double quotes, which activation reads back as one word.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Registry.h"

namespace vanta {

// The start mode named on the command line: "/" or "-" and the switch, any case, anywhere.
enum class TStartMode { Normal, Embedding, Automation, RegServer, UnregServer };
TStartMode StartModeOf(int argc, const char* const* argv);

// The OPC-specific entries, written only under REGSERVER: Vanta.OPC.SNMP\OPC, the "AppID" values
// of the server class and of `sharingAppId` (further classes the server's program serves, which
// activation then finds in the same process), AppID\S, then the category mark. A registry failure
// is logged under "RegisterOPCServer" and ends the operation with false.
bool RegisterOPCServer(const com::Registry& registry, const std::vector<GUID>& sharingAppId = {});
// Removes the category mark, AppID\S and CLSID\S with everything below, and Vanta.OPC.SNMP with
// its OPC key; false (logged under "UnRegisterOPCServer") when the registry fails.
bool UnRegisterOPCServer(const com::Registry& registry);

// A further class of a program, registered under the standard scheme.
struct TComClass {
  GUID clsid;
  std::string progId;
  std::string description;
};

// The type library a program's classes name (their "TypeLib" and "Version" values).
struct TTypeLibrary {
  GUID libId;
  int major;
  int minor;
  std::string name;
};

// What a program file registers for its classes: the server object's factory with the engine's
// ProgID and description, its further classes' standard entries and the type library.
struct TComServerEntries {
  std::string progId;        // the engine's ProgID ("Vanta.OPC.SNMP")
  std::string description;   // the engine's description
  std::string programPath;   // full path of the program file
  TTypeLibrary typeLibrary;
  std::vector<TComClass> classes;
};

// The server object factory's entries (CLSID\S, LocalServer32, ProgID, Version, TypeLib).
HRESULT RegisterAutoObjectFactory(com::RegistryTree& tree, const TComServerEntries& entries);
// Removes them; keys already gone are no failure.
void UnregisterAutoObjectFactory(com::RegistryTree& tree, const TComServerEntries& entries);

// The start-up registration of a program: the type library and the factories are registered in
// every mode but UNREGSERVER, which removes them. A normal or COM start ignores registry failures
// (a user without write access still starts the server); the result matters only to REGSERVER and
// UNREGSERVER, which end the program afterwards.
HRESULT UpdateComServerRegistry(const com::Registry& registry, TStartMode mode,
                                const TComServerEntries& entries);

// The registry form of a program path: quoted when it holds a blank.
std::string RegistryPath(const std::string& path);

}  // namespace vanta
