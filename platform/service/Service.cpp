/*
 * Implements the gateway's operating-system side: an exclusive, non-blocking flock that stops a
 * second instance, the text of a sandboxed systemd unit and its writing, removal and alias link,
 * and the sd_notify datagram sent to the service manager. UnitText's result goes to WriteUnit, and
 * LinkUnitAlias then points a name beside the written file at it by bare file name. The functions
 * share no state. Each reports failure through a false or null result and its `error` argument,
 * with the system's error text added where a call failed.
 */
#include "platform/service/Service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "common/RuntimeDir.h"
#include "common/Settings.h"

namespace vanta::service {
namespace {

// Reads errno, so it must run right after the failing call, before anything else can change errno;
// "cannot open /x" becomes "cannot open /x: No such file or directory".
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// True when `path` is `dir` or lies below it.
bool Within(std::string_view path, std::string_view dir) {
  // The boundary check keeps prefixes honest: "/run/usera" is not within "/run/user", while
  // "/run/user" and "/run/user/1000" are.
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool AnyWithin(const std::vector<std::string>& paths, std::initializer_list<std::string_view> dirs) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
    return std::any_of(dirs.begin(), dirs.end(),
                       [&](std::string_view dir) { return Within(path, dir); });
  });
}

// The line that makes `dir` writable inside the read-only file system.
std::string WritableLine(const std::string& dir) {
  constexpr std::string_view kRun = "/run/";
  constexpr std::string_view kState = "/var/lib/";
  // "/run/vanta" gives RuntimeDirectory=vanta and "/var/lib/vanta/reg" gives
  // StateDirectory=vanta/reg. A bare "/run/" or "/var/lib/", or anything under /run/user, falls
  // through to ReadWritePaths.
  if (dir.starts_with(kRun) && dir.size() > kRun.size() && !Within(dir, "/run/user")) {
    // Created at each start, owner-only like every runtime directory of the suite.
    return "RuntimeDirectory=" + dir.substr(kRun.size()) + "\nRuntimeDirectoryMode=0700\n";
  }
  if (dir.starts_with(kState) && dir.size() > kState.size()) {
    return "StateDirectory=" + dir.substr(kState.size()) + "\n";
  }
  // "-": a directory that does not exist is no reason to refuse the start.
  return "ReadWritePaths=-\"" + dir + "\"\n";
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& path, std::string& error) {
  // A bare file name has an empty parent, so no directory is created and the file is opened
  // relative to the working directory.
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    error = MakeRuntimeDir(dir.string());
    if (!error.empty()) return nullptr;
  }
  // O_CLOEXEC: a child the gateway starts must not keep the lock alive after the gateway ends.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = ErrnoText("cannot open " + path);
    return nullptr;
  }
  // LOCK_NB makes a held lock fail at once instead of blocking, and EWOULDBLOCK tells that case
  // apart from other errors.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "held by another process" : ErrnoText("cannot lock " + path);
    // Closed here because on failure no InstanceLock exists to close the descriptor later.
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() { close(fd_); }

std::string InstanceLockPath() {
  return settings::RuntimeDir() + "/" + std::string(kInstanceLockName) + ".lock";
}

std::string UnitPath() { return settings::SystemdUnitDir() + "/" + std::string(kUnitFileName); }

std::string UnitAliasPath() {
  return settings::SystemdUnitDir() + "/" + std::string(kUnitAliasFileName);
}

std::string UnitText(const std::string& programPath, const std::vector<std::string>& environment,
                     const std::vector<std::string>& writableDirs) {
  std::ostringstream text;
  text << "[Unit]\n"
       << "Description=" << kServiceTitle << "\n"
       << "\n"
       << "[Service]\n"
       << "Type=notify\n"
       << "NotifyAccess=main\n";
  // Quoted so that a setting with spaces stays one assignment.
  for (const std::string& line : environment) text << "Environment=\"" << line << "\"\n";
  text << "ExecStart=\"" << programPath << "\"\n"
       << "KillSignal=SIGTERM\n"
       << "TimeoutStopSec=30\n"
       << "Restart=on-failure\n"
       << "LimitNOFILE=" << kServiceFileLimit << "\n"
       << "NoNewPrivileges=yes\n"
       // Binding the trap port (162), and reading what it reads whoever owns it: configuration
       // files are written owner-only by the operator who builds them.
       << "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_DAC_READ_SEARCH\n"
       << "ProtectSystem=strict\n";
  for (const std::string& dir : writableDirs) text << WritableLine(dir);
  // The program's own path counts too, so "/home/op/vanta" as programPath leaves ProtectHome out
  // and the service can still reach its executable.
  std::vector<std::string> used = writableDirs;
  used.push_back(programPath);
  if (!AnyWithin(used, {"/home", "/root", "/run/user"})) text << "ProtectHome=yes\n";
  if (!AnyWithin(used, {"/tmp", "/var/tmp"})) text << "PrivateTmp=yes\n";
  return text.str();
}

bool WriteUnit(const std::string& path, const std::string& text, std::string& error) {
  // The temporary lies in the same directory, so the rename replaces the unit in one step and a
  // reader sees the old text or the new, never half of either.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the state check so that a failure while writing out buffered text is caught.
    // The stream closes at the end of the block, before the rename.
    out.flush();
    if (!out) {
      error = "cannot write " + temporary;
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = ErrnoText("cannot rename " + temporary + " to " + path);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool RemoveUnit(const std::string& path, std::string& error) {
  // ENOENT counts as success, so removing a unit twice is not an error.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  error = ErrnoText("cannot remove " + path);
  return false;
}

bool LinkUnitAlias(const std::string& unitPath, const std::string& aliasPath, std::string& error) {
  // Relative, so the unit directory can be moved or mounted elsewhere with its alias intact.
  const std::string target = std::filesystem::path(unitPath).filename().string();
  // symlink refuses to overwrite an existing name, so any old alias is removed first; a missing
  // one is fine.
  if (unlink(aliasPath.c_str()) != 0 && errno != ENOENT) {
    error = ErrnoText("cannot replace " + aliasPath);
    return false;
  }
  if (symlink(target.c_str(), aliasPath.c_str()) != 0) {
    error = ErrnoText("cannot link " + aliasPath);
    return false;
  }
  return true;
}

bool UnitInstalled(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string NotifySocket() {
  const char* value = std::getenv("NOTIFY_SOCKET");
  return value != nullptr ? std::string(value) : std::string();
}

bool Notify(const std::string& socketPath, std::string_view state) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path would leave no room for its terminating zero.
  if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) return false;
  if (socketPath[0] != '/' && socketPath[0] != '@') return false;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  // For "/run/systemd/notify" (19 bytes) the length is the offset of sun_path plus 19, plus one
  // below for the zero already there from the zeroed address. For "@name" the '@' becomes a zero
  // byte and the length covers exactly the name bytes.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size());
  if (socketPath[0] == '@') {
    address.sun_path[0] = '\0';  // abstract namespace: no terminating zero
  } else {
    ++length;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_NOSIGNAL keeps a send failure from raising SIGPIPE; success needs every byte of the state
  // sent.
  const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace vanta::service
