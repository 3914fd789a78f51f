// The class registry: its operations, persistence, damaged files and concurrent writers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/Registry.h"

using vanta::com::Registry;
using vanta::com::RegistryTree;

namespace {

const GUID kServer = vanta::com::GuidLiteral("{294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9}");
const GUID kCategory = vanta::com::GuidLiteral("{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}");
const GUID kTypeLib = vanta::com::GuidLiteral("{48F7DAFD-A9A7-4A47-B770-A757D0FCAE8A}");
// The same GUID text as kServer placed under CLSID, so paths written by the GUID helpers in
// CategoriesAndTypeLibrariesComeAndGoCompletely and plain string paths reach the same key.
const std::string kServerKey = "CLSID\\{294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9}";

class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep runs of this suite and the tests inside one
    // run on separate files; forked children in ConcurrentWritersLoseNothing inherit dir_ and so
    // share one file on purpose.
    dir_ = std::filesystem::temp_directory_path() /
           ("vanta-com-registry-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that ended before TearDown, so each test starts with
    // neither the file nor its directories present.
    std::filesystem::remove_all(dir_);
    file_ = (dir_ / "sub" / "registry").string();  // the directory is created on first write
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Reads the raw bytes in binary mode so tests can compare the file byte for byte before and
  // after a refused change; when no file exists nothing is inserted and the result is empty.
  std::string Contents() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Creates the parent directories because the fixture path starts absent, then writes the text
  // unchanged so damaged samples reach the loader exactly as given.
  void Write(const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(file_).parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
  std::string file_;
};

// A missing file loads as an empty tree with S_OK, so lookups report REGDB_E_KEYMISSING rather
// than the read error that a damaged file gives.
TEST_F(RegistryFile, MissingFileIsAnEmptyRegistry) {
  Registry registry(file_);
  RegistryTree tree;
  EXPECT_EQ(registry.Load(tree), S_OK);
  EXPECT_FALSE(registry.KeyExists("CLSID"));
  std::string data;
  EXPECT_EQ(registry.GetValue("CLSID", "", data), REGDB_E_KEYMISSING);
}

TEST_F(RegistryFile, KeepsKeysAndValuesAcrossInstances) {
  {
    Registry registry(file_);
    ASSERT_EQ(registry.SetValue(kServerKey, "", "Vanta SNMP Tools OPC Server"), S_OK);
    ASSERT_EQ(registry.SetValue(kServerKey + "\\LocalServer32", "", "/opt/vanta-snmp/bin/snmpgate"), S_OK);
    ASSERT_EQ(registry.SetValue(kServerKey, "AppID", "{294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9}"), S_OK);
    ASSERT_EQ(registry.CreateKey("Vanta.OPC.SNMP\\OPC"), S_OK);  // a key without values
  }
  Registry registry(file_);
  std::string data;
  EXPECT_EQ(registry.GetValue(kServerKey, "", data), S_OK);
  EXPECT_EQ(data, "Vanta SNMP Tools OPC Server");
  EXPECT_EQ(registry.GetValue(kServerKey + "\\LocalServer32", "", data), S_OK);
  EXPECT_EQ(data, "/opt/vanta-snmp/bin/snmpgate");
  EXPECT_TRUE(registry.KeyExists("Vanta.OPC.SNMP\\OPC"));
  EXPECT_EQ(registry.OpenKey("Vanta.OPC.SNMP\\OPC"), S_OK);
  EXPECT_EQ(registry.OpenKey("Vanta.OPC.SNMP\\OPC\\Missing"), REGDB_E_KEYMISSING);
  std::vector<std::pair<std::string, std::string>> values;
  EXPECT_EQ(registry.EnumValues(kServerKey, values), S_OK);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].first, "");  // the default value comes first
  EXPECT_EQ(values[1].first, "AppID");
  std::vector<std::string> subkeys;
  // Enumerating "" lists the root's direct children only; CLSID appears once although two keys
  // were written beneath it.
  EXPECT_EQ(registry.EnumSubkeys("", subkeys), S_OK);
  EXPECT_EQ(subkeys, (std::vector<std::string>{"CLSID", "Vanta.OPC.SNMP"}));
  // A missing value under an existing key gives the Win32 not-found code, while a missing key
  // gives REGDB_E_KEYMISSING.
  EXPECT_EQ(registry.GetValue(kServerKey, "NoSuchValue", data), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Lookups ignore case, but a key or value keeps the spelling it was first created with while its
// data follows the last write: "Clsid" then "CLSID" stays one key whose data ends as "{B}", and
// "Name" then "NAME" stays "Name" with data "2".
TEST_F(RegistryFile, NamesIgnoreCaseAndKeepTheirOwn) {
  Registry registry(file_);
  ASSERT_EQ(registry.SetValue("Vanta.OPC.SNMP\\Clsid", "", "{A}"), S_OK);
  ASSERT_EQ(registry.SetValue("VANTA.opc.snmp\\CLSID", "", "{B}"), S_OK);  // same key
  ASSERT_EQ(registry.SetValue("Vanta.OPC.SNMP", "Name", "1"), S_OK);
  ASSERT_EQ(registry.SetValue("Vanta.OPC.SNMP", "NAME", "2"), S_OK);  // same value
  std::string data;
  EXPECT_EQ(registry.GetValue("vanta.opc.snmp\\clsid", "", data), S_OK);
  EXPECT_EQ(data, "{B}");
  std::vector<std::string> subkeys;
  registry.EnumSubkeys("", subkeys);
  EXPECT_EQ(subkeys, std::vector<std::string>{"Vanta.OPC.SNMP"});
  std::vector<std::pair<std::string, std::string>> values;
  registry.EnumValues("Vanta.OPC.SNMP", values);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"Name", "2"}));
}

