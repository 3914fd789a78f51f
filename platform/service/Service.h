// What the gateway needs of the operating system to run as one instance and as a system service:
// an instance lock, the systemd unit that makes it a service, and the readiness protocol the
// service manager listens to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vanta::service {

// Name of the gateway's instance lock; the lock file is "<runtime directory>/<name>.lock".
inline constexpr std::string_view kInstanceLockName = "Vanta SNMP Tools OPC Server Mutex";
// Title of the service, its description in the unit.
inline constexpr std::string_view kServiceTitle = "Vanta SNMP Tools OPC Server";
// File name of the unit: the service name in lower case, as systemd unit names usually are.
inline constexpr std::string_view kUnitFileName = "vantasnmpopc.service";
// The service name as activation asks systemd for it ("VantaSNMPOPC" + ".service"): a symbolic
// link beside the unit, which systemd reads as another name of the same unit.
inline constexpr std::string_view kUnitAliasFileName = "VantaSNMPOPC.service";

// An exclusive flock on a lock file, held for the life of the object (and released by the kernel
// when the process ends, however it ends, so a crashed gateway never blocks the next one).
class InstanceLock {
 public:
  // The lock on `path` (its directory is created, owner-only, when missing). Null when another
  // process holds it or the file cannot be opened; `error` says which.
  static std::unique_ptr<InstanceLock> Acquire(const std::string& path, std::string& error);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// "<settings::RuntimeDir()>/Vanta SNMP Tools OPC Server Mutex.lock".
std::string InstanceLockPath();

// The unit file's path: "<settings::SystemdUnitDir()>/vantasnmpopc.service", and its alias.
std::string UnitPath();
std::string UnitAliasPath();

// Descriptors the service may hold: thousands of devices, their sessions and the clients'
// connections.
inline constexpr int kServiceFileLimit = 65536;

// The unit text for the program at `programPath`: Type=notify, started on demand (no [Install]
// section, so it is never enabled) and again when it fails. `environment` lines ("NAME=value") are
// passed to the service so that it sees the same settings as the installer.
//
// The service is sandboxed: no new privileges, no capability but binding the trap port and
// reading files of other owners (the configuration file), the file system read-only except
// `writableDirs` (its runtime directory, the registry's directory). A
// directory under /run or /var/lib is one systemd creates for it (RuntimeDirectory=,
// StateDirectory=); any other must exist. Home directories and /tmp are hidden from it and /tmp
// made its own, unless the program or one of those directories lies there.
std::string UnitText(const std::string& programPath, const std::vector<std::string>& environment,
                     const std::vector<std::string>& writableDirs);

// Writes the unit whole (temporary file + rename). False with `error` set on failure.
bool WriteUnit(const std::string& path, const std::string& text, std::string& error);
// Removes the unit; true also when it was not there.
bool RemoveUnit(const std::string& path, std::string& error);
// Makes `aliasPath` a symbolic link to the unit file `unitPath` (replacing what is there).
bool LinkUnitAlias(const std::string& unitPath, const std::string& aliasPath, std::string& error);
// "Installed" means the unit file exists.
bool UnitInstalled(const std::string& path);

// The service manager's notification socket ($NOTIFY_SOCKET), empty when not run by one.
std::string NotifySocket();
// Sends one sd_notify state ("READY=1", "STOPPING=1") to `socketPath` (a path, or "@name" for an
// abstract socket). False when the path is empty or the datagram cannot be sent.
bool Notify(const std::string& socketPath, std::string_view state);

}  // namespace vanta::service
