// Build tool: turns the text table of MIB objects (OID, name and description separated by tabs;
// '#' starts a comment line) into the MIB database file gateadmin reads at start-up.
//
//   make_mib_database TABLE OUTPUT
#include <fstream>
#include <iostream>
#include <string>

#include "admin/MibList.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_mib_database TABLE OUTPUT\n";
    return 2;
  }
  std::ifstream table(argv[1]);
  if (!table) {
    std::cerr << "make_mib_database: cannot read " << argv[1] << "\n";
    return 1;
  }
  vanta::admin::TMIBData mib;
  std::string line;
  for (int number = 1; std::getline(table, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos || !mib.Add(line.substr(0, first), line.substr(second + 1),
                                                line.substr(first + 1, second - first - 1))) {
      std::cerr << argv[1] << ":" << number << ": not OID<tab>name<tab>description, or a repeated OID\n";
      return 1;
    }
  }
  if (!mib.SaveToFile(argv[2])) {
    std::cerr << "make_mib_database: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
