// gatectl's offline configuration commands, run as the real program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/MainStructures.h"
#include "common/tests/PayloadFile.h"

namespace vanta {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Runs the built gatectl program through the shell on files in a fresh per-test directory and
// checks its exit status and output for the offline config commands. Run sends standard output and
// standard error into two files in that directory, and Slurp reads them back into a Result, so
// each test can look at status and both streams. The tests cover building the shipped example and
// dumping it back, a JSON round trip of a payload holding every byte value, reading standard
// input, one-field build errors, address checks across devices, defaults, files that fail to load,
// and usage errors.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class GatectlConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables must be set; the ASSERTs end the test in SetUp when either is missing.
    const char* bin = std::getenv("VANTA_BIN_DIR");
    const char* src = std::getenv("VANTA_SOURCE_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(src, nullptr);
    gatectl_ = fs::path(bin) / "gatectl";
    example_ = fs::path(src) / "tools/gatectl/examples/example.json";
    // The process id and test name keep concurrent runs and separate tests apart. The directory is
    // removed first so leftovers of an earlier run, such as an out.dat, cannot satisfy a check.
    dir_ = fs::path(::testing::TempDir()) /
           ("gatectl-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::string& args) {
    const fs::path out = dir_ / "stdout";
    const fs::path err = dir_ / "stderr";
    // Only the program path and the two capture files are quoted here. args reaches the shell as
    // written, so callers quote their own paths and may add redirections, as
    // BuildReadsStandardInput does.
    const std::string command =
        "'" + gatectl_.string() + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    Result r;
    // A program killed by a signal gives status -1, which no test expects.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void WriteJson(const std::string& name, const Json& json) {
    // The temporary stream closes the file at the end of this statement, before any Run reads it.
    std::ofstream(Path(name)) << json.dump(2);
  }

  // ordered_json keeps the example's keys in file order, which the dump comparison relies on.
  Json Example() const { return Json::parse(std::ifstream(example_)); }

  fs::path gatectl_;
  fs::path example_;
  fs::path dir_;
};

TEST_F(GatectlConfigTest, ExampleBuildsChecksAndDumpsBackToItself) {
  const Result build = Run("config build '" + example_.string() + "' '" + Path("a.dat") + "'");
  ASSERT_EQ(build.status, 0) << build.err;
  const Result check = Run("config check '" + Path("a.dat") + "'");
  EXPECT_EQ(check.status, 0);
  // These counts are those of the shipped example, so changing that file means changing this text.
  EXPECT_NE(check.out.find("loads: 1 devices, 3 OIDs, 3 special tags"), std::string::npos) << check.out;
  const Result dump = Run("config dump '" + Path("a.dat") + "'");
  ASSERT_EQ(dump.status, 0) << dump.err;
  // The example spells out every field in file order, so the dump reproduces it exactly.
  EXPECT_EQ(Json::parse(dump.out), Example());
}

// file -> JSON -> file gives the same payload, for texts of every byte value and full length.
TEST_F(GatectlConfigTest, JsonRoundTripReproducesThePayload) {
  std::string all;
  // Bytes 1 through 255 make 255 characters, one short of the 256-character texts the build
  // refuses below.
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  TDevices list;
  // The numbers 10000, 99000, 100 here and 1, 1000, 1 on the next line match the ends of the
  // ranges 1..10000, 1000..99000 and 1..100 checked in BuildErrorsNameTheDeviceAndField.
  ASSERT_TRUE(list.Add("127.0.0.1", all, '\\', 10000, 99000, 100, true, 1, "quote \" and \n"));
  ASSERT_TRUE(list.Add("127.0.0.2", "", '=', 1, 1000, 1, false, 0, ""));
  TDeviceInfo& d = *list.ByIndex(0);
  // Just under the 32-bit limit; 4294967296 is refused below.
  d.TrapHoldTime = 4000000000u;
  ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.1.0", all, true, 1, all));
  ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.3.0", "up", false, 2, "12345"));
  // 100000 is the top of the FilterTimeConstant range 1000..100000.
  d.OIDByIndex(1)->FilterTimeConstant = 100000;
  d.OIDByIndex(1)->FilterEnabled = true;
  // One tag of every Kind 0..9, with kind % 2 and kind % 3 setting the flags so both values of
  // each appear.
  for (std::uint8_t kind = 0; kind <= 9; ++kind) {
    ASSERT_TRUE(d.AddTag("p1", "p2", all, kind, "tag" + std::to_string(kind), all, kind % 2 == 0,
                         kind % 3 == 0, 1000 + kind, kind == 1));
  }
  ASSERT_TRUE(list.SaveToFile(Path("orig.dat")));

  const Result dump = Run("config dump '" + Path("orig.dat") + "'");
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::ofstream(Path("dump.json")) << dump.out;
  const Result build = Run("config build '" + Path("dump.json") + "' '" + Path("copy.dat") + "'");
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(testing::ReadPayload(Path("copy.dat")), testing::ReadPayload(Path("orig.dat")));
}

TEST_F(GatectlConfigTest, BuildReadsStandardInput) {
  // '-' as the input makes build read the JSON that the shell redirection feeds to standard input.
  const Result build = Run("config build - '" + Path("a.dat") + "' <'" + example_.string() + "'");
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(Run("config check '" + Path("a.dat") + "'").status, 0);
}

// Each case changes the example in one place; the build must fail, name the device and field,
// and write nothing.
TEST_F(GatectlConfigTest, BuildErrorsNameTheDeviceAndField) {
  struct Case {
    const char* pointer;  // JSON pointer into the example
    Json value;
    const char* message;
  };
  // Each message is looked for right after this prefix, so every error must name device #1 and its
  // address first.
  const std::string dev = "device #1 (127.0.0.1)";
  // In the uniqueness cases the later of the two equal entries is named: OID #2 copies OID #1's
  // OID, OID #3 takes OID #1's name, and tag #2 takes tag #3's name, yet tag #3 is reported. The
  // misspelt Adress key is added beside Address, not in its place.
  const Case cases[] = {
      {"/devices/0/GroupReads", 0, ": GroupReads: 0 is outside 1..100"},
      {"/devices/0/GroupReads", 101, ": GroupReads: 101 is outside 1..100"},
      {"/devices/0/GroupReads", "50", ": GroupReads: must be a whole number"},
      {"/devices/0/GroupReads", 5.5, ": GroupReads: must be a whole number"},
      {"/devices/0/RefreshRate", 999, ": RefreshRate: 999 is outside 1000..99000"},
      {"/devices/0/RefreshRate", 99001, ": RefreshRate: 99001 is outside"},
      {"/devices/0/ReadTimeout", 0, ": ReadTimeout: 0 is outside 1..10000"},
      {"/devices/0/ReadTimeout", 10001, ": ReadTimeout: 10001 is outside"},
      {"/devices/0/ReadTimeout", -5, ": ReadTimeout: -5 is outside"},
      {"/devices/0/Version", 2, ": Version: 2 is outside 0..1"},
      {"/devices/0/TrapHoldTime", 4294967296LL, ": TrapHoldTime: 4294967296 is outside"},
      {"/devices/0/NameDelimiter", "x", ": NameDelimiter: \"x\" is not one of"},
      {"/devices/0/NameDelimiter", "--", ": NameDelimiter: \"--\" is not one of"},
      {"/devices/0/ScanActive", 1, ": ScanActive: must be true or false"},
      {"/devices/0/Community", std::string(256, 'c'), ": Community: is 256 characters long"},
      {"/devices/0/Description", "\xE2\x82\xAC", ": Description: has a character above U+00FF"},
      {"/devices/0/Adress", "127.0.0.9", ": Adress: unknown field"},
      {"/devices/0/OIDs", "none", ": OIDs: must be an array"},
      {"/devices/0/OIDs/1/FilterTimeConstant", 999,
       ", OID #2 (sysUpTime): FilterTimeConstant: 999 is outside 1000..100000"},
      {"/devices/0/OIDs/1/DataType", 3, ", OID #2 (sysUpTime): DataType: 3 is outside 1..2"},
      {"/devices/0/OIDs/1/OID", "1.3.6.1.2.1.1.1.0",
       ", OID #2 (sysUpTime): OID: \"1.3.6.1.2.1.1.1.0\" is not unique"},
      {"/devices/0/OIDs/2/OPCName", "sysDescr", ", OID #3 (sysDescr): OPCName: \"sysDescr\" is not unique"},
      {"/devices/0/OIDs/0/Value", std::string(300, 'v'), ", OID #1 (sysDescr): Value: is 300 characters"},
      {"/devices/0/Tags/0/Kind", 10, ", tag #1 (Link1_Utilization): Kind: 10 is outside 0..9"},
      {"/devices/0/Tags/2/FilterTimeConstant", 100001,
       ", tag #3 (Any_Trap): FilterTimeConstant: 100001 is outside"},
      {"/devices/0/Tags/1/OPCName", "Any_Trap", ", tag #3 (Any_Trap): OPCName: \"Any_Trap\" is not unique"},
      {"/devices/0/Tags/1/Param3", std::string(256, 'p'), ", tag #2 (Uptime_Delta): Param3: is 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    Json json = Example();
    // Assigning through a JSON pointer replaces the value at that path, or adds the key when the
    // object lacks it.
    json[Json::json_pointer(c.pointer)] = c.value;
    WriteJson("bad.json", json);
    const Result r = Run("config build '" + Path("bad.json") + "' '" + Path("out.dat") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dev + c.message), std::string::npos) << r.err;
    // Because a failed build writes nothing, the next case also starts without out.dat.
    EXPECT_FALSE(fs::exists(Path("out.dat")));
  }
}

TEST_F(GatectlConfigTest, BuildChecksAddressesAcrossDevices) {
  struct Case {
    const char* address;
    const char* message;
  };
  const Case cases[] = {
      {"127.0.0.01", "device #2 (127.0.0.01): Address: \"127.0.0.01\" is not a dotted IPv4 address"},
      {"127.0.0", "device #2 (127.0.0): Address: \"127.0.0\" is not a dotted IPv4"},
      {"127.0.0.1.1", "is not a dotted IPv4"},
      {"256.0.0.1", "is not a dotted IPv4"},
      {"localhost", "is not a dotted IPv4"},
      {"", "is not a dotted IPv4"},
      {"127.0.0.1", "device #2 (127.0.0.1): Address: \"127.0.0.1\" is not unique among the devices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Json json = Example();
    // The second device copies the first with only Address changed, so the address is its one
    // fault and is reported for device #2. The last case repeats device #1's address.
    Json second = json["devices"][0];
    second["Address"] = c.address;
    json["devices"].push_back(second);
    WriteJson("bad.json", json);
    const Result r = Run("config build '" + Path("bad.json") + "' '" + Path("out.dat") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(GatectlConfigTest, BuildReportsEveryProblemAndUsesDefaults) {
  WriteJson("two.json", Json::parse(R"({"devices": [
      {"Address": "127.0.0.1", "GroupReads": 0, "RefreshRate": 1},
      {"Address": "127.0.0.2", "OIDs": [{"OID": "1.3", "OPCName": "x"}]}]})"));
  // Both faults of device #1 appear in one run, so the build goes on past the first error.
  Result r = Run("config build '" + Path("two.json") + "' '" + Path("out.dat") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("device #1 (127.0.0.1): GroupReads"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("device #1 (127.0.0.1): RefreshRate"), std::string::npos) << r.err;

  WriteJson("defaults.json", Json::parse(R"({"devices": [{"Address": "127.0.0.2",
      "OIDs": [{"OID": "1.3", "OPCName": "x"}], "Tags": [{"OPCName": "t"}]}]})"));
  // Only Address, the OID's OID and OPCName, and the tag's OPCName are given; every field checked
  // below comes from the defaults.
  r = Run("config build '" + Path("defaults.json") + "' '" + Path("out.dat") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  TDevices list;
  ASSERT_TRUE(list.LoadFromFile(Path("out.dat")));
  const TDeviceInfo& d = *list.ByIndex(0);
  EXPECT_EQ(d.Community, "public");
  EXPECT_EQ(d.GroupReads, 50u);
  EXPECT_EQ(d.RefreshRate, 5000u);
  EXPECT_EQ(d.ReadTimeout, 100u);
  EXPECT_EQ(d.NameDelimiter, '.');
  EXPECT_EQ(d.OIDByIndex(0)->DataType, 1);
  EXPECT_TRUE(d.OIDByIndex(0)->Selected);
  EXPECT_EQ(d.OIDByIndex(0)->FilterTimeConstant, 1000u);
  EXPECT_EQ(d.TagByIndex(0)->Kind, 0);
}

TEST_F(GatectlConfigTest, CheckAndDumpSayWhyAFileDoesNotLoad) {
  ASSERT_EQ(Run("config build '" + example_.string() + "' '" + Path("a.dat") + "'").status, 0);
  testing::Bytes payload = testing::ReadPayload(Path("a.dat"));
  // Flipping the low bit of byte 100 of the payload makes the file fail its checksum.
  payload[100] ^= 1;
  testing::WritePayload(Path("bad.dat"), payload);
  Result r = Run("config check '" + Path("bad.dat") + "'");
  EXPECT_EQ(r.status, 1);
  // check reports why a file does not load on standard output, dump on standard error; both exit
  // 1.
  EXPECT_NE(r.out.find("does not load: checksum mismatch"), std::string::npos) << r.out;
  r = Run("config dump '" + Path("bad.dat") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("checksum mismatch"), std::string::npos) << r.err;
  r = Run("config check '" + Path("absent.dat") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("No such file"), std::string::npos) << r.out;
  // The JSON stops inside the array, which the build reports as a parse error.
  std::ofstream(Path("broken.json")) << "{\"devices\": [";
  r = Run("config build '" + Path("broken.json") + "' '" + Path("out.dat") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("parse error"), std::string::npos) << r.err;
}

TEST_F(GatectlConfigTest, UsageErrorsExitWithTwo) {
  // The empty string runs gatectl with no arguments. The others give an unknown command, a group
  // without subcommand, too few operands, or an unknown subcommand. Each must exit 2 and print the
  // full usage on standard error.
  for (const char* args : {"", "nonsense", "config", "config dump", "config build one", "config frob x"}) {
    SCOPED_TRACE(args);
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("gatectl config dump FILE"), std::string::npos) << r.err;
  }
  const Result help = Run("help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("gatectl config check FILE"), std::string::npos);
}

}  // namespace
}  // namespace vanta
