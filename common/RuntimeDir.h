// The runtime directory (settings::RuntimeDir) holds the servers' endpoint sockets and the
// gateway's instance lock. Whoever controls it controls who answers the clients, so a server uses
// only a directory that is its user's alone, and a client connects only into one that no other
// user could have filled.
#pragma once

#include <sys/types.h>

#include <string>

namespace vanta {

// For a server: makes `dir` with exactly `mode` (0700; 0750 where a group is admitted) when it
// does not exist, then checks it without following a symbolic link: a directory owned by this
// process's user with exactly that mode. Empty when it may be used, else why not.
std::string MakeRuntimeDir(const std::string& dir, mode_t mode = 0700);

// For a client: whether the endpoints in `dir` can only have been made by this user or root: a
// directory (not a symbolic link) owned by one of them that nobody else may write to. A missing
// directory is fine (nobody listens there). Empty when fine, else why not.
std::string CheckRuntimeDirForClient(const std::string& dir);

}  // namespace vanta
