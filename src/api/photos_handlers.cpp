// The signed-in user's photo routes: the own library, one photo's metadata,
// its original and variants, soft delete, archive and unarchive.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "api/auth.h"
#include "api/handler_support.h"
#include "api/respond.h"
#include "api/server.h"
#include "core/text.h"
#include "http/static_files.h"

namespace lumora {
namespace {

// Checked against the raw list before duplicates are dropped, so 501 entries that all name one id
// still get 400. The limit also appears in the error text below, so the two must change together.
constexpr size_t kMaxBulkIDs = 500;
// Labels the variant route accepts. The route's 400 text spells out the same list, and the lookup
// always asks for format "jpeg".
constexpr std::array<std::string_view, 5> kVariantLabels = {"thumb", "card", "banner", "full",
                                                            "hero"};

// An exact match; no other role string counts as administrator.
bool isAdminRole(const Claims& c) {
  return c.Role == "admin";
}

// Owner or administrator: who may change a photo.
bool mayChange(const Claims& c, const Photo& p) {
  // Used only by the changing routes (delete, archive, unarchive, single and bulk). The reading
  // routes decide through canAccessPhoto tiers instead.
  return p.OwnerUserID == c.UserID || isAdminRole(c);
}

// Every audit row from these routes refers to one photo. Reason stays empty unless the caller
// passes one, as the variant route does with "label=<label>".
void audit(Server& s, const Request& req, const Claims& c, std::string action, int64_t photoID,
           std::string reason = {}) {
  s.writeAudit(req, {.UserID = c.UserID,
                     .Action = std::move(action),
                     .RefType = "photo",
                     .RefID = photoID,
                     .Reason = std::move(reason)});
}

// The action as written by the owner, or with "admin." in front for anyone else.
std::string actingAction(const Claims& c, const Photo& p, std::string_view action) {
  // Only ownership matters, not role: an administrator changing their own photo is logged plainly.
  // A user 7 deleting photo 12 owned by user 9 is logged as "admin.photo.delete".
  std::string out = p.OwnerUserID == c.UserID ? "" : "admin.";
  out.append(action);
  return out;
}

// 204 with no body. It is also the answer when the delete route finds the photo already
// soft-deleted.
void writeNoContent(Response& res) {
  res.writeHeader(204);
}

// A plain-text answer in the file responder's own style.
void writePlainStatus(Response& res, int status, std::string_view text) {
  // The raw and variant routes set these headers before serveFile runs. A failed open must not
  // send them along with the error text. Content-Type is overwritten instead of removed.
  res.delHeader("Content-Disposition");
  res.delHeader("Etag");
  res.delHeader("Cache-Control");
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.writeHeader(status);
  res.write(std::string(text) + "\n");
}

// Streams a file from disk through the shared responder.
void serveFile(Request& req, Response& res, const std::string& path) {
  // On an open failure, exists picks 404 or 500. The error_code overload returns false when the
  // check itself fails, so that case also answers 404.
  auto content = openStaticFile(path);
  if (!content) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return writePlainStatus(res, 404, "404 page not found");
    return writePlainStatus(res, 500, "500 Internal Server Error");
  }
  serveContent(req, res, *content);
}

// Looks the photo up for a reading route; a soft-deleted photo exists only for
// the "admin" tier. Answers and returns nothing on failure.
std::optional<Photo> lookupReadable(Server& s, Response& res, int64_t id, std::string_view tier) {
  // The tier comes from the earlier canAccessPhoto call. The owner of a soft-deleted photo gets
  // the same 404 as anyone else without the "admin" tier.
  auto photo = s.getPhotoByID(id);
  if (!photo) {
    writeErrorFor(res, photo.error(), {{ErrPhotoNotFound, 404, "photo not found"}}, 500,
                  "lookup photo: " + photo.error().text());
    return std::nullopt;
  }
  // canAccessPhoto grants "admin" only when the owner tier did not match, so this branch covers
  // administrators looking at other users' photos.
  if (photo->DeletedAt && tier != kAccessAdmin) {
    writeError(res, 404, "photo not found");
    return std::nullopt;
  }
  return std::move(*photo);
}

// Looks the photo up for a changing route (no access cascade). With
// `liveOnly`, a soft-deleted photo is "photo not found" too.
std::optional<Photo> lookupForChange(Server& s, Response& res, int64_t id, bool liveOnly) {
  // Used after the caller passed requireClaims. There is no tier here; permission is checked
  // afterwards with mayChange on the returned record.
  auto photo = s.getPhotoByID(id);
  if (!photo) {
    writeErrorFor(res, photo.error(), {{ErrPhotoNotFound, 404, "photo not found"}}, 500,
                  "lookup photo: " + photo.error().text());
    return std::nullopt;
  }
  // Delete passes false so it can answer 204 for an already-deleted photo. Archive and unarchive
  // pass true, so a deleted photo is 404 for them.
  if (liveOnly && photo->DeletedAt) {
    writeError(res, 404, "photo not found");
    return std::nullopt;
  }
  return std::move(*photo);
}

// The "photo_ids" list of a bulk body, each id once in first-seen order: a
// client that repeats an id names the same photo, not a second change of it.
// Answers 400 and returns nothing when the body is unusable.
std::optional<std::vector<int64_t>> readBulkIDs(Request& req, Response& res) {
  std::vector<int64_t> ids;
  // A parse or field error is reported with its cause after "invalid JSON: ".
  Status read = readJSONBody(req, [&](JsonFields& f) { return f.get("photo_ids", ids); });
  if (!read) {
    writeError(res, 400, "invalid JSON: " + read.error().text());
    return std::nullopt;
  }
  if (ids.empty()) {
    writeError(res, 400, "photo_ids must be non-empty");
    return std::nullopt;
  }
  if (ids.size() > kMaxBulkIDs) {
    writeError(res, 400, "photo_ids capped at 500 per call");
    return std::nullopt;
  }
  // Example: [4, 9, 4, 2, 9] becomes [4, 9, 2]. The later loops then change and audit each photo
  // exactly once.
  std::vector<int64_t> unique;
  unique.reserve(ids.size());
  std::unordered_set<int64_t> seen;
  for (int64_t id : ids)
    if (seen.insert(id).second) unique.push_back(id);
  return unique;
}

// The outcome of the permission pass of a bulk route.
struct BulkPlan {
  std::vector<Photo> photos;  // to change, in request order
  std::vector<int64_t> denied;
  std::vector<int64_t> missing;
};

// Reads every named photo before anything changes. Deleted photos are
// skipped when `deletedIsMissing` is false, else reported as missing.
// Answers 500 and returns nothing on a lookup error.
std::optional<BulkPlan> planBulk(Server& s, Response& res, const Claims& c,
                                 const std::vector<int64_t>& ids, bool deletedIsMissing) {
  // Lookups run one id at a time. A lookup error other than not-found aborts the plan with 500,
  // and nothing has been changed yet.
  BulkPlan plan;
  for (int64_t id : ids) {
    auto photo = s.getPhotoByID(id);
    if (!photo) {
      if (photo.error().is(ErrPhotoNotFound)) {
        plan.missing.push_back(id);
        continue;
      }
      writeError(res, 500, "lookup photo: " + photo.error().text());
      return std::nullopt;
    }
    // Bulk delete passes false, so already-deleted ids drop out silently, and repeating a bulk
    // delete returns 200 with deleted_count 0. Bulk archive passes true, so a deleted id fails the
    // whole call as missing.
    if (photo->DeletedAt) {
      if (deletedIsMissing) plan.missing.push_back(id);
      continue;
    }
    // Denied ids are collected rather than stopping the loop, so the 403 lists every id the caller
    // may not change.
    if (mayChange(c, *photo))
      plan.photos.push_back(std::move(*photo));
    else
      plan.denied.push_back(id);
  }
  return plan;
}

void writeBulkDenied(Response& res, std::string_view message, const BulkPlan& plan) {
  // Answers 403 even when every problem id is missing rather than denied.
  writeJSON(res, 403,
            JsonMap()
                .set("error", std::string(message))
                .set("denied", plan.denied)
                .set("missing", plan.missing));
}

// Soft delete, quota refund and audit of one live photo the caller may change.
Status deleteLivePhoto(Server& s, const Request& req, const Claims& c, const Photo& p) {
  // The quota refund runs only after the soft delete succeeded. Per addStorageUsed, a negative
  // delta lowers usage no further than 0.
  if (Status done = s.softDeletePhoto(p.ID); !done) return done;
  (void)s.addStorageUsed(p.OwnerUserID, -p.FileSizeBytes);  // the delete stands without it
  // The audit follows the refund whether or not the refund succeeded.
  audit(s, req, c, actingAction(c, p, "photo.delete"), p.ID);
  return ok();
}

// Used by the bulk archive loop.
Status setArchived(Server& s, int64_t photoID, bool archive) {
  return archive ? s.archivePhoto(photoID) : s.unarchivePhoto(photoID);
}

// The stored name as a quoted-string filename: no control characters and no
// double quotes; invalid UTF-8 reads as U+FFFD.
std::string cleanDownloadName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // The loop has no increment of its own; decodeRune must move pos past each rune it reads.
  for (size_t pos = 0; pos < name.size();) {
    char32_t r = decodeRune(name, pos);
    // Drops C0 control characters, DEL and double quotes. Example: `a"b` followed by a newline and
    // ".jpg" becomes "ab.jpg".
    if (r < 32 || r == 127 || r == '"') continue;
    appendUtf8(out, r);
  }
  // A name made only of dropped characters, or an empty one, becomes "photo.jpg".
  return out.empty() ? "photo.jpg" : out;
}

}  // namespace

