#include "common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vanta {

namespace {

// The directory holding `path`, for creating the temporary file beside it.
std::string DirectoryOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Makes the rename itself durable.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

mode_t ExistingModeOr(const std::string& path, mode_t otherwise) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : otherwise;
}

bool WriteFileAtomically(const std::string& path, mode_t mode, const ContentWriter& write,
                         std::string& reason) {
  const std::string dir = DirectoryOf(path);
  std::string temp = path + ".XXXXXX";
  // mkostemp creates the file with mode 0600, so no other user can open it before the
  // content is in.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    reason = ErrnoText("cannot create a file in " + dir);
    return false;
  }
  bool ok = ::fchmod(fd, mode) == 0;
  if (!ok) reason = ErrnoText("chmod");
  ok = ok && write(fd, reason);
  if (ok && ::fsync(fd) != 0) {
    reason = ErrnoText("fsync");
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    reason = ErrnoText("close");
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    reason = ErrnoText("rename");
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(dir);
  return true;
}

}  // namespace vanta
