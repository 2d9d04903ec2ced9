/*
 * Checks where originals are stored and how an upload is moved into place. originalPath and
 * originalsDirectory build cleaned paths under root/originals. moveOrCopy renames when it can, and
 * otherwise copies the file and removes the source. The copy test needs two file systems and skips
 * when there is only one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "api/originals.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeText(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  // chmod sets the exact mode, free of the process umask.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(OriginalPaths, JoinedAndCleaned) {
  // A leading ./ and a trailing slash on the root are cleaned away.
  EXPECT_EQ(originalPath("./var/photos", 3, 12, ".jpg"), "var/photos/originals/3/12.jpg");
  EXPECT_EQ(originalPath("/srv/photos/", 3, 12, ".png"), "/srv/photos/originals/3/12.png");
  EXPECT_EQ(originalsDirectory("photos", 7), "photos/originals/7");
}

TEST(MoveOrCopy, RenameKeepsTheFileAndItsMode) {
  TempDir dir;
  const std::string src = dir.file("lumora-upload-1.jpg"), dst = dir.file("12.jpg");
  writeText(src, "jpeg bytes", 0600);
  ASSERT_TRUE(moveOrCopy(src, dst));
  EXPECT_NE(::access(src.c_str(), F_OK), 0);
  EXPECT_EQ(slurp(dst), "jpeg bytes");
  // A rename keeps the inode, so the 0600 mode survives.
  EXPECT_EQ(modeOf(dst), 0600u);
}

TEST(MoveOrCopy, CopiesAcrossFileSystems) {
  struct stat shm {
  }, tmp{};
  TempDir dir;
  // Different st_dev values mean different file systems, where rename cannot work.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  const std::string src = "/dev/shm/lumora-move-test-" + std::to_string(::getpid());
  const std::string dst = dir.file("12.jpg");
  std::string content(3 << 20, 'x');  // several copy rounds
  // Three MiB with one odd byte at offset 12345 catches copy rounds written out of place.
  content[12345] = 'y';
  writeText(src, content, 0600);
  ASSERT_TRUE(moveOrCopy(src, dst));
  EXPECT_NE(::access(src.c_str(), F_OK), 0);
  EXPECT_EQ(slurp(dst), content);
  // Created afresh: 0666 less the umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(modeOf(dst), 0666u & ~mask);
}

TEST(MoveOrCopy, MissingSourceReportsTheOpen) {
  TempDir dir;
  auto st = moveOrCopy(dir.file("gone"), dir.file("12.jpg"));
  ASSERT_FALSE(st);
  // The error names the failed open and the source path.
  EXPECT_EQ(st.error().text(), "open " + dir.file("gone") + ": no such file or directory");
}

}  // namespace
}  // namespace lumora
