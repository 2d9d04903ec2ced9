/*
 * Drives the photo upload endpoint end to end through the UploadTest fixture helpers. Each test
 * builds JPEG or PNG bytes, wraps them in a multipart body and posts them as a given user. It then
 * checks the JSON reply, the photos, photo_variants, users and audit_log rows, and the files under
 * the photo root. A successful upload must store the original byte for byte, charge the owner's
 * storage and write five variants and one audit row; a refusal must leave nothing behind, which
 * expectNothingLeft checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "photos_upload_support.h"

namespace lumora {
namespace {

using nlohmann::json;

// Reads the whole file as raw bytes; a path that cannot be opened yields an empty string, so a
// missing original shows up as a byte mismatch rather than a crash.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(UploadTest, JpegIsStoredWithVariantsExifAndBlurhash) {
  int64_t user = addUser("uma@x");
  std::string jpeg = makeTestJpeg(300, 200, 90, makeExifTiff("Canon", 6));
  // Filename and caption carry leading and trailing spaces and a tab, to show that the handler
  // trims both before storing them.
  auto r = uploadFile(user, jpeg, std::string("  holiday.jpg \t"), std::string(" At the lake "));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");

  json photo = json::parse(r.body).at("photo");
  const int64_t id = photo.at("id");
  EXPECT_EQ(photo.at("owner_user_id"), user);
  EXPECT_EQ(photo.at("original_filename"), "holiday.jpg");
  EXPECT_EQ(photo.at("caption"), "At the lake");
  EXPECT_EQ(photo.at("width_pixels"), 300);
  EXPECT_EQ(photo.at("height_pixels"), 200);
  EXPECT_EQ(photo.at("file_size_bytes"), static_cast<int64_t>(jpeg.size()));
  EXPECT_EQ(photo.at("mime_type"), "image/jpeg");
  EXPECT_EQ(photo.at("exif_camera_make"), "Canon");
  EXPECT_EQ(photo.at("exif_orientation"), 6);
  EXPECT_EQ(photo.at("owner_display_name"), "Uma Uploader");
  EXPECT_EQ(photo.at("favorite_count"), 0);
  // Internal fields stay out of the reply: neither the storage path nor the deletion stamp is
  // exposed.
  EXPECT_FALSE(photo.contains("storage_path_original"));
  EXPECT_FALSE(photo.contains("deleted_at"));
  const std::string blurhash = photo.at("blurhash");
  // A real 28-character blurhash, which must differ from the placeholder the server falls back to
  // when decoding fails (see the last test).
  EXPECT_EQ(blurhash.size(), 28u);
  EXPECT_NE(blurhash, "L00000fQfQfQfQfQfQfQfQfQfQfQ");

  // The original lies under the photo root by owner and id, byte for byte.
  const std::string stored =
      ts_->cfg.PhotoRoot + "/originals/" + std::to_string(user) + "/" + std::to_string(id) + ".jpg";
  // The row holds the full path with PhotoRoot included, and its extension comes from the sniffed
  // type.
  EXPECT_EQ(queryText("SELECT storage_path_original FROM photos"), stored);
  EXPECT_EQ(readFile(stored), jpeg);
  // Only the original's size is charged; the five variants written below add nothing to
  // storage_used_bytes.
  EXPECT_EQ(queryInt("SELECT storage_used_bytes FROM users WHERE id = " + std::to_string(user)),
            static_cast<int64_t>(jpeg.size()));

  struct Want {
    const char* label;
    int w, h;
  };
  // The thumb is scaled to width 200, so its height is 200 × 200 / 300 = 133.3, stored as 133; the
  // other four labels come back at the original 300 × 200.
  for (Want v : {Want{"thumb", 200, 133}, Want{"card", 300, 200}, Want{"banner", 300, 200},
                 Want{"full", 300, 200}, Want{"hero", 300, 200}}) {
    auto variant = ts_->server->getVariant(id, v.label, "jpeg");
    ASSERT_TRUE(variant) << v.label << ": " << variant.error().text();
    EXPECT_EQ(variant->WidthPixels, v.w) << v.label;
    EXPECT_EQ(variant->HeightPixels, v.h) << v.label;
    EXPECT_EQ(variant->StoragePath,
              ts_->cfg.PhotoRoot + "/variants/" + std::to_string(id) + "/" + v.label + ".jpg");
    struct stat st {};
    ASSERT_EQ(::stat(variant->StoragePath.c_str(), &st), 0) << v.label;
    // The row's size must equal what stat reports for the file on disk.
    EXPECT_EQ(variant->FileSizeBytes, st.st_size);
    EXPECT_GT(variant->GeneratedAt, 1600000000);
  }

  // The columns are joined with SQL ||, so a NULL in any one of them makes the whole result NULL
  // and fails the comparison; the reason carries the size and the sniffed MIME type.
  EXPECT_EQ(queryText("SELECT action || ' ' || ref_type || ' ' || ref_id || ' ' || reason "
                      "FROM audit_log"),
            "photo.upload photo " + std::to_string(id) + " size=" + std::to_string(jpeg.size()) +
                " mime=image/jpeg");
  // No staging file remains under the fixture's temporary directory once the upload has finished.
  EXPECT_EQ(filesUnder(tmp_->path()), std::vector<std::string>{});
}

TEST_F(UploadTest, PngWithDefaultNameAndBlankCaption) {
  int64_t user = addUser("uma@x");
  LogCapture log;
  // No part filename and a caption of only spaces: the name defaults from the sniffed type, and
  // the blank caption is dropped.
  auto r = uploadFile(user, makeTestPng(40, 20), std::nullopt, std::string("   "));
  ASSERT_EQ(r.status, 201) << r.body;
  json photo = json::parse(r.body).at("photo");
  const int64_t id = photo.at("id");
  EXPECT_EQ(photo.at("original_filename"), "upload.png");
  EXPECT_EQ(photo.at("mime_type"), "image/png");
  EXPECT_FALSE(photo.contains("caption"));
  // A blank caption is stored as SQL NULL rather than an empty string, so queryText returns
  // nullopt.
  EXPECT_FALSE(queryText("SELECT caption FROM photos"));
  EXPECT_EQ(queryText("SELECT storage_path_original FROM photos"),
            ts_->cfg.PhotoRoot + "/originals/" + std::to_string(user) + "/" + std::to_string(id) +
                ".png");
  EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photo_variants"), 5);
  // A PNG has no EXIF block: logged, not fatal.
  EXPECT_TRUE(log.contains("[upload] exif extract failed photo=" + std::to_string(id) +
                           ": exif: failed to find exif intro marker"));
}

TEST_F(UploadTest, SniffedTypeDecidesNotTheName) {
  int64_t user = addUser("uma@x");
  // A JPEG called x.png, in the field and in the part header alike.
  std::string jpeg = makeTestJpeg(16, 16);
  // Both the filename field and the part's own filename say x.png; mime_type and the stored
  // extension still follow the content, while original_filename keeps what the client sent.
  auto r =
      upload(user, multipartBody({{"filename", "x.png"}, {"file", jpeg, std::string("x.png")}}));
  ASSERT_EQ(r.status, 201) << r.body;
  json photo = json::parse(r.body).at("photo");
  EXPECT_EQ(photo.at("original_filename"), "x.png");
  EXPECT_EQ(photo.at("mime_type"), "image/jpeg");
  std::string path = *queryText("SELECT storage_path_original FROM photos");
  EXPECT_EQ(path.substr(path.size() - 4), ".jpg");

  // Nameless: the default follows the sniffed type.
  auto unnamed = uploadFile(user, makeTestJpeg(8, 8), std::string(" "));
  ASSERT_EQ(unnamed.status, 201) << unnamed.body;
  EXPECT_EQ(json::parse(unnamed.body).at("photo").at("original_filename"), "upload.jpg");
}

TEST_F(UploadTest, LastFilePartCounts) {
  int64_t user = addUser("uma@x");
  // Two file parts in one body: the second (12 × 34) is stored, and the first leaves no temporary
  // file.
  auto r = upload(user, multipartBody({{"file", makeTestJpeg(30, 20), std::string("a.jpg")},
                                       {"file", makeTestJpeg(12, 34), std::string("b.jpg")}}));
  ASSERT_EQ(r.status, 201) << r.body;
  json photo = json::parse(r.body).at("photo");
  EXPECT_EQ(photo.at("width_pixels"), 12);
  EXPECT_EQ(photo.at("height_pixels"), 34);
  EXPECT_EQ(filesUnder(tmp_->path()), std::vector<std::string>{});
}

TEST_F(UploadTest, RejectionsLeaveNothingBehind) {
  int64_t user = addUser("uma@x");
  // Short bodies that begin with another format's signature, enough for the sniffer to name their
  // type.
  const std::string gif = "GIF89a\x01\x00\x01\x00\x80\x00\x00";
  const std::string webp = std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + std::string(20, 'x');
  std::string corrupt = makeTestJpeg(64, 64);
  // Keep the signature, wreck every marker after it.
  for (size_t i = 3; i < 200 && i < corrupt.size(); ++i) corrupt[i] = '\x01';

  struct Case {
    const char* name;
    std::string body;
    std::string contentType;
    std::string message;  // exact, or a prefix when it ends in "*"
  };
  const std::string form = std::string("multipart/form-data; boundary=") + kBoundary;
  // An empty part sniffs as text/plain and is refused by its type. A multipart type without a
  // boundary gets the same answer as JSON. The last three cases get past sniffing or fail before
  // it: the truncated body fails while it is read, a part header without a colon fails in the
  // multipart parser, and the corrupt JPEG fails at decoding.
  std::vector<Case> cases = {
      {"empty file part", multipartBody({{"file", "", std::string("a.jpg")}}), form,
       "unsupported MIME type \"text/plain\" (accepted: image/jpeg, image/png)"},
      {"gif named .jpg", multipartBody({{"file", gif, std::string("a.jpg")}}), form,
       "unsupported MIME type \"image/gif\" (accepted: image/jpeg, image/png)"},
      {"webp named .jpg", multipartBody({{"file", webp, std::string("a.jpg")}}), form,
       "unsupported MIME type \"image/webp\" (accepted: image/jpeg, image/png)"},
      {"pdf", multipartBody({{"file", "%PDF-1.7\n...", std::string("a.jpg")}}), form,
       "unsupported MIME type \"application/pdf\" (accepted: image/jpeg, image/png)"},
      {"html", multipartBody({{"file", "<!DOCTYPE html><p>hi", std::string("a.jpg")}}), form,
       "unsupported MIME type \"text/html\" (accepted: image/jpeg, image/png)"},
      {"binary", multipartBody({{"file", std::string("\x00\x01\x02\x03", 4), std::string("a")}}),
       form,
       "unsupported MIME type \"application/octet-stream\" (accepted: image/jpeg, image/png)"},
      {"no file field", multipartBody({{"caption", "hello"}}), form, "no \"file\" field in upload"},
      {"not multipart", "{}", "application/json", "expected multipart/form-data"},
      {"no boundary", "x", "multipart/form-data", "expected multipart/form-data"},
      {"stream cut off",
       multipartBody({{"file", makeTestJpeg(64, 64), std::string("a.jpg")}}, false), form,
       "write body: *"},
      {"broken part header",
       std::string("--") + kBoundary + "\r\nContent-Disposition form-data\r\n\r\nx\r\n--" +
           kBoundary + "--\r\n",
       form, "multipart error: *"},
      {"corrupt jpeg header", multipartBody({{"file", corrupt, std::string("a.jpg")}}), form,
       "could not decode image: *"},
  };
  for (const auto& c : cases) {
    auto r = upload(user, c.body, c.contentType);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    std::string message = json::parse(r.body).value("error", "");
    // A trailing "*" makes this a prefix test: rfind(prefix, 0) only matches at index 0, so it
    // returns 0 exactly when the message starts with the prefix.
    if (c.message.back() == '*') {
      EXPECT_EQ(message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u)
          << c.name << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
    // Checked after each case rather than once at the end, so each refusal must clean up on its
    // own.
    expectNothingLeft(user);
  }
}

TEST_F(UploadTest, SignInRequired) {
  // The route is behind the sign-in guard ...
  auto guarded =
      httpDo(HttpCall{"POST",
                      ts_->baseUrl + "/api/photos/upload",
                      multipartBody({{"file", makeTestJpeg(8, 8), std::string("a")}}),
                      {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary}});
  // A raw POST without a token or cookie is stopped by the guard with 401 before the handler runs.
  EXPECT_EQ(guarded.status, 401);
  // ... and the handler itself refuses a request that has no claims.
  auto r = uploadFile(0, makeTestJpeg(8, 8));
  // This reply comes from the handler, so its text is the one requireClaims writes.
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(json::parse(r.body).at("error"), "no claims on context");
  EXPECT_EQ(filesUnder(tmp_->path()), std::vector<std::string>{});
}

TEST_F(UploadTest, OverQuotaIsRefusedAndLeavesNothing) {
  std::string jpeg = makeTestJpeg(64, 64);
  // The quota is one byte below the file size, so 0 + size exceeds it by one and the upload gets
  // 413.
  int64_t tight = addUser("tight@x", static_cast<int64_t>(jpeg.size()) - 1);
  auto r = uploadFile(tight, jpeg);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(json::parse(r.body).at("error"), "upload would exceed your storage quota");
  expectNothingLeft(tight);

  // Landing exactly on the quota is allowed.
  int64_t exact = addUser("exact@x", static_cast<int64_t>(jpeg.size()));
  // A quota equal to the size is accepted, so the check allows used + size == quota.
  EXPECT_EQ(uploadFile(exact, jpeg).status, 201);
}

TEST_F(UploadTest, BodyLimit) {
  int64_t user = addUser("uma@x");
  // A file of exactly the limit fits the file cap, but with the framing the
  // body passes the body cap.
  std::string big(52428800, '\0');
  // The leading bytes give the body an image signature, so only its size can refuse it; the
  // multipart framing pushes the body past the body cap, and the read fails with 400 rather than
  // 413.
  big[0] = '\xFF';
  big[1] = '\xD8';
  big[2] = '\xFF';
  auto r = uploadFile(user, big);
  EXPECT_EQ(r.status, 400);
  std::string message = json::parse(r.body).value("error", "");
  EXPECT_EQ(message, "write body: http: request body too large");
  expectNothingLeft(user);
}

TEST_F(UploadTest, FailuresAfterTheInsertRollBack) {
  int64_t user = addUser("uma@x");
  const std::string jpeg = makeTestJpeg(32, 32);
  namespace fs = std::filesystem;
  // PhotoRoot is created first so that the blocking file and directory below can be placed inside
  // it.
  fs::create_directories(ts_->cfg.PhotoRoot);

  // The owner's originals directory cannot be made: a file is in the way.
  {
    // An empty regular file named originals makes creating the originals directory fail; it is
    // removed before the next block so that only the second obstacle applies.
    std::ofstream(ts_->cfg.PhotoRoot + "/originals") << "";
    auto r = uploadFile(user, jpeg);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(json::parse(r.body).value("error", "").rfind("mkdir originals: ", 0), 0u) << r.body;
    fs::remove(ts_->cfg.PhotoRoot + "/originals");
    expectNothingLeft(user);
  }
  // The original cannot be saved: a directory holds its name (the first id).
  {
    // This assumes the rolled-back insert left the next photo id at 1; a non-empty directory at
    // that name makes saving the original fail, and remove_all is needed because the directory has
    // content.
    const std::string target = ts_->cfg.PhotoRoot + "/originals/" + std::to_string(user) + "/1.jpg";
    fs::create_directories(target + "/inside");
    auto r = uploadFile(user, jpeg);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(json::parse(r.body).value("error", "").rfind("save original: ", 0), 0u) << r.body;
    expectNothingLeft(user);
    fs::remove_all(target);
  }
  // With both obstacles gone the same upload succeeds, so the failed attempts left no state that
  // blocks later uploads.
  EXPECT_EQ(uploadFile(user, jpeg).status, 201);
}

TEST_F(UploadTest, UndecodableBodyStillAnswers201WithThePlaceholder) {
  int64_t user = addUser("uma@x");
  // The header probes fine; the image data does not decode.
  std::string png = makeTestPng(64, 64);
  size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // Sixteen bytes right after the IDAT tag are overwritten, which damages the compressed pixel
  // data while the header that gives width and height stays intact.
  for (size_t i = idat + 4; i < idat + 20 && i < png.size(); ++i) png[i] = '\x55';

  LogCapture log;
  auto r = uploadFile(user, png);
  ASSERT_EQ(r.status, 201) << r.body;
  json photo = json::parse(r.body).at("photo");
  const std::string id = std::to_string(static_cast<int64_t>(photo.at("id")));
  // The upload still answers 201: the placeholder blurhash is stored, no variant rows exist, both
  // failures are only logged, and the full original size is still charged.
  EXPECT_EQ(photo.at("blurhash"), "L00000fQfQfQfQfQfQfQfQfQfQfQ");
  EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photo_variants"), 0);
  EXPECT_TRUE(log.contains("[upload] variant gen failed photo=" + id + ": decode original: "));
  EXPECT_TRUE(log.contains("[upload] blurhash failed photo=" + id + ": "));
  EXPECT_EQ(queryInt("SELECT storage_used_bytes FROM users WHERE id = " + std::to_string(user)),
            static_cast<int64_t>(png.size()));
}

}  // namespace
}  // namespace lumora
