// A transaction on a lease's connection that rolls back unless committed.
#pragma once

#include "core/error.h"
#include "db/store.h"

namespace lumora {

class Tx {
 public:
  // BEGIN (deferred): takes a read snapshot at the first read and the write
  // lock at the first write.
  static Result<Tx> begin(Lease& lease);
  // BEGIN IMMEDIATE: takes the write lock now (waiting out the busy timeout).
  // Use it for read-then-write work: a deferred transaction whose snapshot is
  // stale cannot be upgraded to a writer and fails with SQLITE_BUSY at once.
  static Result<Tx> beginImmediate(Lease& lease);

  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&& other) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

  Status commit();
  Status rollback();

 private:
  explicit Tx(Connection* conn) : conn_(conn) {}
  static Result<Tx> start(Lease& lease, const char* sql);

  Connection* conn_ = nullptr;  // null once committed or rolled back
};

}  // namespace lumora
