// The class registry: the suite's equivalent of HKEY_CLASSES_ROOT, with the same key names and
// values ("CLSID\{...}\LocalServer32", "Implemented Categories", "TypeLib\{...}\1.0", ...).
//
// A tree of keys; each key has a default value (name "") and named values, all strings (UTF-8).
// Paths separate levels with a backslash ("CLSID\{294939E1-...}\ProgID"); key and value names are
// compared without regard to ASCII case and keep the case they were created with, as on Windows.
//
// The whole tree is one text file (vanta::settings::RegistryFile()). Every change is a
// read-modify-write of the whole file under an exclusive lock on "<file>.lock", written to a
// temporary file, flushed and renamed over the old one, so two processes registering at once lose
// nothing and a crash leaves the old or the new file, never half of one. Readers take no lock:
// they see the file before or after a change. A file that cannot be parsed is never overwritten:
// reading and changing it fail with REGDB_E_READREGDB until it is repaired or removed. A missing
// file is an empty registry.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

namespace vanta::com {

// Compares names the way the registry does: ASCII letters without regard to case.
struct RegistryNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// One key: its values and subkeys, in name order. Names keep their case.
struct RegistryKey {
  std::map<std::string, std::string, RegistryNameLess> values;
  std::map<std::string, std::unique_ptr<RegistryKey>, RegistryNameLess> subkeys;
};

// The tree in memory. Paths are relative to the root; "" is the root itself. Path parts may not be
// empty or contain control characters (E_INVALIDARG).
class RegistryTree {
 public:
  // Every missing key on the path is created.
  HRESULT CreateKey(std::string_view path);
  bool KeyExists(std::string_view path) const;
  // The key, or null (REGDB_E_KEYMISSING for the HRESULT forms below).
  const RegistryKey* Find(std::string_view path) const;
  // Creates the key if needed.
  HRESULT SetValue(std::string_view path, std::string_view name, std::string_view data);
  // REGDB_E_KEYMISSING for a missing key, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing
  // value.
  HRESULT GetValue(std::string_view path, std::string_view name, std::string& data) const;
  HRESULT DeleteValue(std::string_view path, std::string_view name);
  // Deletes a key without subkeys (E_ACCESSDENIED when it has some, as on Windows; the root
  // cannot be deleted).
  HRESULT DeleteKey(std::string_view path);
  // Deletes a key with all its subkeys and values.
  HRESULT DeleteTree(std::string_view path);
  // Names of the subkeys / values of a key, in name order.
  HRESULT EnumSubkeys(std::string_view path, std::vector<std::string>& names) const;
  HRESULT EnumValues(std::string_view path,
                     std::vector<std::pair<std::string, std::string>>& values) const;

  // The file form and back. Parse returns false (and leaves the tree alone) for a damaged text.
  std::string Serialize() const;
  bool Parse(std::string_view text);

 private:
  RegistryKey root_;
};

class Registry {
 public:
  // The registry kept in `file`.
  explicit Registry(std::string file);
  // The registry of this installation (VANTA_REGISTRY).
  Registry();

  const std::string& File() const { return file_; }

  // Reads the whole tree. REGDB_E_READREGDB when the file is damaged or cannot be read.
  HRESULT Load(RegistryTree& tree) const;
  // Applies `change` to the current tree under the lock and writes the result, all or nothing:
  // when `change` fails (or throws) the file is left as it was and its result is returned.
  // REGDB_E_READREGDB for a damaged file, REGDB_E_WRITEREGDB (or E_ACCESSDENIED) when the file
  // cannot be written.
  HRESULT Update(const std::function<HRESULT(RegistryTree&)>& change) const;

  // Single operations, each one Load or one Update.
  HRESULT CreateKey(std::string_view path) const;
  // Opens a key without creating it: S_OK when it exists, REGDB_E_KEYMISSING when not,
  // REGDB_E_READREGDB when the file is damaged.
  HRESULT OpenKey(std::string_view path) const;
  // OpenKey as a yes/no (a damaged file reads as "no").
  bool KeyExists(std::string_view path) const;
  HRESULT SetValue(std::string_view path, std::string_view name, std::string_view data) const;
  HRESULT GetValue(std::string_view path, std::string_view name, std::string& data) const;
  HRESULT DeleteValue(std::string_view path, std::string_view name) const;
  HRESULT DeleteKey(std::string_view path) const;
  HRESULT DeleteTree(std::string_view path) const;
  HRESULT EnumSubkeys(std::string_view path, std::vector<std::string>& names) const;
  HRESULT EnumValues(std::string_view path,
                     std::vector<std::pair<std::string, std::string>>& values) const;

 private:
  std::string file_;
};

// Component categories and type libraries, kept as on Windows:
//   Component Categories\{catid}                  "409" = description
//   CLSID\{clsid}\Implemented Categories\{catid}
//   TypeLib\{libid}\<major>.<minor>                default = name
//   TypeLib\{libid}\<major>.<minor>\0\linux        default = path of the file holding it
//   TypeLib\{libid}\<major>.<minor>\FLAGS          default = "0"
HRESULT RegisterCategory(RegistryTree& tree, REFGUID catid, std::string_view description);
HRESULT RegisterClassImplCategory(RegistryTree& tree, REFCLSID clsid, REFGUID catid);
// Removes the mark, and the "Implemented Categories" key when no mark is left. S_OK also when the
// mark was not there.
HRESULT UnRegisterClassImplCategory(RegistryTree& tree, REFCLSID clsid, REFGUID catid);
HRESULT RegisterTypeLib(RegistryTree& tree, REFGUID libid, int major, int minor,
                        std::string_view name, std::string_view path);
// Removes the version's key, and the library's key when no version is left.
HRESULT UnRegisterTypeLib(RegistryTree& tree, REFGUID libid, int major, int minor);

}  // namespace vanta::com
