// The sample rings of one chart while it captures: per tag a ring of SampleCount slots that the
// data-change callbacks (asynchronous charts) or the cache reads (synchronous charts) write and
// the sampling tick reads the newest slot of. Fixed arrays allocated once per capture, so storing
// a sample never allocates.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Clock.h"
#include "opc/OpcDa.h"

namespace vanta::viewer {

// The value stored for a sample that is not good; a sample with exactly this value is bad.
inline constexpr double BadValue = 1888944394.0;

struct TSample {
  double value = 0;
  TDateTime time = 0;
  bool Bad() const { return value == BadValue; }
};

// The number a good value reads as: its text read back as a floating-point number. False for a
// value whose text is no number (a boolean, a string item).
bool SampleNumber(const VARIANT& value, double& number);

class TSampleBuffer {
 public:
  // Rings of `sampleCount` slots for `tagCount` tags, every slot and index at zero.
  void SetSize(std::size_t tagCount, std::size_t sampleCount);
  std::size_t TagCount() const { return writeIndex_.size(); }
  std::size_t SampleCount() const { return sampleCount_; }

  // After it, ReadSample(tag) gives the newest sample of the tag.
  void SeekLast(std::size_t tag);
  // The slot at the tag's read index; the index moves on, wrapping to 0 after the last slot.
  TSample ReadSample(std::size_t tag);

  // A sample of exactly good quality (0xC0, no limit bits) keeps its number and the server's
  // time stamp; any other is stored as BadValue at `now`. A good value that is no number is
  // stored as bad too, and false tells the caller; the other tags are unaffected. Tags past the
  // last are ignored (false).
  bool Store(std::size_t tag, const VARIANT& value, WORD quality, const FILETIME& stamp,
             TDateTime now);
  void StoreBad(std::size_t tag, TDateTime now);

 private:
  void Put(std::size_t tag, double value, TDateTime time);

  std::size_t sampleCount_ = 0;
  std::vector<double> values_;  // tag-major: tag * sampleCount_ + slot
  std::vector<TDateTime> times_;
  std::vector<std::uint32_t> writeIndex_;
  std::vector<std::uint32_t> readIndex_;
};

}  // namespace vanta::viewer
