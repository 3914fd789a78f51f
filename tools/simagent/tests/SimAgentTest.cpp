// The simulated agent, checked through the Net-SNMP command-line tools as a real manager sees it,
// plus the recording reader on its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/simagent/Responder.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta::sim {
namespace {

const char* const kRecording =
    "# a small device\n"
    "1.3.6.1.2.1.1.1.0|4|Test device\n"
    "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10\n"
    "1.3.6.1.2.1.1.3.0|67|4711\n"
    "1.3.6.1.2.1.1.7.0|2|-72\n"
    "1.3.6.1.2.1.2.2.1.5.1|66|100000000\n"
    "1.3.6.1.2.1.2.2.1.6.1|4x|008d120f4fa4\n"
    "1.3.6.1.2.1.2.2.1.10.1|65|4294967000\n"
    "1.3.6.1.2.1.2.2.1.11.1|65:numeric|rate=1000,initial=100\n"
    "1.3.6.1.2.1.2.2.1.16.1|65:numeric|rate=1000000,initial=4294967000\n"
    "1.3.6.1.2.1.4.20.1.1.127.0.0.1|64|127.0.0.1\n"
    "1.3.6.1.2.1.31.1.1.1.6.1|70|18446744073709551615\n"
    "1.3.6.1.2.1.99.1.0|5|\n";

// A status of -1 means popen failed; otherwise it is the raw pclose status, which is 0 only when
// the tool exited with 0.
struct Output {
  int status = -1;
  std::string text;
};

// Stderr is merged into the pipe so error texts such as "Timeout" or "noSuchName" land in the
// captured text; output is read in 4096-byte chunks until end of file.
Output RunCommand(const std::string& command) {
  Output out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.text.append(buf, n);
  out.status = pclose(pipe);
  return out;
}

class SimAgentTest : public ::testing::Test {
 protected:
  // The directory name carries the process id so separate test processes do not share a data file;
  // the recording is written afresh before every test.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("simagent-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    data_ = (dir_ / "device.snmprec").string();
    std::ofstream(data_) << kRecording;
  }
  // The agent is stopped before its data file's directory is removed.
  void TearDown() override {
    agent_.Stop();
    std::filesystem::remove_all(dir_);
  }

