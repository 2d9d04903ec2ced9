/*
 * Tests clientIP and the asynchronous audit writer. writeAudit queues an entry on the server's
 * background executor, so each test waits until it is idle, or drains it, before reading audit_log
 * back through the ServerTest store.
 */
#include <gtest/gtest.h>

#include "api/audit.h"
#include "server_fixture.h"

namespace lumora {
namespace {

// The remote address passed to the constructor is replaced through ctx.remoteAddr, which is the
// value clientIP reads here.
Request requestFrom(std::string remoteAddr, HeaderList headers = {}) {
  Request req("GET", "/", std::move(headers), nullptr, "127.0.0.1:1");
  req.ctx.remoteAddr = std::move(remoteAddr);
  return req;
}

TEST(ClientIP, HostOfTheRemoteAddressOrTheTrimmedWhole) {
  struct Case {
    const char* remote;
    const char* want;
  } cases[] = {
      {"192.0.2.1:5555", "192.0.2.1"},  {"[2001:db8::5]:50000", "2001:db8::5"},
      {"198.51.100.7", "198.51.100.7"}, {"2001:db8::9", "2001:db8::9"},
      {" 203.0.113.9 ", "203.0.113.9"},
  };
  // A port is stripped, and with it the brackets around an IPv6 host; an address without a port is
  // returned whole after its spaces are trimmed.
  for (const auto& c : cases) EXPECT_EQ(clientIP(requestFrom(c.remote)), c.want) << c.remote;
}

class Audit : public ServerTest {
 protected:
  struct Row {
    std::optional<std::string> userId, action, refType, refId, ip, ua, reason, meta;
    int64_t ts = 0;
  };
  Row onlyRow() {
    auto db = store().acquire();
    // Numeric columns are cast to text so that a NULL user or ref id comes back as nullopt through
    // optText, like the text columns.
    auto s = db.query(
        "SELECT CAST(user_id AS TEXT), action, ref_type, CAST(ref_id AS TEXT), ip_address, "
        "user_agent, reason, metadata_json, ts FROM audit_log");
    Row r;
    if (!s) return r;
    auto row = s->step();
    EXPECT_TRUE(row && *row);
    if (!row || !*row) return r;
    r = {s->optText(0), s->optText(1), s->optText(2), s->optText(3), s->optText(4),
         s->optText(5), s->optText(6), s->optText(7), s->i64(8)};
    // Exactly one row is expected, so a second row fails the test.
    EXPECT_FALSE(*s->step());
    return r;
  }
};

TEST_F(Audit, EmptyTextsAndAbsentNumbersAreNull) {
  auto req = requestFrom("198.51.100.7");
  srv().writeAudit(req, {.Action = "login.fail", .Reason = "no such email: x@y.z"});
  // writeAudit only queues the entry, so reading before waitIdle could find no row.
  srv().background().waitIdle();
  Row r = onlyRow();
  EXPECT_FALSE(r.userId);
  EXPECT_EQ(r.action, "login.fail");
  EXPECT_FALSE(r.refType);
  EXPECT_FALSE(r.refId);
  EXPECT_EQ(r.ip, "198.51.100.7");
  EXPECT_FALSE(r.ua);
  EXPECT_EQ(r.reason, "no such email: x@y.z");
  EXPECT_FALSE(r.meta);
  EXPECT_NEAR(static_cast<double>(r.ts), static_cast<double>(std::time(nullptr)), 5);
}

TEST_F(Audit, EveryFieldLandsInItsColumn) {
  const int64_t uid = insertUser("u@example.com");
  // Two User-Agent headers: only the first is stored.
  auto req = requestFrom("[2001:db8::5]:50000", {{"User-Agent", "curl/8"}, {"User-Agent", "2nd"}});
  srv().writeAudit(req, {.UserID = uid,
                         .Action = "admin.user.update",
                         .RefType = "user",
                         .RefID = 42,
                         .Reason = "is_active=false",
                         .Metadata = "{}"});
  srv().background().waitIdle();
  Row r = onlyRow();
  EXPECT_EQ(r.userId, std::to_string(uid));
  EXPECT_EQ(r.refType, "user");
  EXPECT_EQ(r.refId, "42");
  EXPECT_EQ(r.ip, "2001:db8::5");
  EXPECT_EQ(r.ua, "curl/8");
  EXPECT_EQ(r.meta, "{}");
}

TEST_F(Audit, AFailedInsertIsLoggedNotRaised) {
  LogCapture log;
  auto req = requestFrom("192.0.2.1:1");
  // The insert error is only logged, with the action name; writeAudit itself raises nothing.
  srv().writeAudit(req, {.UserID = 987654, .Action = "logout"});  // no such user: foreign key
  srv().background().waitIdle();
  EXPECT_NE(log.find("[audit] insert failed (action=logout): FOREIGN KEY constraint failed"), "")
      << (log.taken().empty() ? "" : log.taken()[0]);
}

TEST_F(Audit, QueuedEntriesAreWrittenBeforeShutdownReturns) {
  auto req = requestFrom("192.0.2.1:1");
  for (int i = 0; i < 20; ++i) srv().writeAudit(req, {.Action = "login.fail"});
  // drainBackground writes all 20 queued entries within its 30-second deadline and then stops the
  // executor, so a later writeAudit is refused and logged as "executor stopped".
  ASSERT_TRUE(srv().drainBackground(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(queryInt("SELECT COUNT(1) FROM audit_log"), 20);
  LogCapture log;
  srv().writeAudit(req, {.Action = "late"});
  EXPECT_NE(log.find("[audit] insert failed (action=late): executor stopped"), "");
}

}  // namespace
}  // namespace lumora
