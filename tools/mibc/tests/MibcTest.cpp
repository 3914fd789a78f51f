// mibc as scripts run it: the objects of a module as XML on standard output, refusals with the
// parser's messages and exit status 1, and XML that stays well-formed whatever the texts hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "snmp/tests/Peers.h"
#include "tools/mibc/MibCompile.h"

namespace vanta::mibc {
namespace {

std::string Mibc() { return std::string(std::getenv("VANTA_BIN_DIR")) + "/mibc"; }
std::string Mibs() { return std::string(std::getenv("VANTA_SOURCE_DIR")) + "/MIBS"; }

TEST(Mibc, PrintsTheObjectsOfAModule) {
  int status = -1;
  const std::string xml = test::RunAndCapture(
      {Mibc(), "/usr/share/snmp/mibs/UCD-SNMP-MIB.txt", "--mibs", Mibs()}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(xml.find("<mib module=\"UCD-SNMP-MIB\">"), std::string::npos);
  EXPECT_NE(xml.find("<object oid=\"1.3.6.1.4.1.2021.4.5\" name=\"memTotalReal\""), std::string::npos);
  // Objects imported from other modules are not this module's.
  EXPECT_EQ(xml.find("name=\"enterprises\""), std::string::npos);
}

// Every base module the project ships compiles on its own.
TEST(Mibc, BaseModulesCompile) {
  for (const char* module : {"SNMPv2-SMI", "SNMPv2-TC", "SNMPv2-CONF", "RFC1155-SMI", "RFC-1212", "RFC-1215",
                             "HCNUM-TC", "SNMP-FRAMEWORK-MIB", "INET-ADDRESS-MIB", "SNMP-VIEW-BASED-ACM-MIB"}) {
    SCOPED_TRACE(module);
    int status = -1;
    const std::string xml = test::RunAndCapture({Mibc(), Mibs() + "/" + module + ".txt", "--mibs", Mibs()}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(xml.find(std::string("<mib module=\"") + module + "\">"), std::string::npos);
  }
  int status = -1;
  const std::string smi = test::RunAndCapture({Mibc(), Mibs() + "/SNMPv2-SMI.txt", "--mibs", Mibs()}, &status);
  EXPECT_NE(smi.find("<object oid=\"1.3.6.1.4.1\" name=\"enterprises\"/>"), std::string::npos);
  EXPECT_NE(smi.find("<object oid=\"1.3.6.1.2.1\" name=\"mib-2\"/>"), std::string::npos);
}

// With the base modules, every module Debian's libsnmp-base installs imports cleanly.
TEST(Mibc, TheNetSnmpModulesCompile) {
  int modules = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/snmp/mibs")) {
    if (entry.path().extension() != ".txt") continue;
    ++modules;
    SCOPED_TRACE(entry.path().string());
    int status = -1;
    const std::string xml = test::RunAndCapture({Mibc(), entry.path().string(), "--mibs", Mibs()}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(xml.find("<object oid=\"1.3.6.1.4.1."), std::string::npos);
  }
  EXPECT_GT(modules, 0) << "libsnmp-base is not installed";
}

TEST(Mibc, RefusesWhatItCannotRead) {
  test::TempDir dir;
  const auto broken = dir.path() / "BROKEN-MIB.txt";
  std::ofstream(broken) << "BROKEN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI;\n"
                           "broken OBJECT IDENTIFIER ::= { enterprises \n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{broken.string(), "--mibs", Mibs()}, 1},
      {{"/usr/share/snmp/mibs/NET-SNMP-MIB.txt", "--mibs", (dir.path() / "empty").string()}, 1},
      {{(dir.path() / "missing.txt").string()}, 1},
      {{}, 2},
      {{"a", "b"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {Mibc()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    int status = -1;
    EXPECT_EQ(test::RunAndCapture(command, &status), "");
    EXPECT_EQ(status, c.status) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}

TEST(Mibc, AttributesStayWellFormed) {
  EXPECT_EQ(XmlAttribute("a<b>&\"c\"\n\td\r"), "a&lt;b&gt;&amp;&quot;c&quot;&#10;&#9;d&#13;");
  EXPECT_EQ(XmlAttribute(std::string("\x01x\x1f")), "x");
  EXPECT_EQ(XmlAttribute("caf\xe9"), "caf\xc3\xa9");  // Latin-1 in, UTF-8 out
}

}  // namespace
}  // namespace vanta::mibc
