// Turns one request datagram into the response datagram of an SNMP v1/v2c agent serving a
// recording. Pure: no sockets, no clock (the caller passes the agent's age), so the decoder can be
// fuzzed and tested without a network.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/simagent/Ber.h"
#include "tools/simagent/Recording.h"

namespace vanta::sim {

class Responder {
 public:
  // Largest response; also the size of the writer callers should pass to Respond.
  static constexpr std::size_t kMaxMessage = 65507;

  Responder(const Recording& recording, std::string community)
      : recording_(recording), community_(std::move(community)) {}

  // Writes the response to `request` into `out` (a writer of kMaxMessage bytes, reset here); false when
  // nothing is to be sent: malformed datagrams, unknown versions or PDU types, and requests with
  // another community stay unanswered, as a real agent does.
  bool Respond(std::span<const std::uint8_t> request, double ageSeconds, BerWriter& out) const;

 private:
  const Recording& recording_;
  std::string community_;
};

}  // namespace vanta::sim
