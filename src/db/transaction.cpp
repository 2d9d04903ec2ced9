#include "db/transaction.h"

#include <utility>

namespace lumora {

Result<Tx> Tx::start(Lease& lease, const char* sql) {
  Connection* conn = lease.connection();
  if (conn == nullptr) return fail(lease.error());
  if (auto st = conn->execScript(sql); !st) return fail(st.error());
  return Tx(conn);
}

Result<Tx> Tx::begin(Lease& lease) {
  return start(lease, "BEGIN");
}

Result<Tx> Tx::beginImmediate(Lease& lease) {
  return start(lease, "BEGIN IMMEDIATE");
}

Tx::Tx(Tx&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    (void)rollback();
    conn_ = std::exchange(other.conn_, nullptr);
  }
  return *this;
}

Tx::~Tx() {
  (void)rollback();
}

Status Tx::commit() {
  if (conn_ == nullptr) return fail("commit: transaction already finished");
  auto st = conn_->execScript("COMMIT");
  // A COMMIT refused as busy leaves the transaction open; the destructor or a
  // rollback() still ends it.
  if (st || !conn_->inTransaction()) conn_ = nullptr;
  return st;
}

Status Tx::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  // SQLite may already have rolled back on its own (after some errors).
  if (conn == nullptr || !conn->inTransaction()) return ok();
  return conn->execScript("ROLLBACK");
}

}  // namespace lumora
