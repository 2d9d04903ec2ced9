// The photo routes spoken to over HTTP: listing, metadata, originals and
// variants, delete, archive and the bulk forms. Photos are rows and small
// files written by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_server.h"

namespace lumora {
namespace {

using nlohmann::json;

// One audit_log row as the tests compare it. ref_type is left out because audit() checks it
// separately, and the defaulted == lets EXPECT_EQ compare whole vectors.
struct AuditRow {
  int64_t userID;
  std::string action;
  int64_t refID;
  std::string reason;
  bool operator==(const AuditRow&) const = default;
};

// Lets gtest print rows in failure messages.
std::ostream& operator<<(std::ostream& os, const AuditRow& r) {
  return os << "{" << r.userID << " " << r.action << " " << r.refID << " '" << r.reason << "'}";
}

// Produces JSON array text for comparison with a dumped response field, so element order matters.
std::string ids(const std::vector<int64_t>& v) {
  return json(v).dump();
}

// Each test gets a fresh server with two plain users and one administrator, and talks to it
// through signed tokens.
class PhotoEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestServerOptions o;
    // One handler without the guard in front, to see its own answer to a
    // request without claims.
    o.extraRoutes = [this](RouteGroup& pub, RouteGroup&) {
      // Calls handleGetPhoto without the guard in front. The lambda reads ts_ at request time,
      // after SetUp has assigned it.
      pub.add("GET", "/t/unguarded/{id}",
              [this](Request& req, Response& res) { ts_->server->handleGetPhoto(req, res); });
    };
    ts_ = startTestServer(o);
    ASSERT_TRUE(ts_);
    ann_ = addTestUser(*ts_, {.email = "ann@x"});
    bob_ = addTestUser(*ts_, {.email = "bob@x"});
    boss_ = addTestUser(*ts_, {.email = "boss@x", .role = "admin"});
  }

  // Must match the roles the users were created with, since the signed token carries this role.
  std::string roleOf(int64_t uid) { return uid == boss_ ? "admin" : "user"; }

  HttpReply call(int64_t uid, const std::string& method, const std::string& path,
                 std::string body = "", std::vector<std::string> headers = {}) {
    // A new one-hour token is signed for every call, so the calls carry no session state.
    headers.push_back(bearer(ts_->server->signJWT(uid, roleOf(uid), std::chrono::hours(1))));
    HttpReply r =
        httpDo(HttpCall{method, ts_->baseUrl + path, std::move(body), std::move(headers)});
    ts_->server->background().waitIdle();  // audit rows are written before the test looks
    return r;
  }
  HttpReply get(int64_t uid, const std::string& path, std::vector<std::string> headers = {}) {
    return call(uid, "GET", path, "", std::move(headers));
  }
  HttpReply post(int64_t uid, const std::string& path, std::string body) {
    return call(uid, "POST", path, std::move(body), {"Content-Type: application/json"});
  }

