// OID texts, value texts and the decoding of trap datagrams: the rules every SNMP operation of the
// suite shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snmp/SnmpValue.h"
#include "snmp/TrapDecoder.h"
#include "snmp/tests/TrapMessages.h"

namespace vanta {
namespace {

using test::Binding;
using test::Bytes;
using test::IntTlv;
using test::TrapMessage;
using test::TrapSpec;
using test::Tlv;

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
  // An IpAddress is four octets, no more and no fewer.
  TrapSpec shortAgent = good;
  shortAgent.agent = Bytes("\x7f\x00\x05", 3);
  TrapSpec longAgent = good;
  longAgent.agent = Bytes(60000, '\x7f');

  std::vector<Bytes> bad = {
      "",
      TrapMessage(v2c),
      TrapMessage(getResponse),
      TrapMessage(badBinding),
      TrapMessage(badOidValue),
      TrapMessage(shortAgent),
      TrapMessage(longAgent),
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

// A dotted OID text of exactly `bytes` bytes ("1.3.1.1...", with one two-digit arc when the
// length is even).
std::string OidOfLength(std::size_t bytes) {
  std::string text = "1.3";
  while (text.size() + 2 <= bytes) text += ".1";
  if (text.size() < bytes) text.replace(text.size() - 1, 1, "10");
  return text;
}

// An OID text longer than SNMP allows cannot come from a real agent: the trap is well-formed but
// forged, and the listener drops it. The bound counts the bytes of the dotted text, wherever the
// OID stands in the trap.
TEST(SnmpTrapDecode, OidsLongerThanAnyRealOneAreOverTheBound) {
  // The longest a real agent sends: 128 sub-identifiers, the first two 1.3, the others 2^32 - 1.
  std::string longestReal = "1.3";
  for (int i = 2; i < 128; ++i) longestReal += ".4294967295";
  const std::string atBound = OidOfLength(kMaxOidTextBytes);
  const std::string overBound = OidOfLength(kMaxOidTextBytes + 1);
  ASSERT_EQ(atBound.size(), kMaxOidTextBytes);
  ASSERT_EQ(overBound.size(), kMaxOidTextBytes + 1);
  ASSERT_LE(longestReal.size(), kMaxOidTextBytes);
  const std::string shortOid = "1.3.6.1.2.1.2.2.1.1.3";
  const Bytes value = IntTlv(asn::kInteger, 3);

  struct Case {
    const char* name;
    std::string enterprise;
    std::vector<std::string> bindings;
    bool within;
  } cases[] = {
      {"short OIDs", "1.3.6.1.2.1.11", {shortOid}, true},
      {"longest real enterprise and binding", longestReal, {longestReal, longestReal}, true},
      {"enterprise at the bound", atBound, {shortOid}, true},
      {"binding at the bound", "1.3.6.1.2.1.11", {atBound}, true},
      {"enterprise one byte over", overBound, {shortOid}, false},
      {"first binding one byte over", "1.3.6.1.2.1.11", {overBound}, false},
      {"later binding one byte over", "1.3.6.1.2.1.11", {shortOid, overBound}, false},
      {"60 kB binding", "1.3.6.1.2.1.11", {OidOfLength(60000)}, false},
  };
  for (const Case& c : cases) {
    TrapSpec spec;
    spec.enterprise = c.enterprise;
    for (const std::string& oid : c.bindings) spec.bindings.push_back(Binding(oid, value));
    const auto trap = Decode(TrapMessage(spec));
    ASSERT_TRUE(trap) << c.name;
    EXPECT_EQ(WithinOidBound(*trap), c.within) << c.name;
    if (c.within) {
      // Within the bound, a key stays under 3 kB.
      EXPECT_LT(TrapKey(*trap).size(), 3000u) << c.name;
    }
  }
}

}  // namespace
}  // namespace vanta
