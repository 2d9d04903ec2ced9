/*
 * Tests Tx, a scoped transaction on a Lease. Tx::begin or beginImmediate opens it, commit ends it
 * once, and a Tx destroyed without a commit rolls back. The statements themselves run through the
 * lease, not through the Tx, and join the transaction because they share the lease's connection.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/store.h"
#include "db/transaction.h"
#include "support/store_fixture.h"

namespace lumora {
namespace {

class Transactions : public StoreTest {
 protected:
  int64_t tagCount() { return queryInt("SELECT COUNT(*) FROM tags"); }
};

TEST_F(Transactions, RollsBackWhenNotCommitted) {
  Lease db = store().acquire();
  {
    auto tx = Tx::begin(db);
    ASSERT_TRUE(tx) << tx.error().text();
    ASSERT_TRUE(db.exec("INSERT INTO tags (name, created_at) VALUES ('gone', 1)"));
    EXPECT_TRUE(db.connection()->inTransaction());
  }
  // The Tx destructor rolled back, leaving no transaction and no row.
  EXPECT_FALSE(db.connection()->inTransaction());
  EXPECT_EQ(tagCount(), 0);
}

TEST_F(Transactions, CommitKeepsTheWork) {
  Lease db = store().acquire();
  {
    auto tx = Tx::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO tags (name, created_at) VALUES ('kept', 1)"));
    ASSERT_TRUE(tx->commit());
    // A second commit returns an error instead of issuing another COMMIT.
    auto again = tx->commit();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "commit: transaction already finished");
  }
  EXPECT_EQ(tagCount(), 1);
}

TEST_F(Transactions, AMovedTransactionEndsOnce) {
  Lease db = store().acquire();
  auto tx = Tx::begin(db);
  ASSERT_TRUE(tx);
  // After the move only moved ends the transaction; the kept row shows that the moved-from Tx did
  // not roll back when destroyed.
  Tx moved = std::move(*tx);
  ASSERT_TRUE(db.exec("INSERT INTO tags (name, created_at) VALUES ('moved', 1)"));
  EXPECT_TRUE(moved.commit());
  EXPECT_EQ(tagCount(), 1);
}

// A deferred BEGIN takes no lock until it first writes, while BEGIN IMMEDIATE takes the write lock
// at once.
TEST_F(Transactions, ImmediateTakesTheWriteLockAtOnce) {
  Lease first = store().acquire();
  Lease second = store().acquire();
  // A zero busy timeout makes a lock conflict fail at once instead of waiting.
  ASSERT_TRUE(second.exec("PRAGMA busy_timeout = 0"));

  {
    auto deferred = Tx::begin(first);
    ASSERT_TRUE(deferred);
    auto other = Tx::beginImmediate(second);  // nothing written yet: no lock held
    ASSERT_TRUE(other) << other.error().text();
  }
  {
    auto writer = Tx::beginImmediate(first);
    ASSERT_TRUE(writer);
    auto other = Tx::beginImmediate(second);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "database is locked");
    // The second immediate begin fails with SQLITE_BUSY while the first holds the write lock.
    EXPECT_EQ(other.error().code(), SQLITE_BUSY);
  }
  // Restores the timeout, because this connection goes back to the pool for later users.
  ASSERT_TRUE(second.exec("PRAGMA busy_timeout = 30000"));
}

TEST_F(Transactions, BeginOnAClosedStoreFails) {
  ASSERT_TRUE(store().Close());
  Lease db = store().acquire();
  // Beginning on a failed lease returns that lease's error.
  auto tx = Tx::begin(db);
  ASSERT_FALSE(tx);
  EXPECT_TRUE(tx.error().is(ErrStoreClosed));
}

}  // namespace
}  // namespace lumora