void Server::handleListPhotos(Request& req, Response& res) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  // No range check here: listPhotosByOwner replaces a limit outside 1..500 with 100. The reply
  // echoes the values parsed here.
  const int64_t limit = parseIntQuery(req, "limit", 100);
  const int64_t offset = parseIntQuery(req, "offset", 0);
  // Any archive value other than "all" or "archived", including a missing one, stays "active".
  std::string filter(kArchiveActive);
  if (auto a = req.query("archive"); a && (*a == kArchiveAll || *a == kArchiveArchived))
    filter = *a;

  auto photos = listPhotosByOwner(claims->UserID, limit, offset, filter);
  if (!photos) return writeError(res, 500, "list photos: " + photos.error().text());
  writeJSON(res, 200,
            JsonMap()
                .set("photos", *photos)
                .set("count", photos->size())
                .set("limit", limit)
                .set("offset", offset)
                .set("archive", filter));
}

void Server::handleGetPhoto(Request& req, Response& res) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  auto id = parsePhotoID(res, req);
  if (!id) return;
  // Access is decided before the photo is read. Its reason then decides whether a soft-deleted
  // photo counts as found.
  PhotoAccess access = canAccessPhoto(claims->UserID, claims->Role, *id);
  if (!access.granted) return writeError(res, 403, "no access to this photo");
  auto photo = lookupReadable(*this, res, *id, access.reason);
  if (!photo) return;
  // Only administrator-tier reads are audited; reads through the owner, album or public tiers are
  // not.
  if (access.reason == kAccessAdmin) audit(*this, req, *claims, "admin.photo.view", *id);
  writeJSON(res, 200, JsonMap().set("photo", *photo).set("access", access.reason));
}

