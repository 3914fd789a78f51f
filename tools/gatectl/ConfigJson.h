// The device database as JSON, for `gatectl config dump` and `gatectl config build`.
// docs/config-json.md describes the format.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/MainStructures.h"

namespace vanta::gatectl {

using Json = nlohmann::ordered_json;

// Every stored field of every device, OID and tag, in file order.
Json DevicesToJson(const TDevices& devices);

// Checks the JSON against the rules of the device database and appends the devices to `devices`.
// Returns false, with one message per problem naming the device and field, when anything is wrong;
// `devices` is then incomplete.
bool JsonToDevices(const Json& json, TDevices& devices, std::vector<std::string>& errors);

}  // namespace vanta::gatectl
