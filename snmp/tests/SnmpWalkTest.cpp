// A complete GETNEXT walk of a recorded real device (a Cisco switch, replayed by snmpsim) gives the
// OIDs, types and values that Net-SNMP's snmpwalk reports for the same agent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "snmp/SnmpClient.h"
#include "snmp/SnmpValue.h"
#include "snmp/tests/Peers.h"

namespace vanta {
namespace {

constexpr const char* kRecording =
    "/usr/share/doc/snmpsim/examples/data/cisco_16_switch.snmprec.gz";
// The first records of the recording (system group, interfaces, address tables, ip): every value
// type the device uses, and a walk short enough for a unit test.
constexpr int kRecords = 3000;

// snmpwalk -On -Ox -Ot lines: ".oid = Type: value", hex strings continuing on further lines,
// timeticks as a bare number.
std::vector<SnmpBinding> ParseSnmpwalk(const std::string& output) {
  // With -Ox an octet string prints as hex pairs that may wrap onto lines without a leading dot.
  // The flag records whether the last binding was a Hex-STRING, so those lines go to that binding.
  std::vector<SnmpBinding> bindings;
  std::istringstream lines(output);
  std::string line;
  bool hex = false;
  // Reads whitespace-separated hex pairs and appends each as one byte, e.g. "0A FF" appends bytes
  // 0x0A and 0xFF.
  auto hexBytes = [](std::istream& in, std::string& out) {
    std::string pair;
    while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  };
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Lines that follow any type other than Hex-STRING, and hex lines before the first binding,
    // are skipped.
    if (line[0] != '.') {
      if (hex && !bindings.empty()) {
        std::istringstream rest(line);
        hexBytes(rest, bindings.back().value);
      }
      continue;
    }
    const std::size_t equals = line.find(" = ");
    if (equals == std::string::npos) continue;
    SnmpBinding binding;
    // Drops the leading dot, so ".1.3.6.1.2.1.1.5.0 = ..." gives "1.3.6.1.2.1.1.5.0".
    binding.oid = line.substr(1, equals - 1);
    std::string value = line.substr(equals + 3);
    // snmpwalk's end-of-view line ends the parse; no binding follows it.
    if (value.rfind("No more variables", 0) == 0) break;
    const std::size_t colon = value.find(": ");
    // Without ": " the type is empty and the whole value is the text.
    const std::string type = colon == std::string::npos ? "" : value.substr(0, colon);
    const std::string text = colon == std::string::npos ? value : value.substr(colon + 2);
    hex = type == "Hex-STRING";
    if (hex) {
      binding.type = asn::kOctetString;
      std::istringstream rest(text);
      hexBytes(rest, binding.value);
    } else if (type.empty() && text == "\"\"") {
      binding.type = asn::kOctetString;
    } else if (type.empty()) {
      // With -Ot timeticks print as a bare number, turned into the signed 32-bit text the client
      // gives, e.g. 4294967295 becomes "-1".
      binding.type = asn::kTimeTicks;
      binding.value = Signed32Text(static_cast<std::uint32_t>(std::stoul(text)));
    } else if (type == "INTEGER") {
      binding = {binding.oid, text, asn::kInteger};
    } else if (type == "Counter32" || type == "Gauge32") {
      binding.type = type == "Counter32" ? asn::kCounter : asn::kGauge;
      binding.value = Signed32Text(static_cast<std::uint32_t>(std::stoul(text)));
    } else if (type == "Counter64") {
      // A Counter64 is compared as minimal content bytes, the form the client returns, e.g. 128
      // becomes "\x00\x80".
      binding = {binding.oid, UnsignedContent(std::stoull(text)), asn::kCounter64};
    } else if (type == "IpAddress") {
      binding = {binding.oid, text, asn::kIpAddress};
    } else if (type == "OID") {
      // -On prints OID values with a leading dot; the client's text has none.
      binding = {binding.oid, text.substr(1), asn::kObjectId};
    } else {
      // The binding is still pushed, so the indexes compared below stay aligned with the walk.
      ADD_FAILURE() << "unexpected snmpwalk line: " << line;
    }
    bindings.push_back(binding);
  }
  return bindings;
}

TEST(SnmpWalk, CompleteWalkOfARecordedSwitchMatchesSnmpwalk) {
  test::TempDir dir;
  const auto data = dir.path() / "data";
  const auto cache = dir.path() / "cache";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(cache);
  // snmpsim drops root privileges: its user must reach the data and write the index cache.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // The data and cache directories need the same wide permissions as their parent.
  std::filesystem::permissions(data, std::filesystem::perms::all);
  std::filesystem::permissions(cache, std::filesystem::perms::all);
  const std::string records = test::RunAndCapture(
      {"sh", "-c", std::string("zcat ") + kRecording + " | head -n " + std::to_string(kRecords)});
  ASSERT_FALSE(records.empty());
  std::ofstream(data / "switch.snmprec") << records;

  const std::uint16_t port = test::FreeUdpPort();
  std::vector<std::string> command = {
      "/usr/bin/snmpsimd", "--data-dir=" + data.string(), "--cache-dir=" + cache.string(),
      "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port), "--logging-method=null"};
  // Only a root process is told to run the simulator as nobody/nogroup.
  if (geteuid() == 0) {
    command.push_back("--process-user=nobody");
    command.push_back("--process-group=nogroup");
  }
  test::ChildProcess agent(command, dir.path() / "snmpsim.log");
  NetSnmpClient client;
  const SnmpTarget target{"127.0.0.1", "switch", 1, 1000, port};
  // Polls sysName with an SNMPv1 GetOne for up to 30000 ms before giving up.
  ASSERT_TRUE(test::WaitUntil(
      [&] { return client.GetOne(target, "1.3.6.1.2.1.1.5.0").has_value(); }, 30000))
      << "snmpsim did not come up";

  const std::vector<SnmpBinding> expected = ParseSnmpwalk(
      test::RunAndCapture({"snmpwalk", "-v2c", "-c", "switch", "-On", "-Ox", "-Ot", "-t", "2", "-r",
                           "1", "127.0.0.1:" + std::to_string(port), "1.3.6.1"}));
  // The reference walk must hold exactly kRecords bindings, so a short or overlong snmpwalk fails
  // here rather than in the comparison.
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kRecords));

  std::vector<SnmpBinding> walked;
  std::string oid = "1.3.6.1";
  for (;;) {
    const auto next = client.GetNext(target, oid);
    ASSERT_TRUE(next) << "no reply after " << oid;
    // A GETNEXT past the last record answers with type 0x82, which ends the walk.
    if (next->type == 0x82) break;  // endOfMibView
    walked.push_back(*next);
    // Each request starts from the OID just returned, as snmpwalk does.
    oid = next->oid;
    // Stops an agent that never reaches endOfMibView once more bindings than expected have come
    // back.
    ASSERT_LE(walked.size(), expected.size()) << "walk does not end";
  }
  ASSERT_EQ(walked.size(), expected.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    // Stops at the first mismatch and reports its index.
    ASSERT_EQ(walked[i], expected[i]) << "binding " << i;
  }
}

}  // namespace
}  // namespace vanta
