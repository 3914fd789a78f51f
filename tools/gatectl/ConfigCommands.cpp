// gatectl config dump|build|check: offline work on configuration files, no gateway needed.
#include <fstream>
#include <iostream>

#include "common/MainStructures.h"
#include "tools/gatectl/Commands.h"
#include "tools/gatectl/ConfigJson.h"

namespace vanta::gatectl {

const std::string_view kConfigUsage =
    "  gatectl config dump FILE        print a configuration file as JSON\n"
    "  gatectl config build JSON OUT   write configuration file OUT from JSON (- = stdin)\n"
    "  gatectl config check FILE       say whether FILE loads, and why not\n";

namespace {

// Loads the file just as check does, but a failure goes to stderr so that stdout carries only the
// JSON, indented by two spaces.
int Dump(const std::string& path) {
  TDevices devices;
  std::string reason;
  if (!devices.LoadFromFile(path, reason)) {
    std::cerr << "gatectl: " << path << ": does not load: " << reason << "\n";
    return kFailed;
  }
  std::cout << DevicesToJson(devices).dump(2) << "\n";
  return kOk;
}

// A path of "-" reads stdin and leaves the file unopened. Malformed JSON makes the parser throw,
// and the exception's message is handed back in error.
bool ParseJson(const std::string& path, Json& json, std::string& error) {
  std::ifstream file;
  if (path != "-") {
    file.open(path);
    if (!file) {
      error = "cannot open";
      return false;
    }
  }
  std::istream& in = path == "-" ? std::cin : file;
  try {
    json = Json::parse(in);
    return true;
  } catch (const Json::exception& e) {
    error = e.what();
    return false;
  }
}

// Runs three stages, each ending with kFailed at its first failure: parse, then convert (listing
// every problem), then write. OUT is only written once the JSON has converted without a single
// error.
int Build(const std::string& jsonPath, const std::string& out) {
  Json json;
  std::string error;
  if (!ParseJson(jsonPath, json, error)) {
    std::cerr << "gatectl: " << jsonPath << ": " << error << "\n";
    return kFailed;
  }
  TDevices devices;
  std::vector<std::string> errors;
  if (!JsonToDevices(json, devices, errors)) {
    for (const std::string& e : errors) std::cerr << "gatectl: " << jsonPath << ": " << e << "\n";
    return kFailed;
  }
  if (!devices.SaveToFile(out, error)) {
    std::cerr << "gatectl: " << out << ": not written: " << error << "\n";
    return kFailed;
  }
  return kOk;
}

// Unlike dump, the verdict goes to stdout because it is the command's answer. On success it adds
// up the OIDs and tags by walking the devices by index until ByIndex returns null.
int Check(const std::string& path) {
  TDevices devices;
  std::string reason;
  if (!devices.LoadFromFile(path, reason)) {
    std::cout << path << ": does not load: " << reason << "\n";
    return kFailed;
  }
  std::int64_t oids = 0;
  std::int64_t tags = 0;
  for (std::uint32_t i = 0; const TDeviceInfo* d = devices.ByIndex(i); ++i) {
    oids += d->OIDCount();
    tags += d->TagCount();
  }
  std::cout << path << ": loads: " << devices.Count() << " devices, " << oids << " OIDs, " << tags
            << " special tags\n";
  return kOk;
}

}  // namespace

// args holds what follows the group name, e.g. {"build", "in.json", "out.cfg"}. An unknown
// subcommand or a wrong argument count, such as "dump" without a file, prints the usage and
// returns kUsage.
int RunConfig(const Args& args) {
  if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
  if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2]);
  if (args.size() == 2 && args[0] == "check") return Check(args[1]);
  std::cerr << "usage:\n" << kConfigUsage;
  return kUsage;
}

}  // namespace vanta::gatectl
