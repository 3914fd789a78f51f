/*
 * Converts the device configuration between TDevices and a JSON document, in both directions.
 * Dumping walks devices, their OIDs and their tags by index and writes each field, with text bytes
 * mapped one to one onto code points. Building runs JsonToDevices, then BuildDevice, then BuildOID
 * and BuildTag. Each of these reads its fields through a FieldReader, which fills in defaults,
 * checks types and ranges and adds messages to one shared error list instead of stopping. A single
 * run therefore reports every problem, and the build succeeds only when that list did not grow.
 */
#include "tools/gatectl/ConfigJson.h"

#include <charconv>
#include <initializer_list>
#include <set>

#include "common/Constants.h"

namespace vanta::gatectl {
namespace {

// Texts are single-byte; JSON is UTF-8. Each byte is written as the code point of the same value
// (Latin-1), which keeps any byte value and reads back unchanged.
std::string ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Example: byte 0xE9 becomes 0xC3 0xA9, since 0xC0|(0xE9>>6) is 0xC3 and 0x80|(0xE9&0x3F) is
      // 0xA9. No byte ever takes more than two output bytes.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// The way back; false for a character above U+00FF. The JSON parser has already checked the UTF-8.
bool FromUtf8(std::string_view utf8, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
      // Lead bytes 0xC2 and 0xC3 are exactly the two-byte forms of U+0080..U+00FF, and the lead's
      // low two bits become the top two bits of the byte. Example: 0xC3 0xA9 gives (3<<6)|0x29 =
      // 0xE9.
      out += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      // Any other lead byte starts a character above U+00FF. At that point out holds only the part
      // decoded so far.
      return false;
    }
  }
  return true;
}

// --- dump ------------------------------------------------------------------------------------

Json OIDToJson(const TOIDInfo& e) {
  Json j;
  j["Value"] = ToUtf8(e.Value());
  j["DataType"] = e.DataType;
  j["OID"] = ToUtf8(e.OID.View());
  j["OPCName"] = ToUtf8(e.OPCName.View());
  j["Selected"] = e.Selected;
  j["FilterTimeConstant"] = e.FilterTimeConstant;
  j["FilterEnabled"] = e.FilterEnabled;
  return j;
}

Json TagToJson(const TTAGInfo& e) {
  Json j;
  j["Value"] = ToUtf8(e.Value());
  j["OPCName"] = ToUtf8(e.OPCName.View());
  j["Description"] = ToUtf8(e.Description.View());
  j["Param1"] = ToUtf8(e.Param1.View());
  j["Param2"] = ToUtf8(e.Param2.View());
  j["Param3"] = ToUtf8(e.Param3.View());
  j["Kind"] = e.Kind;
  j["Selected"] = e.Selected;
  j["FilterTimeConstant"] = e.FilterTimeConstant;
  j["FilterEnabled"] = e.FilterEnabled;
  j["FullDuplex"] = e.FullDuplex;
  return j;
}

Json DeviceToJson(const TDeviceInfo& d) {
  Json j;
  j["Address"] = ToUtf8(d.Address.View());
  j["Community"] = ToUtf8(d.Community.View());
  j["Description"] = ToUtf8(d.Description.View());
  j["GroupReads"] = d.GroupReads;
  j["RefreshRate"] = d.RefreshRate;
  j["ReadTimeout"] = d.ReadTimeout;
  j["Version"] = d.Version;
  // A NUL delimiter is written as an empty string rather than as a NUL character.
  j["NameDelimiter"] = d.NameDelimiter == '\0' ? std::string() : ToUtf8({&d.NameDelimiter, 1});
  j["TrapHoldTime"] = d.TrapHoldTime;
  // A relaxed load is enough because only the flag's current value is wanted.
  j["ScanActive"] = d.ScanActive.load(std::memory_order_relaxed);
  j["OIDs"] = Json::array();
  // Entries are walked by index until the lookup returns null, which keeps their stored order in
  // the array.
  for (std::uint32_t i = 0; const TOIDInfo* e = d.OIDByIndex(i); ++i) j["OIDs"].push_back(OIDToJson(*e));
  j["Tags"] = Json::array();
  for (std::uint32_t i = 0; const TTAGInfo* e = d.TagByIndex(i); ++i) j["Tags"].push_back(TagToJson(*e));
  return j;
}

// --- build -----------------------------------------------------------------------------------

