/*
 * Drives readUploadForm, which reads a multipart/form-data body from a BodyReader and streams the
 * file part into a TempFile in the given directory. It sniffs the file's type from the first 512
 * bytes, accepts only JPEG and PNG, and keeps the other fields as text. Bodies are assembled from
 * filePart, fieldPart and kEnd around the boundary XyZ. Each test runs in a fresh directory, and
 * filesLeft checks that failed or replaced uploads leave no temporary files behind.
 */
#include "http/upload_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A JPEG signature followed by filler, 3011 bytes in all. It is longer than the 512-byte head and
// is spread over many reads.
const std::string kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s + std::string(3000, '\x7F');
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s;
const std::string kContentType = "multipart/form-data; boundary=XyZ";

std::string filePart(const std::string& content, const std::string& fileName = "photo.jpg") {
  // The part claims application/octet-stream, but the tests show the declared type has no effect
  // on the result.
  return "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

std::string fieldPart(const std::string& name, const std::string& value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Closing delimiter of the multipart body.
const std::string kEnd = "--XyZ--\r\n";

class UploadFormTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumora-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // chunk is passed straight through to StringBodyReader; tests pass small values to split the
  // body across many reads.
  Result<UploadForm> read(std::string body, size_t chunk = 0) {
    StringBodyReader reader(std::move(body), chunk);
    return readUploadForm(kContentType, reader, dir_);
  }

  // Counts entries in the test directory, which means the temporary files still on disk.
  size_t filesLeft() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

TEST_F(UploadFormTest, StreamsTheFileAndKeepsTheFields) {
  auto form = read(fieldPart("filename", "  holiday.jpg ") + filePart(kJpeg, "x.png") +
                       fieldPart("caption", "At the sea") + fieldPart("other", "ignored") + kEnd,
                   5);
  ASSERT_TRUE(form) << form.error().text();
  ASSERT_TRUE(form->file);
  const UploadedFile& f = *form->file;
  EXPECT_EQ(f.mimeType, "image/jpeg");
  EXPECT_EQ(f.extension, ".jpg");  // by content, not by the part's name
  EXPECT_EQ(f.size, static_cast<int64_t>(kJpeg.size()));
  // head holds exactly the first 512 bytes that the type was judged on.
  EXPECT_EQ(f.head, kJpeg.substr(0, 512));
  EXPECT_EQ(f.partFileName, "x.png");
  fs::path p(f.file.path());
  EXPECT_EQ(p.parent_path(), fs::path(dir_));
  EXPECT_EQ(p.filename().string().rfind("lumora-upload-", 0), 0u);
  EXPECT_EQ(p.extension(), ".jpg");
  EXPECT_EQ(contents(f.file.path()), kJpeg);
  // The temporary file is closed once the copy finishes, but it stays on disk while the form owns
  // it.
  EXPECT_FALSE(f.file.isOpen());
  EXPECT_EQ(form->field("filename"), "  holiday.jpg ");
  EXPECT_EQ(form->field("caption"), "At the sea");
  EXPECT_EQ(form->field("other"), "ignored");
  // Any field name is kept, and an absent one reads as empty rather than failing.
  EXPECT_EQ(form->field("missing"), "");
}

TEST_F(UploadFormTest, PngGetsItsExtension) {
  auto form = read(filePart(kPng) + kEnd);
  ASSERT_TRUE(form) << form.error().text();
  EXPECT_EQ(form->file->mimeType, "image/png");
  // The part is named photo.jpg, yet the extension follows the PNG content.
  EXPECT_EQ(fs::path(form->file->file.path()).extension(), ".png");
}

TEST_F(UploadFormTest, TemporaryFileGoesWithTheForm) {
  std::string path;
  {
    auto form = read(filePart(kJpeg) + kEnd);
    ASSERT_TRUE(form);
    path = form->file->file.path();
    EXPECT_TRUE(fs::exists(path));
  }
  // The form owns the temporary file, so the file goes away with the form.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(UploadFormTest, CapsFieldsAndLetLaterOnesReplaceEarlier) {
  auto form =
      read(fieldPart("caption", "first") + fieldPart("caption", std::string(5000, 'c')) + kEnd);
  ASSERT_TRUE(form) << form.error().text();
  // The second caption replaces the first and is cut to kFormFieldCap bytes. A form without a file
  // part is still valid, with file left empty.
  EXPECT_EQ(form->field("caption"), std::string(kFormFieldCap, 'c'));
  EXPECT_FALSE(form->file);
}

TEST_F(UploadFormTest, LastFilePartCountsAndEarlierIsDeleted) {
  auto form = read(filePart(kJpeg) + filePart(kPng) + kEnd);
  ASSERT_TRUE(form) << form.error().text();
  EXPECT_EQ(form->file->mimeType, "image/png");
  // The earlier JPEG's temporary file is deleted when the PNG part replaces it.
  EXPECT_EQ(filesLeft(), 1u);
}

TEST_F(UploadFormTest, RejectsOtherTypesByContent) {
  struct Case {
    std::string content;
    const char* error;
  } cases[] = {
      {"", "unsupported MIME type \"text/plain\" (accepted: image/jpeg, image/png)"},
      {"GIF89a\x01\x00\x01\x00",
       "unsupported MIME type \"image/gif\" (accepted: image/jpeg, image/png)"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s,
       "unsupported MIME type \"image/webp\" (accepted: image/jpeg, image/png)"},
      {"\x00\x01\x02"s,
       "unsupported MIME type \"application/octet-stream\" (accepted: image/jpeg, image/png)"},
  };
  // An empty part sniffs as text/plain, and a part name ending in .jpg does not help. Each
  // rejection also deletes its temporary file.
  for (const Case& c : cases) {
    auto form = read(filePart(c.content, "looks.jpg") + kEnd);
    ASSERT_FALSE(form);
    EXPECT_EQ(form.error().text(), c.error);
  }
  EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(UploadFormTest, AFailingLaterFilePartLeavesNoFiles) {
  auto form = read(filePart(kJpeg) + filePart("GIF87a") + kEnd);
  ASSERT_FALSE(form);
  // The first, valid JPEG is removed too once the later part is rejected.
  EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(UploadFormTest, NotMultipart) {
  StringBodyReader body("x");
  for (std::optional<std::string_view> ct :
       {std::optional<std::string_view>(), std::optional<std::string_view>("application/json"),
        std::optional<std::string_view>("multipart/form-data")}) {
    // A missing header, a non-multipart type and multipart without a boundary parameter all fail
    // with the same error.
    auto form = readUploadForm(ct, body, dir_);
    ASSERT_FALSE(form);
    EXPECT_EQ(form.error().text(), "expected multipart/form-data");
  }
}

TEST_F(UploadFormTest, BrokenStreams) {
  auto form = read("no boundary here");
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().text(), "multipart error: no multipart boundary found");

  form = read(fieldPart("caption", "x") + "--XyZ\r\nbad header\r\n\r\n");
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().text(), "multipart error: malformed multipart part header");

  // The part headers take 116 bytes, so a cut at 1000 bytes stops 884 bytes into the content. That
  // is past the 512-byte head and inside the copy, hence the "write body" prefix.
  form = read(filePart(kJpeg).substr(0, 1000));
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().text(), "write body: unexpected end of multipart body");
  EXPECT_EQ(filesLeft(), 0u);

  // A cut at 120 bytes delivers only 4 content bytes, so reading the 512-byte head fails first.
  form = read(filePart(kJpeg).substr(0, 120));
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().text(), "read head: unexpected end of multipart body");
}

