#include "snmp/DerivedValues.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/Constants.h"
#include "common/Numbers.h"
#include "snmp/Filter.h"

namespace vanta {

namespace {

// Number of parameters each statistical kind reads.
int ParamCount(std::uint8_t kind) {
  switch (kind) {
    case kKindDelta:
    case kKindInputErrorRateRaw:
    case kKindOutputErrorRateRaw:
      return 1;
    case kKindBroadcastRate:
    case kKindUnicastRate:
      return 2;
    case kKindLinkUtilization:
    case kKindInputErrorRatePercent:
    case kKindOutputErrorRatePercent:
      return 3;
    default:
      return 0;
  }
}

// Difference of two 32-bit samples in two's-complement arithmetic, so one wrap of a counter
// between the samples still gives the right (small, positive) difference.
long double Delta(std::int32_t now, std::int32_t before) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                   static_cast<std::uint32_t>(before));
}

long double NonNegative(long double r) { return r < 0 ? 0 : r; }

// R of a statistical kind from the deltas, the current samples and the interval; nullopt on an
// arithmetic error (an interval or a divisor of 0).
std::optional<long double> Rate(const TTAGInfo& tag, const long double d[3],
                                const std::int32_t current[3], std::uint32_t intervalMs) {
  if (intervalMs == 0) return std::nullopt;
  const long double seconds = intervalMs / 1000.0L;
  switch (tag.Kind) {
    case kKindDelta:
      return d[0] / seconds;
    case kKindLinkUtilization: {
      // Interface speed is a Gauge32: read as unsigned so links of 2^31 bit/s and faster do not
      // look negative.
      const long double speed = static_cast<std::uint32_t>(current[2]);
      if (speed == 0) return std::nullopt;
      const long double bits = 8 * (tag.FullDuplex ? std::max(d[0], d[1]) : d[0] + d[1]);
      const long double r = bits / seconds / speed * 100;
      return r < 0 || r > 100 ? 0 : r;
    }
    case kKindInputErrorRateRaw:
    case kKindOutputErrorRateRaw:
      return NonNegative(d[0] / seconds);
    case kKindInputErrorRatePercent:
    case kKindOutputErrorRatePercent: {
      // Errors in percent of all packets that arrived (or left) in the interval: the errored
      // ones plus the unicast and non-unicast ones delivered. Nothing moved: no errors.
      const long double total = d[0] + d[1] + d[2];
      if (total == 0) return 0;
      return NonNegative(100 * d[0] / total);
    }
    case kKindBroadcastRate:
    case kKindUnicastRate:
      return NonNegative((d[0] + d[1]) / seconds);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> TagRequestOids(const TTAGInfo& tag) {
  const ShortString* params[] = {&tag.Param1, &tag.Param2, &tag.Param3};
  std::vector<std::string> oids;
  for (int i = 0; i < ParamCount(tag.Kind); ++i) oids.push_back(params[i]->Str());
  return oids;
}

long double ComputeStatistical(TTAGInfo& tag, const std::vector<std::string>& replies,
                               std::uint32_t pollTick) {
  const int count = ParamCount(tag.Kind);
  std::int32_t current[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const auto sample = i < static_cast<int>(replies.size()) ? ParseInt32(replies[i]) : std::nullopt;
    if (!sample) {
      tag.LastTick = 0;  // failed read: no baseline until the next good sample
      return 0;
    }
    current[i] = *sample;
  }
  long double r = 0;
  if (tag.LastTick != 0) {
    const std::int32_t last[3] = {tag.Last1, tag.Last2, tag.Last3};
    long double d[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i) d[i] = Delta(current[i], last[i]);
    const auto rate = Rate(tag, d, current, pollTick - tag.LastTick);
    r = rate && std::isfinite(*rate) ? *rate : 0;
  }
  tag.Last1 = current[0];
  if (count >= 2) tag.Last2 = current[1];
  if (count >= 3) tag.Last3 = current[2];
  tag.LastTick = pollTick;
  return r;
}

std::string TrapItemValue(const TTAGInfo& tag, const TDeviceInfo& device, TTrapListener& traps) {
  const std::string address = device.Address.Str();
  if (tag.Kind == kKindSpecificTrap) {
    return traps.SpecificTrapState(address, tag.Param1.Str(), tag.Param2.Str(),
                                   device.TrapHoldTime);
  }
  return traps.AnyTrapState(address, device.TrapHoldTime);
}

}  // namespace vanta