constexpr std::string_view kDelimiters = "-.;:/\\!@#$%&*+=";

// Reads the fields of one JSON object, recording every problem under the object's description
// ("device #2 (127.0.0.1), OID #3 (sysUpTime)"). Absent fields take their defaults.
class FieldReader {
 public:
  // The reader keeps references to the object and to the caller's error list, so both must outlive
  // it. A non-object is reported once here; after that every lookup finds nothing and each field
  // takes its fallback.
  FieldReader(const Json& object, std::string where, std::vector<std::string>& errors)
      : object_(object), where_(std::move(where)), errors_(errors) {
    if (!object_.is_object()) Error("", "must be a JSON object");
  }

  const std::string& Where() const { return where_; }
  void Name(const std::string& name) { where_ += " (" + name + ")"; }

  void Error(std::string_view field, const std::string& problem) {
    errors_.push_back(where_ + (field.empty() ? "" : ": ") + std::string(field) + ": " + problem);
  }

  std::string Text(const char* field, std::string_view fallback = "") {
    const Json* v = Find(field);
    if (v == nullptr) return std::string(fallback);
    std::string text;
    if (!v->is_string()) {
      Error(field, "must be a string");
    } else if (!FromUtf8(v->get_ref<const std::string&>(), text)) {
      Error(field, "has a character above U+00FF (texts are single-byte)");
    } else if (text.size() > kShortStringMax) {
      Error(field, "is " + std::to_string(text.size()) + " characters long, more than 255");
    }
    // Even after a problem the text is returned, so the caller keeps reading and every problem is
    // collected in one run. It is the recorded error that fails the build.
    return text;
  }

  std::int64_t Number(const char* field, std::int64_t fallback, std::int64_t min, std::int64_t max) {
    const Json* v = Find(field);
    if (v == nullptr) return fallback;
    if (!v->is_number_integer()) {
      Error(field, "must be a whole number");
      return fallback;
    }
    // Unsigned JSON numbers may exceed int64; every range here lies within 0..2^32.
    const bool inRange =
        v->is_number_unsigned()
            ? v->get<std::uint64_t>() <= static_cast<std::uint64_t>(max) &&
                  static_cast<std::int64_t>(v->get<std::uint64_t>()) >= min
            : v->get<std::int64_t>() >= min && v->get<std::int64_t>() <= max;
    // The unsigned branch tests the upper bound first, so the cast to int64 only runs on values no
    // larger than max. For example, 5000000000 with a max of 99000 fails before any cast.
    if (!inRange) {
      Error(field, v->dump() + " is outside " + std::to_string(min) + ".." + std::to_string(max));
      return fallback;
    }
    // A value that passed the range test fits in int64, so reading it as signed is exact.
    const std::int64_t n = v->get<std::int64_t>();
    return n;
  }

  bool Flag(const char* field, bool fallback = false) {
    const Json* v = Find(field);
    if (v == nullptr) return fallback;
    if (!v->is_boolean()) {
      Error(field, "must be true or false");
      return fallback;
    }
    return v->get<bool>();
  }

  // The array under the field, or an empty one when absent or not an array.
  const Json& Array(const char* field) {
    // The empty array is static because the result is a reference and must outlive the call.
    static const Json kEmpty = Json::array();
    const Json* v = Find(field);
    if (v == nullptr) return kEmpty;
    if (!v->is_array()) {
      Error(field, "must be an array");
      return kEmpty;
    }
    return *v;
  }

  void RejectUnknown(std::initializer_list<std::string_view> known) {
    // A non-object was already reported by the constructor.
    if (!object_.is_object()) return;
    for (const auto& [key, value] : object_.items()) {
      // Each unknown key is reported under its own name, such as a misspelt "RefreshRte", rather
      // than being ignored.
      if (std::find(known.begin(), known.end(), key) == known.end()) Error(key, "unknown field");
    }
  }

 private:
  const Json* Find(const char* field) const {
    if (!object_.is_object()) return nullptr;
    const auto it = object_.find(field);
    return it == object_.end() ? nullptr : &*it;
  }

  const Json& object_;
  std::string where_;
  std::vector<std::string>& errors_;
};