  // The ASSERT inside returns only from this helper, not from the calling test; later steps of the
  // test still run.
  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto db = ts_->store->acquire();
    auto done = db.exec(sql, args...);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }
  // Returns the first column of the first row. It returns -1 when the query fails, yields no row
  // or gives NULL; the first two cases also record a failure.
  int64_t queryInt(const std::string& sql) {
    auto db = ts_->store->acquire();
    auto stmt = db.query(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    return row && *row && !stmt->isNull(0) ? stmt->i64(0) : -1;
  }
  int64_t used(int64_t uid) {
    return queryInt("SELECT storage_used_bytes FROM users WHERE id = " + std::to_string(uid));
  }
  // A missing photo row gives -1 and so reads as not deleted.
  bool isDeleted(int64_t photoID) {
    return queryInt("SELECT deleted_at IS NOT NULL FROM photos WHERE id = " +
                    std::to_string(photoID)) == 1;
  }
  bool isArchived(int64_t photoID) {
    return queryInt("SELECT archived_at IS NOT NULL FROM photos WHERE id = " +
                    std::to_string(photoID)) == 1;
  }

  // Files go under the server's temporary directory, so the fixture keeps none after the test.
  std::string writeFile(const std::string& name, const std::string& bytes) {
    std::string path = ts_->dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A photo row whose original holds `bytes`; its size is charged to the owner.
  int64_t addPhoto(int64_t owner, const std::string& name = "p.jpg",
                   const std::string& bytes = "JPEGBYTES0123456789",
                   const std::string& mime = "image/jpeg") {
    // The row is inserted with an empty path first, because the file name uses the new row id; the
    // path is filled in after the file is written.
    auto db = ts_->store->acquire();
    auto done = db.exec(
        "INSERT INTO photos (owner_user_id, original_filename, storage_path_original, "
        "width_pixels, height_pixels, file_size_bytes, mime_type, blurhash, uploaded_at) "
        "VALUES (?, ?, '', 4, 3, ?, ?, 'L00000fQfQfQfQfQfQfQfQfQfQfQ', strftime('%s','now'))",
        owner, name, static_cast<int64_t>(bytes.size()), mime);
    EXPECT_TRUE(done) << done.error().text();
    const int64_t id = db.lastInsertId();
    const std::string path = writeFile("orig-" + std::to_string(id), bytes);
    EXPECT_TRUE(db.exec("UPDATE photos SET storage_path_original = ? WHERE id = ?", path, id));
    // Charges the file size to the owner so delete tests can check refunds through used().
    EXPECT_TRUE(db.exec("UPDATE users SET storage_used_bytes = storage_used_bytes + ? WHERE id = ?",
                        static_cast<int64_t>(bytes.size()), owner));
    return id;
  }
  void addVariant(int64_t photoID, const std::string& label, const std::string& bytes,
                  int64_t generatedAt) {
    // generatedAt is expected to become the variant's ETag, for example 1700000123 gives
    // "v1700000123".
    const std::string path = writeFile("var-" + std::to_string(photoID) + "-" + label, bytes);
    exec(
        "INSERT INTO photo_variants (photo_id, size_label, format, width_pixels, height_pixels, "
        "file_size_bytes, storage_path, generated_at) VALUES (?, ?, 'jpeg', 2, 2, ?, ?, ?)",
        photoID, label, static_cast<int64_t>(bytes.size()), path, generatedAt);
  }
  // An album of `owner` holding the photo; `viewer` gets a view permission.
  void shareInAlbum(int64_t owner, int64_t photoID, std::optional<int64_t> viewer) {
    // Each call creates a new album, and MAX(id) picks the one just inserted.
    exec("INSERT INTO albums (owner_user_id, name, created_at) VALUES (?, 'a', 1)", owner);
    int64_t album = queryInt("SELECT MAX(id) FROM albums");
    exec(
        "INSERT INTO album_photos (album_id, photo_id, added_by_user_id, added_at) "
        "VALUES (?, ?, ?, 1)",
        album, photoID, owner);
    // With no viewer, the album holds the photo but grants no one else access.
    if (viewer) {
      exec(
          "INSERT INTO album_permissions (album_id, user_id, role, granted_by_user_id, "
          "granted_at) VALUES (?, ?, 'view', ?, 1)",
          album, *viewer, owner);
    }
  }

  std::vector<AuditRow> audit() {
    // Waits for background writes so rows from the last request are present.
    ts_->server->background().waitIdle();
    auto db = ts_->store->acquire();
    // COALESCE turns a NULL reason into an empty string so AuditRow comparisons need no optional.
    auto s = db.query(
        "SELECT user_id, action, ref_type, ref_id, COALESCE(reason, '') FROM audit_log "
        "ORDER BY id");
    std::vector<AuditRow> rows;
    EXPECT_TRUE(s);
    if (!s) return rows;
    // The loop ends when step fails, and on a false flag when rows run out.
    while (auto more = s->step()) {
      if (!*more) break;
      // Every audit row these tests produce is expected to refer to a photo.
      EXPECT_EQ(s->text(2), "photo");
      rows.push_back({s->i64(0), s->text(1), s->i64(3), s->text(4)});
    }
    return rows;
  }

  // Throws when the body is not JSON or has no "error" key, which fails the calling test.
  static std::string errorOf(const HttpReply& r) { return json::parse(r.body).at("error"); }

  std::unique_ptr<TestServer> ts_;
  int64_t ann_ = 0, bob_ = 0, boss_ = 0;
};

TEST_F(PhotoEndpointsTest, ListingEchoesQueryAndFiltersExactly) {
  // Adds 101 active photos for ann with uploaded_at 1 to 101. With the archived one below, ann has
  // 102 photos in all.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 101) "
      "INSERT INTO photos (owner_user_id, original_filename, storage_path_original, "
      "width_pixels, height_pixels, file_size_bytes, blurhash, uploaded_at) "
      "SELECT ?, 'n.jpg', '/x', 1, 1, 1, 'b', i FROM n",
      ann_);
  const int64_t archived = addPhoto(ann_);
  exec("UPDATE photos SET archived_at = 5 WHERE id = ?", archived);
  addPhoto(bob_);
  addPhoto(boss_);

  struct Case {
    std::string query;
    size_t count;
    json limit, offset;
    std::string archive;
  };
  // Defaults are limit 100 and offset 0. A limit of 1000 is echoed back but yields 100 rows, while
  // 500 yields all 101 active photos. A negative offset is echoed but acts as 0. Offset 95 leaves
  // 101 − 95 = 6 rows. The archive value is case-sensitive, so ARCHIVED means active. An escaped
  // +500 is read as 500, and "all" gives 102.
  for (const Case& c : std::vector<Case>{
           {"", 100, 100, 0, "active"},
           {"?limit=1000", 100, 1000, 0, "active"},
           {"?limit=abc&offset=", 100, 100, 0, "active"},
           {"?limit=500&offset=-3", 101, 500, -3, "active"},
           {"?limit=10&offset=95", 6, 10, 95, "active"},
           {"?archive=ARCHIVED&limit=500", 101, 500, 0, "active"},
           {"?archive=archived", 1, 100, 0, "archived"},
           {"?archive=all&limit=%2B500", 102, 500, 0, "all"},
       }) {
    auto r = get(ann_, "/api/photos" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << r.body;
    json body = json::parse(r.body);
    EXPECT_EQ(body.at("photos").size(), c.count) << c.query;
    EXPECT_EQ(body.at("count"), c.count) << c.query;
    EXPECT_EQ(body.at("limit"), c.limit) << c.query;
    EXPECT_EQ(body.at("offset"), c.offset) << c.query;
    EXPECT_EQ(body.at("archive"), c.archive) << c.query;
    // No photo of the other users appears under any filter.
    for (const auto& p : body.at("photos")) EXPECT_EQ(p.at("owner_user_id"), ann_);
  }

  // Administrators list their own photos only; an empty library is an empty array.
  json admin = json::parse(get(boss_, "/api/photos").body);
  ASSERT_EQ(admin.at("photos").size(), 1u);
  EXPECT_EQ(admin.at("photos")[0].at("owner_user_id"), boss_);
  const int64_t cat = addTestUser(*ts_, {.email = "cat@x"});
  // A user with no photos gets an empty array rather than a missing field or null.
  EXPECT_EQ(json::parse(get(cat, "/api/photos").body).at("photos"), json::array());
}

TEST_F(PhotoEndpointsTest, GetReportsTierAndHidesDeletedPhotos) {
  const int64_t photo = addPhoto(ann_);
  // Makes bob an album viewer of ann's photo, so he reaches it through the album tier.
  shareInAlbum(ann_, photo, bob_);
  const std::string path = "/api/photos/" + std::to_string(photo);

  auto own = get(ann_, path);
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(json::parse(own.body).at("access"), "owner");
  EXPECT_EQ(json::parse(own.body).at("photo").at("id"), photo);

  auto viewer = get(bob_, path);
  ASSERT_EQ(viewer.status, 200) << viewer.body;
  EXPECT_EQ(json::parse(viewer.body).at("access"), "album");
  // Album access covers metadata but not the original file.
  auto viewerRaw = get(bob_, path + "/raw");
  EXPECT_EQ(viewerRaw.status, 403);
  EXPECT_EQ(errorOf(viewerRaw), "originals are owner-only");

  const int64_t cat = addTestUser(*ts_, {.email = "cat@x"});
  auto stranger = get(cat, path);
  EXPECT_EQ(stranger.status, 403);
  EXPECT_EQ(errorOf(stranger), "no access to this photo");
  // A refused request writes no audit row.
  EXPECT_TRUE(audit().empty());

  auto admin = get(boss_, path);
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(json::parse(admin.body).at("access"), "admin");
  // Only access through the admin tier is audited.
  EXPECT_EQ(audit(), (std::vector<AuditRow>{{boss_, "admin.photo.view", photo, ""}}));

  // Deleted: the album owner still passes the access decision, but the photo is gone.
  exec("UPDATE photos SET deleted_at = 9 WHERE id = ?", photo);
  auto gone = get(ann_, path);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(errorOf(gone), "photo not found");

  // Zero, a negative, letters and a number too large for the id all give 400 before any lookup.
  for (std::string bad : {"0", "-4", "abc", "99999999999999999999"}) {
    auto r = get(ann_, "/api/photos/" + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(errorOf(r), "invalid photo id") << bad;
  }
  // With no token and no guard, the handler itself answers 401.
  auto unguarded = httpGet(ts_->baseUrl + "/t/unguarded/" + std::to_string(photo));
  EXPECT_EQ(unguarded.status, 401);
  EXPECT_EQ(errorOf(unguarded), "no claims on context");
}

TEST_F(PhotoEndpointsTest, RawServesTheOriginalWithRangesAndValidators) {
  const std::string bytes = "0123456789abcdefghij";
  // The stored MIME type, not the file name's extension, decides the Content-Type.
  const int64_t photo = addPhoto(ann_, "holiday.jpg", bytes, "image/png");
  const std::string path = "/api/photos/" + std::to_string(photo) + "/raw";

  auto full = get(ann_, path);
  ASSERT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(full.body, bytes);
  EXPECT_EQ(full.header("Content-Type"), "image/png");
  EXPECT_EQ(full.header("Content-Disposition"), "inline; filename=\"holiday.jpg\"");
  EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
  auto lastModified = full.header("Last-Modified");
  ASSERT_TRUE(lastModified);

  // Bytes 2 through 5 inclusive are the four characters "2345".
  auto part = get(ann_, path, {"Range: bytes=2-5"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.header("Content-Range"), "bytes 2-5/20");

  auto tail = get(ann_, path, {"Range: bytes=-3"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "hij");

  // A start beyond the 20-byte file gets 416.
  auto beyond = get(ann_, path, {"Range: bytes=50-"});
  EXPECT_EQ(beyond.status, 416);

  // The Last-Modified from the full answer makes a matching If-Modified-Since get 304 with no
  // body.
  auto fresh = get(ann_, path, {"If-Modified-Since: " + *lastModified});
  EXPECT_EQ(fresh.status, 304);
  EXPECT_EQ(fresh.body, "");

  EXPECT_TRUE(audit().empty());
  auto admin = get(boss_, path);
  EXPECT_EQ(admin.status, 200);
  EXPECT_EQ(audit(), (std::vector<AuditRow>{{boss_, "admin.photo.raw", photo, ""}}));

  // The file gone from disk: the responder's own plain 404.
  exec("UPDATE photos SET storage_path_original = ? WHERE id = ?", ts_->dir.path() + "/nowhere.jpg",
       photo);
  // The row still exists but its file does not, so the file responder answers with its own plain
  // text 404, and the handler sets no Content-Disposition.
  auto missing = get(ann_, path);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_FALSE(missing.header("Content-Disposition"));

  // Deleted originals are not served, not even to their owner: the owner tier
  // covers live photos only.
  exec("UPDATE photos SET deleted_at = 9 WHERE id = ?", photo);
  auto deleted = get(ann_, path);
  EXPECT_EQ(deleted.status, 403);
  EXPECT_EQ(errorOf(deleted), "originals are owner-only");
}

TEST_F(PhotoEndpointsTest, RawFilenameIsCleaned) {
  struct Case {
    std::string stored, sent;
  };
  // A stored name that is only a quote, empty or only control characters falls back to photo.jpg.
  // Quotes, tabs and DEL are dropped from other names, valid UTF-8 is kept, and an invalid byte
  // becomes U+FFFD.
  for (const Case& c : std::vector<Case>{
           {"\"", "photo.jpg"},
           {"", "photo.jpg"},
           {"\x01\x1f\x7f", "photo.jpg"},
           {"a\"b\tc\x7f.png", "abc.png"},
           {"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},
           {"bad\xff.jpg", "bad\xef\xbf\xbd.jpg"},
       }) {
    // Each case adds its own photo, so the cases do not affect one another.
    const int64_t photo = addPhoto(ann_, c.stored);
    auto r = get(ann_, "/api/photos/" + std::to_string(photo) + "/raw");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=\"" + c.sent + "\"") << c.stored;
  }
}

TEST_F(PhotoEndpointsTest, VariantHasCacheValidatorsAndChecksLabelFirst) {
  const int64_t photo = addPhoto(ann_);
  const std::string base = "/api/photos/" + std::to_string(photo) + "/variant/";

  // The label is judged before access: a stranger gets 400 for a bad one.
  for (std::string label : {"Thumb", "THUMB", "small", "thumb.jpg"}) {
    // The label is case-sensitive and carries no extension; bob has no access, yet gets 400
    // because the label is checked first.
    auto r = get(bob_, base + label);
    EXPECT_EQ(r.status, 400) << label;
    EXPECT_EQ(errorOf(r), "invalid variant label (use thumb|card|banner|full|hero)") << label;
  }
  auto denied = get(bob_, base + "thumb");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(errorOf(denied), "no access to this photo");

  // The owner passes access, but a label with no variant row gets 404.
  auto notYet = get(ann_, base + "card");
  EXPECT_EQ(notYet.status, 404);
  EXPECT_EQ(errorOf(notYet), "variant not generated yet");

  addVariant(photo, "card", "CARDBYTES", 1700000123);
  auto r = get(ann_, base + "card");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "CARDBYTES");
  // The variant answer carries an ETag from its generation time and a private one-day cache.
  EXPECT_EQ(r.header("ETag"), "\"v1700000123\"");
  EXPECT_EQ(r.header("Cache-Control"), "private, max-age=86400");
  EXPECT_EQ(r.header("Content-Type"), "image/jpeg");

  // A matching tag gets 304, which still carries the ETag.
  auto again = get(ann_, base + "card", {"If-None-Match: " + *r.header("ETag")});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.header("ETag"), "\"v1700000123\"");

  // A tag that does not match gets the full variant.
  auto stale = get(ann_, base + "card", {"If-None-Match: \"v1\""});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, "CARDBYTES");

  auto part = get(ann_, base + "card", {"Range: bytes=0-3"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "CARD");

  EXPECT_TRUE(audit().empty());
  EXPECT_EQ(get(boss_, base + "card").status, 200);
  // Admin variant reads are audited with the label in the reason.
  EXPECT_EQ(audit(), (std::vector<AuditRow>{{boss_, "admin.photo.variant", photo, "label=card"}}));
}

TEST_F(PhotoEndpointsTest, DeleteIsIdempotentRefundsAndAudits) {
  // The 1000-byte original is charged to ann, so a refund shows as used() returning to 0.
  const int64_t photo = addPhoto(ann_, "p.jpg", std::string(1000, 'x'));
  const std::string path = "/api/photos/" + std::to_string(photo);
  ASSERT_EQ(used(ann_), 1000);

  // A non-owner's delete is refused and changes neither the row nor the charge.
  auto notOwner = call(bob_, "DELETE", path);
  EXPECT_EQ(notOwner.status, 403);
  EXPECT_EQ(errorOf(notOwner), "delete is owner-only");
  EXPECT_EQ(used(ann_), 1000);
  EXPECT_FALSE(isDeleted(photo));

  // A second delete still answers 204. The refund and the audit row happen only once, as the
  // checks below show.
  for (int i = 0; i < 2; ++i) {
    auto r = call(ann_, "DELETE", path);
    EXPECT_EQ(r.status, 204) << i;
    EXPECT_EQ(r.body, "") << i;
  }
  EXPECT_TRUE(isDeleted(photo));
  EXPECT_EQ(used(ann_), 0);
  EXPECT_EQ(audit(), (std::vector<AuditRow>{{ann_, "photo.delete", photo, ""}}));
  // Files stay on disk.
  struct stat st {};
  // stat returning 0 shows the original file still exists after the delete.
  EXPECT_EQ(::stat((ts_->dir.path() + "/orig-" + std::to_string(photo)).c_str(), &st), 0);

  // A deleted photo answers 204 to anyone, with no effect.
  EXPECT_EQ(call(bob_, "DELETE", path).status, 204);

  // An administrator deleting bob's photo refunds bob, and the audit row carries the admin action.
  const int64_t bobs = addPhoto(bob_, "b.jpg", std::string(300, 'y'));
  EXPECT_EQ(call(boss_, "DELETE", "/api/photos/" + std::to_string(bobs)).status, 204);
  EXPECT_EQ(used(bob_), 0);
  EXPECT_EQ(audit().back(), (AuditRow{boss_, "admin.photo.delete", bobs, ""}));

  // An id with no row gets 404, unlike a deleted photo, which gets 204.
  auto missing = call(ann_, "DELETE", "/api/photos/424242");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(errorOf(missing), "photo not found");
}

TEST_F(PhotoEndpointsTest, BulkDeleteIsAllOrNothingOnPermissions) {
  // Sizes 10, 20 and 40 make the refunds traceable: ann starts at 30 used and bob at 40.
  const int64_t a1 = addPhoto(ann_, "a1", std::string(10, 'x'));
  const int64_t a2 = addPhoto(ann_, "a2", std::string(20, 'x'));
  const int64_t b1 = addPhoto(bob_, "b1", std::string(40, 'x'));

  // One denied id makes the whole call fail with 403. Missing ids are listed in request order, so
  // 424242 comes before 424241.
  auto denied = post(
      ann_, "/api/photos/bulk-delete",
      R"({"photo_ids":[)" + std::to_string(b1) + ",424242," + std::to_string(a1) + ",424241]}");
  ASSERT_EQ(denied.status, 403) << denied.body;
  json body = json::parse(denied.body);
  EXPECT_EQ(body.at("error"), "bulk delete partially denied — no photos deleted");
  EXPECT_EQ(body.at("denied").dump(), ids({b1}));
  EXPECT_EQ(body.at("missing").dump(), ids({424242, 424241}));

  auto onlyDenied = post(ann_, "/api/photos/bulk-delete",
                         "{\"photo_ids\":[" + std::to_string(a1) + "," + std::to_string(b1) + "]}");
  ASSERT_EQ(onlyDenied.status, 403);
  EXPECT_EQ(json::parse(onlyDenied.body).at("denied").dump(), ids({b1}));
  EXPECT_EQ(json::parse(onlyDenied.body).at("missing").dump(), "[]");
  EXPECT_FALSE(isDeleted(a1));
  EXPECT_FALSE(isDeleted(b1));
  EXPECT_EQ(used(ann_), 30);
  EXPECT_TRUE(audit().empty());

  // A repeated id names one photo: deleted, refunded and listed once.
  exec("UPDATE photos SET deleted_at = 3 WHERE id = ?", a2);
  // a2 was already deleted and a1 appears twice. Only a1 is deleted, and its 10 bytes are
  // refunded, giving 30 − 10 = 20.
  auto done = post(ann_, "/api/photos/bulk-delete",
                   "{\"photo_ids\":[" + std::to_string(a1) + "," + std::to_string(a2) + "," +
                       std::to_string(a1) + "]}");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(json::parse(done.body).at("deleted").dump(), ids({a1}));
  EXPECT_EQ(json::parse(done.body).at("deleted_count"), 1);
  EXPECT_EQ(used(ann_), 20);  // a2 was deleted outside and never refunded here
  EXPECT_EQ(audit(), (std::vector<AuditRow>{{ann_, "photo.delete", a1, ""}}));

  // Only deleted photos: nothing to do.
  auto none = post(ann_, "/api/photos/bulk-delete", "{\"photo_ids\":[" + std::to_string(a1) + "]}");
  // Every id already deleted: 200 with an empty list and a count of 0.
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(json::parse(none.body).at("deleted"), json::array());
  EXPECT_EQ(json::parse(none.body).at("deleted_count"), 0);

  // An administrator may delete anyone's photos.
  auto admin =
      post(boss_, "/api/photos/bulk-delete", "{\"photo_ids\":[" + std::to_string(b1) + "]}");
  // Bob's 40 bytes are refunded, so bob drops to 0.
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(used(bob_), 0);
  EXPECT_EQ(audit().back(), (AuditRow{boss_, "admin.photo.delete", b1, ""}));
}

TEST_F(PhotoEndpointsTest, BulkBodiesAreChecked) {
  std::string tooMany = "{\"photo_ids\":[";
  // Builds the ids 1 through 501, one more than the cap.
  for (int i = 1; i <= 501; ++i) tooMany += (i > 1 ? "," : "") + std::to_string(i);
  tooMany += "]}";
  // Cuts at the last comma, dropping ",501]}" and closing the array again, which leaves exactly
  // the ids 1 through 500.
  std::string exactly500 = tooMany.substr(0, tooMany.rfind(',')) + "]}";

  struct Case {
    std::string body;
    std::string error;
  };
  // All three bulk routes share the same body checks and error texts.
  for (std::string route : {"bulk-delete", "bulk-archive", "bulk-unarchive"}) {
    for (const Case& c : std::vector<Case>{
             {"", "invalid JSON: unexpected end of JSON input"},
             {"{\"photo_ids\":[1,", "invalid JSON: unexpected end of JSON input"},
             {"{\"photo_ids\":\"1\"}",
              "invalid JSON: cannot unmarshal string into field \"photo_ids\" of type []int64"},
             {"{}", "photo_ids must be non-empty"},
             {"{\"photo_ids\":[]}", "photo_ids must be non-empty"},
             {"{\"photo_ids\":null,\"other\":1}", "photo_ids must be non-empty"},
             {tooMany, "photo_ids capped at 500 per call"},
         }) {
      auto r = post(ann_, "/api/photos/" + route, c.body);
      EXPECT_EQ(r.status, 400) << route << " " << c.body.substr(0, 30);
      EXPECT_EQ(errorOf(r), c.error) << route << " " << c.body.substr(0, 30);
    }
    // 500 ids pass the checks: all of them are missing here.
    auto r = post(ann_, "/api/photos/" + route, exactly500);
    // None of the ids 1 to 500 exist on this fresh server, so the call passes the checks and gets
    // 403 with all 500 listed as missing.
    EXPECT_EQ(r.status, 403) << route;
    EXPECT_EQ(json::parse(r.body).at("missing").size(), 500u) << route;
  }
}

TEST_F(PhotoEndpointsTest, ArchiveAndUnarchiveOneAtATime) {
  const int64_t photo = addPhoto(ann_);
  const std::string path = "/api/photos/" + std::to_string(photo);

  // A user who neither owns the photo nor is an administrator is refused both archive and
  // unarchive.
  auto denied = post(bob_, path + "/archive", "");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(errorOf(denied), "archive is owner or admin only");
  EXPECT_EQ(errorOf(post(bob_, path + "/unarchive", "")), "unarchive is owner or admin only");

  EXPECT_EQ(post(ann_, path + "/archive", "").status, 204);
  EXPECT_TRUE(isArchived(photo));
  // An administrator may act on a photo they do not own, and the audit action then carries the
  // admin prefix.
  EXPECT_EQ(post(boss_, path + "/unarchive", "").status, 204);
  EXPECT_FALSE(isArchived(photo));
  EXPECT_EQ(post(boss_, path + "/archive", "").status, 204);
  EXPECT_EQ(post(ann_, path + "/unarchive", "").status, 204);
  EXPECT_EQ(audit(), (std::vector<AuditRow>{{ann_, "photo.archive", photo, ""},
                                            {boss_, "admin.photo.unarchive", photo, ""},
                                            {boss_, "admin.photo.archive", photo, ""},
                                            {ann_, "photo.unarchive", photo, ""}}));

  // Archive and unarchive treat a deleted photo as not found.
  exec("UPDATE photos SET deleted_at = 9 WHERE id = ?", photo);
  for (std::string op : {"/archive", "/unarchive"}) {
    auto r = post(ann_, path + op, "");
    EXPECT_EQ(r.status, 404) << op;
    EXPECT_EQ(errorOf(r), "photo not found") << op;
  }
  // A non-numeric id gets 400.
  EXPECT_EQ(post(ann_, "/api/photos/x/archive", "").status, 400);
}

TEST_F(PhotoEndpointsTest, BulkArchiveReportsDeletedAsMissingAndCountsRepeatsOnce) {
  const int64_t a1 = addPhoto(ann_);
  const int64_t a2 = addPhoto(ann_);
  const int64_t b1 = addPhoto(bob_);
  // a2 is deleted, so bulk archive reports it as missing rather than skipping it.
  exec("UPDATE photos SET deleted_at = 9 WHERE id = ?", a2);

  auto r = post(ann_, "/api/photos/bulk-archive",
                "{\"photo_ids\":[" + std::to_string(a2) + "," + std::to_string(b1) + "," +
                    std::to_string(a1) + "," + std::to_string(b1) + "]}");
  ASSERT_EQ(r.status, 403) << r.body;
  json body = json::parse(r.body);
  EXPECT_EQ(body.at("error"), "bulk archive partially denied — no photos modified");
  // b1 appears twice in the request but is listed as denied once; nothing is archived.
  EXPECT_EQ(body.at("denied").dump(), ids({b1}));
  EXPECT_EQ(body.at("missing").dump(), ids({a2}));
  EXPECT_FALSE(isArchived(a1));

  // The unarchive route has its own error text for the same denial.
  auto unarch =
      post(ann_, "/api/photos/bulk-unarchive", "{\"photo_ids\":[" + std::to_string(b1) + "]}");
  ASSERT_EQ(unarch.status, 403);
  EXPECT_EQ(errorOf(unarch), "bulk unarchive partially denied — no photos modified");

  // The same deleted photo is skipped silently by bulk delete.
  auto del = post(ann_, "/api/photos/bulk-delete", "{\"photo_ids\":[" + std::to_string(a2) + "]}");
  // For bulk delete the same deleted photo is not an error: 200 and no audit row.
  EXPECT_EQ(del.status, 200);
  EXPECT_TRUE(audit().empty());

  auto done = post(boss_, "/api/photos/bulk-archive",
                   "{\"photo_ids\":[" + std::to_string(b1) + "," + std::to_string(a1) + "," +
                       std::to_string(b1) + "]}");
  ASSERT_EQ(done.status, 200) << done.body;
  // The result lists ids in order of first appearance with repeats dropped: b1, a1, b1 gives b1,
  // a1 and a count of 2.
  EXPECT_EQ(json::parse(done.body).at("archived").dump(), ids({b1, a1}));
  EXPECT_EQ(json::parse(done.body).at("archived_count"), 2);
  EXPECT_TRUE(isArchived(a1));
  EXPECT_TRUE(isArchived(b1));

  auto back = post(ann_, "/api/photos/bulk-unarchive",
                   "{\"photo_ids\":[" + std::to_string(a1) + "," + std::to_string(a1) + "]}");
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(json::parse(back.body).at("unarchived").dump(), ids({a1}));
  EXPECT_EQ(json::parse(back.body).at("unarchived_count"), 1);
  // The unarchive result uses its own key names, and no "archived" key appears.
  EXPECT_FALSE(json::parse(back.body).contains("archived"));
  EXPECT_FALSE(isArchived(a1));

  // Rows of one request are inserted in the background, in no fixed order.
  EXPECT_THAT(audit(),
              ::testing::UnorderedElementsAre(AuditRow{boss_, "admin.photo.archive", b1, ""},
                                              AuditRow{boss_, "admin.photo.archive", a1, ""},
                                              AuditRow{ann_, "photo.unarchive", a1, ""}));
}

}  // namespace
}  // namespace lumora
