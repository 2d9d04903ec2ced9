/*
 * Runs the server's per-photo derivative work on real JPEG files. generateVariants writes sized
 * copies and one photo_variants row per size, extractExif stores EXIF fields on the photo, and
 * computeBlurhash stores a placeholder hash. Source images are gradients written into the test
 * directory, sometimes with a hand-built EXIF segment. Each test adds a photo row first, because
 * the server methods are keyed by photo id.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/image.h"
#include "imaging/jpeg_encode.h"
#include "photos_fixture.h"

namespace lumora {
namespace {

// A gradient JPEG; `app1`, when given, is inserted as an "Exif" segment.
std::string writeJpeg(const std::string& path, int w, int h, const std::string& tiff = "") {
  // Four bytes per pixel. The casts wrap x and y at 256, which only matters for the wider images.
  auto img = Image::blank(w, h);
  EXPECT_TRUE(img);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img->row(y) + 4 * x;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 90;
      p[3] = 255;
    }
  auto bytes = encodeJpeg(*img, 85);
  EXPECT_TRUE(bytes);
  std::string out(bytes->begin(), bytes->end());
  if (!tiff.empty()) {
    std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The segment length counts its own two length bytes plus the payload, written high byte
    // first. The segment goes in at offset 2, just after the start-of-image marker.
    size_t len = payload.size() + 2;
    out.insert(2, std::string("\xFF\xE1") + static_cast<char>(len >> 8) +
                      static_cast<char>(len & 0xFF) + payload);
  }
  std::ofstream(path, std::ios::binary) << out;
  return path;
}

// Little-endian TIFF with one SHORT Orientation entry in IFD0.
std::string orientationOnlyTiff(uint16_t orientation) {
  // The orientation follows the fixed 18-byte prefix, low byte first.
  std::string t("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
  t.push_back(static_cast<char>(orientation & 0xFF));
  t.push_back(static_cast<char>(orientation >> 8));
  t.append(6, '\0');  // padding of the value, then no next IFD
  return t;
}

class DerivativesTest : public PhotosTest {
 protected:
  void SetUp() override {
    PhotosTest::SetUp();
    owner = addUser("o@x");
  }

  struct Size {
    std::string label;
    int w, h;
    bool operator==(const Size&) const = default;
  };
  std::vector<Size> variantRows(int64_t photo) {
    std::vector<Size> out;
    auto db = store().acquire();
    // ORDER BY id returns rows in insertion order, which the expected tables list as thumb, card,
    // banner, full, hero.
    auto stmt = db.query(
        "SELECT size_label, width_pixels, height_pixels FROM photo_variants WHERE photo_id = ? "
        "ORDER BY id",
        photo);
    EXPECT_TRUE(stmt);
    while (stmt && *stmt->step())
      out.push_back({stmt->text(0), int(stmt->i64(1)), int(stmt->i64(2))});
    return out;
  }

  int64_t owner = 0;
};

TEST_F(DerivativesTest, VariantRowsFollowTheSizeTable) {
  struct Case {
    int w, h;
    std::vector<Size> want;
  };
  // Each size caps the long side and keeps the aspect ratio, rounding to the nearest pixel.
  // 3000x2000 gives a thumb of 200x133 (2000·200/3000 = 133.3), and 1000x3000 gives full at
  // 683x2048 (1000·2048/3000 = 682.7). The 150x100 image is not enlarged at any size.
  std::vector<Case> cases = {
      {3000,
       2000,
       {{"thumb", 200, 133},
        {"card", 600, 400},
        {"banner", 1500, 1000},
        {"full", 2048, 1365},
        {"hero", 3000, 2000}}},
      {1000,
       3000,
       {{"thumb", 67, 200},
        {"card", 200, 600},
        {"banner", 500, 1500},
        {"full", 683, 2048},
        {"hero", 1000, 3000}}},
      {150,
       100,
       {{"thumb", 150, 100},
        {"card", 150, 100},
        {"banner", 150, 100},
        {"full", 150, 100},
        {"hero", 150, 100}}},
  };
  for (const auto& c : cases) {
    int64_t photo = addPhoto(owner);
    // The same original path is rewritten on each pass; each new photo id gets its own variant
    // rows.
    std::string path = writeJpeg(dir().file("orig.jpg"), c.w, c.h);
    ASSERT_TRUE(server().generateVariants(photo, path));
    EXPECT_EQ(variantRows(photo), c.want) << c.w << "x" << c.h;
    auto thumb = server().getVariant(photo, "thumb", "jpeg");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->StoragePath,
              cfg_.PhotoRoot + "/variants/" + std::to_string(photo) + "/thumb.jpg");
    EXPECT_EQ(thumb->Format, "jpeg");
  }
}

TEST_F(DerivativesTest, RegeneratingRefreshesTheRowsInPlace) {
  int64_t photo = addPhoto(owner);
  ASSERT_TRUE(server().generateVariants(photo, writeJpeg(dir().file("a.jpg"), 400, 300)));
  // Stamping every row with 1 lets the checks below see that the second run rewrote each row.
  exec("UPDATE photo_variants SET generated_at = 1, file_size_bytes = 1");
  ASSERT_TRUE(server().generateVariants(photo, writeJpeg(dir().file("b.jpg"), 300, 400)));
  // Still five rows, so regeneration updates the existing rows rather than adding new ones. The
  // thumb now follows the portrait 300x400 original: 150x200.
  EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photo_variants"), 5);
  EXPECT_EQ(queryInt("SELECT MIN(generated_at) > 1 FROM photo_variants"), 1);
  EXPECT_EQ(queryInt("SELECT MIN(file_size_bytes) > 1 FROM photo_variants"), 1);
  EXPECT_EQ(variantRows(photo)[0], (Size{"thumb", 150, 200}));
}

TEST_F(DerivativesTest, VariantFailureKeepsNothingForUndecodableOriginals) {
  int64_t photo = addPhoto(owner);
  std::ofstream(dir().file("bad.jpg")) << "\xFF\xD8\xFF not really";
  auto st = server().generateVariants(photo, dir().file("bad.jpg"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("decode original: ", 0), 0u) << st.error().text();
  // A failed decode leaves no variant rows behind.
  EXPECT_TRUE(variantRows(photo).empty());
}

TEST_F(DerivativesTest, OrientationOnlyExifUpdatesThatColumn) {
  int64_t photo = addPhoto(owner);
  std::string path = writeJpeg(dir().file("o.jpg"), 8, 8, orientationOnlyTiff(8));
  ASSERT_TRUE(server().extractExif(photo, path));
  auto p = server().getPhotoByID(photo);
  ASSERT_TRUE(p);
  // The other EXIF columns stay null, since the TIFF holds only the orientation.
  EXPECT_EQ(p->ExifOrientation, 8);
  EXPECT_FALSE(p->ExifCameraMake);
  EXPECT_FALSE(p->ExifDateTaken);
  EXPECT_FALSE(p->ExifGPSLat);
}

TEST_F(DerivativesTest, ExifErrorsPassThroughUnchanged) {
  int64_t photo = addPhoto(owner);
  auto st = server().extractExif(photo, writeJpeg(dir().file("plain.jpg"), 8, 8));
  ASSERT_FALSE(st);
  // A JPEG with no EXIF segment fails, and its message comes through word for word with no prefix
  // added.
  EXPECT_EQ(st.error().text(), "exif: failed to find exif intro marker");
}

TEST_F(DerivativesTest, BlurhashReplacesThePlaceholder) {
  int64_t photo = addPhoto(owner);
  ASSERT_TRUE(server().computeBlurhash(photo, writeJpeg(dir().file("b.jpg"), 64, 48)));
  auto hash = queryText("SELECT blurhash FROM photos");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size(), 28u);

  auto missing = server().computeBlurhash(photo, dir().file("nope.jpg"));
  ASSERT_FALSE(missing);
  // A failed run leaves the earlier hash in place.
  EXPECT_EQ(queryText("SELECT blurhash FROM photos"), hash);
}

}  // namespace
}  // namespace lumora
