/*
 * Builds the inputs and checks for photo upload tests: gradient JPEGs with an optional Exif
 * segment, half-transparent PNGs, a small little-endian TIFF block for Exif, and
 * multipart/form-data bodies. LogCapture points the log sink at a mutex-guarded global vector of
 * lines for as long as it lives. UploadTest starts a test server with an extra public route to the
 * bare upload handler and redirects TMPDIR into a per-test directory, restoring it in TearDown.
 * Requests go through upload, which signs a JWT when a user ID is given and waits for background
 * work to finish. Query and file-listing helpers let expectNothingLeft confirm that no rows,
 * storage charge or files remain.
 */
#include "photos_upload_support.h"

#include <png.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/log.h"
#include "imaging/image.h"
#include "imaging/jpeg_encode.h"

namespace lumora {
namespace {

// Guards gLogLines; captureLine and every LogCapture member take it.
std::mutex gLogMu;
// Non-null only while a LogCapture lives; when it is null, captureLine drops the line.
std::vector<std::string>* gLogLines = nullptr;

// Log sink installed by LogCapture; lines that arrive after the destructor has cleared the pointer
// are discarded.
void captureLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(gLogMu);
  if (gLogLines) gLogLines->emplace_back(line);
}

// Little-endian, low byte first: 0x010F becomes 0x0F then 0x01, which matches the "II" byte order
// written by makeExifTiff.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// Four bytes, low byte first; for example, 8 becomes 08 00 00 00.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string makeTestJpeg(int width, int height, int quality, const std::string& exifTiff) {
  auto img = Image::blank(width, height);
  EXPECT_TRUE(img);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = img->row(y);
    for (int x = 0; x < width; ++x) {
      // Horizontal ramp from 0 at x=0 to 255 at x=width-1; std::max(1, ...) avoids division by
      // zero when the width is 1. The rows hold 4 bytes per pixel, with byte 3 set to opaque.
      row[4 * x + 0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      row[4 * x + 1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
      row[4 * x + 2] = static_cast<uint8_t>((x + y) & 0xFF);
      row[4 * x + 3] = 255;
    }
  }
  auto bytes = encodeJpeg(*img, quality);
  EXPECT_TRUE(bytes);
  std::string out(bytes->begin(), bytes->end());
  if (!exifTiff.empty()) {
    // The std::string(ptr, 6) constructor is needed because the literal contains NULs, which would
    // otherwise end the identifier after "Exif".
    std::string payload = std::string("Exif\0\0", 6) + exifTiff;
    std::string segment = "\xFF\xE1";
    // The JPEG segment length counts its own two bytes plus the payload but not the FF E1 marker,
    // and it is written big-endian. For example, a 38-byte TIFF block gives 6 + 38 + 2 = 46,
    // written as 00 2E.
    uint16_t length = static_cast<uint16_t>(payload.size() + 2);
    segment.push_back(static_cast<char>(length >> 8));
    segment.push_back(static_cast<char>(length & 0xFF));
    segment += payload;
    // Offset 2 is just after the 2-byte SOI marker, so APP1 becomes the first segment.
    out.insert(2, segment);
  }
  return out;
}

std::string makeTestPng(int width, int height) {
  // Zero fill leaves the left half transparent black. The loop then paints only columns from
  // width/2 onward; for width 5, columns 2 to 4 become opaque red.
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = width / 2; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = 255;
      p[3] = 255;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call passes a null buffer and only reports the needed size. The second call encodes
  // into the buffer, and the resize keeps just the bytes it reports writing.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::string makeExifTiff(const std::string& make, uint16_t orientation) {
  // Header, then IFD0 with two entries at offset 8, then the Make text.
  std::string t = "II*";
  t.push_back('\0');
  put32(t, 8);
  put16(t, 2);
  // The offset of the Make text is the 8-byte header, plus the 2-byte entry count, plus two
  // 12-byte entries, plus the 4-byte next-IFD offset: 38.
  const uint32_t textOffset = 8 + 2 + 2 * 12 + 4;
  put16(t, 0x010F);
  put16(t, 2);  // ASCII
  // The count includes the terminating NUL that is appended after the text.
  put32(t, static_cast<uint32_t>(make.size() + 1));
  put32(t, textOffset);
  put16(t, 0x0112);
  put16(t, 3);  // SHORT
  put32(t, 1);
  // The single SHORT fits in the 4-byte value field, so it is stored inline with two zero padding
  // bytes.
  put16(t, orientation);
  put16(t, 0);
  put32(t, 0);  // no next IFD
  t += make;
  t.push_back('\0');
  return t;
}

// Each part is written as a boundary line, a disposition with the name and optional filename, an
// octet-stream Content-Type for file parts only, a blank line, the content and a CRLF. Passing
// close=false leaves out the closing boundary so a test can send a truncated body.
std::string multipartBody(const std::vector<FormPart>& parts, bool close) {
  std::string body;
  for (const auto& p : parts) {
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.fileName) body += "; filename=\"" + *p.fileName + "\"";
    body += "\r\n";
    if (p.fileName) body += "Content-Type: application/octet-stream\r\n";
    body += "\r\n" + p.content + "\r\n";
  }
  if (close) body += std::string("--") + kBoundary + "--\r\n";
  return body;
}

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(gLogMu);
  // The buffer is created under the lock before the sink is installed, so the first captured line
  // already has somewhere to go.
  gLogLines = new std::vector<std::string>();
  setLogSink(captureLine);
}

