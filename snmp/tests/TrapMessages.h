// Trap datagrams built byte by byte, for the tests that need what no agent sends: forged,
// malformed or out-of-bounds traps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snmp/SnmpValue.h"

namespace vanta::test {

using Bytes = std::string;

// One BER element with a definite length (at most 65535 content bytes).
inline Bytes Tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out(1, static_cast<char>(tag));
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xFF);
  }
  return out + content;
}

// An OBJECT IDENTIFIER element of a dotted text.
inline Bytes OidTlv(const std::string& text) {
  Bytes content;
  for (std::uint32_t sub : EncodeOid(text)) {
    Bytes groups(1, static_cast<char>(sub & 0x7F));
    while ((sub >>= 7) != 0) groups.insert(groups.begin(), static_cast<char>(0x80 | (sub & 0x7F)));
    content += groups;
  }
  return Tlv(asn::kObjectId, content);
}

// An integer element (INTEGER, TimeTicks, ...) in the fewest octets.
inline Bytes IntTlv(std::uint8_t tag, std::int64_t value) {
  Bytes content;
  do {
    content.insert(content.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value != 0 && value != -1);
  if ((value == 0) != ((static_cast<std::uint8_t>(content[0]) & 0x80) == 0)) {
    content.insert(content.begin(), static_cast<char>(value & 0xFF));
  }
  return Tlv(tag, content);
}

// The fields of an SNMPv1 trap message; the defaults make a linkDown from 127.0.0.5.
struct TrapSpec {
  std::string enterprise = "1.3.6.1.2.1.11";
  Bytes agent = Bytes("\x7f\x00\x00\x05", 4);
  std::int64_t generic = 2;
  std::int64_t specific = 0;
  std::vector<Bytes> bindings;
  std::int64_t version = 0;
  std::uint8_t pduTag = asn::kTrapV1;
};

inline Bytes TrapMessage(const TrapSpec& spec) {
  Bytes list;
  for (const Bytes& b : spec.bindings) list += b;
  const Bytes pdu = OidTlv(spec.enterprise) + Tlv(asn::kIpAddress, spec.agent) +
                    IntTlv(asn::kInteger, spec.generic) + IntTlv(asn::kInteger, spec.specific) +
                    IntTlv(asn::kTimeTicks, 12345) + Tlv(asn::kSequence, list);
  return Tlv(asn::kSequence, IntTlv(asn::kInteger, spec.version) +
                                 Tlv(asn::kOctetString, "public") + Tlv(spec.pduTag, pdu));
}

// A variable binding of an OID and an encoded value.
inline Bytes Binding(const std::string& oid, const Bytes& value) {
  return Tlv(asn::kSequence, OidTlv(oid) + value);
}

}  // namespace vanta::test