TEST_F(UploadFormTest, BodyLimitEndsTheFileCopy) {
  StringBodyReader inner(filePart(kJpeg) + kEnd, 100);
  LimitedBodyReader body(inner, 2000);
  auto form = readUploadForm(kContentType, body, dir_);
  ASSERT_FALSE(form);
  // The limit error carries the stage prefix yet still matches ErrBodyTooLarge, and the limiting
  // reader records that it tripped.
  EXPECT_EQ(form.error().text(), "write body: http: request body too large");
  EXPECT_TRUE(form.error().is(ErrBodyTooLarge));
  EXPECT_TRUE(body.exceeded());
  EXPECT_EQ(filesLeft(), 0u);
}

// A form whose file part is a JPEG head followed by `size` generated bytes in
// total, produced on the fly.
class LargeJpegForm : public BodyReader {
 public:
  // head_ carries the part header plus the three JPEG signature bytes, which count toward size.
  // Only head_ and tail_ are stored, so the filler is never held in memory.
  explicit LargeJpegForm(uint64_t size) : size_(size) {
    head_ = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n\xFF\xD8\xFF";
    tail_ = "\r\n--XyZ--\r\n";
  }

  // Serves the stream in three zones: head bytes one at a time, filler as runs of 'j' written with
  // memset, then tail bytes. pos_ carries the position across calls, and once total is reached
  // each call returns 0.
  Result<size_t> read(char* buf, size_t n) override {
    const uint64_t headEnd = head_.size();
    // size_ already counts the signature bytes held in head_, hence the minus 3.
    const uint64_t bodyEnd = headEnd + size_ - 3;
    const uint64_t total = bodyEnd + tail_.size();
    size_t done = 0;
    while (done < n && pos_ < total) {
      if (pos_ < headEnd) {
        buf[done++] = head_[pos_++];
      } else if (pos_ < bodyEnd) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, bodyEnd - pos_));
        std::memset(buf + done, 'j', take);
        done += take;
        pos_ += take;
      } else {
        buf[done++] = tail_[pos_++ - bodyEnd];
      }
    }
    return done;
  }

  // Total stream length, the same sum as total in read.
  uint64_t bodySize() const { return head_.size() + size_ - 3 + tail_.size(); }

 private:
  std::string head_;
  std::string tail_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

TEST_F(UploadFormTest, FileSizeCap) {
  {
    LargeJpegForm body(kMaxUploadBytes + 1);
    auto form = readUploadForm(kContentType, body, dir_);
    ASSERT_FALSE(form);
    // One byte over the cap is rejected with both sizes in the message, and the partial file is
    // removed.
    EXPECT_EQ(form.error().text(), "file too large: 52428801 bytes (max 52428800)");
    EXPECT_EQ(filesLeft(), 0u);
  }
  {
    LargeJpegForm body(kMaxUploadBytes);
    auto form = readUploadForm(kContentType, body, dir_);
    ASSERT_TRUE(form) << form.error().text();
    // A file of exactly kMaxUploadBytes is allowed, so the cap is inclusive.
    EXPECT_EQ(form->file->size, kMaxUploadBytes);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(form->file->file.path())), kMaxUploadBytes);
  }
  {
    // The same file fails the body limit once its framing is counted.
    LargeJpegForm inner(kMaxUploadBytes);
    ASSERT_GT(inner.bodySize(), static_cast<uint64_t>(kMaxUploadBytes));
    // The limit equals the file cap, but the multipart framing pushes the whole body over it.
    LimitedBodyReader body(inner, kMaxUploadBytes);
    auto form = readUploadForm(kContentType, body, dir_);
    ASSERT_FALSE(form);
    EXPECT_EQ(form.error().text(), "write body: http: request body too large");
  }
  // The accepted form in the middle block was destroyed at its closing brace, taking its file with
  // it.
  EXPECT_EQ(filesLeft(), 0u);
}

}  // namespace
}  // namespace lumora
