/*
 * Tests the EXIF reader. decodeExif finds a TIFF block in a bare TIFF, an Exif payload or a JPEG,
 * walks IFD0 and its Exif and GPS sub-directories, and fills ExifFields. exifAssignments turns the
 * set fields into column and value pairs, parseExifDateTime reads the date text in the local zone,
 * and extractExif does the same decoding from a file. TiffBuilder assembles directories entry by
 * entry. jpegWithExif wraps its result in a JPEG APP1 segment, so most cases go through the full
 * container search.
 */
#include "imaging/exif.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "fixtures.h"
#include "imaging/exif_time.h"
#include "imaging/jpeg_encode.h"

namespace lumora {
namespace {

using testing::Bytes;
using testing::TiffBuilder;
// Directory selectors for TiffBuilder: the main directory, then the Exif and GPS sub-directories.
constexpr auto kIfd0 = TiffBuilder::kIfd0;
constexpr auto kExif = TiffBuilder::kExif;
constexpr auto kGps = TiffBuilder::kGps;

Bytes jpegWithExif(const Bytes& tiff) {
  // Helpers cannot use ASSERT, which needs a void function, so an encode failure throws instead.
  auto img = encodeJpeg(testing::solidImage(8, 8, 1, 2, 3), 80);
  if (!img) throw std::runtime_error(img.error().text());
  return testing::insertSegment(*img, 0xE1, testing::exifPayload(tiff));
}

// Records a failure but still returns empty fields, so the caller's own checks run and fail
// visibly.
ExifFields decodeOk(const Bytes& data) {
  auto f = decodeExif(data);
  EXPECT_TRUE(f) << f.error().text();
  return f ? *f : ExifFields{};
}

// Runs a test body with TZ set, restoring the previous zone afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // setenv may overwrite the string getenv returned, so the old value is copied first.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library's local-time conversions pick up the new TZ.
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(ExifTest, TextFieldsStopAtNulAndAreTrimmed) {
  TiffBuilder t;
  t.ascii(kIfd0, 0x010F, std::string("Canon\0\0\0", 8))
      .ascii(kIfd0, 0x0110, std::string("EOS R5   \0", 10))
      .ascii(kIfd0, 0x0131, "      ")
      .ascii(kExif, 0xA434, std::string("  RF24-105mm\0junk", 17));
  // Text stops at the first NUL and is trimmed on both sides. An all-space value becomes absent
  // rather than empty.
  ExifFields f = decodeOk(jpegWithExif(t.build()));
  EXPECT_EQ(f.cameraMake, "Canon");
  EXPECT_EQ(f.cameraModel, "EOS R5");
  EXPECT_EQ(f.software, std::nullopt);
  EXPECT_EQ(f.lensModel, "RF24-105mm");
}

TEST(ExifTest, TextFieldsMustBeAscii) {
  TiffBuilder t;
  t.add(kIfd0, 0x010F, 7, 5, Bytes{'N', 'i', 'k', 'o', 'n'});  // UNDEFINED
  t.add(kIfd0, 0x0110, 1, 3, Bytes{'D', '7', '5'});            // BYTE
  ExifFields f = decodeOk(jpegWithExif(t.build()));
  // Text tags are read only when stored as ASCII; UNDEFINED and BYTE entries are ignored.
  EXPECT_TRUE(f.empty());
}

TEST(ExifTest, OrientationAloneIsTheOnlyAssignment) {
  TiffBuilder t;
  t.shortValue(kIfd0, 0x0112, 6);
  ExifFields f = decodeOk(jpegWithExif(t.build()));
  EXPECT_EQ(f.orientation, 6);
  auto a = exifAssignments(f);
  // Only fields that are set produce assignments.
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].column, "exif_orientation");
  EXPECT_EQ(std::get<int64_t>(a[0].value), 6);
}

TEST(ExifTest, OrientationTakesFirstIntegerAsStored) {
  TiffBuilder t;
  // With type LONG and a count of 2, the first value is taken. 42 is kept even though it is not a
  // valid orientation.
  t.add(kIfd0, 0x0112, 4, 2, Bytes{42, 0, 0, 0, 3, 0, 0, 0});  // LONG[2]: out of range kept
  // decodeOk accepts a bare TIFF block here as well.
  EXPECT_EQ(decodeOk(t.build()).orientation, 42);

  TiffBuilder r;
  r.rationals(kIfd0, 0x0112, {{1, 1}});
  // A RATIONAL orientation and a zero-count SHORT both leave the field absent.
  EXPECT_EQ(decodeOk(r.build()).orientation, std::nullopt);

  TiffBuilder empty;
  empty.add(kIfd0, 0x0112, 3, 0, {});
  EXPECT_EQ(decodeOk(empty.build()).orientation, std::nullopt);
}

