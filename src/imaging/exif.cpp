/*
 * Extracts camera, date, orientation and GPS fields from EXIF data held in a JPEG APP1 segment, a
 * bare TIFF block or a block that starts with the EXIF header. extractExif and decodeExif locate
 * the TIFF bytes. readExifTiff reads IFD0 and its Exif and GPS sub-directories through TiffBlock,
 * and exifAssignments turns the fields into named column values. Only an IFD0 failure is an error;
 * a broken sub-directory or field just leaves fields unset.
 */
#include "imaging/exif.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "imaging/byte_source.h"
#include "imaging/exif_time.h"
#include "imaging/file_io.h"
#include "imaging/jpeg_segments.h"
#include "imaging/tiff_reader.h"

namespace lumora {

namespace {

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

constexpr uint16_t kTagMake = 0x010F;
constexpr uint16_t kTagModel = 0x0110;
constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagSoftware = 0x0131;
constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagGpsIfd = 0x8825;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagLensModel = 0xA434;
constexpr uint16_t kTagGpsLatRef = 1;
constexpr uint16_t kTagGpsLat = 2;
constexpr uint16_t kTagGpsLonRef = 3;
constexpr uint16_t kTagGpsLon = 4;

using Ifd = std::vector<TiffEntry>;

// Returns the first entry with the tag, in directory order, or null when the tag is absent.
const TiffEntry* find(const Ifd& ifd, uint16_t tag) {
  for (const TiffEntry& e : ifd) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

// Looks in the directory where the tag belongs first, then in the other one.
const TiffEntry* find(const Ifd& home, const Ifd& other, uint16_t tag) {
  const TiffEntry* e = find(home, tag);
  return e != nullptr ? e : find(other, tag);
}

// ASCII value up to its first NUL; none for other types.
std::optional<std::string_view> asciiValue(const TiffEntry* e) {
  if (e == nullptr || e->type != TiffType::kAscii) return std::nullopt;
  std::string_view s(reinterpret_cast<const char*>(e->value.data()), e->value.size());
  if (size_t nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
  return s;
}

bool isSpace(char c) {
  // Counts space, tab, newline, vertical tab, form feed and carriage return as white space.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::optional<std::string> textField(const TiffEntry* e) {
  auto v = asciiValue(e);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  // Blank or all-space text counts as absent.
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Three numbers separated by commas and/or white space.
std::optional<double> degreesFromText(std::string_view s) {
  double v[3];
  int n = 0;
  size_t pos = 0;
  for (;;) {
    while (pos < s.size() && (isSpace(s[pos]) || s[pos] == ',')) ++pos;
    if (pos == s.size()) break;
    if (n == 3) return std::nullopt;
    const char* begin = s.data() + pos;
    // Fixed format only, so there is no exponent; a non-finite value rejects the whole text.
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v[n], std::chars_format::fixed);
    if (ec != std::errc() || !std::isfinite(v[n])) return std::nullopt;
    pos += static_cast<size_t>(end - begin);
    // A number must end at a separator or at the end of the text, so "12x" is rejected.
    if (pos < s.size() && !isSpace(s[pos]) && s[pos] != ',') return std::nullopt;
    ++n;
  }
  if (n != 3) return std::nullopt;
  // "12, 30, 36" gives 12 + 30/60 + 36/3600 = 12.51.
  return v[1] / 60 + v[0] + v[2] / 3600;
}

std::optional<double> degrees(const TiffBlock& t, const TiffEntry* e) {
  if (e == nullptr) return std::nullopt;
  if (e->type == TiffType::kAscii) return degreesFromText(*asciiValue(e));
  if (e->type != TiffType::kRational && e->type != TiffType::kSRational) return std::nullopt;
  if (e->count == 0) return std::nullopt;
  double v[3] = {0, 0, 0};
  // Rationals beyond the third are ignored and missing ones stay zero: the two values 40 and 15
  // give 40.25.
  for (uint32_t i = 0; i < 3 && i < e->count; ++i) {
    auto r = t.rational(*e, i);
    if (!r) return std::nullopt;
    v[i] = *r;
  }
  // Summed in this order; the last bits of the result depend on it.
  return v[1] / 60 + v[0] + v[2] / 3600;
}

Result<Ifd> subIfd(const TiffBlock& t, const Ifd& ifd0, uint16_t pointerTag) {
  const TiffEntry* p = find(ifd0, pointerTag);
  if (p == nullptr) return Ifd{};
  std::optional<int64_t> offset;
  // A pointer of IFD type holds the offset as raw bytes; other types go through integer().
  if (p->type == TiffType::kIfd) {
    if (p->count >= 1) offset = t.u32(p->value.data());
  } else {
    offset = t.integer(*p, 0);
  }
  // A negative offset or one above 32 bits gives an empty directory, as a missing pointer does.
  if (!offset || *offset < 0 || *offset > UINT32_MAX) return Ifd{};
  auto ifd = t.readIfd(static_cast<uint32_t>(*offset));
  // A broken sub-directory only loses its own fields.
  if (!ifd) return Ifd{};
  return std::move(*ifd);
}

Result<std::span<const uint8_t>> findTiffInJpeg(ByteSource& src, std::vector<uint8_t>& storage) {
  bool found = false;
  JpegSegmentVisitor visitor;
  visitor.wantPayload = [](uint8_t m) { return m == kJpegApp1; };
  visitor.visit = [&](uint8_t, std::span<const uint8_t> p) {
    // Only an APP1 payload that starts with the six-byte EXIF header counts; the TIFF data after
    // it is copied into storage, which the returned span points into.
    if (p.size() < sizeof kExifHeader || std::memcmp(p.data(), kExifHeader, 6) != 0) return false;
    storage.assign(p.begin() + 6, p.end());
    found = true;
    return true;
  };
  auto end = walkJpegSegments(src, visitor);
  // An unfinished walk is reported only when a read error caused it; otherwise the outcome depends
  // on whether EXIF was found.
  if (!end && src.ioError()) return fail(*src.ioError());
  if (!found) return fail(kExifNotFound);
  return std::span<const uint8_t>(storage);
}

}  // namespace

bool ExifFields::empty() const {
  return !cameraMake && !cameraModel && !lensModel && !software && !orientation && !dateTaken &&
         !gpsLat && !gpsLon;
}

Result<ExifFields> readExifTiff(std::span<const uint8_t> tiff) {
  auto t = TiffBlock::open(tiff);
  if (!t) return fail(t.error());
  // IFD0 is required, and its failure is the only directory error returned.
  auto ifd0 = t->readIfd(t->firstIfdOffset());
  if (!ifd0) return fail(ifd0.error());
  auto exif = subIfd(*t, *ifd0, kTagExifIfd);
  auto gps = subIfd(*t, *ifd0, kTagGpsIfd);

  ExifFields f;
  // Make, model, software and orientation look in IFD0 first; lens model and original date look in
  // the Exif directory first.
  f.cameraMake = textField(find(*ifd0, *exif, kTagMake));
  f.cameraModel = textField(find(*ifd0, *exif, kTagModel));
  f.lensModel = textField(find(*exif, *ifd0, kTagLensModel));
  f.software = textField(find(*ifd0, *exif, kTagSoftware));
  if (const TiffEntry* o = find(*ifd0, *exif, kTagOrientation)) f.orientation = t->integer(*o, 0);

  const TiffEntry* date = find(*exif, *ifd0, kTagDateTimeOriginal);
  // Without an original date, DateTime is used.
  if (date == nullptr) date = find(*ifd0, *exif, kTagDateTime);
  if (auto text = asciiValue(date)) f.dateTaken = parseExifDateTime(*text);

  auto latRef = asciiValue(find(*gps, kTagGpsLatRef));
  auto lonRef = asciiValue(find(*gps, kTagGpsLonRef));
  auto lat = degrees(*t, find(*gps, kTagGpsLat));
  auto lon = degrees(*t, find(*gps, kTagGpsLon));
  // Coordinates are set only when both references and both values parse; a reference other than
  // exactly "S" or "W" leaves the value positive.
  if (latRef && lonRef && lat && lon) {
    f.gpsLat = *latRef == "S" ? -*lat : *lat;
    f.gpsLon = *lonRef == "W" ? -*lon : *lon;
  }
  return f;
}

Result<ExifFields> decodeExif(std::span<const uint8_t> data) {
  // A bare TIFF block is recognised by its little- or big-endian byte-order mark followed by 42.
  if (data.size() >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42))) {
    return readExifTiff(data);
  }
  if (data.size() >= 6 && std::memcmp(data.data(), kExifHeader, 6) == 0) {
    return readExifTiff(data.subspan(6));
  }
  // A JPEG starts with 0xFF and SOI; the walk begins after those two bytes.
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == kJpegSoi) {
    MemorySource src(data.subspan(2));
    std::vector<uint8_t> storage;
    auto tiff = findTiffInJpeg(src, storage);
    if (!tiff) return fail(tiff.error());
    return readExifTiff(*tiff);
  }
  return fail(kExifNotFound);
}

