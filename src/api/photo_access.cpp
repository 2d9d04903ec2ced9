// Who may see a photo: a cascade of separate reads, the first that grants
// decides. A failing read means its tier does not apply.
#include <optional>

#include "api/server.h"

namespace lumora {
namespace {

// The first column of the first row as an integer; nothing on no row, NULL or error.
template <class... A>
std::optional<int64_t> firstInt(Lease& db, std::string_view sql, const A&... args) {
  auto stmt = db.query(sql, args...);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->isNull(0)) return std::nullopt;
  return stmt->i64(0);
}

// A count above 0; a failure counts as none.
template <class... A>
bool anyRow(Lease& db, std::string_view sql, const A&... args) {
  return firstInt(db, sql, args...).value_or(0) > 0;
}

PhotoAccess grant(std::string_view reason) {
  return PhotoAccess{true, AccessReason(reason)};
}

}  // namespace

PhotoAccess Server::canAccessPhoto(int64_t userID, std::string_view role, int64_t photoID) {
  auto db = store_.acquire();
  if (userID > 0) {
    auto owner = firstInt(
        db, "SELECT owner_user_id FROM photos WHERE id = ? AND deleted_at IS NULL", photoID);
    if (role == "admin") {
      // An administrator reaches every live photo and no deleted one.
      if (!owner) return {};
      return grant(*owner == userID ? kAccessOwner : kAccessAdmin);
    }
    if (owner && *owner == userID) return grant(kAccessOwner);

    if (anyRow(db,
               "SELECT COUNT(1) FROM album_photos ap "
               "JOIN album_permissions perm ON perm.album_id = ap.album_id "
               "JOIN albums a ON a.id = ap.album_id "
               "WHERE ap.photo_id = ? AND perm.user_id = ? AND a.deleted_at IS NULL LIMIT 1",
               photoID, userID)) {
      return grant(kAccessAlbum);
    }
    if (anyRow(db,
               "SELECT COUNT(1) FROM album_photos ap JOIN albums a ON a.id = ap.album_id "
               "WHERE ap.photo_id = ? AND a.owner_user_id = ? AND a.deleted_at IS NULL",
               photoID, userID)) {
      return grant(kAccessAlbumOwner);
    }
  }
  if (anyRow(db,
             "SELECT COUNT(1) FROM album_photos ap JOIN albums a ON a.id = ap.album_id "
             "JOIN photos p ON p.id = ap.photo_id "
             "WHERE ap.photo_id = ? AND a.is_public_external = 1 AND a.deleted_at IS NULL "
             "AND p.deleted_at IS NULL",
             photoID)) {
    return grant(kAccessPublic);
  }
  return {};
}

}  // namespace lumora
