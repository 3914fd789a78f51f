// The runtime directory as a server and as a client judge it: what another user could have made
// or changed is refused, whatever it looks like.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "common/RuntimeDir.h"

namespace vanta {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh mkdtemp directory, and TearDown removes it with all its contents.
class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/runtime-dir-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
};

struct Case {
  const char* name;
  std::function<void(const std::string& dir, const std::string& root)> make;
  bool serverUses;   // a server may open its endpoint there
  bool clientUses;   // a client may connect there
};

// mkdir's mode passes through the umask, so the exact mode, sticky bit included, is set afterwards
// with chmod.
void MakeDir(const std::string& dir, mode_t mode) {
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.c_str(), mode), 0);
}

TEST_F(RuntimeDirTest, OnlyADirectoryOfThisUserAloneIsUsed) {
  // The server accepts only a missing path, which it creates, or an owner-only 0700 directory. A
  // client also accepts 0755, since only the owner can write there. Group or world write access, a
  // symbolic link even to a good 0700 target, and a plain file are refused by both.
  const std::vector<Case> cases = {
      {"missing (made by the server)", [](const std::string&, const std::string&) {}, true, true},
      {"ours, 0700", [](const std::string& d, const std::string&) { MakeDir(d, 0700); }, true, true},
      {"ours, 0755", [](const std::string& d, const std::string&) { MakeDir(d, 0755); }, false, true},
      {"ours, 0770", [](const std::string& d, const std::string&) { MakeDir(d, 0770); }, false, false},
      {"ours, 1777", [](const std::string& d, const std::string&) { MakeDir(d, 01777); }, false, false},
      {"a symbolic link to a good directory",
       [](const std::string& d, const std::string& root) {
         MakeDir(root + "/target", 0700);
         fs::create_directory_symlink(root + "/target", d);
       },
       false, false},
      {"a file", [](const std::string& d, const std::string&) { fclose(fopen(d.c_str(), "w")); },
       false, false},
  };
  // Every case reuses the path root_/run, so each pass removes run and target before the next case
  // builds its own layout.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root_ + "/run";
    c.make(dir, root_);
    // The client is asked first, so in the missing case it judges an absent path rather than the
    // directory MakeRuntimeDir is about to create.
    const std::string client = CheckRuntimeDirForClient(dir);
    EXPECT_EQ(client.empty(), c.clientUses) << client;
    const std::string server = MakeRuntimeDir(dir);
    // An empty string means accepted. Any other string is a refusal message, and that message must
    // contain the path.
    EXPECT_EQ(server.empty(), c.serverUses) << server;
    if (!c.serverUses) {
      EXPECT_NE(server.find(dir), std::string::npos) << "names the directory";
    }
    struct stat info {};
    if (c.serverUses) {
      // lstat is used so that a link is not followed. When the server accepts, the directory must
      // end up owner-only with no other mode bits set.
      ASSERT_EQ(lstat(dir.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    fs::remove_all(root_ + "/run");
    fs::remove_all(root_ + "/target");
  }
}

TEST_F(RuntimeDirTest, ADirectoryOfAnotherUserIsRefused) {
  // Handing a directory to user 65534 needs chown rights, so without root the test is skipped
  // rather than failed.
  if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  const std::string dir = root_ + "/run";
  MakeDir(dir, 0700);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  const std::string server = MakeRuntimeDir(dir);
  // The server's refusal must name the owning uid, not just report that the directory is unusable.
  EXPECT_NE(server.find("belongs to user 65534"), std::string::npos) << server;
  EXPECT_FALSE(CheckRuntimeDirForClient(dir).empty());
  // Root's own directory is one a client may trust.
  ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
  EXPECT_EQ(CheckRuntimeDirForClient(dir), "");
}

TEST_F(RuntimeDirTest, AGroupAdmittedDirectoryHasItsOwnMode) {
  const std::string dir = root_ + "/run";
  // Given an explicit mode, MakeRuntimeDir creates the directory with exactly that mode and
  // accepts it.
  EXPECT_EQ(MakeRuntimeDir(dir, 0750), "");
  struct stat info {};
  ASSERT_EQ(lstat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_NE(MakeRuntimeDir(dir, 0700), "") << "a directory others may enter is not an owner-only one";
}

}  // namespace
}  // namespace vanta
