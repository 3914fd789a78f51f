// Reader and writer of the configuration file behind TDevices::LoadFromFile and SaveToFile.
//
// The file is one zlib stream (level 1). Its payload: a 16-byte signature, the device count, then
// per device its record followed by its OID and tag records, then filler (the writer pads up to
// its size estimate; the reader ignores filler of any length), then a CRC-32 of everything before it, most significant byte first. Integers
// are little-endian; texts are 256-byte counted fields; records follow each other unaligned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vanta {

class RecordArena;
class TDeviceInfo;

inline constexpr std::string_view kConfigSignature = "VantaSNMP Config";
static_assert(kConfigSignature.size() == 16);

inline constexpr std::size_t kDeviceRecordSize = 795;
inline constexpr std::size_t kOIDRecordSize = 778;
inline constexpr std::size_t kTagRecordSize = 1544;

enum class ReadOutcome {
  kLoaded,       // `devices` holds the file's list
  kUnreadable,   // not opened, not decompressed, not verified: the caller keeps its list
  kInvalidList,  // verified, but the records do not describe a list: the caller empties its list
};

// Places the OID and tag records in `arena`, which must outlive `devices`.
ReadOutcome ReadConfigFile(const std::string& path,
                           std::vector<std::unique_ptr<TDeviceInfo>>& devices, RecordArena& arena,
                           std::string& reason);

bool WriteConfigFile(const std::string& path,
                     const std::vector<std::unique_ptr<TDeviceInfo>>& devices, std::string& reason);

}  // namespace vanta