  void StartAgent(std::vector<std::string> extra = {}) {
    // Port 0 lets the agent choose a free port; the chosen address and port are read back through
    // Endpoints().
    std::vector<std::string> args{"--data", data_, "--endpoint", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(agent_.Start(SimAgentProcess::DefaultProgram(), args));
  }

  std::string Target(std::size_t i = 0) const {
    // at() throws when the agent reported fewer endpoints than `i`.
    const Endpoint& e = agent_.Endpoints().at(i);
    return e.address + ":" + std::to_string(e.port);
  }

  // One Net-SNMP tool run against endpoint `i`, numeric OIDs, one try.
  Output Tool(const std::string& tool, const std::string& version, const std::string& oids,
              const std::string& community = "public", std::size_t i = 0) {
    // -t 1 gives a one-second timeout, so an agent that stays silent fails quickly with a
    // "Timeout" message.
    return RunCommand(tool + " -v" + version + " -c " + community + " -On -t 1 -r 0 " + Target(i) + " " +
               oids);
  }

  std::filesystem::path dir_;
  std::string data_;
  SimAgentProcess agent_;
};

// Each case is checked by searching for ".OID = rendering" in the tool output, once for SNMPv1 and
// once for v2c.
TEST_F(SimAgentTest, GetReturnsEveryTypeWithItsValueInBothVersions) {
  StartAgent();
  struct Case {
    const char* oid;
    const char* expected;
  };
  const Case cases[] = {
      {"1.3.6.1.2.1.1.1.0", "STRING: \"Test device\""},
      {"1.3.6.1.2.1.1.2.0", "OID: .1.3.6.1.4.1.8072.3.2.10"},
      {"1.3.6.1.2.1.1.3.0", "Timeticks: (4711) 0:00:47.11"},
      {"1.3.6.1.2.1.1.7.0", "INTEGER: -72"},
      {"1.3.6.1.2.1.2.2.1.5.1", "Gauge32: 100000000"},
      {"1.3.6.1.2.1.2.2.1.6.1", "Hex-STRING: 00 8D 12 0F 4F A4"},
      {"1.3.6.1.2.1.2.2.1.10.1", "Counter32: 4294967000"},
      {"1.3.6.1.2.1.4.20.1.1.127.0.0.1", "IpAddress: 127.0.0.1"},
      {"1.3.6.1.2.1.99.1.0", "NULL"},
  };
  for (const char* version : {"1", "2c"}) {
    for (const Case& c : cases) {
      const Output out = Tool("snmpget", version, c.oid);
      EXPECT_EQ(out.status, 0) << version << " " << c.oid << ": " << out.text;
      EXPECT_NE(out.text.find("." + std::string(c.oid) + " = " + c.expected), std::string::npos)
          << version << " " << c.oid << ": " << out.text;
    }
  }
  // Counter64 only exists from v2c on; SNMPv1 managers get noSuchName for it.
  EXPECT_NE(Tool("snmpget", "2c", "1.3.6.1.2.1.31.1.1.1.6.1").text.find(
                "Counter64: 18446744073709551615"),
            std::string::npos);
  EXPECT_NE(Tool("snmpget", "1", "1.3.6.1.2.1.31.1.1.1.6.1").text.find("noSuchName"),
            std::string::npos);
}

// The objects are requested out of OID order (7.0, 1.0, 3.0), so the positions show that replies
// follow request order, not OID order.
TEST_F(SimAgentTest, SeveralObjectsInOneGetKeepTheirOrder) {
  StartAgent();
  const Output out = Tool("snmpget", "2c", "1.3.6.1.2.1.1.7.0 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.3.0");
  const auto a = out.text.find(".1.3.6.1.2.1.1.7.0 =");
  const auto b = out.text.find(".1.3.6.1.2.1.1.1.0 =");
  const auto c = out.text.find(".1.3.6.1.2.1.1.3.0 =");
  ASSERT_NE(a, std::string::npos) << out.text;
  ASSERT_NE(b, std::string::npos) << out.text;
  ASSERT_NE(c, std::string::npos) << out.text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

// In v1 one missing object fails the whole request and the tool names it as the failed object; in
// v2c the good object is still answered and only the missing one carries an exception.
TEST_F(SimAgentTest, MissingObjectGivesNoSuchNameInV1AndNoSuchObjectInV2c) {
  StartAgent();
  const Output v1 = Tool("snmpget", "1", "1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.9.0");
  EXPECT_NE(v1.text.find("noSuchName"), std::string::npos) << v1.text;
  EXPECT_NE(v1.text.find("Failed object: .1.3.6.1.2.1.1.9.0"), std::string::npos) << v1.text;
  const Output v2 = Tool("snmpget", "2c", "1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.9.0");
  EXPECT_NE(v2.text.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Test device\""), std::string::npos)
      << v2.text;
  EXPECT_NE(v2.text.find(".1.3.6.1.2.1.1.9.0 = No Such Object"), std::string::npos) << v2.text;
}

TEST_F(SimAgentTest, GetNextAndWalksVisitObjectsInOidOrder) {
  StartAgent();
  const Output next = Tool("snmpgetnext", "1", "1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.2.2.1.6");
  EXPECT_NE(next.text.find(".1.3.6.1.2.1.1.2.0 = OID"), std::string::npos) << next.text;
  EXPECT_NE(next.text.find(".1.3.6.1.2.1.2.2.1.6.1 = Hex-STRING"), std::string::npos) << next.text;

  // Keeps the first word of each line that starts with the walked prefix, which is the numeric OID
  // because of -On.
  auto oidsOf = [](const std::string& text) {
    std::vector<std::string> oids;
    std::istringstream lines(text);
    std::string line;
    // Net-SNMP also prints the end-of-view exception that ends a v2c walk; it is no object.
    while (std::getline(lines, line)) {
      if (line.rfind(".1.3.6.1.2.1.", 0) == 0 && line.find("No more variables") == std::string::npos) {
        oids.push_back(line.substr(0, line.find(' ')));
      }
    }
    return oids;
  };
  // The order is by numeric arc, not by text: 2.2.1.10.1 comes after 2.2.1.6.1 because 10 is
  // greater than 6.
  std::vector<std::string> all = {".1.3.6.1.2.1.1.1.0",          ".1.3.6.1.2.1.1.2.0",
                                  ".1.3.6.1.2.1.1.3.0",          ".1.3.6.1.2.1.1.7.0",
                                  ".1.3.6.1.2.1.2.2.1.5.1",      ".1.3.6.1.2.1.2.2.1.6.1",
                                  ".1.3.6.1.2.1.2.2.1.10.1",     ".1.3.6.1.2.1.2.2.1.11.1",
                                  ".1.3.6.1.2.1.2.2.1.16.1",     ".1.3.6.1.2.1.4.20.1.1.127.0.0.1",
                                  ".1.3.6.1.2.1.31.1.1.1.6.1",   ".1.3.6.1.2.1.99.1.0"};
  EXPECT_EQ(oidsOf(Tool("snmpwalk", "2c", "1.3.6.1.2.1").text), all);
  // -Cr3 limits each bulk reply to three repetitions, so this walk needs several GETBULK exchanges
  // and checks that they chain without gaps or repeats.
  EXPECT_EQ(oidsOf(Tool("snmpbulkwalk", "2c", "-Cr3 1.3.6.1.2.1").text), all);
  // SNMPv1 cannot carry Counter64: a v1 walk steps over it.
  std::vector<std::string> v1 = all;
  std::erase(v1, ".1.3.6.1.2.1.31.1.1.1.6.1");
  EXPECT_EQ(oidsOf(Tool("snmpwalk", "1", "1.3.6.1.2.1").text), v1);
}

// A request with the wrong community gets no reply at all, so the tool times out and exits
// nonzero.
TEST_F(SimAgentTest, WrongCommunityAndTotalLossGetNoReply) {
  StartAgent();
  const Output wrong = Tool("snmpget", "2c", "1.3.6.1.2.1.1.1.0", "private");
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.text.find("Timeout"), std::string::npos) << wrong.text;
  agent_.Stop();

