// A migrated store with a Server on it, and short ways to lay out users,
// photos and albums for the photo queries.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "api/server.h"
#include "support/store_fixture.h"

namespace lumora {

// StoreTest supplies the migrated store and the temp directory; this class adds a Server built on
// them, with photos kept under the temp directory.
class PhotosTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Set before NewServer so the server sees this root.
    cfg_.PhotoRoot = dir().file("photos");
    auto s = NewServer(store(), cfg_);
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
  }
  void TearDown() override {
    // The server is reset first, so it is gone before the store it was built on is torn down.
    server_.reset();
    StoreTest::TearDown();
  }

  Server& server() { return *server_; }

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto db = store().acquire();
    auto done = db.exec(sql, args...);
    // A failing statement aborts only this helper, not the calling test; the SQL text labels the
    // failure.
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }

  int64_t addUser(std::string_view email, std::string_view role = "user",
                  std::string_view displayName = "Someone") {
    // insertUser takes only the email, so the role and display name are set afterwards.
    int64_t id = insertUser(email);
    exec("UPDATE users SET role = ?, display_name = ? WHERE id = ?", role, displayName, id);
    return id;
  }

  int64_t addPhoto(int64_t owner, int64_t uploadedAt = 1) {
    int64_t id = insertPhoto(owner, "p.jpg");
    // uploaded_at defaults to 1, so the caller sets the listing order whenever it matters.
    exec("UPDATE photos SET uploaded_at = ? WHERE id = ?", uploadedAt, id);
    return id;
  }

  int64_t addAlbum(int64_t owner, bool isPublic = false) {
    int64_t id = insertAlbum(owner, "album");
    exec("UPDATE albums SET is_public_external = ? WHERE id = ?", isPublic ? 1 : 0, id);
    return id;
  }

  void putInAlbum(int64_t album, int64_t photo, int64_t addedBy) {
    exec(
        "INSERT INTO album_photos (album_id, photo_id, added_by_user_id, added_at) "
        "VALUES (?, ?, ?, 1)",
        album, photo, addedBy);
  }

  void grantAlbum(int64_t album, int64_t user, int64_t grantedBy, std::string_view role = "view") {
    exec(
        "INSERT INTO album_permissions (album_id, user_id, role, granted_by_user_id, granted_at) "
        "VALUES (?, ?, ?, ?, 1)",
        album, user, role, grantedBy);
  }

  void deletePhotoRow(int64_t photo) {
    // deleted_at 9 is the value the query tests read back as DeletedAt.
    exec("UPDATE photos SET deleted_at = 9 WHERE id = ?", photo);
  }
  void deleteAlbumRow(int64_t album) {
    exec("UPDATE albums SET deleted_at = 9 WHERE id = ?", album);
  }

  ServerConfig cfg_;
  std::unique_ptr<Server> server_;
};

}  // namespace lumora
