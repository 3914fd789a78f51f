// Files written whole: the content goes to a temporary file beside the target, is synced, and
// replaces the target by rename, so a crash or a full disk never leaves half a file in place of
// the one there was.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace vanta {

// Writes the content to an open descriptor; false (with the reason) on any error.
using ContentWriter = std::function<bool(int fd, std::string& reason)>;

// Writes `path` through `write` with the given permission bits. False (with the reason, and no
// temporary file left behind) on any error; the file that was there stays as it was.
bool WriteFileAtomically(const std::string& path, mode_t mode, const ContentWriter& write,
                         std::string& reason);

// The permission bits of an existing file, or `otherwise` when there is none.
mode_t ExistingModeOr(const std::string& path, mode_t otherwise);

// "what: <error text of errno>".
std::string ErrnoText(const std::string& what);

}  // namespace vanta
