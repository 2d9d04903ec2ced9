// Images made in the test, multipart bodies, and a server fixture that can
// tell what an upload left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "test_server.h"

namespace lumora {

// A photo-like JPEG (gradients) of the given size and quality; with
// `exifTiff`, an "Exif" APP1 segment carrying that TIFF block follows SOI.
std::string makeTestJpeg(int width, int height, int quality = 90, const std::string& exifTiff = "");
// An RGBA PNG whose left half is fully transparent and right half opaque red.
std::string makeTestPng(int width, int height);

// A little-endian TIFF block with IFD0 entries Make (ASCII) and Orientation.
std::string makeExifTiff(const std::string& make, uint16_t orientation);

struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> fileName = std::nullopt;  // adds a filename parameter
};
inline constexpr const char* kBoundary = "lumoraTestBoundary7MA4YWxk";
std::string multipartBody(const std::vector<FormPart>& parts, bool close = true);

// Captures every log line written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;
};

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // POST of a multipart body signed in as `userID`; 0 sends it to the bare
  // handler without claims.
  HttpReply upload(int64_t userID, const std::string& body,
                   const std::string& contentType = std::string("multipart/form-data; boundary=") +
                                                    kBoundary);
  HttpReply uploadFile(int64_t userID, const std::string& bytes,
                       std::optional<std::string> filename = std::nullopt,
                       std::optional<std::string> caption = std::nullopt);

  int64_t addUser(const std::string& email, int64_t quota = 53687091200);
  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto db = ts_->store->acquire();
    auto done = db.exec(sql, args...);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }
  int64_t queryInt(const std::string& sql);
  std::optional<std::string> queryText(const std::string& sql);

  // Files under a directory, recursively (regular files only).
  static std::vector<std::string> filesUnder(const std::string& dir);
  // No row, no stored file, no charge and no temporary file.
  void expectNothingLeft(int64_t userID);

  std::unique_ptr<TestServer> ts_;
  std::unique_ptr<TempDir> tmp_;  // $TMPDIR of the server while the test runs
  std::optional<std::string> savedTmpdir_;
};

}  // namespace lumora