Result<ExifFields> extractExif(const std::string& path) {
  auto src = FileSource::open(path);
  if (!src) return fail(src.error());
  uint8_t head[6];
  // With fewer than two bytes, a read error is returned as such and a short file as no EXIF.
  if (!src->read(head, 2)) {
    if (auto e = src->ioError()) return fail(*e);
    return fail(kExifNotFound);
  }
  if (head[0] == 0xFF && head[1] == kJpegSoi) {
    std::vector<uint8_t> storage;
    // JPEGs are walked straight from the open file rather than loaded whole.
    auto tiff = findTiffInJpeg(*src, storage);
    if (!tiff) return fail(tiff.error());
    return readExifTiff(*tiff);
  }
  if (!src->read(head + 2, 2)) {
    if (auto e = src->ioError()) return fail(*e);
    return fail(kExifNotFound);
  }
  const bool tiff = (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                    (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
  // Four bytes are enough to tell a TIFF block from a block starting with the first four bytes of
  // the EXIF header.
  if (!tiff && std::memcmp(head, kExifHeader, 4) != 0) return fail(kExifNotFound);
  // Bare TIFF or EXIF blocks: offsets may point anywhere, so take the whole file.
  auto all = readWholeFile(path);
  if (!all) return fail(all.error());
  // decodeExif checks the same signatures again on the whole contents.
  return decodeExif(*all);
}

std::vector<ExifAssignment> exifAssignments(const ExifFields& f) {
  std::vector<ExifAssignment> out;
  if (f.cameraMake) out.push_back({"exif_camera_make", *f.cameraMake});
  if (f.cameraModel) out.push_back({"exif_camera_model", *f.cameraModel});
  if (f.lensModel) out.push_back({"exif_lens_model", *f.lensModel});
  if (f.software) out.push_back({"exif_software", *f.software});
  if (f.orientation) out.push_back({"exif_orientation", *f.orientation});
  if (f.dateTaken) out.push_back({"exif_date_taken", *f.dateTaken});
  // Latitude and longitude are added together or not at all.
  if (f.gpsLat && f.gpsLon) {
    out.push_back({"exif_gps_lat", *f.gpsLat});
    out.push_back({"exif_gps_lon", *f.gpsLon});
  }
  return out;
}

}  // namespace lumora
