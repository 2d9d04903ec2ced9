// POST /api/photos/upload: the only way originals enter the library.
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "api/auth.h"
#include "api/originals.h"
#include "api/respond.h"
#include "api/server.h"
#include "core/log.h"
#include "core/text.h"
#include "http/body_reader.h"
#include "http/upload_form.h"
#include "imaging/derivatives.h"
#include "imaging/file_io.h"
#include "imaging/probe.h"
#include "imaging/variants.h"

namespace lumora {
namespace {

// Stored until the BlurHash step replaces it; same shape as a real one.
constexpr std::string_view kPlaceholderBlurhash = "L00000fQfQfQfQfQfQfQfQfQfQfQ";

// Undoes an upload that ends before it is committed, whatever way the handler
// leaves (an error answer or an exception): removes the stored files and the
// row, then refunds the quota charge. Runs after the answer has been written.
class UploadRollback {
 public:
  UploadRollback(Server& server, int64_t ownerID, int64_t chargedBytes)
      : server_(server), ownerID_(ownerID), chargedBytes_(chargedBytes) {}
  UploadRollback(const UploadRollback&) = delete;
  UploadRollback& operator=(const UploadRollback&) = delete;
  ~UploadRollback() {
    if (!committed_) undo();
  }

  void rowInserted(int64_t photoID) { photoID_ = photoID; }
  // Set before the move: a copy that fails half-way leaves a partial file.
  void originalAt(std::string path) { original_ = std::move(path); }
  void commit() { committed_ = true; }

 private:
  void undo() {
    if (!original_.empty()) ::unlink(original_.c_str());
    if (photoID_ > 0) {
      std::error_code ec;
      std::filesystem::remove_all(variantsDirectory(server_.config().PhotoRoot, photoID_), ec);
      auto db = server_.store().acquire();
      (void)db.exec("DELETE FROM photos WHERE id = ?", photoID_);
    }
    if (auto refunded = server_.addStorageUsed(ownerID_, -chargedBytes_); !refunded) {
      logf("[upload] refund failed user=%d delta=%d: %s", ownerID_, chargedBytes_,
           refunded.error().text());
    }
  }

  Server& server_;
  const int64_t ownerID_;
  const int64_t chargedBytes_;
  int64_t photoID_ = 0;
  std::string original_;
  bool committed_ = false;
};

// The recorded name: the "filename" field trimmed, or "upload" plus the extension.
std::string uploadName(const UploadForm& form, std::string_view extension) {
  std::string_view name = trimSpace(form.field("filename"));
  if (name.empty()) return "upload" + std::string(extension);
  return std::string(name);
}

// The caption trimmed; NULL when that leaves nothing.
std::optional<std::string> uploadCaption(const UploadForm& form) {
  std::string_view caption = trimSpace(form.field("caption"));
  if (caption.empty()) return std::nullopt;
  return std::string(caption);
}

}  // namespace

void Server::handleUploadPhoto(Request& req, Response& res) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  const int64_t ownerID = claims->UserID;

  // The temporary file of the form goes with it on every path out of here,
  // unless it has been moved into the photo root.
  LimitedBodyReader body(req.body(), kMaxUploadBytes);
  auto form = readUploadForm(req.header("Content-Type"), body);
  if (!form) return writeError(res, 400, form.error().text());
  if (!form->file) return writeError(res, 400, "no \"file\" field in upload");
  UploadedFile& file = *form->file;
  const std::string tempPath = file.file.path();

  auto size = probeDimensions(tempPath);
  if (!size) return writeError(res, 400, "could not decode image: " + size.error().text());

  if (auto charged = addStorageUsed(ownerID, file.size); !charged) {
    if (charged.error().is(ErrOverQuota)) {
      return writeError(res, 413, "upload would exceed your storage quota");
    }
    return writeError(res, 500, "quota charge failed: " + charged.error().text());
  }
  UploadRollback rollback(*this, ownerID, file.size);

  int64_t photoID = 0;
  {
    auto db = store_.acquire();
    auto inserted = db.exec(
        "INSERT INTO photos (owner_user_id, original_filename, storage_path_original, "
        "width_pixels, height_pixels, file_size_bytes, mime_type, blurhash, caption, uploaded_at) "
        "VALUES (?, ?, '', ?, ?, ?, ?, ?, ?, CAST(strftime('%s','now') AS INTEGER))",
        ownerID, uploadName(*form, file.extension), size->width, size->height, file.size,
        file.mimeType, kPlaceholderBlurhash, uploadCaption(*form));
    if (!inserted) return writeError(res, 500, "insert photo: " + inserted.error().text());
    photoID = db.lastInsertId();
  }
  rollback.rowInserted(photoID);

  if (auto made = makeDirectories(originalsDirectory(cfg_.PhotoRoot, ownerID)); !made) {
    return writeError(res, 500, "mkdir originals: " + made.error().text());
  }
  const std::string storedPath = originalPath(cfg_.PhotoRoot, ownerID, photoID, file.extension);
  rollback.originalAt(storedPath);
  if (auto moved = moveOrCopy(tempPath, storedPath); !moved) {
    return writeError(res, 500, "save original: " + moved.error().text());
  }
  file.file.release();

  {
    auto db = store_.acquire();
    auto updated =
        db.exec("UPDATE photos SET storage_path_original = ? WHERE id = ?", storedPath, photoID);
    if (!updated) return writeError(res, 500, "update path: " + updated.error().text());
  }

  // Derivatives never fail the upload. One decode serves the variants and the BlurHash.
  {
    OriginalImage original(storedPath);
    if (auto st = generateVariants(photoID, original); !st) {
      logf("[upload] variant gen failed photo=%d: %s", photoID, st.error().text());
    }
    if (auto st = extractExif(photoID, storedPath); !st) {
      logf("[upload] exif extract failed photo=%d: %s", photoID, st.error().text());
    }
    if (auto st = computeBlurhash(photoID, original); !st) {
      logf("[upload] blurhash failed photo=%d: %s", photoID, st.error().text());
    }
  }

  // Place names may take a while (a rate-limited outside service): never on the request.
  (void)background().post([this, photoID] { reverseGeocodePhotoIfMissing(photoID); });
  writeAudit(req, auditEntry{ownerID, "photo.upload", "photo", photoID,
                             fmt::format("size={} mime={}", file.size, file.mimeType), ""});
  rollback.commit();
  indexSearchPhoto(photoID);

  auto photo = getPhotoByID(photoID);
  if (!photo) return writeError(res, 500, "lookup after upload: " + photo.error().text());
  JsonMap answer;
  answer.set("photo", *photo);
  writeJSON(res, 201, answer);
}

}  // namespace lumora