LogCapture::~LogCapture() {
  // The sink is removed first, and the buffer is then freed under the lock, so a captureLine call
  // that is in flight either finishes before the delete or sees null.
  setLogSink(nullptr);
  std::lock_guard<std::mutex> lock(gLogMu);
  delete gLogLines;
  gLogLines = nullptr;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(gLogMu);
  // Returns a copy taken under the lock. It requires a live LogCapture, because gLogLines is null
  // otherwise.
  return *gLogLines;
}

bool LogCapture::contains(const std::string& fragment) const {
  for (const auto& l : lines())
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

void UploadTest::SetUp() {
  TestServerOptions o;
  // The handler without the guard in front, to see its own answer to a
  // request without claims.
  o.extraRoutes = [this](RouteGroup& pub, RouteGroup&) {
    pub.add("POST", "/t/unguarded-upload",
            [this](Request& req, Response& res) { ts_->server->handleUploadPhoto(req, res); });
  };
  ts_ = startTestServer(o);
  ASSERT_TRUE(ts_);
  // Remembers any earlier TMPDIR so TearDown can restore it, or unset it if there was none.
  if (const char* old = std::getenv("TMPDIR")) savedTmpdir_ = old;
  tmp_ = std::make_unique<TempDir>();
  // The server's temporary files now land in tmp_, which expectNothingLeft requires to be empty.
  setenv("TMPDIR", tmp_->path().c_str(), 1);
}

void UploadTest::TearDown() {
  if (savedTmpdir_)
    setenv("TMPDIR", savedTmpdir_->c_str(), 1);
  else
    unsetenv("TMPDIR");
  // The server is stopped before tmp_ is removed, so nothing writes into the directory while it is
  // being deleted.
  ts_.reset();
  tmp_.reset();
}

HttpReply UploadTest::upload(int64_t userID, const std::string& body,
                             const std::string& contentType) {
  // A userID of 0 or less selects the unguarded route and sends no Authorization header.
  HttpCall call{"POST",
                ts_->baseUrl + (userID > 0 ? "/api/photos/upload" : "/t/unguarded-upload"),
                body,
                {"Content-Type: " + contentType}};
  if (userID > 0) {
    call.headers.push_back("Authorization: Bearer " +
                           ts_->server->signJWT(userID, "user", std::chrono::hours(1)));
  }
  HttpReply reply = httpDo(call);
  // Detached work (the audit entry) is done before the test looks.
  ts_->server->background().waitIdle();
  return reply;
}

HttpReply UploadTest::uploadFile(int64_t userID, const std::string& bytes,
                                 std::optional<std::string> filename,
                                 std::optional<std::string> caption) {
  std::vector<FormPart> parts;
  if (filename) parts.push_back({"filename", *filename});
  if (caption) parts.push_back({"caption", *caption});
  // The form fields come before the file part, and the file part always uses the filename
  // photo.bin.
  parts.push_back({"file", bytes, std::string("photo.bin")});
  return upload(userID, multipartBody(parts));
}

int64_t UploadTest::addUser(const std::string& email, int64_t quota) {
  auto db = ts_->store->acquire();
  // Inserts the row directly with a placeholder password hash and created_at set to 1, then
  // returns the new row ID.
  auto done = db.exec(
      "INSERT INTO users (email, password_hash, display_name, role, storage_quota_bytes, "
      "created_at) VALUES (?, 'x', 'Uma Uploader', 'user', ?, 1)",
      email, quota);
  EXPECT_TRUE(done) << done.error().text();
  return db.lastInsertId();
}

int64_t UploadTest::queryInt(const std::string& sql) {
  auto db = ts_->store->acquire();
  auto stmt = db.query(sql);
  EXPECT_TRUE(stmt) << sql;
  // Returns -1 when the query fails to prepare or yields no row; a non-fatal failure is recorded
  // first in either case.
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return row && *row ? stmt->i64(0) : -1;
}

std::optional<std::string> UploadTest::queryText(const std::string& sql) {
  auto db = ts_->store->acquire();
  auto stmt = db.query(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return row && *row ? stmt->optText(0) : std::nullopt;
}

std::vector<std::string> UploadTest::filesUnder(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing directory gives an empty list. Errors on existence and iterator construction go into
  // ec instead of throwing.
  if (!std::filesystem::exists(dir, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(e.path().string());
  return out;
}

void UploadTest::expectNothingLeft(int64_t userID) {
  // These counts cover the whole table, so the check assumes the test created no other photos.
  EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photos"), 0);
  EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photo_variants"), 0);
  EXPECT_EQ(queryInt("SELECT storage_used_bytes FROM users WHERE id = " + std::to_string(userID)),
            0);
  EXPECT_EQ(filesUnder(ts_->cfg.PhotoRoot), std::vector<std::string>{});
  EXPECT_EQ(filesUnder(tmp_->path()), std::vector<std::string>{});
}

}  // namespace lumora