  // With 100 percent loss every request is dropped, even with the right community.
  StartAgent({"--loss", "100"});
  EXPECT_NE(Tool("snmpget", "2c", "1.3.6.1.2.1.1.1.0").text.find("Timeout"), std::string::npos);
  agent_.Stop();

  // A changed community is accepted while "public" is not the one in use, and a configured delay
  // still lets the reply arrive within the tool's timeout.
  StartAgent({"--community", "private", "--delay", "20"});
  EXPECT_NE(Tool("snmpget", "2c", "1.3.6.1.2.1.1.1.0", "private").text.find("Test device"),
            std::string::npos);
}

// 11 is the length of "Counter32: "; text without that marker reads as 0, which fails the test's
// comparisons.
std::uint64_t ReadCounter(const std::string& text) {
  const auto pos = text.find("Counter32: ");
  return pos == std::string::npos ? 0 : std::stoull(text.substr(pos + 11));
}

TEST_F(SimAgentTest, CountersGrowAndWrapAt32Bits) {
  StartAgent();
  // The counter starts at 100 and grows 1000 per second, so the first read is at least 100 and a
  // read 20 ms later is about 20 higher.
  const std::uint64_t first = ReadCounter(Tool("snmpget", "2c", "1.3.6.1.2.1.2.2.1.11.1").text);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint64_t second = ReadCounter(Tool("snmpget", "2c", "1.3.6.1.2.1.2.2.1.11.1").text);
  EXPECT_GE(first, 100u);
  EXPECT_GT(second, first);
  // Starting 296 below 2^32 and growing a million per second, this counter has wrapped long
  // before the agent answers (after 0.3 ms) and will not reach its start again for 71 minutes.
  const std::uint64_t wrapped = ReadCounter(Tool("snmpget", "2c", "1.3.6.1.2.1.2.2.1.16.1").text);
  EXPECT_LT(wrapped, 4294967000u);
}

TEST_F(SimAgentTest, ServesEveryEndpointOfARange) {
  StartAgent({"--first", "127.0.0.2", "--count", "3", "--port", "0"});
  ASSERT_EQ(agent_.Endpoints().size(), 4u);
  const char* expected[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(agent_.Endpoints()[i].address, expected[i]);
    EXPECT_NE(Tool("snmpget", "1", "1.3.6.1.2.1.1.1.0", "public", i).text.find("Test device"),
              std::string::npos)
        << expected[i];
  }
}

