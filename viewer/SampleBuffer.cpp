/*
 * Fills and reads the per-tag sample rings. Store turns an OPC value and its quality into a number
 * or BadValue and hands it to Put, which writes at the tag's write index. SeekLast sets the read
 * index one slot behind that write index, so the next ReadSample returns the newest sample. Both
 * indices are kept per tag and wrapped only when next used, so SetSize must run before any store
 * or read.
 */
#include "viewer/SampleBuffer.h"

#include "platform/com/FileTime.h"

namespace vanta::viewer {

bool SampleNumber(const VARIANT& value, double& number) {
  // Through the text, as the value is shown: a boolean reads "True" and is no number.
  com::Variant sample;
  if (FAILED(VariantCopy(sample.Get(), &value))) return false;
  // A boolean's text is no number, so the conversion to VT_R8 fails for it. Either failed
  // conversion makes the value no number.
  if (FAILED(sample.ChangeType(VT_BSTR)) || FAILED(sample.ChangeType(VT_R8))) return false;
  number = sample->dblVal;
  return true;
}

void TSampleBuffer::SetSize(std::size_t tagCount, std::size_t sampleCount) {
  sampleCount_ = sampleCount;
  values_.assign(tagCount * sampleCount, 0.0);
  times_.assign(tagCount * sampleCount, 0.0);
  writeIndex_.assign(tagCount, 0);
  readIndex_.assign(tagCount, 0);
}

void TSampleBuffer::SeekLast(std::size_t tag) {
  if (tag >= TagCount() || sampleCount_ == 0) return;
  const std::uint32_t w = writeIndex_[tag];
  // The write index points one past the newest slot, so 0 means the newest is the last slot. With
  // 4 slots and w at 4 after the fourth Put, the read index becomes 3.
  readIndex_[tag] = w == 0 ? static_cast<std::uint32_t>(sampleCount_ - 1) : w - 1;
}

TSample TSampleBuffer::ReadSample(std::size_t tag) {
  if (tag >= TagCount() || sampleCount_ == 0) return {};
  std::uint32_t& r = readIndex_[tag];
  if (r >= sampleCount_) r = 0;
  const std::size_t slot = tag * sampleCount_ + r;
  r = r + 1 >= sampleCount_ ? 0 : r + 1;
  return {values_[slot], times_[slot]};
}

bool TSampleBuffer::Store(std::size_t tag, const VARIANT& value, WORD quality,
                          const FILETIME& stamp, TDateTime now) {
  if (tag >= TagCount()) return false;
  double number = 0;
  if (quality != OPC_QUALITY_GOOD) {
    Put(tag, BadValue, now);
    return true;
  }
  if (!SampleNumber(value, number)) {
    Put(tag, BadValue, now);
    return false;
  }
  Put(tag, number, com::FileTimeToLocalDateTime(stamp));
  return true;
}

void TSampleBuffer::StoreBad(std::size_t tag, TDateTime now) {
  if (tag < TagCount()) Put(tag, BadValue, now);
}

void TSampleBuffer::Put(std::size_t tag, double value, TDateTime time) {
  if (sampleCount_ == 0) return;
  std::uint32_t& w = writeIndex_[tag];
  // After the last slot is written the index stays at sampleCount_ and is wrapped to 0 only here,
  // on the next Put, so SeekLast still finds the newest slot just behind it.
  if (w >= sampleCount_) w = 0;
  const std::size_t slot = tag * sampleCount_ + w;
  values_[slot] = value;
  times_[slot] = time;
  w = w + 1;
}

}  // namespace vanta::viewer
