/*
 * Parses an SNMPv1 trap message with BerReaders nested over ever-inner content: the outer
 * SEQUENCE, then version, community and Trap-PDU, then the PDU fields in their fixed order, then
 * each variable binding. Every reader is bounded by the content view its parent handed it. Any
 * failure returns false up the chain, so the whole datagram yields nothing. WithinOidBound and
 * TrapKey then work on the decoded trap.
 */
#include "snmp/TrapDecoder.h"

#include <algorithm>
#include <string_view>

#include "snmp/SnmpValue.h"

namespace vanta {
namespace {

// Reads consecutive BER type-length-value items from a bounded buffer. Only what an SNMPv1 message
// uses is accepted: single-octet tags and definite lengths of at most four octets.
class BerReader {
 public:
  explicit BerReader(std::string_view data) : data_(data) {}

  bool Next(std::uint8_t& tag, std::string_view& content) {
    if (data_.size() < 2) return false;
    tag = static_cast<std::uint8_t>(data_[0]);
    // A low five bits all set announces a multi-octet tag, which is refused.
    if ((tag & 0x1F) == 0x1F) return false;
    std::size_t length = static_cast<std::uint8_t>(data_[1]);
    std::size_t header = 2;
    if (length & 0x80) {
      const std::size_t octets = length & 0x7F;
      // Zero length octets is the indefinite form; more than four are refused, so the length never
      // needs more than 32 bits.
      if (octets == 0 || octets > 4 || data_.size() < 2 + octets) return false;
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) {
        length = (length << 8) | static_cast<std::uint8_t>(data_[2 + i]);
      }
      header += octets;
    }
    // Header is at most the size here, so the subtraction cannot wrap; for example, 0x04 0x82 0x01
    // 0x04 needs 260 content bytes after its four header bytes.
    if (data_.size() - header < length) return false;
    content = data_.substr(header, length);
    data_.remove_prefix(header + length);
    return true;
  }

  // Reads the next item and requires its tag.
  bool Expect(std::uint8_t wanted, std::string_view& content) {
    std::uint8_t tag = 0;
    // On a tag mismatch the item is still consumed; the callers here stop at the first false.
    return Next(tag, content) && tag == wanted;
  }

  bool AtEnd() const { return data_.empty(); }

 private:
  std::string_view data_;
};

bool ReadInteger(BerReader& reader, std::int64_t& value) {
  std::string_view content;
  if (!reader.Expect(asn::kInteger, content)) return false;
  value = IntegerContent(content);
  return true;
}

bool ReadOid(BerReader& reader, std::string& text) {
  std::string_view content;
  if (!reader.Expect(asn::kObjectId, content)) return false;
  auto value = ValueText(asn::kObjectId, content);
  if (!value) return false;
  text = std::move(*value);
  return true;
}

bool ReadBindings(std::string_view list, std::vector<SnmpBinding>& bindings) {
  BerReader reader(list);
  while (!reader.AtEnd()) {
    std::string_view item;
    if (!reader.Expect(asn::kSequence, item)) return false;
    BerReader fields(item);
    SnmpBinding binding;
    std::string_view content;
    // A binding is a SEQUENCE of the name OID and one value item of any tag, and ValueText reads
    // the value by that tag.
    if (!ReadOid(fields, binding.oid) || !fields.Next(binding.type, content)) return false;
    auto value = ValueText(binding.type, content);
    // A malformed OBJECT IDENTIFIER value fails the whole trap, not just this binding.
    if (!value) return false;
    binding.value = std::move(*value);
    bindings.push_back(std::move(binding));
  }
  return true;
}

bool ReadTrapPdu(std::string_view pdu, SnmpTrap& trap) {
  BerReader reader(pdu);
  std::string_view address, ticks, list;
  // An IpAddress is four octets; a longer one would make an agent text of any length.
  constexpr std::size_t kIpAddressOctets = 4;
  // Fields are read in the fixed Trap-PDU order: enterprise, agent-addr, generic, specific,
  // time-stamp, then the bindings list.
  if (!ReadOid(reader, trap.enterprise) || !reader.Expect(asn::kIpAddress, address) ||
      address.size() != kIpAddressOctets ||
      !ReadInteger(reader, trap.generic) || !ReadInteger(reader, trap.specific) ||
      !reader.Expect(asn::kTimeTicks, ticks) || !reader.Expect(asn::kSequence, list)) {
    return false;
  }
  trap.agentAddress = DottedBytes(address);
  trap.timeStamp = Unsigned32Content(ticks);
  return ReadBindings(list, trap.bindings);
}

}  // namespace

std::optional<SnmpTrap> DecodeTrap(std::span<const std::uint8_t> datagram) {
  BerReader outer(
      std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
  std::string_view message, community, pdu;
  if (!outer.Expect(asn::kSequence, message)) return std::nullopt;
  BerReader fields(message);
  std::int64_t version = -1;
  // Version 0 is SNMPv1; the community is read only to step past it and is not compared with
  // anything.
  if (!ReadInteger(fields, version) || version != 0 ||
      !fields.Expect(asn::kOctetString, community) || !fields.Expect(asn::kTrapV1, pdu)) {
    return std::nullopt;
  }
  SnmpTrap trap;
  if (!ReadTrapPdu(pdu, trap)) return std::nullopt;
  return trap;
}

bool WithinOidBound(const SnmpTrap& trap) {
  // The enterprise and each binding name are checked separately against 1407 bytes; binding values
  // are not bounded here.
  if (trap.enterprise.size() > kMaxOidTextBytes) return false;
  return std::all_of(trap.bindings.begin(), trap.bindings.end(), [](const SnmpBinding& binding) {
    return binding.oid.size() <= kMaxOidTextBytes;
  });
}

std::string TrapKey(const SnmpTrap& trap) {
  // Specific comes before generic: enterprise 1.3.6.1.4.1.9, specific 5, generic 6 and first
  // binding 1.3.6.1.2.1.1.3.0 give 1.3.6.1.4.1.9.5.6.1.3.6.1.2.1.1.3.0.
  std::string key = trap.enterprise + "." + std::to_string(trap.specific) + "." +
                    std::to_string(trap.generic) + ".";
  if (!trap.bindings.empty()) key += trap.bindings.front().oid;
  return key;
}

}  // namespace vanta
