// The database side of the variant step: one photo_variants row per written
// file, stamped with the database clock.
#include "api/server.h"
#include "imaging/derivatives.h"
#include "imaging/variants.h"

namespace lumora {

// The conflict key (photo_id, size_label, format) makes regeneration overwrite the existing row.
// generated_at comes from the database clock on both the insert and the update paths.
Status Server::upsertVariant(int64_t photoID, const VariantFile& file) {
  auto db = store_.acquire();
  auto done = db.exec(
      "INSERT INTO photo_variants (photo_id, size_label, format, width_pixels, height_pixels, "
      "file_size_bytes, storage_path, generated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, CAST(strftime('%s','now') AS INTEGER)) "
      "ON CONFLICT (photo_id, size_label, format) DO UPDATE SET "
      "width_pixels = excluded.width_pixels, height_pixels = excluded.height_pixels, "
      "file_size_bytes = excluded.file_size_bytes, storage_path = excluded.storage_path, "
      "generated_at = excluded.generated_at",
      photoID, file.label, file.format, file.width, file.height, file.fileSizeBytes,
      file.storagePath);
  if (!done) return fail(wrap("insert variant row", done.error()));
  return ok();
}

Status Server::generateVariants(int64_t photoID, OriginalImage& original) {
  // renderVariants calls the callback for each file it writes, and each call upserts that file's
  // row.
  return renderVariants(original, cfg_.PhotoRoot, photoID, [this, photoID](const VariantFile& f) {
    return upsertVariant(photoID, f);
  });
}

// For callers holding only a path: builds the OriginalImage and delegates to the overload above.
Status Server::generateVariants(int64_t photoID, const std::string& originalPath) {
  OriginalImage original(originalPath);
  return generateVariants(photoID, original);
}

}  // namespace lumora