void Server::handleGetPhotoRaw(Request& req, Response& res) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  auto id = parsePhotoID(res, req);
  if (!id) return;
  PhotoAccess access = canAccessPhoto(claims->UserID, claims->Role, *id);
  // Album and public grants are enough for metadata and variants, but they get 403 here.
  if (!access.granted || (access.reason != kAccessOwner && access.reason != kAccessAdmin))
    return writeError(res, 403, "originals are owner-only");
  auto photo = lookupReadable(*this, res, *id, access.reason);
  if (!photo) return;
  if (access.reason == kAccessAdmin) audit(*this, req, *claims, "admin.photo.raw", *id);

  // Headers are set before serveFile. If the file cannot be opened, writePlainStatus removes
  // Content-Disposition and replaces Content-Type.
  res.setHeader("Content-Type", photo->MimeType);
  res.setHeader("Content-Disposition",
                "inline; filename=\"" + cleanDownloadName(photo->OriginalFilename) + "\"");
  serveFile(req, res, photo->StoragePathOriginal);
}

void Server::handleGetPhotoVariant(Request& req, Response& res) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  auto id = parsePhotoID(res, req);
  if (!id) return;
  // The label is checked before access, so an unknown label answers 400 whether or not the caller
  // can reach the photo.
  const std::string label(req.param("label"));
  if (std::find(kVariantLabels.begin(), kVariantLabels.end(), label) == kVariantLabels.end())
    return writeError(res, 400, "invalid variant label (use thumb|card|banner|full|hero)");
  PhotoAccess access = canAccessPhoto(claims->UserID, claims->Role, *id);
  if (!access.granted) return writeError(res, 403, "no access to this photo");
  // The record itself is not needed. The call only supplies the 404 for a missing or hidden
  // soft-deleted photo before the variant lookup.
  if (!lookupReadable(*this, res, *id, access.reason)) return;

  auto variant = getVariant(*id, label, "jpeg");
  if (!variant)
    return writeErrorFor(res, variant.error(),
                         {{ErrPhotoNotFound, 404, "variant not generated yet"}}, 500,
                         "lookup variant: " + variant.error().text());
  if (access.reason == kAccessAdmin)
    audit(*this, req, *claims, "admin.photo.variant", *id, "label=" + label);

  // The tag follows the variant's GeneratedAt. A GeneratedAt of 42 gives "v42" in quotes, so a
  // regenerated variant gets a new tag.
  res.setHeader("Etag", fmt::format("\"v{}\"", variant->GeneratedAt));
  res.setHeader("Cache-Control", "private, max-age=86400");
  res.setHeader("Content-Type", "image/jpeg");
  serveFile(req, res, variant->StoragePath);
}

