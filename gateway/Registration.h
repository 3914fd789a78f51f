// The gateway's classes in the class registry: what its program registers beside the OPC server
// object (the command class, the type library), and the service values of the server's AppID,
// which installing and removing the service switch.
#pragma once

#include <string>

#include "opc/uRegister.h"
#include "platform/com/Registry.h"

namespace vanta {

// Everything the program file registers at start-up: the server object's factory under the
// engine's ProgID and description, the command class and the type library both name.
TComServerEntries GatewayEntries(const std::string& progId, const std::string& description,
                                 const std::string& programPath);
// The OPC server's own entries (REGSERVER), with the command class under the server's AppID, so
// activation finds it in the gateway's process.
bool RegisterGateway(const com::Registry& registry);

// The class ID registered for the ProgID "Vanta.OPC.SNMP", braced upper-case; false (with
// `error`) when the ProgID is not registered.
bool LookUpServerClsid(const com::Registry& registry, std::string& clsid, std::string& error);

// Service installation: AppID\S "LocalService" := the service name, "RunAs" deleted, CLSID\S
// "AppID" := S. Keys are not created: a value whose key is missing is skipped and reported in
// `skipped`. False with `error` when the registry cannot be written.
bool SetServiceValues(const com::Registry& registry, const std::string& clsid,
                      std::string& skipped, std::string& error);
// Service removal: the three values are deleted (missing ones are no failure).
bool RemoveServiceValues(const com::Registry& registry, const std::string& clsid,
                         std::string& error);

}  // namespace vanta
