// Fuzzes TCharts::LoadFromFile. The first input byte picks what the rest is:
//   0     the file's bytes as they are (exercises the decompression and every early rejection);
//   other the content after the signature, which gets the signature in front and a correct
//         checksum behind and is compressed before loading, so the fuzzer reaches the record
//         parser instead of the checksum.
// A load must never crash, hang or allocate much more than the content holds; a refused load
// leaves the profile as it was; a profile that loads is consistent and writes a content that
// loads again to the same profile.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/CRC.h"
#include "viewer/ClientStructures.h"
#include "viewer/ProfileFile.h"

namespace {

int FileDescriptor() {
  static const int fd = ::memfd_create("profile", 0);
  return fd;
}

std::string FilePath() { return "/proc/self/fd/" + std::to_string(FileDescriptor()); }

void Store(const std::vector<std::uint8_t>& file) {
  const int fd = FileDescriptor();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
    std::abort();
  }
}

std::vector<std::uint8_t> SealAndCompress(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> content(vanta::viewer::kProfileSignature.begin(), vanta::viewer::kProfileSignature.end());
  content.insert(content.end(), data, data + size);
  const std::uint32_t crc = vanta::Crc32(content.data(), content.size());
  for (int i = 0; i < 4; ++i) content.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  uLongf length = compressBound(static_cast<uLong>(content.size()));
  std::vector<std::uint8_t> file(length);
  compress2(file.data(), &length, content.data(), static_cast<uLong>(content.size()), 1);
  file.resize(length);
  return file;
}

void CheckConsistent(const vanta::viewer::TCharts& charts) {
  for (std::int32_t c = 0; c < charts.Count(); ++c) {
    const vanta::viewer::TChartInfo& chart = *charts.GetChart(c);
    if (chart.Index != c || chart.TagCount != static_cast<std::int32_t>(chart.Tags().size())) std::abort();
    for (const auto& tag : chart.Tags()) {
      if (tag->ValueSeries.Count() != static_cast<std::size_t>(chart.SampleCounter) ||
          tag->AverageSeries.Period < 1 || tag->AverageSeries.Sources.front() != &tag->ValueSeries) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Store(data[0] == 0 ? std::vector<std::uint8_t>(data + 1, data + size) : SealAndCompress(data + 1, size - 1));
  vanta::viewer::TCharts charts;
  charts.Clear();
  charts.AddChart({});
  const std::vector<std::uint8_t> before = vanta::viewer::EncodeProfile(charts);
  std::string reason;
  if (!charts.LoadFromFile(FilePath(), reason)) {
    if (vanta::viewer::EncodeProfile(charts) != before) std::abort();
    return 0;
  }
  CheckConsistent(charts);
  const std::vector<std::uint8_t> written = vanta::viewer::EncodeProfile(charts);
  vanta::viewer::TCharts again;
  if (written.empty() || !vanta::viewer::DecodeProfile(written, again, reason) ||
      vanta::viewer::EncodeProfile(again) != written) {
    std::abort();
  }
  return 0;
}
