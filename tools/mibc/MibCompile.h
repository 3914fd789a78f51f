// The MIB compiler: reads one MIB module with Net-SNMP's MIB parser and describes the objects it
// defines as XML, the shape gateadmin's MIB manager imports:
//
//   <mib module="NAME"><object oid="1.3.6.1..." name="label" description="..."/>...</mib>
//
// Imports are resolved in the given MIB folder and in the folder of the file itself. The parser
// keeps its state in globals, so one process compiles one file (mibc is run once per import).
#pragma once

#include <string>

namespace vanta::mibc {

struct CompileResult {
  bool ok = false;
  std::string xml;    // when ok
  std::string error;  // when not: what the parser reported
};

CompileResult CompileMib(const std::string& file, const std::string& mibsDir);

// Text as an XML attribute value: markup characters escaped, bytes above 127 taken as Latin-1
// (the suite's texts are single-byte), control characters other than tab and line breaks dropped.
std::string XmlAttribute(const std::string& text);

}  // namespace vanta::mibc
