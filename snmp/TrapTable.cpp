#include "snmp/TrapTable.h"

#include <algorithm>

namespace vanta {
namespace {

// Recent when less than holdTime has elapsed since the reception. The elapsed time is taken modulo
// 2^32, so it stays right across the tick wrap: a trap received just before the wrap is still
// recent just after it, and one received long before does not look recent again.
bool Recent(std::uint32_t now, std::uint32_t tick, std::uint32_t holdTime) {
  return now - tick < holdTime;
}

}  // namespace

std::size_t TrapTable::AgentBytes(const std::string& agent) {
  return sizeof(std::string) + sizeof(Agent) + agent.size();
}

std::size_t TrapTable::EntryBytes(const std::string& key) { return sizeof(Entry) + key.size(); }

void TrapTable::Record(const std::string& agent, const std::string& key, std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  const std::uint64_t order = ++receptions_;
  auto found = agents_.find(agent);
  if (found == agents_.end()) {
    if (agents_.size() >= limits_.maxAgents) EvictLeastRecentAgent();
    found = agents_.emplace(agent, Agent{}).first;
    bytes_ += AgentBytes(agent);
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
    const auto oldest =
        std::min_element(entry.entries.begin(), entry.entries.end(),
                         [](const Entry& a, const Entry& b) { return a.order < b.order; });
    bytes_ -= EntryBytes(oldest->key);
    entry.entries.erase(oldest);
  }
  entry.entries.push_back(Entry{key, tick, order});
  bytes_ += EntryBytes(key);
  // The agent just recorded is the most recent one, so it goes last.
  while (bytes_ > limits_.maxBytes && agents_.size() > 1) EvictLeastRecentAgent();
}

void TrapTable::EvictLeastRecentAgent() {
  if (agents_.empty()) return;
  const auto oldest =
      std::min_element(agents_.begin(), agents_.end(), [](const auto& a, const auto& b) {
        return a.second.lastOrder < b.second.lastOrder;
      });
  bytes_ -= AgentBytes(oldest->first);
  for (const Entry& e : oldest->second.entries) bytes_ -= EntryBytes(e.key);
  agents_.erase(oldest);
}

std::size_t TrapTable::Bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool TrapTable::SpecificTrapState(const std::string& agent, const std::string& key,
                                  std::uint32_t now, std::uint32_t holdTime) {
  std::lock_guard lock(mutex_);
  auto found = agents_.find(agent);
  if (found == agents_.end()) return false;
  for (const Entry& entry : found->second.entries) {
    if (entry.key == key) return Recent(now, entry.tick, holdTime);
  }
  return false;
}

bool TrapTable::AnyTrapState(const std::string& agent, std::uint32_t now, std::uint32_t holdTime) {
  std::lock_guard lock(mutex_);
  auto found = agents_.find(agent);
  if (found == agents_.end()) return false;
  return std::any_of(found->second.entries.begin(), found->second.entries.end(),
                     [&](const Entry& entry) { return Recent(now, entry.tick, holdTime); });
}

}  // namespace vanta
