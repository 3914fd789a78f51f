/*
 * Tests the service layer from four sides: the single-instance lock, the unit text written for
 * systemd, writing, aliasing and removing the unit file, and readiness notification over a
 * datagram socket. Each test that touches the file system works in its own TempDir, which removes
 * the whole tree on destruction, so tests never see each other's files. The lock tests hold the
 * lock through an object that releases it when destroyed, and one of them uses fork and a pipe to
 * hold it in a second process. NotifyListener binds a socket by path or by abstract name, so
 * Notify can be checked from sending to receipt.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/service/Service.h"

namespace vanta::service {
namespace {

// Gives one test a fresh, uniquely named directory under /tmp and removes it with everything in it
// when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/vanta-service-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads a whole file into a string by streaming its buffer, so unit contents can be compared
// exactly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// While the first lock object lives, a second Acquire on the same path fails with a fixed message.
// Resetting the pointer releases the lock, and the next Acquire succeeds.
TEST(ServiceInstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  TempDir dir;
  const std::string path = dir.path() + "/run/lock";  // directory created on demand
  std::string error;
  auto first = InstanceLock::Acquire(path, error);
  ASSERT_NE(first, nullptr) << error;
  // Acquire creates the missing run directory itself, and it must do so with owner-only access
  // (0700).
  EXPECT_EQ(std::filesystem::status(dir.path() + "/run").permissions(),
            std::filesystem::perms::owner_all);

  // This refusal happens within the same process, so holding the lock is not shared between
  // holders in one process.
  EXPECT_EQ(InstanceLock::Acquire(path, error), nullptr);
  EXPECT_EQ(error, "held by another process");

  first.reset();
  EXPECT_NE(InstanceLock::Acquire(path, error), nullptr) << error;
}

// The child takes the lock, reports the outcome over a pipe and then waits. The parent checks that
// the lock is held, kills the child with SIGKILL so none of the child's cleanup runs, and then
// takes the lock itself. This shows that release does not depend on the holder's destructor
// running.
TEST(ServiceInstanceLock, LockOfAKilledProcessIsFreed) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  int ready[2];
  // The pipe makes the parent wait until the child has actually tried for the lock, so the parent
  // can never take it first by racing ahead.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    auto lock = InstanceLock::Acquire(path, error);
    // The child answers 'y' or 'n' either way, so a failure in the child fails the parent's
    // assertion instead of leaving the parent blocked.
    const char answer = lock ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    // pause keeps the child, and so its lock, alive until the signal arrives. _exit is never
    // reached in practice, but it would skip the forked copy's exit handlers.
    pause();
    _exit(0);
  }
  // The parent closes its own write end, so that a child dying before it writes makes read return
  // end-of-file rather than block forever.
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');

  std::string error;
  EXPECT_EQ(InstanceLock::Acquire(path, error), nullptr);
  kill(child, SIGKILL);
  // Reaping the child makes sure its descriptors are gone before the next Acquire.
  waitpid(child, nullptr, 0);
  EXPECT_NE(InstanceLock::Acquire(path, error), nullptr) << error;
}

// A directory at the lock path cannot be opened as a file. The error must say so with "cannot
// open".
TEST(ServiceInstanceLock, UnopenableFileIsReported) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  std::filesystem::create_directory(path);  // a directory cannot be opened for writing
  std::string error;
  EXPECT_EQ(InstanceLock::Acquire(path, error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// A world-writable run directory (0777) is refused with "cannot be trusted". The check must come
// before anything is created there, as the last expectation shows.
TEST(ServiceInstanceLock, ARuntimeDirectoryOthersMayUseIsRefused) {
  TempDir dir;
  const std::string run = dir.path() + "/run";
  std::filesystem::create_directory(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all |
                                        std::filesystem::perms::group_all |
                                        std::filesystem::perms::others_all);
  std::string error;
  EXPECT_EQ(InstanceLock::Acquire(run + "/lock", error), nullptr);
  EXPECT_NE(error.find("cannot be trusted"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(run + "/lock"));
}

// Both default directories are ones the unit hands to systemd as RuntimeDirectory and
// StateDirectory, as the next two tests show.
const std::vector<std::string> kDefaultDirs = {"/run/vanta-snmp", "/var/lib/vanta-snmp"};

// The program path contains a space, so ExecStart must quote it; environment entries are quoted
// the same way. With no [Install] section, the unit cannot be enabled.
TEST(ServiceUnit, TextIsAnOnDemandNotifyService) {
  const std::string text =
      UnitText("/opt/vanta snmp/bin/snmpgate", {"VANTA_SNMP_PORT=1161"}, kDefaultDirs);
  EXPECT_NE(text.find("Description=Vanta SNMP Tools OPC Server\n"), std::string::npos);
  EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(text.find("ExecStart=\"/opt/vanta snmp/bin/snmpgate\"\n"), std::string::npos);
  EXPECT_NE(text.find("Environment=\"VANTA_SNMP_PORT=1161\"\n"), std::string::npos);
  // Started on demand only: nothing that would let it be enabled.
  EXPECT_EQ(text.find("[Install]"), std::string::npos);
  EXPECT_EQ(text.find("WantedBy"), std::string::npos);
}

// Restarted on failure, room for thousands of devices, and sandboxed: the file system read-only
// but for the directories the gateway writes, which systemd makes for it where it can.
TEST(ServiceUnit, TextRestartsAndSandboxesTheService) {
  // With only the default directories, each one is managed by systemd, so no ReadWritePaths line
  // may appear.
  const std::string text = UnitText("/opt/vanta/bin/snmpgate", {}, kDefaultDirs);
  for (const char* line :
       {"Restart=on-failure\n", "LimitNOFILE=65536\n", "NoNewPrivileges=yes\n",
        "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_DAC_READ_SEARCH\n", "ProtectSystem=strict\n",
        "ProtectHome=yes\n", "PrivateTmp=yes\n", "RuntimeDirectory=vanta-snmp\n",
        "RuntimeDirectoryMode=0700\n", "StateDirectory=vanta-snmp\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_EQ(text.find("ReadWritePaths"), std::string::npos) << text;
}

// Directories systemd does not manage must exist and are opened up as they are; home directories
// and /tmp stay visible (and /tmp shared) when the program or a directory it writes lies there.
TEST(ServiceUnit, SandboxLeavesVisibleWhatTheServiceUses) {
  // Each case gives a program path and its two directories, the lines that must appear in the
  // unit, and the words that must not appear anywhere in it.
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> dirs;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"own directories elsewhere", "/opt/vanta/bin/snmpgate", {"/srv/vanta/run", "/srv/vanta"},
       {"ReadWritePaths=-\"/srv/vanta/run\"\n", "ReadWritePaths=-\"/srv/vanta\"\n",
        "ProtectHome=yes\n", "PrivateTmp=yes\n"},
       {"RuntimeDirectory", "StateDirectory"}},
      {"program in a home directory", "/home/op/vanta/bin/snmpgate", kDefaultDirs,
       {"PrivateTmp=yes\n"}, {"ProtectHome"}},
      {"runtime directory of a user session", "/opt/vanta/bin/snmpgate",
       {"/run/user/1000/vanta-snmp", "/var/lib/vanta-snmp"},
       {"ReadWritePaths=-\"/run/user/1000/vanta-snmp\"\n"}, {"ProtectHome", "RuntimeDirectory"}},
      {"registry under /tmp", "/opt/vanta/bin/snmpgate", {"/run/vanta-snmp", "/tmp/vanta"},
       {"ProtectHome=yes\n", "ReadWritePaths=-\"/tmp/vanta\"\n"}, {"PrivateTmp"}},
      {"a name that only begins like /tmp", "/opt/vanta/bin/snmpgate",
       {"/run/vanta-snmp", "/tmpfiles/vanta"}, {"PrivateTmp=yes\n"}, {}},
  };
  // Every failure message carries the case name and the whole text, so a failing case can be found
  // at once.
  for (const Case& c : cases) {
    const std::string text = UnitText(c.program, {}, c.dirs);
    for (const std::string& line : c.present) {
      EXPECT_NE(text.find(line), std::string::npos) << c.name << ": " << line << "\n" << text;
    }
    for (const std::string& word : c.absent) {
      EXPECT_EQ(text.find(word), std::string::npos) << c.name << ": " << word << "\n" << text;
    }
  }
}

// Writing twice leaves only the second content and no leftover path + ".tmp". The alias must point
// at the bare file name, so it resolves within the same directory. Removing the unit or alias
// twice is still a success.
TEST(ServiceUnit, WriteRemoveAndInstalledState) {
  TempDir dir;
  const std::string path = dir.path() + "/" + std::string(kUnitFileName);
  std::string error;
  EXPECT_FALSE(UnitInstalled(path));
  ASSERT_TRUE(WriteUnit(path, "one", error)) << error;
  ASSERT_TRUE(WriteUnit(path, "two", error)) << error;  // replaces the whole file
  EXPECT_TRUE(UnitInstalled(path));
  EXPECT_EQ(ReadFile(path), "two");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const std::string alias = dir.path() + "/" + std::string(kUnitAliasFileName);
  ASSERT_TRUE(LinkUnitAlias(path, alias, error)) << error;
  ASSERT_TRUE(LinkUnitAlias(path, alias, error)) << "an existing alias is replaced";
  EXPECT_EQ(std::filesystem::read_symlink(alias), kUnitFileName);
  EXPECT_EQ(ReadFile(alias), "two");

  EXPECT_TRUE(RemoveUnit(path, error)) << error;
  EXPECT_TRUE(RemoveUnit(alias, error)) << error;
  EXPECT_FALSE(UnitInstalled(path));
  // symlink_status is used so that a dangling alias would still count as present.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(alias)));
  EXPECT_TRUE(RemoveUnit(path, error)) << "removing an absent unit is no failure";
}

// Unlike Acquire, WriteUnit does not create a missing parent directory. It fails with a message
// and leaves the temporary directory empty.
TEST(ServiceUnit, WriteIntoMissingDirectoryFailsCleanly) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(WriteUnit(dir.path() + "/none/" + std::string(kUnitFileName), "x", error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A datagram socket standing in for the service manager's notification socket.
class NotifyListener {
 public:
  // A name starting with '@' is bound as an abstract address: its first byte becomes NUL, and the
  // length counts the name's bytes only, with no terminator, because abstract names are delimited
  // by length.
  explicit NotifyListener(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    // A receive waits at most 10 s, so a notification that never arrives fails the test instead of
    // hanging it.
    timeval timeout{10, 0};  // a hang guard only
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~NotifyListener() { close(fd_); }
  bool bound() const { return bound_; }
  // Returns one datagram of up to 256 bytes, or an empty string on time-out or error.
  std::string Receive() {
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(ServiceNotify, StatesReachPathAndAbstractSockets) {
  TempDir dir;
  const std::string names[] = {dir.path() + "/notify",
                               "@vanta-service-test-" + std::to_string(getpid())};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    NotifyListener listener(name);
    ASSERT_TRUE(listener.bound());
    EXPECT_TRUE(Notify(name, "READY=1"));
    EXPECT_EQ(listener.Receive(), "READY=1");
    EXPECT_TRUE(Notify(name, "STOPPING=1"));
    EXPECT_EQ(listener.Receive(), "STOPPING=1");
  }
}

// Notify returns false for an empty name, a relative path, a path with no listener, and a path
// longer than sun_path can hold.
TEST(ServiceNotify, NoSocketMeansNoNotification) {
  TempDir dir;
  EXPECT_FALSE(Notify("", "READY=1"));
  EXPECT_FALSE(Notify("relative/path", "READY=1"));
  EXPECT_FALSE(Notify(dir.path() + "/nobody-listens", "READY=1"));
  EXPECT_FALSE(Notify("/" + std::string(200, 'x'), "READY=1"));
}

}  // namespace
}  // namespace vanta::service
