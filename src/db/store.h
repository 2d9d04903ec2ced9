// The database handle of the process: a pool of SQLite connections to one file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded.h"
#include "core/error.h"
#include "db/connection.h"
#include "db/statement.h"

namespace lumora {

class Store;

// acquire() on a closed store.
inline const Sentinel ErrStoreClosed{"sql: database is closed"};

// Exclusive use of one pooled connection; gives it back when destroyed.
// A lease that could not get a connection (the pool is closed, or opening a new
// connection failed) carries that error and returns it from every operation.
// Statements and transactions begun on a lease must end before it does.
class Lease {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  bool ok() const { return conn_ != nullptr; }
  const Error& error() const { return error_; }

  template <class... A>
  Result<Stmt> query(std::string_view sql, const A&... args) {
    if (!conn_) return fail(error_);
    return conn_->query(sql, args...);
  }
  template <class... A>
  Result<int64_t> exec(std::string_view sql, const A&... args) {
    if (!conn_) return fail(error_);
    return conn_->exec(sql, args...);
  }
  Status execScript(std::string_view script) {
    if (!conn_) return fail(error_);
    return conn_->execScript(script);
  }
  int64_t lastInsertId() const { return conn_ ? conn_->lastInsertId() : 0; }

  // nullptr when the lease carries an error.
  Connection* connection() const { return conn_.get(); }

 private:
  friend class Store;
  Lease(Store* store, std::unique_ptr<Connection> conn) : store_(store), conn_(std::move(conn)) {}
  explicit Lease(Error error) : error_(std::move(error)) {}
  void giveBack();

  Store* store_ = nullptr;
  std::unique_ptr<Connection> conn_;
  Error error_;
};

struct PoolStats {
  int open = 0;     // connections open, idle or leased
  int idle = 0;     // open and waiting in the pool
  int waiting = 0;  // callers blocked in acquire()
};

class Store {
 public:
  static constexpr int kMaxOpen = 8;
  static constexpr int kMaxIdle = 4;

  // Creates the file's folder (mode 0755, with parents), sets up the pool and
  // opens the first connection.
  static Result<std::unique_ptr<Store>> Open(const std::string& path);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Closes the pool. Every lease must have ended.
  ~Store();

  // Applies the embedded migration files not yet recorded.
  Status Migrate();
  // Same over another file set (names relative to the migrations folder).
  Status Migrate(EmbeddedFiles files);

  // Closes idle connections now and leased ones when they come back; later
  // acquires fail. Returns the first close error.
  Status Close();

  // A connection for this thread; waits while kMaxOpen are leased.
  Lease acquire();

  PoolStats stats();
  const std::string& path() const { return path_; }

 private:
  friend class Lease;
  explicit Store(std::string path) : path_(std::move(path)) {}
  void release(std::unique_ptr<Connection> conn);

  const std::string path_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;
  int waiting_ = 0;
  bool closed_ = false;
};

}  // namespace lumora
