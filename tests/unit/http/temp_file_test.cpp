/*
 * Tests TempFile, an owning handle to a file created in a chosen directory with a prefix, a random
 * middle and a suffix. The file is removed when its handle is destroyed or overwritten by move
 * assignment, unless release() hands the path over first. close() ends writing but keeps the file.
 * Each test gets a fresh directory from mkdtemp, which TearDown deletes.
 */
#include "http/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lumora {
namespace {

namespace fs = std::filesystem;

class TempFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumora-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the created path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

TEST_F(TempFileTest, NamesWithPrefixAndSuffixAndOwnerOnlyMode) {
  auto f = TempFile::create("lumora-upload-", ".jpg", dir_);
  ASSERT_TRUE(f) << f.error().text();
  fs::path p(f->path());
  EXPECT_EQ(p.parent_path(), fs::path(dir_));
  EXPECT_EQ(p.filename().string().rfind("lumora-upload-", 0), 0u);
  EXPECT_EQ(p.extension(), ".jpg");
  // Being longer than prefix plus suffix means the random middle is not empty.
  EXPECT_GT(p.filename().string().size(), std::string("lumora-upload-.jpg").size());
  struct stat st {};
  ASSERT_EQ(stat(f->path().c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TempFileTest, RemovedOnDestructionUnlessReleased) {
  std::string removed, kept;
  {
    auto a = TempFile::create("x-", ".tmp", dir_);
    auto b = TempFile::create("x-", ".tmp", dir_);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->write("abc", 3));
    ASSERT_TRUE(b->write("def", 3));
    removed = a->path();
    // release returns the path and empties the handle, so b's destructor leaves the file in place.
    kept = b->release();
    EXPECT_TRUE(b->path().empty());
    EXPECT_TRUE(fs::exists(removed));
  }
  EXPECT_FALSE(fs::exists(removed));
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(contents(kept), "def");
}

TEST_F(TempFileTest, MoveTransfersOwnership) {
  auto a = TempFile::create("x-", "", dir_);
  ASSERT_TRUE(a);
  std::string path = a->path();
  TempFile moved = std::move(*a);
  EXPECT_TRUE(a->path().empty());
  EXPECT_EQ(moved.path(), path);
  auto other = TempFile::create("x-", "", dir_);
  ASSERT_TRUE(other);
  std::string otherPath = other->path();
  // Move assignment removes the file the target held before it takes over the other one.
  moved = std::move(*other);  // the file held before is removed
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(otherPath));
}

TEST_F(TempFileTest, WriteAfterCloseFails) {
  auto f = TempFile::create("x-", "", dir_);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->close());
  EXPECT_FALSE(f->write("a", 1));
  // Closing does not delete the file; only destroying the handle does.
  EXPECT_TRUE(fs::exists(f->path()));
}

TEST_F(TempFileTest, CreateFailsInAMissingDirectory) {
  auto f = TempFile::create("lumora-upload-", ".png", dir_ + "/missing");
  ASSERT_FALSE(f);
  // The error names the pattern with '*' where the random part would go, followed by the system's
  // error text.
  EXPECT_EQ(f.error().text(),
            "open " + dir_ + "/missing/lumora-upload-*.png: No such file or directory");
}

}  // namespace
}  // namespace lumora
