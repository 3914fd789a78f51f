// mibc: the suite's MIB compiler. Prints the objects a MIB module defines as XML, as gateadmin's
// "Import MIB File" reads them.
//
//   mibc FILE [--mibs DIR]
//
// DIR (default: ../MIBS beside the program) holds the modules FILE imports. Exit status 0 with the
// XML on standard output; 1 with the parser's messages on standard error when the file is no MIB
// module it can read; 2 for a wrong command line.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "tools/mibc/MibCompile.h"

namespace {

std::string DefaultMibsDir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("../MIBS") : (self.parent_path() / ".." / "MIBS").lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  std::string mibs = DefaultMibsDir();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--mibs" && i + 1 < argc) {
      mibs = argv[++i];
    } else if (file.empty() && !argument.empty() && argument[0] != '-') {
      file = argument;
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    std::cerr << "usage: mibc FILE [--mibs DIR]\n";
    return 2;
  }
  const vanta::mibc::CompileResult result = vanta::mibc::CompileMib(file, mibs);
  if (!result.ok) {
    std::cerr << result.error;
    if (!result.error.empty() && result.error.back() != '\n') std::cerr << '\n';
    return 1;
  }
  std::cout << result.xml;
  return 0;
}
