// When each kind of trap last arrived from each agent. The listener thread records receptions;
// polling threads ask whether a trap is recent enough to hold a trap item true.
//
// Traps come from anywhere, and forged ones cost nothing to send, so the table is bounded in
// entries and in bytes: beyond its limits the agent, or the agent's key, received least recently
// makes room. (The listener drops traps whose keys are longer than any real one before they get
// here, so one agent's keys never come near the byte limit.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vanta {

struct TrapTableLimits {
  std::size_t maxAgents = 4096;
  std::size_t maxKeysPerAgent = 256;
  // Bytes of agent texts, keys and their records together. Real keys are tens of bytes, so this
  // holds a hundred thousand of them or more; without it, agents and keys each within their counts
  // but of forged length could take gigabytes.
  std::size_t maxBytes = 32 << 20;
};

class TrapTable {
 public:
  explicit TrapTable(TrapTableLimits limits = {}) : limits_(limits) {}

  // A trap with this key arrived from agent (dotted text, matched exactly) at tick.
  void Record(const std::string& agent, const std::string& key, std::uint32_t tick);

  // True when the agent's first key equal to key arrived less than holdTime ms before now.
  bool SpecificTrapState(const std::string& agent, const std::string& key, std::uint32_t now,
                         std::uint32_t holdTime);

  // True when any of the agent's keys arrived less than holdTime ms before now.
  bool AnyTrapState(const std::string& agent, std::uint32_t now, std::uint32_t holdTime);

  // What the table holds, counted as limits.maxBytes counts it (allocator overhead aside).
  std::size_t Bytes();

 private:
  struct Entry {
    std::string key;
    std::uint32_t tick;
    std::uint64_t order;  // reception sequence number, immune to the tick wrap
  };
  struct Agent {
    std::vector<Entry> entries;  // in order of first appearance
    std::uint64_t lastOrder = 0;
  };

  static std::size_t AgentBytes(const std::string& agent);
  static std::size_t EntryBytes(const std::string& key);
  void EvictLeastRecentAgent();

  TrapTableLimits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, Agent> agents_;
  std::uint64_t receptions_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace vanta
