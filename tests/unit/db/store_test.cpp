#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "db/store.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

// Sets the process umask for one test.
class UmaskGuard {
 public:
  // umask returns the previous mask, which the destructor restores so later tests see the
  // process's original mask.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so results
  // compare directly with 0755.
  return st.st_mode & 07777;
}

TEST(StoreOpen, CreatesMissingFoldersWith0755) {
  TempDir dir;
  // Fixes the umask so the expected 0755 does not depend on the environment's mask.
  UmaskGuard mask(022);
  auto store = Store::Open(dir.file("var/data/lumora.db"));
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ(permissions(dir.file("var")), 0755u);
  EXPECT_EQ(permissions(dir.file("var/data")), 0755u);
  struct stat st {};
  EXPECT_EQ(::stat(dir.file("var/data/lumora.db").c_str(), &st), 0);
}

TEST(StoreOpen, FailsWhenAPlainFileStandsForTheFolder) {
  TempDir dir;
  // A regular file named var stands where Open needs to create a folder.
  std::ofstream(dir.file("var")) << "not a folder";
  auto store = Store::Open(dir.file("var/lumora.db"));
  ASSERT_FALSE(store);
  std::string folder = dir.file("var");
  // The folder path appears twice because an outer mkdir context wraps an inner error that names
  // it again.
  EXPECT_EQ(store.error().text(), "mkdir " + folder + ": mkdir " + folder + ": Not a directory");
}

TEST(StoreOpen, FailsThePingWhenTheFileCannotBeOpened) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("lumora.db").c_str(), 0755), 0);  // a folder in the file's place
  auto store = Store::Open(dir.file("lumora.db"));
  ASSERT_FALSE(store);
  // A folder at the database path leaves SQLite unable to open the file; the failure is reported
  // under the ping prefix.
  EXPECT_EQ(store.error().text(), "ping sqlite: unable to open database file");
}

class StorePool : public StoreTest {};

TEST_F(StorePool, EveryConnectionHasTheSettings) {
  std::vector<Lease> leases;
  // Holding three leases at once forces three separate connections, so each one's settings is
  // checked.
  for (int i = 0; i < 3; ++i) leases.push_back(store().acquire());
  for (auto& db : leases) {
    ASSERT_TRUE(db.ok()) << db.error().text();
    auto read = [&](std::string_view pragma) {
      auto stmt = db.query(pragma);
      EXPECT_TRUE(stmt && *stmt->step()) << pragma;
      return stmt ? stmt->text(0) : std::string();
    };
    EXPECT_EQ(read("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(read("PRAGMA busy_timeout"), "30000");
    EXPECT_EQ(read("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(read("PRAGMA synchronous"), "1");  // NORMAL
  }
  EXPECT_EQ(store().stats().open, 3);
}

// Once kMaxOpen leases are out, acquire blocks until one comes back, and it then receives that
// returned connection instead of opening a new one.
TEST_F(StorePool, NinthAcquireWaitsForARelease) {
  std::vector<Lease> leases;
  for (int i = 0; i < Store::kMaxOpen; ++i) {
    leases.push_back(store().acquire());
    ASSERT_TRUE(leases.back().ok());
  }
  std::atomic<bool> got{false};
  std::thread ninth([&] {
    Lease db = store().acquire();
    EXPECT_TRUE(db.ok());
    auto one = db.exec("SELECT 1");
    EXPECT_TRUE(one) << one.error().text();
    got = true;
  });
  while (store().stats().waiting == 0) std::this_thread::yield();
  EXPECT_FALSE(got);
  EXPECT_EQ(store().stats().open, Store::kMaxOpen);

  // Dropping a lease returns its connection to the pool, which wakes the waiter.
  leases.pop_back();
  ninth.join();
  EXPECT_TRUE(got);
  // The open count is unchanged, so the waiter reused the released connection.
  EXPECT_EQ(store().stats().open, Store::kMaxOpen);
}

TEST_F(StorePool, KeepsAtMostFourIdle) {
  {
    std::vector<Lease> leases;
    for (int i = 0; i < 6; ++i) leases.push_back(store().acquire());
    EXPECT_EQ(store().stats().open, 6);
  }
  // After six returns only kMaxIdle connections stay idle; the extra returned ones are closed.
  PoolStats s = store().stats();
  EXPECT_EQ(s.open, Store::kMaxIdle);
  EXPECT_EQ(s.idle, Store::kMaxIdle);
}

// A connection given back mid-transaction is rolled back before reuse, so the next holder inherits
// neither the open transaction nor its uncommitted insert.
TEST_F(StorePool, AReturnedConnectionLeavesNoTransactionOpen) {
  {
    Lease db = store().acquire();
    ASSERT_TRUE(db.exec("BEGIN"));
    ASSERT_TRUE(db.exec("INSERT INTO tags (name, created_at) VALUES ('left', 1)"));
  }
  Lease db = store().acquire();
  EXPECT_FALSE(db.connection()->inTransaction());
  EXPECT_EQ(queryInt("SELECT COUNT(*) FROM tags"), 0);
}

TEST_F(StorePool, CloseEndsThePool) {
  Lease held = store().acquire();
  ASSERT_TRUE(held.ok());
  // Close succeeds while a lease is still out; that connection stays counted until it returns.
  EXPECT_TRUE(store().Close());
  EXPECT_EQ(store().stats().open, 1);  // the leased one closes when it comes back
  {
    Lease late = store().acquire();
    ASSERT_FALSE(late.ok());
    EXPECT_TRUE(late.error().is(ErrStoreClosed));
    // exec on a failed lease returns the lease's stored error instead of touching any connection.
    auto q = late.exec("SELECT 1");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().text(), "sql: database is closed");
  }
  Lease moved = std::move(held);
  // Move-assignment first returns held's connection, which is closed because the store is closed,
  // and then takes on the failed lease.
  moved = store().acquire();  // gives the old connection back, keeps the error
  EXPECT_FALSE(moved.ok());
  EXPECT_EQ(store().stats().open, 0);
  EXPECT_EQ(store().stats().idle, 0);
}

// A thread blocked in acquire when Close runs must wake with ErrStoreClosed rather than wait for a
// release.
TEST_F(StorePool, CloseWakesWaiters) {
  std::vector<Lease> leases;
  for (int i = 0; i < Store::kMaxOpen; ++i) leases.push_back(store().acquire());
  std::thread waiter([&] {
    Lease db = store().acquire();
    EXPECT_FALSE(db.ok());
    EXPECT_TRUE(db.error().is(ErrStoreClosed));
  });
  while (store().stats().waiting == 0) std::this_thread::yield();
  EXPECT_TRUE(store().Close());
  waiter.join();
}

}  // namespace
}  // namespace lumora