TEST(ExifTest, GpsDegreesMinutesSeconds) {
  auto gps = [](const char* latRef, const char* lonRef) {
    TiffBuilder t;
    t.rationals(kGps, 2, {{40, 1}, {26, 1}, {46, 1}})
        .rationals(kGps, 4, {{79, 1}, {58, 1}, {56, 1}});
    if (latRef) t.ascii(kGps, 1, std::string(latRef) + '\0');
    if (lonRef) t.ascii(kGps, 3, std::string(lonRef) + '\0');
    return decodeOk(jpegWithExif(t.build()));
  };
  ExifFields n = gps("N", "E");
  ASSERT_TRUE(n.gpsLat && n.gpsLon);
  EXPECT_NEAR(*n.gpsLat, 40.446111, 5e-7);
  // Worked example: 40 + 26/60 + 46/3600 = 40.446111 degrees.
  EXPECT_DOUBLE_EQ(*n.gpsLat, 26.0 / 60 + 40.0 + 46.0 / 3600);
  EXPECT_NEAR(*n.gpsLon, 79.982222, 5e-7);

  ExifFields s = gps("S", "W");
  EXPECT_DOUBLE_EQ(*s.gpsLat, -*n.gpsLat);
  EXPECT_DOUBLE_EQ(*s.gpsLon, -*n.gpsLon);

  ExifFields noLonRef = gps("N", nullptr);
  // A missing reference drops both coordinates, not just the one it belongs to.
  EXPECT_EQ(noLonRef.gpsLat, std::nullopt);
  EXPECT_EQ(noLonRef.gpsLon, std::nullopt);

  // Reference compared exactly: "s" is not south.
  EXPECT_GT(*gps("s", "E").gpsLat, 0);
}

TEST(ExifTest, GpsEdgeCases) {
  auto base = [] {
    TiffBuilder t;
    t.ascii(kGps, 1, std::string("N\0", 2)).ascii(kGps, 3, std::string("E\0", 2));
    return t;
  };
  {  // missing trailing values count as zero
    TiffBuilder t = base();
    t.rationals(kGps, 2, {{10, 1}, {30, 1}}).rationals(kGps, 4, {{5, 2}});
    ExifFields f = decodeOk(t.build());
    // Latitude is 10 + 30/60 = 10.5. Longitude is 5/2 = 2.5, with no minutes or seconds.
    EXPECT_DOUBLE_EQ(*f.gpsLat, 10.5);
    EXPECT_DOUBLE_EQ(*f.gpsLon, 2.5);
  }
  {  // a zero denominator makes the tag malformed: neither coordinate
    TiffBuilder t = base();
    t.rationals(kGps, 2, {{10, 1}, {30, 0}, {0, 1}}).rationals(kGps, 4, {{5, 1}});
    ExifFields f = decodeOk(t.build());
    // The valid longitude is dropped as well.
    EXPECT_EQ(f.gpsLat, std::nullopt);
    EXPECT_EQ(f.gpsLon, std::nullopt);
  }
  {  // text form
    TiffBuilder t = base();
    t.ascii(kGps, 2, std::string("40, 26, 46\0", 11)).ascii(kGps, 4, "1.5 30 0");
    ExifFields f = decodeOk(t.build());
    EXPECT_DOUBLE_EQ(*f.gpsLat, 26.0 / 60 + 40 + 46.0 / 3600);
    // Commas or spaces separate the numbers, and decimals are allowed: 1.5 + 30/60 + 0 = 2.
    EXPECT_DOUBLE_EQ(*f.gpsLon, 2.0);
  }
  {  // text with the wrong count of numbers
    TiffBuilder t = base();
    t.ascii(kGps, 2, "40 26").rationals(kGps, 4, {{5, 1}});
    EXPECT_EQ(decodeOk(t.build()).gpsLat, std::nullopt);
  }
  {  // wrong type
    TiffBuilder t = base();
    t.shortValue(kGps, 2, 40).rationals(kGps, 4, {{5, 1}});
    // A SHORT value is not accepted for a coordinate.
    EXPECT_EQ(decodeOk(t.build()).gpsLon, std::nullopt);
  }
  {  // GPS tag numbers outside the GPS directory mean something else
    TiffBuilder t;
    t.ascii(kIfd0, 1, "N")
        .rationals(kIfd0, 2, {{1, 1}})
        .ascii(kIfd0, 3, "E")
        .rationals(kIfd0, 4, {{1, 1}});
    // Tags 1 to 4 count as GPS only inside the GPS directory.
    EXPECT_TRUE(decodeOk(t.build()).empty());
  }
}