// Dotted decimal, four parts of 0..255, no leading zeros ("10.0.0.5", not "10.0.0.05").
bool IsDottedIPv4(std::string_view text) {
  // Each pass takes the text up to the next dot (the fourth pass takes it up to the end) and then
  // drops that part with its dot. Example: "1.2.3.4.5" leaves "4.5" as the last part; from_chars
  // stops at the dot there, so the end-pointer check rejects it.
  for (int part = 0; part < 4; ++part) {
    const std::size_t end = part < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return false;
    const std::string_view digits = text.substr(0, end);
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits.size() > 3 || ec != std::errc() ||
        ptr != digits.data() + digits.size() || value > 255 || (digits.size() > 1 && digits[0] == '0')) {
      return false;
    }
    text.remove_prefix(part < 3 ? end + 1 : end);
  }
  // The last part runs to the end of the text, so this only confirms that nothing was left over.
  return text.empty();
}

// Records a problem when the name was seen before in the same set.
void CheckUnique(FieldReader& r, const char* field, const std::string& name,
                 std::set<std::string>& seen, const char* among) {
  // insert returns false for a name already present. An empty name counts as a name too, so two
  // unnamed entries clash.
  if (!seen.insert(name).second) r.Error(field, "\"" + name + "\" is not unique among " + among);
}

void BuildOID(const Json& j, const std::string& where, TDeviceInfo& d, std::set<std::string>& oids,
              std::set<std::string>& names, std::vector<std::string>& errors) {
  FieldReader r(j, where, errors);
  const std::string oid = r.Text("OID");
  const std::string name = r.Text("OPCName");
  r.Name(name);
  r.RejectUnknown({"Value", "DataType", "OID", "OPCName", "Selected", "FilterTimeConstant",
                   "FilterEnabled"});
  CheckUnique(r, "OID", oid, oids, "the device's OIDs");
  CheckUnique(r, "OPCName", name, names, "the device's OIDs");
  const std::string value = r.Text("Value");
  // DataType accepts only 1..2 and takes TOIDInfo::kString when absent.
  const auto dataType = static_cast<std::int32_t>(r.Number("DataType", TOIDInfo::kString, 1, 2));
  const bool selected = r.Flag("Selected", true);
  const auto filterTime = static_cast<std::uint32_t>(r.Number("FilterTimeConstant", 1000, 1000, 100000));
  const bool filterEnabled = r.Flag("FilterEnabled");
  // The filter fields are set afterwards on the last entry, which is the one just added. When
  // AddOID refuses, nothing more is set.
  if (!d.AddOID(oid, name, selected, dataType, value)) return;
  TOIDInfo& e = *d.OIDByIndex(static_cast<std::uint32_t>(d.OIDCount() - 1));
  e.FilterTimeConstant = filterTime;
  e.FilterEnabled = filterEnabled;
}

void BuildTag(const Json& j, const std::string& where, TDeviceInfo& d, std::set<std::string>& names,
              std::vector<std::string>& errors) {
  FieldReader r(j, where, errors);
  const std::string name = r.Text("OPCName");
  r.Name(name);
  r.RejectUnknown({"Value", "OPCName", "Description", "Param1", "Param2", "Param3", "Kind",
                   "Selected", "FilterTimeConstant", "FilterEnabled", "FullDuplex"});
  CheckUnique(r, "OPCName", name, names, "the device's tags");
  const std::string value = r.Text("Value");
  const std::string description = r.Text("Description");
  const std::string p1 = r.Text("Param1");
  const std::string p2 = r.Text("Param2");
  const std::string p3 = r.Text("Param3");
  const auto kind = static_cast<std::uint8_t>(r.Number("Kind", kKindDelta, 0, kLastKind));
  const bool selected = r.Flag("Selected", true);
  const auto filterTime = static_cast<std::uint32_t>(r.Number("FilterTimeConstant", 1000, 1000, 100000));
  const bool filterEnabled = r.Flag("FilterEnabled");
  const bool fullDuplex = r.Flag("FullDuplex");
  if (!d.AddTag(p1, p2, p3, kind, name, description, selected, filterEnabled, filterTime, fullDuplex)) {
    return;
  }
  // AddTag takes no value, so the value is set afterwards on the entry just added, which is the
  // last one.
  d.TagByIndex(static_cast<std::uint32_t>(d.TagCount() - 1))->SetValue(value);
}

