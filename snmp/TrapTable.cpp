#include "snmp/TrapTable.h"

#include <algorithm>

namespace vanta {
namespace {

// The hold test compares without wrapping the sum, as the tick correction below expects.
bool Within(std::uint32_t now, std::uint32_t tick, std::uint32_t holdTime) {
  return std::uint64_t{now} < std::uint64_t{tick} + holdTime;
}

// After the tick counter wrapped, a reception tick lies above the current one: it is moved to the
// current tick so that later comparisons stay meaningful.
void CorrectWrap(std::uint32_t& tick, std::uint32_t now) {
  if (tick > now) tick = now;
}

}  // namespace

void TrapTable::Record(const std::string& agent, const std::string& key, std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  const std::uint64_t order = ++receptions_;
  auto found = agents_.find(agent);
  if (found == agents_.end()) {
    if (agents_.size() >= limits_.maxAgents) MakeRoomForAgent();
    found = agents_.emplace(agent, Agent{}).first;
  }
  Agent& entry = found->second;
  entry.lastOrder = order;
  auto same = std::find_if(entry.entries.begin(), entry.entries.end(),
                           [&](const Entry& e) { return e.key == key; });
  if (same != entry.entries.end()) {
    same->tick = tick;
    same->order = order;
    return;
  }
  if (entry.entries.size() >= limits_.maxKeysPerAgent) {
    entry.entries.erase(
        std::min_element(entry.entries.begin(), entry.entries.end(),
                         [](const Entry& a, const Entry& b) { return a.order < b.order; }));
  }
  entry.entries.push_back(Entry{key, tick, order});
}

void TrapTable::MakeRoomForAgent() {
  if (agents_.empty()) return;
  agents_.erase(std::min_element(agents_.begin(), agents_.end(), [](const auto& a, const auto& b) {
    return a.second.lastOrder < b.second.lastOrder;
  }));
}

bool TrapTable::SpecificTrapState(const std::string& agent, const std::string& key,
                                  std::uint32_t now, std::uint32_t holdTime) {
  std::lock_guard lock(mutex_);
  auto found = agents_.find(agent);
  if (found == agents_.end()) return false;
  // Every key walked past gets the wrap correction, the one asked for included.
  for (Entry& entry : found->second.entries) {
    const bool recent = Within(now, entry.tick, holdTime);
    CorrectWrap(entry.tick, now);
    if (entry.key == key) return recent;
  }
  return false;
}

bool TrapTable::AnyTrapState(const std::string& agent, std::uint32_t now, std::uint32_t holdTime) {
  std::lock_guard lock(mutex_);
  auto found = agents_.find(agent);
  if (found == agents_.end()) return false;
  for (Entry& entry : found->second.entries) {
    if (Within(now, entry.tick, holdTime)) {
      CorrectWrap(entry.tick, now);
      return true;
    }
  }
  return false;
}

}  // namespace vanta