TEST_F(RegistryFile, DeletesValuesKeysAndTrees) {
  Registry registry(file_);
  ASSERT_EQ(registry.SetValue(kServerKey + "\\ProgID", "", "Vanta.OPC.SNMP"), S_OK);
  ASSERT_EQ(registry.SetValue(kServerKey, "AppID", "x"), S_OK);
  EXPECT_EQ(registry.DeleteValue(kServerKey, "AppID"), S_OK);
  EXPECT_EQ(registry.DeleteValue(kServerKey, "AppID"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // DeleteKey removes only a key without subkeys and leaves a refused key in place; DeleteTree
  // below removes the key with all it holds but keeps its parent.
  EXPECT_EQ(registry.DeleteKey(kServerKey), E_ACCESSDENIED);  // it still has a subkey
  EXPECT_TRUE(registry.KeyExists(kServerKey + "\\ProgID"));
  EXPECT_EQ(registry.DeleteKey(kServerKey + "\\ProgID"), S_OK);
  EXPECT_EQ(registry.DeleteKey(kServerKey + "\\ProgID"), REGDB_E_KEYMISSING);
  ASSERT_EQ(registry.SetValue(kServerKey + "\\LocalServer32", "", "x"), S_OK);
  EXPECT_EQ(registry.DeleteTree(kServerKey), S_OK);
  EXPECT_FALSE(registry.KeyExists(kServerKey));
  EXPECT_TRUE(registry.KeyExists("CLSID"));
  EXPECT_EQ(registry.DeleteTree(kServerKey), REGDB_E_KEYMISSING);
  EXPECT_EQ(registry.DeleteTree(""), E_INVALIDARG);  // the root stays
}

TEST_F(RegistryFile, RefusesMalformedPaths) {
  Registry registry(file_);
  // An empty segment between two separators, a leading separator, a trailing separator and a line
  // break inside a name are each refused, and none of them creates a key.
  for (const char* path : {"CLSID\\\\x", "\\CLSID", "CLSID\\", "CL\nSID"}) {
    EXPECT_EQ(registry.SetValue(path, "", "x"), E_INVALIDARG) << path;
    EXPECT_FALSE(registry.KeyExists(path));
  }
  EXPECT_EQ(registry.SetValue("", "x", "y"), E_INVALIDARG);  // the root holds no values
}

TEST_F(RegistryFile, StoresAnyTextExactly) {
  Registry registry(file_);
  // Each text serves as value name and as data, so both must survive separators, quotes, control
  // bytes, a NUL and lines that look like the file's own key, value and end lines; the NUL text is
  // built with length 8 because a plain literal would stop at "nul".
  const std::string texts[] = {
      "C:\\Program Files\\x",          "quote \" inside",    "line\nbreak\r\ttab",
      std::string("nul\0byte", 8),     "\x01\x1F\x7F",       "Grad \xC2\xB0 und \xE2\x82\xAC",
      "[looks like a key]",            "@=\"looks like a value\"", "END",
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    ASSERT_EQ(registry.SetValue("Texts", texts[i], texts[i]), S_OK);  // as value name and data
  }
  // A second instance reads the file, so every text passes through the stored form and back.
  Registry again(file_);
  for (const std::string& text : texts) {
    std::string data;
    ASSERT_EQ(again.GetValue("Texts", text, data), S_OK) << text;
    EXPECT_EQ(data, text);
  }
}

TEST_F(RegistryFile, DamagedFileIsReportedAndNeverOverwritten) {
  // The good file is real output of the code, so the cut-short and missing-end samples are cut
  // from an actual file.
  const std::string good = [&] {
    Registry registry(file_);
    registry.SetValue(kServerKey, "", "Vanta SNMP Tools OPC Server");
    return Contents();
  }();
  // The hand-written samples show the format the loader expects: a header line, bracketed key
  // lines, "name"="data" lines with @ for the default value, and a closing END line; each breaks
  // one rule of it.
  const std::string damaged[] = {
      "",                                                            // empty
      "garbage\n",                                                   // not a registry
      good.substr(0, good.size() / 2),                               // cut short
      good.substr(0, good.rfind("END")),                             // end mark missing
      "VANTA-REGISTRY 1\n@=\"value outside a key\"\nEND\n",          // value before any key
      "VANTA-REGISTRY 1\n[A]\n\"x\"=\"bad \\q escape\"\nEND\n",      // unknown escape
      "VANTA-REGISTRY 1\n[A]\n\"x\"=\"1\"\n\"X\"=\"2\"\nEND\n",       // the same value twice
      "VANTA-REGISTRY 1\n[A\\\\B]\nEND\n",                           // empty key name
      good + "[B]\n",                                                // something after the end
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    Write(text);
    Registry registry(file_);
    RegistryTree tree;
    // Once loading fails, reads and writes on the same instance all return REGDB_E_READREGDB, and
    // a write does not replace the file with what little could be read.
    EXPECT_EQ(registry.Load(tree), REGDB_E_READREGDB);
    std::string data;
    EXPECT_EQ(registry.GetValue(kServerKey, "", data), REGDB_E_READREGDB);
    EXPECT_EQ(registry.OpenKey(kServerKey), REGDB_E_READREGDB);
    EXPECT_EQ(registry.SetValue("Other", "", "x"), REGDB_E_READREGDB);
    EXPECT_EQ(Contents(), text);  // what was there is kept for repair
  }
}

TEST_F(RegistryFile, FailedChangeWritesNothing) {
  Registry registry(file_);
  ASSERT_EQ(registry.SetValue("A", "", "1"), S_OK);
  const std::string before = Contents();
  // Update writes only when the callback succeeds: a failing HRESULT is passed back and a thrown
  // exception becomes E_UNEXPECTED, and in both cases the SetValue made earlier in the callback
  // never reaches the file.
  EXPECT_EQ(registry.Update([](RegistryTree& t) {
    t.SetValue("A", "", "2");
    return t.DeleteKey("NoSuchKey");
  }), REGDB_E_KEYMISSING);
  EXPECT_EQ(registry.Update([](RegistryTree& t) -> HRESULT {
    t.SetValue("A", "", "3");
    throw std::runtime_error("broken");
  }), E_UNEXPECTED);
  EXPECT_EQ(Contents(), before);
}

TEST_F(RegistryFile, CategoriesAndTypeLibrariesComeAndGoCompletely) {
  Registry registry(file_);
  // RegisterCategory stores the description under value "409" of the category key,
  // RegisterClassImplCategory adds the category GUID under the class's Implemented Categories, and
  // RegisterTypeLib builds version, "0" and "linux" subkeys for the library path; each step runs
  // only if the last succeeded.
  ASSERT_EQ(registry.Update([](RegistryTree& t) {
    HRESULT hr = vanta::com::RegisterCategory(t, kCategory, "OPC Data Access Servers Version 2.0");
    if (SUCCEEDED(hr)) hr = vanta::com::RegisterClassImplCategory(t, kServer, kCategory);
    if (SUCCEEDED(hr)) hr = vanta::com::RegisterTypeLib(t, kTypeLib, 1, 0, "VantaOPC", "/opt/x/snmpgate");
    return hr;
  }), S_OK);
  EXPECT_TRUE(registry.KeyExists(kServerKey + "\\Implemented Categories\\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}"));
  std::string data;
  EXPECT_EQ(registry.GetValue("Component Categories\\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}", "409", data), S_OK);
  EXPECT_EQ(data, "OPC Data Access Servers Version 2.0");
  EXPECT_EQ(registry.GetValue("TypeLib\\{48F7DAFD-A9A7-4A47-B770-A757D0FCAE8A}\\1.0", "", data), S_OK);
  EXPECT_EQ(data, "VantaOPC");
  EXPECT_EQ(registry.GetValue("TypeLib\\{48F7DAFD-A9A7-4A47-B770-A757D0FCAE8A}\\1.0\\0\\linux", "", data), S_OK);
  EXPECT_EQ(data, "/opt/x/snmpgate");

  // Removing the only implemented category also removes the then-empty Implemented Categories key
  // but keeps the class key, and UnRegisterTypeLib removes the whole library key, not just version
  // 1.0.
  ASSERT_EQ(registry.Update([](RegistryTree& t) {
    vanta::com::UnRegisterClassImplCategory(t, kServer, kCategory);
    return vanta::com::UnRegisterTypeLib(t, kTypeLib, 1, 0);
  }), S_OK);
  EXPECT_FALSE(registry.KeyExists(kServerKey + "\\Implemented Categories"));
  EXPECT_TRUE(registry.KeyExists(kServerKey));
  EXPECT_FALSE(registry.KeyExists("TypeLib\\{48F7DAFD-A9A7-4A47-B770-A757D0FCAE8A}"));
}

TEST_F(RegistryFile, DefaultLocationComesFromTheSetting) {
  // The default constructor takes its file from VANTA_REGISTRY; the variable is removed afterwards
  // so later tests see the default location again.
  setenv("VANTA_REGISTRY", file_.c_str(), 1);
  EXPECT_EQ(Registry().File(), file_);
  unsetenv("VANTA_REGISTRY");
}

// Several processes change the registry at once: each adds values of its own and increments one
// shared counter by read-modify-write. Every value and every increment must arrive.
TEST_F(RegistryFile, ConcurrentWritersLoseNothing) {
  // Four processes each doing 25 rounds must leave the counter at 100 and 25 values under each
  // writer's key.
  constexpr int kProcesses = 4;
  constexpr int kRounds = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child runs its work outside gtest's assertions and reports only through its exit status;
    // _exit skips the test framework's and the library's exit handlers, which belong to the
    // parent.
    if (pid == 0) {
      Registry registry(file_);
      bool ok = true;
      for (int i = 0; i < kRounds && ok; ++i) {
        const std::string key = "CLSID\\Writer" + std::to_string(p);
        ok = SUCCEEDED(registry.SetValue(key, "v" + std::to_string(i), std::to_string(i))) &&
             SUCCEEDED(registry.Update([](RegistryTree& t) {
               std::string count = "0";
               // The result is ignored on purpose: in the very first round Counter does not exist
               // yet and count keeps "0".
               t.GetValue("Counter", "", count);
               return t.SetValue("Counter", "", std::to_string(std::stoi(count) + 1));
             }));
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Every child must be reaped and must have exited normally with status 0.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Registry registry(file_);
  std::string data;
  ASSERT_EQ(registry.GetValue("Counter", "", data), S_OK);
  EXPECT_EQ(data, std::to_string(kProcesses * kRounds));
  for (int p = 0; p < kProcesses; ++p) {
    std::vector<std::pair<std::string, std::string>> values;
    ASSERT_EQ(registry.EnumValues("CLSID\\Writer" + std::to_string(p), values), S_OK);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kRounds));
  }
  // No leftover file with the ".tmp" suffix may remain beside the registry once all writers are
  // done.
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
}

}  // namespace
