// Constants shared by every program of the suite. Paths are relative to the program's own directory,
// which each program makes its current directory at start-up.
#pragma once

#include <cstdint>
#include <string_view>

namespace vanta {

// The suite's name, the root of the viewer's Server Tag List.
inline constexpr std::string_view kSuiteName = "SNMP Tools";
// The HTML manual the GUI programs open at fixed context numbers.
inline constexpr std::string_view kHelpDir = "../HELP";
// Where the front-end's profile dialogs start.
inline constexpr std::string_view kProfilesDir = "../PROFILES/";
// Name of the gateway's system service.
inline constexpr std::string_view kServiceName = "VantaSNMPOPC";
// The configuration file the front-end writes and the gateway reads.
inline constexpr std::string_view kConfigFile = "../DATA/ServerCommData.dat";
// The front-end's MIB database, and the folder of MIB modules its MIB compiler resolves imports in.
inline constexpr std::string_view kMibFile = "../DATA/ServerMib.dat";
inline constexpr std::string_view kMibsDir = "../MIBS";
// Number of polling threads the gateway's scan supervisor deals the devices out to.
inline constexpr int kPollingPoolSize = 20;

// OPC item qualities the suite reports.
inline constexpr std::uint16_t kQualityGood = 192;
inline constexpr std::uint16_t kQualityOutOfService = 28;
inline constexpr std::uint16_t kQualityNotConnected = 8;
inline constexpr std::uint16_t kQualityCommFailure = 24;  // bad, the device did not answer
inline constexpr std::uint16_t kQualityBad = 0;

// Kinds of special tags (TTAGInfo::Kind).
inline constexpr std::uint8_t kKindDelta = 0;
inline constexpr std::uint8_t kKindLinkUtilization = 1;
inline constexpr std::uint8_t kKindInputErrorRateRaw = 2;
inline constexpr std::uint8_t kKindOutputErrorRateRaw = 3;
inline constexpr std::uint8_t kKindInputErrorRatePercent = 4;
inline constexpr std::uint8_t kKindOutputErrorRatePercent = 5;
inline constexpr std::uint8_t kKindBroadcastRate = 6;
inline constexpr std::uint8_t kKindUnicastRate = 7;
inline constexpr std::uint8_t kKindSpecificTrap = 8;
inline constexpr std::uint8_t kKindGenericTrap = 9;
inline constexpr std::uint8_t kLastKind = kKindGenericTrap;

// Trap kinds publish booleans; every other kind publishes a 4-byte integer.
constexpr bool IsTrapKind(std::uint8_t kind) {
  return kind == kKindSpecificTrap || kind == kKindGenericTrap;
}

}  // namespace vanta
