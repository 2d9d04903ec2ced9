// Schema migrations: every embedded .sql file not yet named in the migrations
// table is applied in its own transaction together with its record.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "db/migration_files.h"
#include "db/store.h"
#include "db/transaction.h"

namespace lumora {
namespace {

// Each applied script leaves one row keyed by its file name; IF NOT EXISTS lets Migrate run safely
// at every start.
constexpr std::string_view kCreateMigrations =
    "CREATE TABLE IF NOT EXISTS migrations ("
    "name TEXT PRIMARY KEY, "
    "applied_at INTEGER NOT NULL)";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The .sql files directly in the folder (not in sub-folders), in byte order.
std::vector<const EmbeddedFile*> migrationScripts(EmbeddedFiles files) {
  std::vector<const EmbeddedFile*> out;
  for (const auto& f : files) {
    // Names holding a slash lie in sub-folders and are skipped.
    if (f.name.find('/') != std::string_view::npos) continue;
    if (endsWith(f.name, ".sql")) out.push_back(&f);
  }
  // Byte order fixes the order of application, so file names must sort in the intended sequence,
  // e.g. "001_init.sql" before "002_users.sql".
  std::sort(out.begin(), out.end(),
            [](const EmbeddedFile* a, const EmbeddedFile* b) { return a->name < b->name; });
  return out;
}

Result<bool> isApplied(Lease& db, const std::string& name) {
  auto count = db.query("SELECT COUNT(1) FROM migrations WHERE name = ?", name);
  if (!count) return fail(count.error());
  auto row = count->step();
  if (!row) return fail(row.error());
  // A missing row reads as false; only one step is taken, so the statement ends with the Stmt.
  return *row && count->i64(0) > 0;
}

Status apply(Lease& db, const std::string& name, std::string_view script) {
  logf("[db] applying migration %s", name);
  // The script and its record share this transaction: an early return destroys tx, which rolls
  // both back, so a script is recorded only when it committed.
  auto tx = Tx::begin(db);
  if (!tx) return fail(wrap(fmt::format("begin tx for {}", name), tx.error()));
  if (auto st = db.execScript(script); !st)
    return fail(wrap(fmt::format("apply migration {}", name), st.error()));
  auto recorded =
      db.exec("INSERT INTO migrations (name, applied_at) VALUES (?, strftime('%s','now'))", name);
  if (!recorded) return fail(wrap(fmt::format("record migration {}", name), recorded.error()));
  if (auto st = tx->commit(); !st)
    return fail(wrap(fmt::format("commit migration {}", name), st.error()));
  return ok();
}

}  // namespace

Status Store::Migrate() {
  return Migrate(migrationFiles());
}

Status Store::Migrate(EmbeddedFiles files) {
  // One leased connection serves the whole run; if acquire failed, the exec below returns the
  // lease's error.
  Lease db = acquire();
  if (auto made = db.exec(kCreateMigrations); !made)
    return fail(wrap("create migrations table", made.error()));

  for (const EmbeddedFile* file : migrationScripts(files)) {
    std::string name(file->name);
    auto applied = isApplied(db, name);
    if (!applied) return fail(wrap(fmt::format("check migration {}", name), applied.error()));
    if (*applied) continue;
    // The first failure stops the loop; later scripts are left for the next run.
    if (auto st = apply(db, name, file->data); !st) return st;
  }
  return ok();
}

}  // namespace lumora
