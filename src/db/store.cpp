/*
 * Pools SQLite connections to one file under mu_: idle_ holds returned connections, open_ counts
 * idle, leased and in-progress connections, and freed_ wakes waiting acquirers when a connection
 * or slot frees up or the pool closes. acquire hands out a Lease whose destruction calls release,
 * which keeps the connection idle or closes it. After Close, every returning connection is closed.
 */
#include "db/store.h"

#include <utility>

#include "db/make_dirs.h"
#include "db/sqlite_error.h"

namespace lumora {
namespace {

constexpr mode_t kDirMode = 0755;

}  // namespace

// ---- Lease ----

Lease::Lease(Lease&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      conn_(std::move(other.conn_)),
      error_(std::move(other.error_)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    giveBack();
    store_ = std::exchange(other.store_, nullptr);
    conn_ = std::move(other.conn_);
    error_ = std::move(other.error_);
  }
  return *this;
}

Lease::~Lease() {
  giveBack();
}

void Lease::giveBack() {
  if (store_ != nullptr && conn_ != nullptr) store_->release(std::move(conn_));
  store_ = nullptr;
  conn_.reset();
}

// ---- Store ----

Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  std::string dir = parentDir(path);
  if (auto made = makeDirs(dir, kDirMode); !made) return fail(wrap("mkdir " + dir, made.error()));

  if (int rc = sqlite3_initialize(); rc != SQLITE_OK)
    return fail(wrap("open sqlite", sqliteCodeError(rc)));
  std::unique_ptr<Store> store(new Store(path));

  // The first connection proves the file can be opened and takes the settings.
  Status ping;
  {
    Lease first = store->acquire();
    // The lease ends with this block, leaving its connection as the first idle one.
    if (!first.ok()) ping = fail(first.error());
  }
  if (!ping) {
    (void)store->Close();
    return fail(wrap("ping sqlite", ping.error()));
  }
  return store;
}

Store::~Store() {
  (void)Close();
}

Lease Store::acquire() {
  std::unique_lock lock(mu_);
  ++waiting_;
  // With kMaxOpen (8) connections leased, a ninth caller blocks here until one comes back or the
  // store closes.
  freed_.wait(lock, [&] { return closed_ || !idle_.empty() || open_ < kMaxOpen; });
  --waiting_;
  if (closed_) return Lease(Error(ErrStoreClosed));
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(conn));
  }
  // Reserve the slot, then open outside the lock: opening touches the disk.
  ++open_;
  lock.unlock();
  auto conn = Connection::open(path_);
  if (!conn) {
    lock.lock();
    // Handing the reserved slot back and notifying lets a waiter try to open instead.
    --open_;
    lock.unlock();
    freed_.notify_one();
    return Lease(conn.error());
  }
  return Lease(this, std::move(*conn));
}

void Store::release(std::unique_ptr<Connection> conn) {
  // A transaction left open by its user would hold locks and leak into the
  // next lease's statements.
  if (conn->inTransaction()) (void)conn->execScript("ROLLBACK");
  {
    std::lock_guard lock(mu_);
    // Once closed, or with kMaxIdle (4) already idle, the connection is closed and its slot freed.
    if (!closed_ && static_cast<int>(idle_.size()) < kMaxIdle) {
      idle_.push_back(std::move(conn));
      conn = nullptr;
    } else {
      --open_;
    }
  }
  freed_.notify_one();
  // Closing happens outside the lock, like opening, since it touches the disk.
  if (conn) (void)conn->close();
}

Status Store::Close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
    // Leased connections stay counted until release brings them back.
    open_ -= static_cast<int>(idle.size());
  }
  freed_.notify_all();
  Status first;
  for (auto& conn : idle) {
    auto closed = conn->close();
    // Every idle connection is closed; only the first error is reported.
    if (!closed && first) first = closed;
  }
  return first;
}

PoolStats Store::stats() {
  std::lock_guard lock(mu_);
  return PoolStats{open_, static_cast<int>(idle_.size()), waiting_};
}

}  // namespace lumora
