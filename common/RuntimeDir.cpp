/*
 * Creates and checks the directory that holds the endpoint sockets. MakeRuntimeDir creates it for
 * a server and requires this process's own user and an exact mode. CheckRuntimeDirForClient
 * accepts this user or root, provided no group or other user may write to it. Both look with
 * lstat, so a symbolic link is refused rather than followed. Both return an empty text on success,
 * else a message, usually built by Refused.
 */
#include "common/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace vanta {
namespace {

std::string Octal(mode_t mode) {
  std::ostringstream text;
  // Keeps only the permission, setuid, setgid and sticky bits, so a directory's 040700 prints as
  // 0700.
  text << '0' << std::oct << (mode & 07777);
  return text.str();
}

std::string Refused(const std::string& dir, const std::string& why) {
  return "the runtime directory " + dir + " cannot be trusted: " + why;
}

// lstat of `dir`: false (with the reason) when it cannot be looked at or is no directory.
bool LookAt(const std::string& dir, struct stat& info, std::string& error) {
  if (lstat(dir.c_str(), &info) != 0) {
    error = "cannot look at the runtime directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    error = Refused(dir, "it is a symbolic link");
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = Refused(dir, "it is not a directory");
    return false;
  }
  return true;
}

std::string OwnerText(uid_t uid) { return "user " + std::to_string(uid); }

}  // namespace

std::string MakeRuntimeDir(const std::string& dir, mode_t mode) {
  const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
  std::error_code ignored;
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  // Made with no access for others from the start; the exact mode is set once it is ours.
  if (mkdir(dir.c_str(), 0700) == 0) {
    // mkdir's 0700 is cut by the umask, so chmod then sets the asked mode, such as 0750, exactly.
    chmod(dir.c_str(), mode);
  } else if (errno != EEXIST) {
    return "cannot make the runtime directory " + dir + ": " + std::strerror(errno);
  }
  struct stat info {};
  std::string error;
  if (!LookAt(dir, info, error)) return error;
  if (info.st_uid != geteuid()) {
    return Refused(dir, "it belongs to " + OwnerText(info.st_uid) + ", not to " +
                            OwnerText(geteuid()));
  }
  if ((info.st_mode & 07777) != mode) {
    return Refused(dir, "its mode is " + Octal(info.st_mode) + ", not " + Octal(mode));
  }
  return {};
}

std::string CheckRuntimeDirForClient(const std::string& dir) {
  struct stat info {};
  // Only a missing directory passes at once; any other lstat failure is reported by LookAt's own
  // lstat.
  if (lstat(dir.c_str(), &info) != 0 && errno == ENOENT) return {};
  std::string error;
  if (!LookAt(dir, info, error)) return error;
  if (info.st_uid != geteuid() && info.st_uid != 0) {
    return Refused(dir, "it belongs to " + OwnerText(info.st_uid));
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Refused(dir, "others may write to it (mode " + Octal(info.st_mode) + ")");
  }
  return {};
}

}  // namespace vanta
