/*
 * Checks canAccessPhoto, which answers whether a user id with a given role may see a photo and
 * names the tier that granted access. The tiers are owner, admin, album (a permission grant),
 * album_owner (the user owns an album holding the photo) and public (the photo is in a public
 * album); a denial has an empty reason. Each test lays out users, albums and grants through the
 * fixture helpers, then runs a table of cases. The cases pin which tier wins when several apply,
 * and how deleted photos and deleted albums narrow them.
 */
#include <gtest/gtest.h>

#include "photos_fixture.h"

namespace lumora {
namespace {

class PhotoAccessTest : public PhotosTest {
 protected:
  // The role stored for each user is separate from the role each case passes to canAccessPhoto, so
  // a case can claim a role the user lacks.
  void SetUp() override {
    PhotosTest::SetUp();
    owner = addUser("owner@x", "user");
    admin = addUser("admin@x", "admin");
    viewer = addUser("viewer@x", "user");
    curator = addUser("curator@x", "user");
    stranger = addUser("stranger@x", "user");
  }

  struct Case {
    const char* name;
    int64_t user;
    std::string role;
    bool granted;
    std::string reason;
  };

  // Every case runs even after one fails; its name labels the failure.
  void expectAll(int64_t photo, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      auto got = server().canAccessPhoto(c.user, c.role, photo);
      EXPECT_EQ(got.granted, c.granted) << c.name;
      EXPECT_EQ(got.reason, c.reason) << c.name;
    }
  }

  int64_t owner = 0, admin = 0, viewer = 0, curator = 0, stranger = 0;
};

TEST_F(PhotoAccessTest, TiersOfALivePhoto) {
  int64_t photo = addPhoto(owner);
  int64_t shared = addAlbum(owner);
  putInAlbum(shared, photo, owner);
  grantAlbum(shared, viewer, owner, "view");
  int64_t curated = addAlbum(curator);
  putInAlbum(curated, photo, curator);

  // The owner also owns the shared album, yet the reason is owner, so that tier ranks above
  // album_owner.
  expectAll(photo, {
                       {"owner", owner, "user", true, "owner"},
                       {"admin", admin, "admin", true, "admin"},
                       {"viewer with a grant", viewer, "user", true, "album"},
                       {"owner of an album holding it", curator, "user", true, "album_owner"},
                       {"stranger", stranger, "user", false, ""},
                       {"anonymous", 0, "", false, ""},
                       // Only the exact role counts as administrator.
                       {"role Admin", stranger, "Admin", false, ""},
                   });
}

TEST_F(PhotoAccessTest, AdministratorWhoOwnsThePhotoIsOwner) {
  int64_t photo = addPhoto(admin);
  // Owner ranks above admin when one user is both.
  expectAll(photo, {{"admin owner", admin, "admin", true, "owner"}});
}

TEST_F(PhotoAccessTest, PublicTierForEveryoneWithoutABetterOne) {
  int64_t photo = addPhoto(owner);
  int64_t pub = addAlbum(owner, true);
  putInAlbum(pub, photo, owner);
  // The public tier ignores who is asking: id 0, a negative id, and an admin role on id 0 all get
  // public, never admin.
  expectAll(photo, {
                       {"anonymous", 0, "", true, "public"},
                       {"anonymous claiming admin", 0, "admin", true, "public"},
                       {"negative id", -4, "user", true, "public"},
                       {"stranger", stranger, "user", true, "public"},
                       // The album's owner ranks higher than public.
                       {"album owner", owner, "user", true, "owner"},
                   });
}

TEST_F(PhotoAccessTest, DeletedPhoto) {
  int64_t photo = addPhoto(owner);
  int64_t own = addAlbum(owner);
  putInAlbum(own, photo, owner);
  grantAlbum(own, viewer, owner);
  int64_t pub = addAlbum(curator, true);
  putInAlbum(pub, photo, curator);
  deletePhotoRow(photo);
  // For a deleted photo only the album and album_owner tiers remain. The public album still holds
  // it, yet anonymous is denied.
  expectAll(photo, {
                       // No admin tier for a deleted photo, even in a public album.
                       {"admin", admin, "admin", false, ""},
                       // The album tiers do not look at the photo's own state.
                       {"owner through own album", owner, "user", true, "album_owner"},
                       {"viewer", viewer, "user", true, "album"},
                       {"curator", curator, "user", true, "album_owner"},
                       {"anonymous", 0, "", false, ""},
                       {"stranger", stranger, "user", false, ""},
                   });
}

TEST_F(PhotoAccessTest, DeletedPhotoOutsideAnyAlbumIsDeniedToItsOwner) {
  int64_t photo = addPhoto(owner);
  deletePhotoRow(photo);
  // With no album to fall back on, deletion leaves even the owner without access.
  expectAll(photo, {{"owner", owner, "user", false, ""}});
}

TEST_F(PhotoAccessTest, DeletedAlbumsGrantNothing) {
  int64_t photo = addPhoto(owner);
  int64_t shared = addAlbum(owner, true);
  putInAlbum(shared, photo, owner);
  grantAlbum(shared, viewer, owner, "edit");
  int64_t curated = addAlbum(curator);
  putInAlbum(curated, photo, curator);
  deleteAlbumRow(shared);
  deleteAlbumRow(curated);
  // A deleted album loses its grant, its owner tier and its public tier; the photo's own owner
  // tier is untouched.
  expectAll(photo, {
                       {"viewer", viewer, "user", false, ""},
                       {"curator", curator, "user", false, ""},
                       {"anonymous", 0, "", false, ""},
                       {"owner", owner, "user", true, "owner"},
                   });
}

TEST_F(PhotoAccessTest, MissingPhoto) {
  // 4242 is an id that was never inserted; even admin is denied when the row is missing.
  expectAll(4242, {
                      {"admin", admin, "admin", false, ""},
                      {"user", owner, "user", false, ""},
                      {"anonymous", 0, "", false, ""},
                  });
}

}  // namespace
}  // namespace lumora
