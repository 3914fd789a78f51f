// The suite's own rules for OID texts and value texts. They are fixed by what the gateway, the
// front-end and the derived values rely on, not by any SNMP library's printing:
//  - an OID text is dotted decimal; the first two arcs a.b go out as one subidentifier 40*a + b; a
//    missing or non-numeric arc counts as 0 (so "" is 0.0) and a trailing "." adds nothing;
//  - INTEGER, BOOLEAN and ENUMERATED read as signed decimal; Counter, Gauge and TimeTicks as the
//    decimal of the value taken as signed 32-bit (2^31 and above read negative, which the rate
//    computations undo with 32-bit arithmetic); OBJECT IDENTIFIER and IpAddress dotted; NULL empty;
//    every other type (OCTET STRING, Opaque, Counter64, ...) as its raw content bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vanta {

// ASN.1 / SMI type tags the rules name.
namespace asn {
inline constexpr std::uint8_t kBoolean = 0x01;
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectId = 0x06;
inline constexpr std::uint8_t kEnumerated = 0x0A;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kIpAddress = 0x40;
inline constexpr std::uint8_t kCounter = 0x41;
inline constexpr std::uint8_t kGauge = 0x42;
inline constexpr std::uint8_t kTimeTicks = 0x43;
inline constexpr std::uint8_t kOpaque = 0x44;
inline constexpr std::uint8_t kCounter64 = 0x46;
inline constexpr std::uint8_t kTrapV1 = 0xA4;
}  // namespace asn

// The subidentifiers an OID text goes out as (the first one is 40*a + b, wrapping at 2^32).
std::vector<std::uint32_t> EncodeOid(std::string_view text);
// The same into a buffer the caller reuses (replacing its contents), for the polling path.
void EncodeOid(std::string_view text, std::vector<std::uint32_t>& subidentifiers);

// The first two arcs a.b that the first subidentifier X stands for.
struct FirstArcs {
  std::uint32_t a;
  std::uint32_t b;
};
FirstArcs SplitFirstSubidentifier(std::uint32_t first);

// The arcs of an OID as an SNMP library holds them: the first subidentifier X split back into two
// arcs (0.X below 40, 1.(X-40) below 80, else 2.(X-80)).
std::vector<std::uint32_t> OidArcs(std::span<const std::uint32_t> subidentifiers);

// Dotted text of arcs ("1.3.6.1").
std::string DottedArcs(std::span<const std::uint32_t> arcs);
// Appends one arc to a dotted text being built, with its dot unless it is the first.
void AppendArc(std::string& text, std::uint64_t arc, bool first);

// Dotted decimal of each byte (IpAddress).
std::string DottedBytes(std::string_view bytes);

// Decimal of a 32-bit unsigned value read as signed 32-bit.
std::string Signed32Text(std::uint32_t value);

// Two's-complement value of INTEGER content octets (longer than 8 octets: the last 8 count).
std::int64_t IntegerContent(std::string_view content);

// Counter, Gauge and TimeTicks content octets as 32-bit unsigned (the last 4 octets count).
std::uint32_t Unsigned32Content(std::string_view content);

// Content octets a minimal BER encoding of an unsigned value carries (Counter64's raw bytes).
std::string UnsignedContent(std::uint64_t value);

// Decodes the subidentifiers of an OBJECT IDENTIFIER's content octets. Empty when malformed (a
// truncated or over-long subidentifier, or one above 32 bits).
std::optional<std::vector<std::uint32_t>> DecodeOidContent(std::string_view content);

// Value text of a value given by its BER type tag and content octets. Empty optional only for an
// OBJECT IDENTIFIER whose content is malformed.
std::optional<std::string> ValueText(std::uint8_t type, std::string_view content);

}  // namespace vanta
