// The executable with the bootstrap variables: seeding, a refused password, and
// audit rows written before the database closes at shutdown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_server.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// Rereads the whole file on each call, so it sees what the server has written so far; a missing
// file gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The server binary with env only, its standard error in dir/stderr.log.
struct Lumora {
  pid_t pid = -1;
  std::string errPath;

  // The child gets only the given variables plus PATH, with standard error sent to errPath and
  // standard output discarded. envp points into env's strings, which live until the constructor
  // returns.
  Lumora(const TempDir& dir, std::vector<std::string> env) : errPath(dir.file("stderr.log")) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(LUMORA_BINARY), nullptr};
    EXPECT_EQ(posix_spawn(&pid, LUMORA_BINARY, &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  std::string log() const { return readFile(errPath); }
  // Polls the log every 20 ms for up to 30 seconds.
  bool waitFor(const std::string& text) const {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
      if (log().find(text) != std::string::npos) return true;
    return false;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Gives the exit code, or -1 when the process ended without exiting, such as by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Opens the database read-only and returns the first column of the first row, or -1 if opening,
// preparing or stepping fails.
int64_t countRows(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return n;
}

// Bootstrap runs before the HTTP server starts, so a refused password ends the process with
// fatal's exit code 1 and no listening line.
TEST(AccountsProcess, APasswordOver72BytesStopsTheStart) {
  TempDir dir;
  Lumora p(dir, {"LUMORA_DB=" + dir.file("l.db"), "JWT_SECRET=k", "PORT=0",
                 "BOOTSTRAP_ADMIN_EMAIL=root@example.com",
                 "BOOTSTRAP_ADMIN_PASSWORD=" + std::string(73, 'p')});
  EXPECT_EQ(p.wait(), 1);
  EXPECT_NE(p.log().find("[lumora] bootstrap failed: bootstrap: bcrypt: "), std::string::npos)
      << p.log();
  EXPECT_EQ(p.log().find("listening"), std::string::npos);
}

TEST(AccountsProcess, SeedsSignsInAndKeepsTheAuditRowsOfTheLastRequests) {
  TempDir dir;
  const std::string db = dir.file("l.db");
  // A free port: bind, read, release.
  auto probe = startTestServer();
  ASSERT_TRUE(probe);
  // The port is the text after the last colon of the probe's base URL; the probe is then stopped
  // so the child can bind that port.
  const std::string port = probe->baseUrl.substr(probe->baseUrl.rfind(':') + 1);
  probe.reset();

  // The email's surrounding spaces are trimmed, as the seeded-admin log line checked below shows.
  Lumora p(dir, {"LUMORA_DB=" + db, "JWT_SECRET=k", "PORT=" + port,
                 "BOOTSTRAP_ADMIN_EMAIL= root@example.com ", "BOOTSTRAP_ADMIN_PASSWORD=first pw"});
  ASSERT_TRUE(p.waitFor("listening on :" + port)) << p.log();
  EXPECT_NE(p.log().find("[bootstrap] seeded first admin · id=1 · email=root@example.com · "
                         "role=admin"),
            std::string::npos)
      << p.log();

  const std::string base = "http://127.0.0.1:" + port;
  // Signs in with the seeded email in other case, then makes five failed attempts with an unknown
  // email.
  auto ok = httpDo({"POST",
                    base + "/api/auth/login",
                    R"({"email":"ROOT@example.com","password":"first pw"})",
                    {}});
  EXPECT_EQ(ok.status, 200) << ok.body;
  for (int i = 0; i < 5; ++i)
    httpDo({"POST", base + "/api/auth/login", R"({"email":"x@example.com","password":"x"})", {}});
  ::kill(p.pid, SIGTERM);
  // After SIGTERM the ordered shutdown runs; exit code 0 and the counts read afterwards show that
  // the queued audit rows reached the database.
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(countRows(db, "SELECT COUNT(1) FROM audit_log WHERE action = 'login' AND user_id = 1"),
            1);
  EXPECT_EQ(countRows(db, "SELECT COUNT(1) FROM audit_log WHERE action = 'login.fail'"), 5);
}

}  // namespace
}  // namespace lumora
