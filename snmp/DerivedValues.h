// The special tags a device publishes besides its OIDs: rates of counters, link utilization, error
// ratios and trap items. Polling computes each selected tag once per poll of its device.
//
// Statistical kinds (0 to 7) compare the samples of this poll with those of the previous one,
// kept in the tag (LastTick, Last1..Last3): the first poll after loading only sets that baseline
// and publishes 0. A failed read (a sample missing or not a 32-bit integer) publishes 0 and drops
// the baseline, so the next good poll publishes 0 again and starts afresh rather than computing a
// rate against made-up samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/MainStructures.h"
#include "common/TrapListener.h"

namespace vanta {

// The OIDs a statistical tag reads in its one GET, in request order (Param1, then Param2 and
// Param3 where the kind uses them). Empty for trap kinds and unknown kinds.
std::vector<std::string> TagRequestOids(const TTAGInfo& tag);

// Computes a statistical tag from the reply texts of its request (one per TagRequestOids entry)
// at the poll tick `pollTick`, updating the tag's baseline. Returns the result R, 0 on the first
// sample, after a failed read and on any arithmetic error.
long double ComputeStatistical(TTAGInfo& tag, const std::vector<std::string>& replies,
                               std::uint32_t pollTick);

// "True" or "False" for a trap kind: kind 8 looks for the key Param1 + "." + Param2 from the
// device's address, kind 9 for any trap from it, both within the device's hold time.
std::string TrapItemValue(const TTAGInfo& tag, const TDeviceInfo& device, TTrapListener& traps);

}  // namespace vanta