void BuildDevice(const Json& j, std::size_t number, TDevices& devices,
                 std::set<std::string>& addresses, std::vector<std::string>& errors) {
  FieldReader r(j, "device #" + std::to_string(number), errors);
  const std::string address = r.Text("Address");
  r.Name(address);
  r.RejectUnknown({"Address", "Community", "Description", "GroupReads", "RefreshRate",
                   "ReadTimeout", "Version", "NameDelimiter", "TrapHoldTime", "ScanActive", "OIDs",
                   "Tags"});
  // The check runs even on an empty address, and the uniqueness set below takes the text exactly
  // as written.
  if (!IsDottedIPv4(address)) r.Error("Address", "\"" + address + "\" is not a dotted IPv4 address");
  CheckUnique(r, "Address", address, addresses, "the devices");
  const std::string community = r.Text("Community", "public");
  const std::string description = r.Text("Description");
  const auto groupReads = static_cast<std::uint32_t>(r.Number("GroupReads", 50, 1, 100));
  const auto refreshRate = static_cast<std::uint32_t>(r.Number("RefreshRate", 5000, 1000, 99000));
  const auto readTimeout = static_cast<std::uint32_t>(r.Number("ReadTimeout", 100, 1, 10000));
  const auto version = static_cast<std::uint8_t>(r.Number("Version", 0, 0, 1));
  const std::string delimiter = r.Text("NameDelimiter", ".");
  // For example, ";" passes while "ab" or "?" fails. Only the recorded error stops the build; the
  // first character is still used below.
  if (delimiter.size() != 1 || kDelimiters.find(delimiter[0]) == std::string_view::npos) {
    r.Error("NameDelimiter", "\"" + delimiter + "\" is not one of " + std::string(kDelimiters));
  }
  // TrapHoldTime may be any 32-bit value and defaults to 0.
  const auto trapHold = static_cast<std::uint32_t>(r.Number("TrapHoldTime", 0, 0, UINT32_MAX));
  const bool scanActive = r.Flag("ScanActive");
  const Json& oids = r.Array("OIDs");
  const Json& tags = r.Array("Tags");

  // A duplicate address still gets its records checked, under a device of its own.
  TDevices scratch;
  // When the address is already present, the device is added to a local table that is dropped on
  // return. Its OID and tag errors are still reported, but the result gets no second device with
  // that address.
  TDevices& target = devices.Find(TruncateShort(address)) == nullptr ? devices : scratch;
  target.Add(address, community, delimiter.empty() ? '.' : delimiter[0], readTimeout, refreshRate,
             groupReads, scanActive, version, description);
  // The device just added is taken as the last one in its table.
  TDeviceInfo& d = *target.ByIndex(static_cast<std::uint32_t>(target.Count() - 1));
  d.TrapHoldTime = trapHold;
  // These sets are fresh for each device, so OIDs, OID names and tag names need only be unique
  // within one device. OID names and tag names are checked separately from each other.
  std::set<std::string> oidTexts, oidNames, tagNames;
  for (std::size_t i = 0; i < oids.size(); ++i) {
    BuildOID(oids[i], r.Where() + ", OID #" + std::to_string(i + 1), d, oidTexts, oidNames, errors);
  }
  for (std::size_t i = 0; i < tags.size(); ++i) {
    BuildTag(tags[i], r.Where() + ", tag #" + std::to_string(i + 1), d, tagNames, errors);
  }
}

}  // namespace

// Produces {"devices": [...]}, and "devices" is the only top-level key that JsonToDevices accepts.
Json DevicesToJson(const TDevices& devices) {
  Json j;
  j["devices"] = Json::array();
  for (std::uint32_t i = 0; const TDeviceInfo* d = devices.ByIndex(i); ++i) {
    j["devices"].push_back(DeviceToJson(*d));
  }
  return j;
}

bool JsonToDevices(const Json& json, TDevices& devices, std::vector<std::string>& errors) {
  // errors may already hold entries, so success means none were added here. Devices added before
  // or despite a problem stay in devices, and the caller decides what to do with them.
  const std::size_t before = errors.size();
  FieldReader top(json, "configuration", errors);
  top.RejectUnknown({"devices"});
  const Json& list = top.Array("devices");
  std::set<std::string> addresses;
  // Unlike OID and tag names, addresses must be unique across every device in the document.
  for (std::size_t i = 0; i < list.size(); ++i) BuildDevice(list[i], i + 1, devices, addresses, errors);
  return errors.size() == before;
}

}  // namespace vanta::gatectl
