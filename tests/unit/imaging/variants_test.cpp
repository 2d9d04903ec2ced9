/*
 * Covers the variant pipeline: the five-entry size and quality table, aspect-preserving target
 * sizes and lexical path cleaning. It also covers renderVariants, which writes one JPEG per label
 * under root/variants/<id> and reports each file to an optional callback in table order. It checks
 * decodeImage's row-progress callback and OriginalImage, whose single decode serves both
 * renderVariants and computeBlurhash. Failures are matched by their exact wrapped error text.
 */
#include "imaging/variants.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixtures.h"
#include "imaging/blurhash.h"
#include "imaging/derivatives.h"
#include "imaging/file_io.h"
#include "imaging/image_decode.h"
#include "imaging/jpeg_decode.h"
#include "imaging/jpeg_encode.h"
#include "imaging/png_decode.h"

namespace lumora {
namespace {

using testing::Bytes;

// Later tests rely on this order, using variantSpecs[0] as thumb and variantSpecs[4] as hero.
TEST(VariantsTest, SizeTableInOrder) {
  const char* labels[] = {"thumb", "card", "banner", "full", "hero"};
  const int edges[] = {200, 600, 1500, 2048, 3000};
  const int qualities[] = {80, 85, 88, 90, 92};
  for (size_t i = 0; i < variantSpecs.size(); ++i) {
    EXPECT_EQ(variantSpecs[i].label, labels[i]);
    EXPECT_EQ(variantSpecs[i].longEdgePx, edges[i]);
    EXPECT_EQ(variantSpecs[i].jpegQuality, qualities[i]);
  }
  EXPECT_EQ(findVariantSpec("card"), &variantSpecs[1]);
  EXPECT_EQ(findVariantSpec("original"), nullptr);
}

// The long edge becomes the target, the short edge rounds to nearest, nothing is enlarged and no
// edge reaches 0. Example: 3000x2000 at 2048 gives 2000*2048/3000 = 1365.33, so 1365; 1000x3000 at
// 200 gives 66.67, so 67.
TEST(VariantsTest, TargetSizes) {
  struct Case {
    int w, h;
    ImageSize want[5];
  } cases[] = {
      {3000, 2000, {{200, 133}, {600, 400}, {1500, 1000}, {2048, 1365}, {3000, 2000}}},
      {1000, 3000, {{67, 200}, {200, 600}, {500, 1500}, {683, 2048}, {1000, 3000}}},
      {150, 100, {{150, 100}, {150, 100}, {150, 100}, {150, 100}, {150, 100}}},
      {4000, 4000, {{200, 200}, {600, 600}, {1500, 1500}, {2048, 2048}, {3000, 3000}}},
      {5000, 1, {{200, 1}, {600, 1}, {1500, 1}, {2048, 1}, {3000, 1}}},  // never 0 high
      {1, 9000, {{1, 200}, {1, 600}, {1, 1500}, {1, 2048}, {1, 3000}}},
      {2500, 300, {{200, 24}, {600, 72}, {1500, 180}, {2048, 246}, {2500, 300}}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(variantSize(c.w, c.h, variantSpecs[i].longEdgePx), c.want[i])
          << c.w << "x" << c.h << " " << variantSpecs[i].label;
    }
  }
}

TEST(VariantsTest, PathsAreJoinedAndCleaned) {
  // Cleaning is lexical: "." segments vanish, ".." drops the previous segment, and a trailing
  // slash or empty root adds no separator.
  EXPECT_EQ(variantsDirectory("./var/photos", 42), "var/photos/variants/42");
  EXPECT_EQ(variantsDirectory("/srv/photos/", 7), "/srv/photos/variants/7");
  EXPECT_EQ(variantsDirectory("", 7), "variants/7");
  EXPECT_EQ(variantsDirectory("../p/./q/..", 1), "../p/variants/1");
  EXPECT_EQ(cleanPath(""), ".");
  // A ".." at the root stays at the root and repeated slashes collapse, while a leading ".." in a
  // relative path is kept.
  EXPECT_EQ(cleanPath("/../a//b/"), "/a/b");
  EXPECT_EQ(cleanPath("a/.."), ".");
  EXPECT_EQ(cleanPath("../../x"), "../../x");
  // Joining only empty parts gives an empty string, unlike cleanPath("") which gives ".".
  EXPECT_EQ(joinPath({"", ""}), "");
}

TEST(VariantsTest, WritesFiveFilesWithRowsInOrder) {
  testing::TempDir dir;
  // A fixed umask of 022 makes modes predictable, so files end up 0644 and the directory 0755; the
  // previous mask is restored right after rendering.
  const mode_t mask = ::umask(022);
  Image img = testing::photoLikeImage(3000, 2000);
  // The /./ is cleaned away, so storage paths run through root/variants/17.
  RenderedVariants r = renderVariants(img, dir.path() + "/./root", 17);
  ::umask(mask);
  ASSERT_TRUE(r.status) << r.status.error().text();
  ASSERT_EQ(r.files.size(), 5u);
  const ImageSize sizes[] = {{200, 133}, {600, 400}, {1500, 1000}, {2048, 1365}, {3000, 2000}};
  const std::string vdir = dir.path() + "/root/variants/17";
  for (size_t i = 0; i < 5; ++i) {
    const VariantFile& f = r.files[i];
    EXPECT_EQ(f.label, variantSpecs[i].label);
    EXPECT_EQ(f.format, "jpeg");
    EXPECT_EQ(f.storagePath, vdir + "/" + f.label + ".jpg");
    EXPECT_EQ((ImageSize{f.width, f.height}), sizes[i]);
    struct stat st {};
    ASSERT_EQ(::stat(f.storagePath.c_str(), &st), 0);
    // The reported size must equal the bytes on disk.
    EXPECT_EQ(f.fileSizeBytes, st.st_size);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 before the umask
    // Reading each file back proves it decodes at its listed size.
    auto back = loadImage(f.storagePath);
    ASSERT_TRUE(back);
    EXPECT_EQ((ImageSize{back->width(), back->height()}), sizes[i]);
  }
  struct stat st {};
  ASSERT_EQ(::stat(vdir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(VariantsTest, SmallOriginalIsReencodedAtEachQuality) {
  testing::TempDir dir;
  RenderedVariants r = renderVariants(testing::photoLikeImage(150, 100), dir.path(), 3);
  ASSERT_TRUE(r.status);
  ASSERT_EQ(r.files.size(), 5u);
  for (const auto& f : r.files) {
    EXPECT_EQ(f.width, 150);
    EXPECT_EQ(f.height, 100);
  }
  // With no downscaling all five variants share pixels, so quality alone decides size and q80 must
  // come out smaller than q92.
  EXPECT_LT(r.files[0].fileSizeBytes, r.files[4].fileSizeBytes);  // q80 < q92
}

TEST(VariantsTest, TransparentPngAreasBecomeBlack) {
  testing::PngParams png;
  png.width = 400;
  png.height = 300;
  png.colorType = 6;
  // Colour type 6 is RGBA; the left half hides bright colour under zero alpha.
  png.sample = [](int x, int) {
    // Left: fully transparent but with a bright hidden colour; right: opaque red.
    return x < 200 ? std::vector<uint16_t>{255, 255, 0, 0} : std::vector<uint16_t>{255, 0, 0, 255};
  };
  auto img = decodePng(testing::makePng(png));
  ASSERT_TRUE(img);
  testing::TempDir dir;
  RenderedVariants r = renderVariants(*img, dir.path(), 9);
  ASSERT_TRUE(r.status);
  // thumb goes through the resize, while hero stays 400x300 since 400 is under 3000.
  for (const auto& f : {r.files[0], r.files[4]}) {  // scaled thumb, and hero at original size
    auto back = loadImage(f.storagePath);
    ASSERT_TRUE(back);
    const uint8_t* left = back->row(back->height() / 2) + 4 * 2;
    const uint8_t* right = back->row(back->height() / 2) + 4 * (back->width() - 3);
    // Premultiplication leaves hidden colour as black; the small margins allow for JPEG error.
    EXPECT_LE(left[0] + left[1] + left[2], 6) << f.label;
    EXPECT_GE(right[0], 240) << f.label;
    EXPECT_LE(right[1], 15) << f.label;
  }
}

// With a callback, renderVariants returns a plain Status and calls the callback after each file is
// written, in table order.
TEST(VariantsTest, CallbackFailureStopsBeforeLaterLabels) {
  testing::TempDir dir;
  std::vector<std::string> seen;
  Status st = renderVariants(testing::photoLikeImage(800, 600), dir.path(), 5,
                             [&](const VariantFile& f) -> Status {
                               seen.push_back(f.label);
                               if (f.label == "card") return fail("insert variant row: locked");
                               return ok();
                             });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "insert variant row: locked");
  EXPECT_EQ(seen, (std::vector<std::string>{"thumb", "card"}));
  const std::string vdir = dir.path() + "/variants/5/";
  // card was written before its callback failed; banner was never started.
  EXPECT_TRUE(std::filesystem::exists(vdir + "card.jpg"));
  EXPECT_FALSE(std::filesystem::exists(vdir + "banner.jpg"));
}

TEST(VariantsTest, FileSystemFailures) {
  testing::TempDir dir;
  Image img = testing::photoLikeImage(50, 50);
  // The variants directory cannot be made: a file is in the way.
  testing::writeFile(dir.file("variants"), Bytes{1});
  RenderedVariants r = renderVariants(img, dir.path(), 1);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(),
            "mkdir variants: mkdir " + dir.path() + "/variants: not a directory");
  // No file is reported when the directory step fails.
  EXPECT_TRUE(r.files.empty());

  // One label's file cannot be created: a directory is in its place.
  const std::string vdir = dir.file("other");
  std::filesystem::create_directories(vdir + "/card.jpg");
  // writeVariant renders one label into an existing directory, so thumb succeeds while card meets
  // the directory at card.jpg.
  auto thumb = writeVariant(variantSpecs[0], img, vdir);
  ASSERT_TRUE(thumb) << thumb.error().text();
  auto card = writeVariant(variantSpecs[1], img, vdir);
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error().text(),
            "create " + vdir + "/card.jpg: open " + vdir + "/card.jpg: is a directory");
}

// Reported row counts never go down, start at 0, end at the height, and count only rows whose
// pixels are already final.
TEST(DerivativesTest, DecodersReportFinishedRowsInOrder) {
  testing::PngParams png;
  png.width = 10;
  png.height = 70;
  png.colorType = 6;
  png.sample = [](int x, int y) {
    return std::vector<uint16_t>{static_cast<uint16_t>(x * 20), static_cast<uint16_t>(y), 9, 100};
  };
  testing::JpegParams cmyk;
  cmyk.width = 30;
  cmyk.height = 50;
  cmyk.components = 4;
  cmyk.sample = [](int x, int) { return std::vector<uint8_t>{static_cast<uint8_t>(x), 1, 2, 200}; };
  auto jpeg = encodeJpeg(testing::photoLikeImage(33, 47), 90);
  ASSERT_TRUE(jpeg);
  struct Case {
    std::string name;
    Bytes data;
    bool everyRow;
  } cases[] = {{"png", testing::makePng(png), true},
               {"interlaced png", {}, false},
               {"jpeg", *jpeg, true},
               {"cmyk jpeg", testing::makeJpeg(cmyk), true}};
  // png is reused, so the interlaced bytes are made after the plain case was built; that case need
  // not report row by row.
  png.interlaced = true;
  cases[1].data = testing::makePng(png);
  for (const auto& c : cases) {
    std::vector<int> seen;
    std::vector<uint8_t> snapshot;
    auto img = decodeImage(c.data, [&](const Image& im, int rows) {
      if (!seen.empty()) {
        EXPECT_GE(rows, seen.back()) << c.name;
      }
      // Rows reported final must already hold their finished pixels.
      if (rows > 0) snapshot.assign(im.row(rows - 1), im.row(rows - 1) + im.stride());
      seen.push_back(rows);
    });
    ASSERT_TRUE(img) << c.name;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0) << c.name;
    EXPECT_EQ(seen.back(), img->height()) << c.name;
    EXPECT_EQ(snapshot, std::vector<uint8_t>(img->row(img->height() - 1),
                                             img->row(img->height() - 1) + img->stride()))
        << c.name;
    if (c.everyRow) {
      // More than four reports shows progress arrived in steps, not only at the start and end.
      EXPECT_GT(seen.size(), 4u) << c.name;
    }
  }
}

TEST(DerivativesTest, DecodesOnceAndKeepsEachStepsErrorText) {
  testing::TempDir dir;
  auto jpeg = encodeJpeg(testing::photoLikeImage(640, 480), 90);
  ASSERT_TRUE(jpeg);
  testing::writeFile(dir.file("1.jpg"), *jpeg);
  // OriginalImage decodes on first use, so renderVariants and computeBlurhash share one decode.
  OriginalImage original(dir.file("1.jpg"));
  std::vector<VariantFile> rows;
  Status st = renderVariants(original, dir.path(), 1, [&](const VariantFile& f) {
    rows.push_back(f);
    return ok();
  });
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(rows.size(), 5u);
  // The file is gone and the pixels released, yet the BlurHash step has its
  // result: it was computed from the same decode while the variants were made.
  std::filesystem::remove(dir.file("1.jpg"));
  original.release();
  auto hash = computeBlurhash(original);
  ASSERT_TRUE(hash) << hash.error().text();
  auto decoded = decodeImage(*jpeg);
  ASSERT_TRUE(decoded);
  // The kept hash equals one computed from an independent decode of the same bytes.
  EXPECT_EQ(*hash, *encodeBlurhash(*decoded));

  // Without the variant step first, it decodes by itself.
  testing::writeFile(dir.file("3.jpg"), *jpeg);
  OriginalImage alone(dir.file("3.jpg"));
  auto hash2 = computeBlurhash(alone);
  ASSERT_TRUE(hash2);
  EXPECT_EQ(*hash2, *hash);

  testing::writeFile(dir.file("2.jpg"), Bytes{'n', 'o', 'p', 'e'});
  OriginalImage broken(dir.file("2.jpg"));
  // A null callback is accepted.
  Status vs = renderVariants(broken, dir.path(), 2, nullptr);
  ASSERT_FALSE(vs);
  // renderVariants prefixes "decode original:", while computeBlurhash returns the decoder's text
  // unchanged.
  EXPECT_EQ(vs.error().text(), "decode original: image: unknown format");
  auto bh = computeBlurhash(broken);
  ASSERT_FALSE(bh);
  EXPECT_EQ(bh.error().text(), "image: unknown format");
  // A failed decode stops before the variants directory is made.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/variants/2"));
}

}  // namespace
}  // namespace lumora
