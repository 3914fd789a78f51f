// gatectl's commands for a running gateway: they use only the gateway's published interfaces (the
// command interface and the OPC interfaces), reached through activation like any other client.
#pragma once

#include <string_view>

#include "tools/gatectl/Commands.h"

namespace vanta::gatectl {

// The gateway could not be reached (not registered, not started, refused).
inline constexpr int kUnreachable = 2;

int RunStatus(const Args& args);
int RunDevices(const Args& args);
int RunBrowse(const Args& args);
int RunRead(const Args& args);
int RunWatch(const Args& args);
int RunReload(const Args& args);
int RunEnable(const Args& args);
int RunDisable(const Args& args);
int RunShutdownClients(const Args& args);
int RunShutdown(const Args& args);

extern const std::string_view kStatusUsage;
extern const std::string_view kDevicesUsage;
extern const std::string_view kBrowseUsage;
extern const std::string_view kReadUsage;
extern const std::string_view kWatchUsage;
extern const std::string_view kReloadUsage;
extern const std::string_view kEnableUsage;
extern const std::string_view kDisableUsage;
extern const std::string_view kShutdownClientsUsage;
extern const std::string_view kShutdownUsage;

}  // namespace vanta::gatectl