TEST(ExifTest, DatePrefersOriginalAndUsesLocalZone) {
  ScopedTz tz("America/New_York");
  TiffBuilder t;
  t.ascii(kIfd0, 0x0132, std::string("2001:02:03 04:05:06\0", 20))
      .ascii(kExif, 0x9003, std::string("2021:07:04 12:30:00\0", 20));
  // 2021-07-04 12:30 EDT is 16:30 UTC.
  EXPECT_EQ(decodeOk(t.build()).dateTaken, 1625416200);

  TiffBuilder onlyDateTime;
  onlyDateTime.ascii(kIfd0, 0x0132, "2021:01:15 08:00:00");
  // 08:00 EST is 13:00 UTC.
  EXPECT_EQ(decodeOk(onlyDateTime.build()).dateTaken, 1610715600);

  TiffBuilder broken;
  broken.ascii(kIfd0, 0x0132, "2021:01:15 08:00:00").ascii(kExif, 0x9003, "    :  :     :  :  ");
  // A malformed DateTimeOriginal gives no date at all. The valid DateTime beside it is not used as
  // a fallback.
  EXPECT_EQ(decodeOk(broken.build()).dateTaken, std::nullopt);
}

TEST(ExifTest, DateLayoutIsStrict) {
  ScopedTz tz("UTC");
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"2020:02:29 23:59:59", 1583020799},
      {std::string("2020:02:29 23:59:59\0\0", 21), 1583020799},
      {"2020:02:29 3:04:05", 1582945445},  // one-digit hour
      {"2020:02:29 03:04:05.123", 1582945445},
      {"2021:02:29 00:00:00", std::nullopt},  // no such day
      {"2020:13:01 00:00:00", std::nullopt},
      {"2020:1:01 00:00:00", std::nullopt},
      {"2020:01:01 24:00:00", std::nullopt},
      {"2020:01:01 00:00:00Z", std::nullopt},
      {"2020-01-01 00:00:00", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"0001:01:01 00:00:00", std::nullopt},  // the zero time
      {"", std::nullopt},
  };
  // Trailing NULs, a one-digit hour and fractional seconds are accepted. Impossible days, hour 24,
  // a zone suffix, dashes and the zero date are rejected. Worked example: 2020-02-29 23:59:59 UTC
  // is 1583020799.
  for (const auto& c : cases) EXPECT_EQ(parseExifDateTime(c.text), c.want) << c.text;
}

TEST(ExifTest, BigEndianBlocksAndAllAssignmentsInOrder) {
  ScopedTz tz("UTC");
  // Builds the block big-endian, so the byte order must be taken from the TIFF header.
  TiffBuilder t(true);
  t.ascii(kIfd0, 0x010F, "Make")
      .ascii(kIfd0, 0x0110, "Model")
      .ascii(kIfd0, 0x0131, "Soft")
      .shortValue(kIfd0, 0x0112, 3)
      .ascii(kExif, 0xA434, "Lens")
      .ascii(kExif, 0x9003, "2000:01:01 00:00:00")
      .ascii(kGps, 1, "S")
      .rationals(kGps, 2, {{1, 2}})
      .ascii(kGps, 3, "W")
      .rationals(kGps, 4, {{3, 4}});
  ExifFields f = decodeOk(jpegWithExif(t.build()));
  auto a = exifAssignments(f);
  std::vector<std::string_view> cols;
  for (auto& x : a) cols.push_back(x.column);
  // Lens model comes before software in the output, whatever order the tags were stored in.
  EXPECT_EQ(cols, (std::vector<std::string_view>{
                      "exif_camera_make", "exif_camera_model", "exif_lens_model", "exif_software",
                      "exif_orientation", "exif_date_taken", "exif_gps_lat", "exif_gps_lon"}));
  EXPECT_EQ(std::get<std::string>(a[0].value), "Make");
  EXPECT_EQ(std::get<int64_t>(a[5].value), 946684800);
  // Half a degree south and three quarters of a degree west become negative values. 946684800 is
  // 2000-01-01 00:00 UTC.
  EXPECT_DOUBLE_EQ(std::get<double>(a[6].value), -0.5);
  EXPECT_DOUBLE_EQ(std::get<double>(a[7].value), -0.75);
}