// A v2c GET of sysDescr.0 with request id 0x1234, as Net-SNMP sends it.
std::vector<std::uint8_t> GetRequest() {
  return {0x30, 0x27, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',
          0xA0, 0x1A, 0x02, 0x02, 0x12, 0x34, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E,
          0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
}

// A raw UDP socket sends undecodable datagrams, then one valid request, and expects exactly that
// request to be answered.
TEST_F(SimAgentTest, MalformedDatagramsAreIgnoredAndServingGoesOn) {
  StartAgent();
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(agent_.Endpoints()[0].port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  auto send = [&](const std::vector<std::uint8_t>& bytes) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  // Empty, lone-byte, oversized and inconsistent encodings, each sent as its own datagram.
  std::vector<std::vector<std::uint8_t>> garbage = {
      {},
      {0x30},
      {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x30, 0x80, 0x00, 0x00},
      std::vector<std::uint8_t>(3000, 0x30),
  };
  // The valid request cut short at every length, and with one byte flipped to a wrong tag.
  const std::vector<std::uint8_t> good = GetRequest();
  // Every prefix from 1 byte to one byte short of the full request.
  for (std::size_t n = 1; n < good.size(); ++n) garbage.emplace_back(good.begin(), good.begin() + n);
  auto badTag = good;
  badTag[13] = 0xA7;  // an unknown PDU type
  garbage.push_back(badTag);
  for (const auto& g : garbage) send(g);
  send(good);
  // Datagrams are handled in order, so the first reply must answer the valid request.
  pollfd p{fd, POLLIN, 0};
  // Up to five seconds for the reply; the agent must not have stopped serving on any earlier
  // datagram.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  std::uint8_t reply[2048];
  const ssize_t n = recv(fd, reply, sizeof reply, 0);
  close(fd);
  ASSERT_GT(n, 20);
  const std::string text(reinterpret_cast<char*>(reply), static_cast<std::size_t>(n));
  // The reply must carry the valid request's id and the sysDescr value from the recording.
  EXPECT_NE(text.find(std::string("\x02\x02\x12\x34", 4)), std::string::npos);
  EXPECT_NE(text.find("Test device"), std::string::npos);
}

TEST(SimAgentRecording, ReadsEveryLineKindAndRejectsMalformedOnes) {
  Recording rec;
  std::string error;
  ASSERT_TRUE(rec.Parse(kRecording, error)) << error;
  EXPECT_EQ(rec.Size(), 12u);
  // A second Parse replaces the earlier content (2 entries, not 14); one of the three lines is
  // skipped without failing the parse and is counted in SkippedLines.
  ASSERT_TRUE(rec.Parse("1.3.6.1.1.0|4:writecache|value=cached\n"
                        "1.3.6.1.2.0|4:sql|table=x\n"
                        "1.3.6.1.3.0|2:numeric|rate=-1,initial=0\n",
                        error))
      << error;
  EXPECT_EQ(rec.Size(), 2u);
  EXPECT_EQ(rec.SkippedLines(), 1u);

  // Each line fails on its own: missing value, non-digit arc, junk after an integer, a Counter32
  // above 2^32-1, an address octet above 255, odd or non-hex digits, an empty arc, an unknown tag,
  // a counting variant on a string type, and a non-numeric rate.
  const char* malformed[] = {
      "1.3.6.1|4\n",               "1.3.x.1|4|a\n",           "1.3.6.1|2|12a\n",
      "1.3.6.1|65|4294967296\n",   "1.3.6.1|64|127.0.0.256\n", "1.3.6.1|4x|abc\n",
      "1.3.6.1|4x|zz\n",           "1.3.6.1|6|1..3\n",        "1.3.6.1|99|1\n",
      "1.3.6.1|4:numeric|rate=1\n", "1.3.6.1|65:numeric|rate=fast\n",
  };
  for (const char* line : malformed) {
    Recording bad;
    EXPECT_FALSE(bad.Parse(line, error)) << line;
  }
}

// CountAt(t) is the initial value plus rate times t seconds, truncated to 32 bits for Counter32
// but not for Counter64.
TEST(SimAgentRecording, CountingValuesFollowRateAndWrap) {
  Recording rec;
  std::string error;
  ASSERT_TRUE(rec.Parse("1.1|65:numeric|rate=1000,initial=4294967000\n"
                        "1.2|70:numeric|rate=1000,initial=4294967000\n"
                        "1.3|2:numeric|rate=-10,initial=5\n",
                        error));
  Oid oid;
  ParseOid("1.1", oid);
  EXPECT_EQ(rec.Find(oid)->CountAt(0.0), 4294967000u);
  EXPECT_EQ(rec.Find(oid)->CountAt(0.5), 204u);  // 4294967000 + 500 wraps to 204
  ParseOid("1.2", oid);
  EXPECT_EQ(rec.Find(oid)->CountAt(0.5), 4294967500u);  // Counter64 does not wrap at 2^32
  ParseOid("1.3", oid);
  // The integer type goes down with a negative rate: 5 - 10 * 1.0 = -5, returned in an unsigned
  // value and read back as a signed 32-bit number.
  EXPECT_EQ(static_cast<std::int32_t>(rec.Find(oid)->CountAt(1.0)), -5);
}

}  // namespace
}  // namespace vanta::sim