void Server::handleDeletePhoto(Request& req, Response& res) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  auto id = parsePhotoID(res, req);
  if (!id) return;
  // liveOnly is false, so an already-deleted photo takes the 204 below. That happens before the
  // permission check, so any signed-in caller gets 204 for it.
  auto photo = lookupForChange(*this, res, *id, false);
  if (!photo) return;
  if (photo->DeletedAt) return writeNoContent(res);
  if (!mayChange(*claims, *photo)) return writeError(res, 403, "delete is owner-only");
  if (Status done = deleteLivePhoto(*this, req, *claims, *photo); !done)
    return writeError(res, 500, "soft delete: " + done.error().text());
  // Runs only after a successful delete; indexSearchPhoto returns at once.
  indexSearchPhoto(*id);
  writeNoContent(res);
}

void Server::handleBulkDeletePhotos(Request& req, Response& res) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  auto ids = readBulkIDs(req, res);
  if (!ids) return;
  auto plan = planBulk(*this, res, *claims, *ids, false);
  if (!plan) return;
  // All or nothing at the permission stage: one denied or missing id means no photo is touched.
  if (!plan->denied.empty() || !plan->missing.empty())
    return writeBulkDenied(res, "bulk delete partially denied — no photos deleted", *plan);

  std::vector<int64_t> deleted;
  deleted.reserve(plan->photos.size());
  // A store failure mid-loop answers 500. Photos earlier in the list stay deleted, refunded and
  // audited.
  for (const Photo& p : plan->photos) {
    if (Status done = deleteLivePhoto(*this, req, *claims, p); !done)
      return writeError(res, 500,
                        fmt::format("soft delete photo {}: {}", p.ID, done.error().text()));
    deleted.push_back(p.ID);
  }
  writeJSON(res, 200, JsonMap().set("deleted", deleted).set("deleted_count", deleted.size()));
}

namespace {

// Archive and unarchive of one photo differ only in the store call and texts.
void changeArchived(Server& s, Request& req, Response& res, bool archive) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  auto id = parsePhotoID(res, req);
  if (!id) return;
  // Archive and unarchive treat a soft-deleted photo as not found.
  auto photo = lookupForChange(s, res, *id, true);
  if (!photo) return;
  const char* verb = archive ? "archive" : "unarchive";
  if (!mayChange(*claims, *photo))
    return writeError(res, 403, fmt::format("{} is owner or admin only", verb));
  // Each store call fails with ErrPhotoNotFound when no live photo has the id. Here that would
  // reach the caller as 500, not 404.
  Status done = archive ? s.archivePhoto(*id) : s.unarchivePhoto(*id);
  if (!done) return writeError(res, 500, fmt::format("{}: {}", verb, done.error().text()));
  audit(s, req, *claims,
        actingAction(*claims, *photo, archive ? "photo.archive" : "photo.unarchive"), *id);
  writeNoContent(res);
}

}  // namespace

void Server::handleArchivePhoto(Request& req, Response& res) {
  changeArchived(*this, req, res, true);
}

void Server::handleUnarchivePhoto(Request& req, Response& res) {
  changeArchived(*this, req, res, false);
}

void Server::handleBulkArchivePhotos(Request& req, Response& res) {
  handleBulkArchiveOp(req, res, true);
}

void Server::handleBulkUnarchivePhotos(Request& req, Response& res) {
  handleBulkArchiveOp(req, res, false);
}

void Server::handleBulkArchiveOp(Request& req, Response& res, bool archive) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  auto ids = readBulkIDs(req, res);
  if (!ids) return;
  // true: for archive routes, a soft-deleted id counts as missing and fails the call with 403.
  auto plan = planBulk(*this, res, *claims, *ids, true);
  if (!plan) return;
  const std::string_view op = archive ? "archive" : "unarchive";
  if (!plan->denied.empty() || !plan->missing.empty())
    return writeBulkDenied(res, fmt::format("bulk {} partially denied — no photos modified", op),
                           *plan);

  const std::string action = fmt::format("photo.{}", op);
  std::vector<int64_t> changed;
  changed.reserve(plan->photos.size());
  // Each photo is changed and audited before the next. A failure answers 500 and leaves the
  // earlier photos changed.
  for (const Photo& p : plan->photos) {
    if (Status done = setArchived(*this, p.ID, archive); !done)
      return writeError(res, 500, fmt::format("photo {}: {}", p.ID, done.error().text()));
    audit(*this, req, *claims, actingAction(*claims, p, action), p.ID);
    changed.push_back(p.ID);
  }
  // The reply keys are "archived" and "archived_count", or "unarchived" and "unarchived_count".
  const std::string key = archive ? "archived" : "unarchived";
  writeJSON(res, 200, JsonMap().set(key, changed).set(key + "_count", changed.size()));
}

}  // namespace lumora
