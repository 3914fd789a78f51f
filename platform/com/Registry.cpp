#include "platform/com/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>

#include "common/Settings.h"

namespace vanta::com {
namespace {

// File form:
//   VANTA-REGISTRY 1            first line
//   [CLSID\{...}]               a key, by its full path
//   @="text"                    its default value
//   "name"="text"               a named value
//   END                         last line: a file cut short is recognised as damaged
// Lines starting with ";" and blank lines are ignored. In quoted texts \\ \" \n \r \t and \xHH
// (other control characters) are escapes; all other bytes stand for themselves (UTF-8).
constexpr std::string_view kHeader = "VANTA-REGISTRY 1";
// Parse rejects text without this mark, and any line other than a blank or comment line after it.
constexpr std::string_view kEnd = "END";

// ASCII only: bytes of multi-byte UTF-8 characters pass unchanged, so non-ASCII letters compare
// with case.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool HasControl(std::string_view s) {
  for (char c : s) {
    // Refusing these in paths keeps a key's "[path]" line from being split by a newline in the
    // file.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Splits "A\B\C" into its parts; false for an empty part or a control character.
bool SplitPath(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  // The empty path is the root: zero parts. Walk("") then returns the root, and CreateKey("")
  // creates nothing.
  if (path.empty()) return true;
  if (HasControl(path)) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    // Example: "A\\\\B" (two separators), a leading separator or a trailing one gives an empty
    // part and fails the path.
    if (part.empty()) return false;
    parts.push_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Follows existing keys only: nullptr for an invalid path or for any missing part; it never
// creates keys.
const RegistryKey* Walk(const RegistryKey& root, std::string_view path) {
  std::vector<std::string_view> parts;
  if (!SplitPath(path, parts)) return nullptr;
  const RegistryKey* key = &root;
  for (std::string_view part : parts) {
    const auto it = key->subkeys.find(part);
    if (it == key->subkeys.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

RegistryKey* Walk(RegistryKey& root, std::string_view path) {
  // The cast removes only the const added in this call, since `root` itself is modifiable.
  return const_cast<RegistryKey*>(Walk(static_cast<const RegistryKey&>(root), path));
}

bool IsEmpty(const RegistryKey& key) { return key.values.empty() && key.subkeys.empty(); }

// The parent path and the last part of a non-empty valid path.
bool SplitLast(std::string_view path, std::string_view& parent, std::string_view& last) {
  std::vector<std::string_view> parts;
  if (!SplitPath(path, parts) || parts.empty()) return false;
  last = parts.back();
  // `last` views the end of `path`. Example: "A\\B\\C" gives "A\\B\\" less its separator, so
  // "A\\B"; a one-part path gives the empty parent, the root.
  parent = path.substr(0, path.size() - last.size());
  if (!parent.empty()) parent.remove_suffix(1);  // the separator
  return true;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes become \xHH (byte 1 gives "\x01"), so a written value never holds a
        // raw line break that Parse would split.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Reads a quoted text at `pos` (which must be at the opening quote), advancing past the closing one.
bool ReadQuoted(std::string_view line, std::size_t& pos, std::string& text) {
  // Any failure returns false with `text` partly filled; callers then reject the whole line.
  if (pos >= line.size() || line[pos] != '"') return false;
  text.clear();
  for (++pos; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash as the line's last character is an unfinished escape.
    if (++pos >= line.size()) return false;
    switch (line[pos]) {
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'x': {
        // Both hex digits must be present: "\x4" at the end of a line fails.
        if (pos + 2 >= line.size()) return false;
        unsigned value = 0;
        for (int i = 1; i <= 2; ++i) {
          const char h = Lower(line[pos + i]);
          if (h >= '0' && h <= '9') value = value * 16 + static_cast<unsigned>(h - '0');
          else if (h >= 'a' && h <= 'f') value = value * 16 + static_cast<unsigned>(h - 'a' + 10);
          else return false;
        }
        text += static_cast<char>(value);
        pos += 2;
        break;
      }
      // An unknown escape such as \q rejects the line, and with it the file.
      default: return false;
    }
  }
  // The line ended before a closing quote.
  return false;
}

// The root (empty path) gets no section line: it holds no values, since SetValue refuses the empty
// path.
void SerializeKey(const RegistryKey& key, const std::string& path, std::string& out) {
  if (!path.empty()) {
    // Every key gets its section line, even with no values, so empty keys such as category markers
    // survive a round trip.
    out += "\n[" + path + "]\n";
    for (const auto& [name, data] : key.values) {
      if (name.empty()) {
        out += '@';
      } else {
        AppendQuoted(out, name);
      }
      out += '=';
      AppendQuoted(out, data);
      out += '\n';
    }
  }
  for (const auto& [name, sub] : key.subkeys) {
    // Children's paths join with a backslash; at the root the name alone is the path.
    SerializeKey(*sub, path.empty() ? name : path + "\\" + name, out);
  }
}

HRESULT ErrnoResult(int error, HRESULT otherwise) {
  // Permission and read-only file-system errors become E_ACCESSDENIED, and every other errno
  // becomes the caller's code.
  return error == EACCES || error == EPERM || error == EROFS ? E_ACCESSDENIED : otherwise;
}

// Reads the whole file; a missing file is empty (`exists` false).
HRESULT ReadFile(const std::string& file, std::string& text, bool& exists) {
  text.clear();
  exists = false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is not an error: Load and Update then start from an empty tree.
  if (fd < 0) return errno == ENOENT ? S_OK : REGDB_E_READREGDB;
  exists = true;
  char buffer[8192];
  HRESULT hr = S_OK;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      hr = REGDB_E_READREGDB;
      break;
    }
  }
  ::close(fd);
  return hr;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take only part of the text, so the loop writes on from where it stopped.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces the file by `text`: temporary file, flushed, renamed over the old one, directory
// flushed so the rename itself survives a crash.
HRESULT ReplaceFile(const std::string& file, std::string_view text) {
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces the file in one step.
  const std::string temporary = file + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoResult(errno, REGDB_E_WRITEREGDB);
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  // errno is saved before close, which could overwrite it.
  const int error = errno;
  // A failed close also counts as a failed write; the temporary file is removed so no partial copy
  // is left.
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return ErrnoResult(error, REGDB_E_WRITEREGDB);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    return ErrnoResult(renameError, REGDB_E_WRITEREGDB);
  }
  const std::string directory = std::filesystem::path(file).parent_path().string();
  const int dirFd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to flush the directory is ignored: the new file is already in place.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return S_OK;
}

// An exclusive lock on "<file>.lock", held for the object's life.
class FileLock {
 public:
  explicit FileLock(const std::string& file) {
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    // Errors are ignored here, because the open below reports a missing directory.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    const std::string lockFile = file + ".lock";
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      result_ = ErrnoResult(errno, REGDB_E_WRITEREGDB);
      return;
    }
    // flock blocks until every other holder, such as another process's Update, has released the
    // lock; EINTR retries.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        result_ = REGDB_E_WRITEREGDB;
        return;
      }
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  HRESULT Result() const { return result_; }

 private:
  int fd_ = -1;
  HRESULT result_ = S_OK;
};

}  // namespace

// Compares byte by byte after ASCII lowering, as unsigned bytes, so a shorter name that is a
// prefix comes first. Example: "CLSID" and "clsid" are equivalent; "Ab" sorts before "abc".
bool RegistryNameLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]);
    const char y = Lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

// ---- RegistryTree -----------------------------------------------------------------------------

HRESULT RegistryTree::CreateKey(std::string_view path) {
  // Creates each missing part and keeps existing ones; E_INVALIDARG for an empty part or a control
  // character.
  std::vector<std::string_view> parts;
  if (!SplitPath(path, parts)) return E_INVALIDARG;
  RegistryKey* key = &root_;
  for (std::string_view part : parts) {
    auto it = key->subkeys.find(part);
    if (it == key->subkeys.end()) {
      it = key->subkeys.emplace(std::string(part), std::make_unique<RegistryKey>()).first;
    }
    key = it->second.get();
  }
  return S_OK;
}

bool RegistryTree::KeyExists(std::string_view path) const { return Find(path) != nullptr; }

const RegistryKey* RegistryTree::Find(std::string_view path) const { return Walk(root_, path); }

HRESULT RegistryTree::SetValue(std::string_view path, std::string_view name, std::string_view data) {
  if (path.empty()) return E_INVALIDARG;  // the root holds keys only
  // Creating the key first guarantees that the Walk below finds it.
  const HRESULT hr = CreateKey(path);
  if (FAILED(hr)) return hr;
  RegistryKey* key = Walk(root_, path);
  const auto it = key->values.find(name);
  if (it != key->values.end()) {
    it->second = data;  // the name keeps the case it was created with
  } else {
    key->values.emplace(std::string(name), std::string(data));
  }
  return S_OK;
}

HRESULT RegistryTree::GetValue(std::string_view path, std::string_view name, std::string& data) const {
  const RegistryKey* key = Find(path);
  if (key == nullptr) return REGDB_E_KEYMISSING;
  const auto it = key->values.find(name);
  // The missing value gives 0x80070002 (2 masked to 16 bits, with 0x80070000 set), distinct from
  // REGDB_E_KEYMISSING for a missing key.
  if (it == key->values.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  data = it->second;
  return S_OK;
}

HRESULT RegistryTree::DeleteValue(std::string_view path, std::string_view name) {
  // The empty path reaches the root, which holds no values, so the result is the not-found code.
  RegistryKey* key = Walk(root_, path);
  if (key == nullptr) return REGDB_E_KEYMISSING;
  const auto it = key->values.find(name);
  if (it == key->values.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  key->values.erase(it);
  return S_OK;
}

HRESULT RegistryTree::DeleteKey(std::string_view path) {
  std::string_view parentPath, last;
  if (!SplitLast(path, parentPath, last)) return E_INVALIDARG;
  RegistryKey* parent = Walk(root_, parentPath);
  if (parent == nullptr) return REGDB_E_KEYMISSING;
  const auto it = parent->subkeys.find(last);
  if (it == parent->subkeys.end()) return REGDB_E_KEYMISSING;
  // Refuses a key that still has subkeys, though one with values goes; the root cannot be named
  // here, since SplitLast fails on the empty path.
  if (!it->second->subkeys.empty()) return E_ACCESSDENIED;
  parent->subkeys.erase(it);
  return S_OK;
}

HRESULT RegistryTree::DeleteTree(std::string_view path) {
  std::string_view parentPath, last;
  if (!SplitLast(path, parentPath, last)) return E_INVALIDARG;
  RegistryKey* parent = Walk(root_, parentPath);
  if (parent == nullptr) return REGDB_E_KEYMISSING;
  const auto it = parent->subkeys.find(last);
  if (it == parent->subkeys.end()) return REGDB_E_KEYMISSING;
  // Removes the whole subtree, however deep.
  parent->subkeys.erase(it);
  return S_OK;
}

HRESULT RegistryTree::EnumSubkeys(std::string_view path, std::vector<std::string>& names) const {
  names.clear();
  const RegistryKey* key = Find(path);
  if (key == nullptr) return REGDB_E_KEYMISSING;
  // Names come out as stored, in the case they were created with.
  for (const auto& entry : key->subkeys) names.push_back(entry.first);
  return S_OK;
}

HRESULT RegistryTree::EnumValues(std::string_view path,
                                 std::vector<std::pair<std::string, std::string>>& values) const {
  values.clear();
  const RegistryKey* key = Find(path);
  if (key == nullptr) return REGDB_E_KEYMISSING;
  for (const auto& entry : key->values) values.push_back(entry);
  return S_OK;
}

std::string RegistryTree::Serialize() const {
  std::string out;
  out += kHeader;
  // Parse skips this comment line, so it never becomes data.
  out += "\n; The class registry of the Vanta SNMP Tools. Keys and values as under HKEY_CLASSES_ROOT.\n";
  SerializeKey(root_, "", out);
  out += '\n';
  out += kEnd;
  out += '\n';
  return out;
}

// Builds a separate tree and replaces root_ only at the end, so a damaged text leaves this tree as
// it was.
bool RegistryTree::Parse(std::string_view text) {
  RegistryTree parsed;
  RegistryKey* current = nullptr;
  bool header = false;
  bool ended = false;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without a newline is still read.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // Accepts files with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (ended) return false;  // nothing may follow the end mark
    if (!header) {
      if (line != kHeader) return false;
      header = true;
      continue;
    }
    if (line == kEnd) {
      ended = true;
      continue;
    }
    if (line.front() == '[') {
      // Rejects "[]" and lines that open a section without closing it.
      if (line.back() != ']' || line.size() < 3) return false;
      const std::string_view path = line.substr(1, line.size() - 2);
      // CreateKey checks the path; a repeated section reopens the same key, and its values add to
      // those already read.
      if (FAILED(parsed.CreateKey(path))) return false;
      current = Walk(parsed.root_, path);
      continue;
    }
    if (current == nullptr) return false;  // a value outside any key
    std::string name;
    std::size_t pos = 0;
    // "@" stands for the empty name, as written by SerializeKey; a quoted "" name is the same
    // name.
    if (line.front() == '@') {
      pos = 1;
    } else if (!ReadQuoted(line, pos, name)) {
      return false;
    }
    std::string data;
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    // Anything after the closing quote of the data rejects the line.
    if (!ReadQuoted(line, pos, data) || pos != line.size()) return false;
    // A value name given twice in one key (compared as the values map compares) makes the file
    // damaged.
    if (!current->values.emplace(std::move(name), std::move(data)).second) return false;
  }
  // An existing but empty file, or one cut before END, is damaged: Load then returns
  // REGDB_E_READREGDB.
  if (!header || !ended) return false;
  root_ = std::move(parsed.root_);
  return true;
}

// ---- Registry ---------------------------------------------------------------------------------

Registry::Registry(std::string file) : file_(std::move(file)) {}

Registry::Registry() : Registry(settings::RegistryFile()) {}

// Takes no lock: because ReplaceFile renames a complete file into place, a reader gets either the
// old text or the new one.
HRESULT Registry::Load(RegistryTree& tree) const {
  std::string text;
  bool exists = false;
  HRESULT hr = ReadFile(file_, text, exists);
  if (FAILED(hr)) return hr;
  if (!exists) {
    // A missing file reads as an empty tree, not an error.
    tree = RegistryTree();
    return S_OK;
  }
  return tree.Parse(text) ? S_OK : REGDB_E_READREGDB;
}

// Rereads under the lock, so a change made by another process since any earlier Load is not lost.
// A failing change leaves the file untouched. The change's own result (S_FALSE, for one) is
// returned unless the write fails.
HRESULT Registry::Update(const std::function<HRESULT(RegistryTree&)>& change) const {
  try {
    FileLock lock(file_);
    if (FAILED(lock.Result())) return lock.Result();
    std::string before;
    bool exists = false;
    HRESULT hr = ReadFile(file_, before, exists);
    if (FAILED(hr)) return hr;
    RegistryTree tree;
    // A damaged file is never overwritten: the update fails instead.
    if (exists && !tree.Parse(before)) return REGDB_E_READREGDB;
    hr = change(tree);
    if (FAILED(hr)) return hr;
    const std::string after = tree.Serialize();
    // A missing file is always written, even from an empty tree, so the first update creates it.
    if (exists && after == before) return hr;  // nothing changed: spare the disk
    const HRESULT written = ReplaceFile(file_, after);
    return FAILED(written) ? written : hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT Registry::CreateKey(std::string_view path) const {
  // The lambda captures `path` by reference, which works because Update calls it before returning.
  return Update([&](RegistryTree& t) { return t.CreateKey(path); });
}

// Each call reads and parses the whole file; no handle is kept between calls.
HRESULT Registry::OpenKey(std::string_view path) const {
  RegistryTree tree;
  const HRESULT hr = Load(tree);
  if (FAILED(hr)) return hr;
  return tree.KeyExists(path) ? S_OK : REGDB_E_KEYMISSING;
}

// False on any failure, including an unreadable or damaged file.
bool Registry::KeyExists(std::string_view path) const { return OpenKey(path) == S_OK; }

HRESULT Registry::SetValue(std::string_view path, std::string_view name, std::string_view data) const {
  return Update([&](RegistryTree& t) { return t.SetValue(path, name, data); });
}

HRESULT Registry::GetValue(std::string_view path, std::string_view name, std::string& data) const {
  RegistryTree tree;
  const HRESULT hr = Load(tree);
  return FAILED(hr) ? hr : tree.GetValue(path, name, data);
}

HRESULT Registry::DeleteValue(std::string_view path, std::string_view name) const {
  return Update([&](RegistryTree& t) { return t.DeleteValue(path, name); });
}

HRESULT Registry::DeleteKey(std::string_view path) const {
  return Update([&](RegistryTree& t) { return t.DeleteKey(path); });
}

HRESULT Registry::DeleteTree(std::string_view path) const {
  return Update([&](RegistryTree& t) { return t.DeleteTree(path); });
}

HRESULT Registry::EnumSubkeys(std::string_view path, std::vector<std::string>& names) const {
  RegistryTree tree;
  const HRESULT hr = Load(tree);
  return FAILED(hr) ? hr : tree.EnumSubkeys(path, names);
}

HRESULT Registry::EnumValues(std::string_view path,
                             std::vector<std::pair<std::string, std::string>>& values) const {
  RegistryTree tree;
  const HRESULT hr = Load(tree);
  return FAILED(hr) ? hr : tree.EnumValues(path, values);
}

// ---- Categories and type libraries ------------------------------------------------------------

namespace {

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid); }

std::string TypeLibVersionKey(REFGUID libid, int major, int minor) {
  char version[24];
  // Hexadecimal: major 1 and minor 10 give "1.a".
  std::snprintf(version, sizeof version, "%x.%x", static_cast<unsigned>(major), static_cast<unsigned>(minor));
  return "TypeLib\\" + GuidToString(libid) + "\\" + version;
}

}  // namespace

HRESULT RegisterCategory(RegistryTree& tree, REFGUID catid, std::string_view description) {
  return tree.SetValue("Component Categories\\" + GuidToString(catid), "409", description);
}

HRESULT RegisterClassImplCategory(RegistryTree& tree, REFCLSID clsid, REFGUID catid) {
  return tree.CreateKey(ClassKey(clsid) + "\\Implemented Categories\\" + GuidToString(catid));
}

HRESULT UnRegisterClassImplCategory(RegistryTree& tree, REFCLSID clsid, REFGUID catid) {
  const std::string categories = ClassKey(clsid) + "\\Implemented Categories";
  // Results are ignored, so a missing category or key still gives S_OK.
  tree.DeleteTree(categories + "\\" + GuidToString(catid));
  const RegistryKey* key = tree.Find(categories);
  // Removes the "Implemented Categories" key once it holds no categories and no values.
  if (key != nullptr && IsEmpty(*key)) tree.DeleteKey(categories);
  return S_OK;
}

HRESULT RegisterTypeLib(RegistryTree& tree, REFGUID libid, int major, int minor,
                        std::string_view name, std::string_view path) {
  const std::string key = TypeLibVersionKey(libid, major, minor);
  HRESULT hr = tree.SetValue(key, "", name);
  // Stops at the first failure. Keys already set stay in the tree, but Update writes nothing when
  // the result fails.
  if (SUCCEEDED(hr)) hr = tree.SetValue(key + "\\0\\linux", "", path);
  if (SUCCEEDED(hr)) hr = tree.SetValue(key + "\\FLAGS", "", "0");
  return hr;
}

HRESULT UnRegisterTypeLib(RegistryTree& tree, REFGUID libid, int major, int minor) {
  tree.DeleteTree(TypeLibVersionKey(libid, major, minor));
  const std::string libKey = "TypeLib\\" + GuidToString(libid);
  const RegistryKey* key = tree.Find(libKey);
  // The library key goes only when no version key is left; unlike the category case, its own
  // values do not keep it.
  if (key != nullptr && key->subkeys.empty()) tree.DeleteTree(libKey);
  return S_OK;
}

}  // namespace vanta::com
