// Values that are bytes rather than text, read from a simulated agent through the Net-SNMP client:
// every content byte must come back as it was sent, whatever its value (NUL, 0x80 and above),
// whichever request (GET, GETNEXT) and whatever the SNMP library makes of the type.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/SnmpClient.h"
#include "snmp/SnmpValue.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta {
namespace {

using Bytes = std::string;

struct BinaryCase {
  const char* oid;
  std::uint8_t type;
  Bytes text;  // the value text: the content octets
};

// A MAC address with control bytes in it, a Latin-1 name, raw Opaque content, Opaques that wrap a
// number (the library unwraps those: a float 10.0, a double 10.0, a signed -2, an unsigned and a
// counter with the top bit of their first octet set) and a Counter64 whose top byte is set.
const BinaryCase kCases[] = {
    {"1.3.6.1.4.1.99999.3.0", asn::kOctetString, Bytes("\x00\x09\x2f\x0a\x5c\xe9\xff", 7)},
    {"1.3.6.1.4.1.99999.4.0", asn::kOctetString, "Caf\xe9"},
    {"1.3.6.1.4.1.99999.5.0", asn::kOpaque, "\x01\x02\xe9\xff"},
    {"1.3.6.1.4.1.99999.6.0", asn::kOpaque, Bytes("\x9f\x78\x04\x41\x20\x00\x00", 7)},
    {"1.3.6.1.4.1.99999.7.0", asn::kOpaque, Bytes("\x9f\x79\x08\x40\x24\0\0\0\0\0\0", 11)},
    {"1.3.6.1.4.1.99999.8.0", asn::kOpaque, "\x9f\x7a\x01\xfe"},
    {"1.3.6.1.4.1.99999.9.0", asn::kOpaque, Bytes("\x9f\x7b\x03\x00\xe9\xff", 6)},
    {"1.3.6.1.4.1.99999.10.0", asn::kOpaque, Bytes("\x9f\x76\x02\x00\x80", 5)},
    {"1.3.6.1.4.1.99999.11.0", asn::kCounter64, Bytes("\x00\xe9\xff", 3)},
};

constexpr const char* kRecording =
    "1.3.6.1.4.1.99999.3.0|4x|00092f0a5ce9ff\n"
    "1.3.6.1.4.1.99999.4.0|4x|436166e9\n"
    "1.3.6.1.4.1.99999.5.0|68x|0102e9ff\n"
    "1.3.6.1.4.1.99999.6.0|68x|9f780441200000\n"
    "1.3.6.1.4.1.99999.7.0|68x|9f79084024000000000000\n"
    "1.3.6.1.4.1.99999.8.0|68x|9f7a01fe\n"
    "1.3.6.1.4.1.99999.9.0|68x|9f7b0300e9ff\n"
    "1.3.6.1.4.1.99999.10.0|68x|9f76020080\n"
    "1.3.6.1.4.1.99999.11.0|70|59903\n";

TEST(SnmpBinaryValues, EveryContentByteComesBack) {
  test::TempDir dir;
  std::ofstream(dir.path() / "agent.snmprec") << kRecording;
  const std::uint16_t port = test::FreeUdpPort();
  sim::SimAgentProcess agent;
  ASSERT_TRUE(agent.Start(sim::SimAgentProcess::DefaultProgram(),
                          {"--data", (dir.path() / "agent.snmprec").string(), "--endpoint",
                           "127.0.0.2:" + std::to_string(port)}));
  NetSnmpClient client;
  const SnmpTarget target{"127.0.0.2", "public", 1, 2000, port};

  std::vector<std::string> oids;
  std::vector<Bytes> expected;
  for (const BinaryCase& c : kCases) {
    oids.push_back(c.oid);
    expected.push_back(c.text);
  }
  EXPECT_EQ(client.Get(target, oids), expected);

  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const BinaryCase& c = kCases[i];
    // The walk reaches each object from the one before it.
    const std::string before = i == 0 ? "1.3.6.1.4.1.99999" : kCases[i - 1].oid;
    const auto next = client.GetNext(target, before);
    ASSERT_TRUE(next.has_value()) << c.oid;
    EXPECT_EQ(*next, (SnmpBinding{c.oid, c.text, c.type})) << c.oid;
  }
}

}  // namespace
}  // namespace vanta
