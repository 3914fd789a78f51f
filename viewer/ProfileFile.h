// The chart profile file behind TCharts::SaveToFile and LoadFromFile.
//
// The file is one zlib stream (level 1) of a content block: a 16-byte signature, the alarm and
// e-mail settings, then per chart its 833-byte record followed by its tags, each an 804-byte
// record followed by the chart's N points of its value line (272 bytes each), then filler up to
// the writer's size estimate, then a CRC-32 of everything before it, most significant byte first.
// Integers are little-endian, texts 256-byte counted fields, records unaligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vanta::viewer {

class TCharts;

inline constexpr std::string_view kProfileSignature = "VantaOPCWatchPrf";
static_assert(kProfileSignature.size() == 16);

inline constexpr std::size_t kProfileHeaderSize = 1308;
inline constexpr std::size_t kChartRecordSize = 833;
inline constexpr std::size_t kTagRecordSize = 804;
inline constexpr std::size_t kPointRecordSize = 272;
inline constexpr std::size_t kChecksumSize = 4;

// The largest content block read or written. A profile holds a few charts of at most a week of
// samples; a larger block is refused before it fills the memory, so a small compressed file
// that inflates without end costs no more than this.
inline constexpr std::size_t kMaxProfileContent = std::size_t{1} << 30;

// The writer's size estimate E: the content before the checksum is max(E, bytes of records) long.
std::uint64_t ProfileEstimate(const TCharts& charts);

// The content block of the profile, checksum included: records, filler and unused text bytes
// zero. Empty when it would be larger than kMaxProfileContent or hold more charts than its
// 16-bit count can say.
std::vector<std::uint8_t> EncodeProfile(const TCharts& charts);

// Builds `into` (a profile just cleared) from a verified content block's records. False, with
// the reason, when the records do not describe a profile the viewer could have written; then
// `into` holds whatever was built and is to be thrown away.
bool DecodeProfile(std::span<const std::uint8_t> content, TCharts& into, std::string& reason);

// Reads, inflates and verifies a file: the content block, checksum included. False with the
// reason for a file that cannot be opened, is no zlib stream, inflates to more than `limit`
// bytes, or whose checksum or signature is wrong.
bool ReadProfileContent(const std::string& path, std::vector<std::uint8_t>& content,
                        std::string& reason, std::size_t limit = kMaxProfileContent);

// Writes the content block compressed, whole (temporary file, sync, rename), readable by its
// owner only: the profile holds the SMTP password.
bool WriteProfileContent(const std::string& path, std::span<const std::uint8_t> content,
                         std::string& reason);

}  // namespace vanta::viewer