TEST(ExifTest, FindsTheBlockInEveryContainer) {
  TiffBuilder t;
  t.ascii(kIfd0, 0x010F, "Fuji");
  const Bytes tiff = t.build();

  EXPECT_EQ(decodeOk(tiff).cameraMake, "Fuji");                        // bare TIFF
  EXPECT_EQ(decodeOk(testing::exifPayload(tiff)).cameraMake, "Fuji");  // Exif header
  // An XMP APP1 first, then the EXIF one.
  Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
  // The JPEG now holds an XMP APP1 segment before the Exif one, and the search must skip it.
  Bytes j = testing::insertSegment(jpegWithExif(tiff), 0xE1, xmp);
  EXPECT_EQ(decodeOk(j).cameraMake, "Fuji");

  testing::TempDir dir;
  testing::writeFile(dir.file("x.jpg"), j);
  auto fromFile = extractExif(dir.file("x.jpg"));
  ASSERT_TRUE(fromFile) << fromFile.error().text();
  EXPECT_EQ(fromFile->cameraMake, "Fuji");
  testing::writeFile(dir.file("x.tif"), tiff);
  // extractExif also accepts a file that holds only a TIFF block.
  auto bare = extractExif(dir.file("x.tif"));
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(bare->cameraMake, "Fuji");
}

TEST(ExifTest, NoExifGivesTheIntroMarkerError) {
  testing::PngParams png;
  // The PNG fixture gets four samples per pixel.
  png.sample = [](int, int) { return std::vector<uint16_t>{1, 2, 3, 4}; };
  auto plainJpeg = encodeJpeg(testing::solidImage(8, 8, 1, 2, 3), 80);
  ASSERT_TRUE(plainJpeg);

  testing::TempDir dir;
  testing::writeFile(dir.file("a.png"), testing::makePng(png));
  testing::writeFile(dir.file("b.jpg"), *plainJpeg);
  testing::writeFile(dir.file("empty"), {});
  for (const char* name : {"a.png", "b.jpg", "empty"}) {
    auto r = extractExif(dir.file(name));
    ASSERT_FALSE(r) << name;
    // A PNG, a JPEG with no Exif segment and an empty file all give the same error.
    EXPECT_EQ(r.error().text(), "exif: failed to find exif intro marker") << name;
  }
  auto missing = extractExif(dir.file("nope.jpg"));
  ASSERT_FALSE(missing);
  // A missing file reports the open error together with its path.
  EXPECT_EQ(missing.error().text(), "open " + dir.file("nope.jpg") + ": no such file or directory");
}

TEST(ExifTest, HostileOffsetsLoseOnlyTheirFields) {
  TiffBuilder t;
  t.ascii(kIfd0, 0x010F, "Good make");
  // This tag has a count of 0x7FFFFFFF and an offset far beyond the block; only this tag is lost.
  t.add(kIfd0, 0x0110, 2, 0x7FFFFFFF, Bytes{0xF0, 0xFF, 0xFF, 0xFF});  // value far outside
  t.add(kIfd0, 0x8825, 4, 1, Bytes{0xFF, 0xFF, 0, 0});                 // GPS IFD outside
  Bytes b = t.build();
  ExifFields f = decodeOk(b);
  EXPECT_EQ(f.cameraMake, "Good make");
  // Make is still read despite the bad model tag and the bad GPS pointer.
  EXPECT_EQ(f.cameraModel, std::nullopt);

  // IFD0 itself out of range is an error.
  Bytes bad = b;
  // Bytes 4 to 7 of a TIFF header hold the IFD0 offset. Raising it beyond the block fails the
  // whole decode.
  bad[4] = 0xFF;
  bad[5] = 0xFF;
  auto r = decodeExif(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exif: IFD offset out of range");

  // A sub-directory pointing back at IFD0 is read once, not followed forever.
  TiffBuilder loop;
  loop.ascii(kIfd0, 0x010F, "Loop");
  // Offset 8 is right after the 8-byte TIFF header, where IFD0 begins. Decoding still ends, and
  // Make is read.
  loop.add(kIfd0, 0x8769, 4, 1, loop.u32(8));
  EXPECT_EQ(decodeOk(loop.build()).cameraMake, "Loop");
}

}  // namespace
}  // namespace lumora
