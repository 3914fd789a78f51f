// OID texts, value texts and the decoding of trap datagrams: the rules every SNMP operation of the
// suite shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snmp/SnmpValue.h"
#include "snmp/TrapDecoder.h"

namespace vanta {
namespace {

using Bytes = std::string;

Bytes Tlv(std::uint8_t tag, const Bytes& content) {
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

Bytes OidTlv(const std::string& text) {
  Bytes content;
  for (std::uint32_t sub : EncodeOid(text)) {
    Bytes groups(1, static_cast<char>(sub & 0x7F));
    while ((sub >>= 7) != 0) groups.insert(groups.begin(), static_cast<char>(0x80 | (sub & 0x7F)));
    content += groups;
  }
  return Tlv(asn::kObjectId, content);
}

Bytes IntTlv(std::uint8_t tag, std::int64_t value) {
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

struct TrapSpec {
  std::string enterprise = "1.3.6.1.2.1.11";
  Bytes agent = Bytes("\x7f\x00\x00\x05", 4);
  std::int64_t generic = 2;
  std::int64_t specific = 0;
  std::vector<Bytes> bindings;
  std::int64_t version = 0;
  std::uint8_t pduTag = asn::kTrapV1;
};

Bytes TrapMessage(const TrapSpec& spec) {
  Bytes list;
  for (const Bytes& b : spec.bindings) list += b;
  const Bytes pdu = OidTlv(spec.enterprise) + Tlv(asn::kIpAddress, spec.agent) +
                    IntTlv(asn::kInteger, spec.generic) + IntTlv(asn::kInteger, spec.specific) +
                    IntTlv(asn::kTimeTicks, 12345) + Tlv(asn::kSequence, list);
  return Tlv(asn::kSequence, IntTlv(asn::kInteger, spec.version) +
                                 Tlv(asn::kOctetString, "public") + Tlv(spec.pduTag, pdu));
}

Bytes Binding(const std::string& oid, const Bytes& value) {
  return Tlv(asn::kSequence, OidTlv(oid) + value);
}

std::optional<SnmpTrap> Decode(const Bytes& bytes) {
  return DecodeTrap(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(SnmpOidText, EncodesAsTheSuiteSendsIt) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> wire;
  } cases[] = {
      {"1.3.6.1.2.1.1.5.0", {43, 6, 1, 2, 1, 1, 5, 0}},
      {"1.3.6.1.2.1.1.5.0.", {43, 6, 1, 2, 1, 1, 5, 0}},  // trailing dot adds nothing
      {"", {0}},                                          // empty text is 0.0
      {".", {0}},
      {"1", {40}},  // missing second arc counts as 0
      {"2.100.3", {180, 3}},
      {"1.x.3", {40, 3}},  // non-numeric arc counts as 0
      {"1..3", {40, 3}},
      {".1.3.6", {1, 3, 6}},  // a leading dot makes the first arc 0
      {"1.3.-6.+7.8a", {43, 0, 0, 0}},
      {"1.3.4294967295", {43, 4294967295u}},
      {"1.3.4294967296", {43, 0}},  // beyond 32 bits is not a number
      {"5.3", {203}},               // first arc above 2 is kept as sent
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeOid(c.text), c.wire) << '"' << c.text << '"';
}

TEST(SnmpOidText, ReceivedOidsSplitTheFirstSubidentifier) {
  struct Case {
    std::vector<std::uint32_t> wire;
    std::string text;
  } cases[] = {
      {{43, 6, 1}, "1.3.6.1"}, {{0}, "0.0"},  {{39}, "0.39"},        {{40}, "1.0"},
      {{79, 1}, "1.39.1"},     {{80}, "2.0"}, {{180, 3}, "2.100.3"},
  };
  for (const Case& c : cases) EXPECT_EQ(DottedArcs(OidArcs(c.wire)), c.text);
}

TEST(SnmpValueText, FollowsTheSuiteRules) {
  struct Case {
    std::uint8_t type;
    Bytes content;
    std::string text;
  } cases[] = {
      {asn::kInteger, Bytes("\xfb", 1), "-5"},
      {asn::kInteger, Bytes("\x00\x80", 2), "128"},
      {asn::kInteger, Bytes("\x80\x00\x00\x00", 4), "-2147483648"},
      {asn::kInteger, "", "0"},
      {asn::kBoolean, Bytes("\xff", 1), "-1"},
      {asn::kEnumerated, Bytes("\x03", 1), "3"},
      // Counters of 2^31 and above read negative: the rate computations rely on it.
      {asn::kCounter, Bytes("\x00\xff\xff\xfe\xd8", 5), "-296"},
      {asn::kCounter, Bytes("\x7f\xff\xff\xff", 4), "2147483647"},
      {asn::kGauge, Bytes("\x00\x80\x00\x00\x00", 5), "-2147483648"},
      {asn::kTimeTicks, Bytes("\x00\xff\xff\xff\xff", 5), "-1"},
      {asn::kTimeTicks, Bytes("\x01\x00", 2), "256"},
      {asn::kObjectId, Bytes("\x2b\x06\x01\x84\x01", 5), "1.3.6.1.513"},
      {asn::kIpAddress, Bytes("\x7f\x00\x00\x01", 4), "127.0.0.1"},
      {asn::kNull, "", ""},
      {asn::kOctetString, Bytes("a\0b", 3), Bytes("a\0b", 3)},
      {asn::kOpaque, Bytes("\x9f\x78\x04", 3), Bytes("\x9f\x78\x04", 3)},
      {asn::kCounter64, Bytes("\x00\xff\xff\xff\xff\xff", 6), Bytes("\x00\xff\xff\xff\xff\xff", 6)},
      {0x80, "", ""},  // noSuchObject: no content, no text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueText(c.type, c.content), c.text) << "type " << int(c.type);
  }
}

TEST(SnmpValueText, MalformedObjectIdentifiersAreRefused) {
  for (const Bytes& content : {Bytes(), Bytes("\x2b\x86", 2), Bytes("\x2b\x90\x80\x80\x80\x00", 6),
                               Bytes("\x2b\x8f\xff\xff\xff\xff\x7f", 7)}) {
    EXPECT_FALSE(ValueText(asn::kObjectId, content).has_value());
  }
}

TEST(SnmpValueText, Counter64ContentIsMinimal) {
  EXPECT_EQ(UnsignedContent(0), Bytes("\0", 1));
  EXPECT_EQ(UnsignedContent(0x7f), "\x7f");
  EXPECT_EQ(UnsignedContent(0x80), Bytes("\x00\x80", 2));
  EXPECT_EQ(UnsignedContent(0xFFFFFFFFFFFFFFFFULL),
            Bytes("\x00\xff\xff\xff\xff\xff\xff\xff\xff", 9));
}

TEST(SnmpTrapDecode, LinkDownWithBinding) {
  TrapSpec spec;
  spec.bindings = {Binding("1.3.6.1.2.1.2.2.1.1.5", IntTlv(asn::kInteger, 5)),
                   Binding("1.3.6.1.2.1.2.2.1.2.5", Tlv(asn::kOctetString, "eth5"))};
  const auto trap = Decode(TrapMessage(spec));
  ASSERT_TRUE(trap);
  EXPECT_EQ(trap->enterprise, "1.3.6.1.2.1.11");
  EXPECT_EQ(trap->agentAddress, "127.0.0.5");
  EXPECT_EQ(trap->generic, 2);
  EXPECT_EQ(trap->specific, 0);
  EXPECT_EQ(trap->timeStamp, 12345u);
  ASSERT_EQ(trap->bindings.size(), 2u);
  EXPECT_EQ(trap->bindings[0], (SnmpBinding{"1.3.6.1.2.1.2.2.1.1.5", "5", asn::kInteger}));
  EXPECT_EQ(trap->bindings[1], (SnmpBinding{"1.3.6.1.2.1.2.2.1.2.5", "eth5", asn::kOctetString}));
  EXPECT_EQ(TrapKey(*trap), "1.3.6.1.2.1.11.0.2.1.3.6.1.2.1.2.2.1.1.5");
}

TEST(SnmpTrapDecode, KeyOfATrapWithoutBindingsEndsInADot) {
  TrapSpec spec;
  spec.generic = 0;
  const auto trap = Decode(TrapMessage(spec));
  ASSERT_TRUE(trap);
  EXPECT_EQ(TrapKey(*trap), "1.3.6.1.2.1.11.0.0.");
}

TEST(SnmpTrapDecode, EnterpriseSpecificNumbersGoIntoTheKey) {
  TrapSpec spec;
  spec.enterprise = "1.3.6.1.4.1.9";
  spec.generic = 6;
  spec.specific = 70000;
  spec.bindings = {Binding("1.3.6.1.4.1.9.1", Tlv(asn::kNull, ""))};
  const auto trap = Decode(TrapMessage(spec));
  ASSERT_TRUE(trap);
  EXPECT_EQ(TrapKey(*trap), "1.3.6.1.4.1.9.70000.6.1.3.6.1.4.1.9.1");
}

TEST(SnmpTrapDecode, AnythingButAWellFormedV1TrapIsDropped) {
  TrapSpec good;
  good.bindings = {Binding("1.3.6.1.2.1.2.2.1.1.3", IntTlv(asn::kInteger, 3))};
  const Bytes message = TrapMessage(good);
  ASSERT_TRUE(Decode(message));

  TrapSpec v2c = good;
  v2c.version = 1;
  TrapSpec getResponse = good;
  getResponse.pduTag = 0xA2;
  TrapSpec badBinding = good;
  badBinding.bindings = {Tlv(asn::kSequence, Tlv(asn::kInteger, "\x01"))};
  TrapSpec badOidValue = good;
  badOidValue.bindings = {Binding("1.3.6", Tlv(asn::kObjectId, "\x2b\x86"))};

  std::vector<Bytes> bad = {
      "",
      TrapMessage(v2c),
      TrapMessage(getResponse),
      TrapMessage(badBinding),
      TrapMessage(badOidValue),
      Bytes("\x30\x80\x02\x01\x00", 5),                  // indefinite length
      Bytes("\x30\x85\x00\x00\x00\x00\x01", 7),          // length of five octets
      Bytes("\x30\x84\xff\xff\xff\xff\x02\x01\x00", 9),  // length beyond the datagram
      Bytes("\x3f\x01\x00", 3),                          // multi-octet tag
  };
  // Every truncation of a good trap must be refused, never read past its end.
  for (std::size_t length = 0; length < message.size(); ++length) {
    bad.push_back(message.substr(0, length));
  }
  for (const Bytes& datagram : bad) EXPECT_FALSE(Decode(datagram)) << datagram.size();
}

}  // namespace
}  // namespace vanta
