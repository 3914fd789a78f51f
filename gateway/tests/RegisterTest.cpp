// Registration of the gateway's classes: what REGSERVER writes, what UNREGSERVER leaves, and the
// rules of a normal start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gateway/Registration.h"
#include "opc/uOPCDataAccess.h"
#include "remote/ServerCommand.h"

namespace vanta {
namespace {

// The string forms of the server's class, the command object's class and the type library; the
// expected keys below are built from them.
const std::string S = com::GuidToString(CLSID_OPCDataAccess20);
const std::string C = com::GuidToString(CLSID_SNMPServerCommand);
const std::string L = com::GuidToString(LIBID_VantaOPC);

class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so each test gets a registry under a new directory of
    // its own, which TearDown removes.
    char pattern[] = "/tmp/rpc-register-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    registry_ = std::make_unique<com::Registry>(dir_ + "/registry");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The program's start-up registration in the order the program runs it.
  HRESULT Start(TStartMode mode, const std::string& program = "/opt/vanta-snmp/bin/snmpgate") {
    // Registration or unregistration runs first, then UpdateComServerRegistry with the same mode;
    // Normal and Embedding go straight to the update.
    if (mode == TStartMode::RegServer) RegisterGateway(*registry_);
    if (mode == TStartMode::UnregServer) UnRegisterOPCServer(*registry_);
    return UpdateComServerRegistry(*registry_, mode,
                                   GatewayEntries("Vanta.OPC.SNMP", "Vanta SNMP Tools OPC Server", program));
  }
  std::string Value(const std::string& key, const std::string& name = "") {
    std::string data;
    // A failed read becomes "<missing>", so an absent value shows up as a mismatch with its key;
    // an empty name reads the key's default value.
    return SUCCEEDED(registry_->GetValue(key, name, data)) ? data : "<missing>";
  }

  std::string dir_;
  std::unique_ptr<com::Registry> registry_;
};

TEST_F(RegisterTest, RegServerWritesEveryEntry) {
  ASSERT_EQ(Start(TStartMode::RegServer), S_OK);
  struct Entry {
    std::string key, name, data;
  };
  // Key, value name (empty for the default value) and data; both classes name the server's class S
  // as their AppID.
  const Entry entries[] = {
      {"Vanta.OPC.SNMP", "", "Vanta SNMP Tools OPC Server"},
      {"Vanta.OPC.SNMP\\Clsid", "", S},
      {"AppID\\" + S, "", "Vanta SNMP Tools OPC Server"},
      {"CLSID\\" + S, "", "Vanta SNMP Tools OPC Server"},
      {"CLSID\\" + S, "AppID", S},
      {"CLSID\\" + S + "\\LocalServer32", "", "/opt/vanta-snmp/bin/snmpgate"},
      {"CLSID\\" + S + "\\ProgID", "", "Vanta.OPC.SNMP"},
      {"CLSID\\" + S + "\\Version", "", "1.0"},
      {"CLSID\\" + S + "\\TypeLib", "", L},
      {"CLSID\\" + C, "", "Vanta SNMP Tools OPC Server"},
      {"CLSID\\" + C, "AppID", S},
      {"CLSID\\" + C + "\\LocalServer32", "", "/opt/vanta-snmp/bin/snmpgate"},
      {"CLSID\\" + C + "\\ProgID", "", "VantaOPC.SNMPServerCommand"},
      {"CLSID\\" + C + "\\Version", "", "1.0"},
      {"CLSID\\" + C + "\\TypeLib", "", L},
      {"VantaOPC.SNMPServerCommand\\Clsid", "", C},
      {"TypeLib\\" + L + "\\1.0", "", "VantaOPC"},
  };
  // The key and name streamed after a mismatch tell which entry failed.
  for (const Entry& e : entries) EXPECT_EQ(Value(e.key, e.name), e.data) << e.key << " " << e.name;
  // These two keys are checked only for presence, not for any value.
  EXPECT_TRUE(registry_->KeyExists("Vanta.OPC.SNMP\\OPC"));
  EXPECT_TRUE(registry_->KeyExists("CLSID\\" + S + "\\Implemented Categories\\" +
                                   com::GuidToString(CATID_OPCDAServer20)));
}

TEST_F(RegisterTest, UnregServerLeavesNothingRegServerWrote) {
  ASSERT_EQ(Start(TStartMode::RegServer), S_OK);
  ASSERT_EQ(Start(TStartMode::UnregServer), S_OK);
  // Each top-level key that RegServer created must be gone after UnregServer.
  for (const std::string& key : {std::string("Vanta.OPC.SNMP"), std::string("VantaOPC.SNMPServerCommand"), "AppID\\" + S,
                                 "CLSID\\" + S, "CLSID\\" + C, "TypeLib\\" + L}) {
    EXPECT_FALSE(registry_->KeyExists(key)) << key;
  }
}

TEST_F(RegisterTest, NormalStartRewritesStandardEntriesOnly) {
  // A Normal start on an empty registry, with a program path that contains a blank.
  ASSERT_EQ(Start(TStartMode::Normal, dir_ + "/new place/snmpgate"), S_OK);
  // A path with a blank is written quoted (there is no short form to fall back on).
  EXPECT_EQ(Value("CLSID\\" + S + "\\LocalServer32"), "\"" + dir_ + "/new place/snmpgate\"");
  EXPECT_EQ(Value("CLSID\\" + C + "\\LocalServer32"), "\"" + dir_ + "/new place/snmpgate\"");
  // A Normal start writes no AppID key, no OPC marker and no AppID value, unlike RegServer.
  EXPECT_FALSE(registry_->KeyExists("AppID\\" + S));
  EXPECT_FALSE(registry_->KeyExists("Vanta.OPC.SNMP\\OPC"));
  EXPECT_EQ(Value("CLSID\\" + S, "AppID"), "<missing>");
}

TEST_F(RegisterTest, RegistryFailuresOnlyMatterToTheRegistrationSwitches) {
  // A registry under a plain file cannot be written, not even by root.
  std::ofstream(dir_ + "/blocker") << "x";
  registry_ = std::make_unique<com::Registry>(dir_ + "/blocker/registry");
  // Normal and Embedding starts succeed even though the registry cannot be written; only RegServer
  // and UnregServer report the failure.
  EXPECT_EQ(Start(TStartMode::Normal), S_OK);
  EXPECT_EQ(Start(TStartMode::Embedding), S_OK);
  EXPECT_TRUE(FAILED(Start(TStartMode::RegServer)));
  EXPECT_TRUE(FAILED(Start(TStartMode::UnregServer)));
}

TEST(StartModeTest, SwitchesAreFoundAnywhereInAnyCaseWithEitherPrefix) {
  struct Case {
    std::vector<const char*> argv;
    TStartMode mode;
  } cases[] = {
      {{"p"}, TStartMode::Normal},
      {{"p", "/regserver"}, TStartMode::RegServer},
      {{"p", "x", "-UnRegServer"}, TStartMode::UnregServer},
      {{"p", "-Embedding"}, TStartMode::Embedding},
      {{"p", "/AUTOMATION"}, TStartMode::Automation},
      {{"p", "regserver"}, TStartMode::Normal},
  };
  for (const Case& c : cases) {
    // argv.back() names the case that failed.
    EXPECT_EQ(StartModeOf(static_cast<int>(c.argv.size()), c.argv.data()), c.mode) << c.argv.back();
  }
}

}  // namespace
}  // namespace vanta
