/*
 * Exercises MultipartReader, which pulls multipart/form-data parts from a BodyReader. Callers
 * alternate two calls: nextPart yields the next part's parsed headers, nullopt once the closing
 * delimiter is reached, or an error; readPart copies that part's content and returns 0 at its end.
 * readAll wraps this loop. The tests feed bodies in small pieces and read them with small buffers
 * to show that delimiters are found across any split. They also cover part-header parsing, error
 * texts, size and count limits, and boundaryFromContentType, which takes the boundary from a
 * Content-Type value.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora {
namespace {

using namespace std::string_literals;

// One part as read back: its parsed headers plus every content byte.
struct ReadPart {
  MultipartPart header;
  std::string content;
};

// Reads every part, `readSize` bytes at a time, from a body delivered in
// `chunk`-byte pieces.
Result<std::vector<ReadPart>> readAll(const std::string& body, const std::string& boundary,
                                      size_t chunk = 0, size_t readSize = 4096,
                                      MultipartLimits limits = {}) {
  StringBodyReader reader(body, chunk);
  MultipartReader mp(reader, boundary, limits);
  std::vector<ReadPart> parts;
  std::string buf(readSize, '\0');
  for (;;) {
    auto next = mp.nextPart();
    // An error from nextPart ends the read at once. Nullopt means the closing delimiter was
    // reached, so the parts gathered so far are the whole form.
    if (!next) return fail(next.error());
    if (!*next) return parts;
    ReadPart p{std::move(**next), {}};
    for (;;) {
      // readPart returns 0 only at the end of the current part, so a short positive count just
      // means call again.
      auto n = mp.readPart(buf.data(), buf.size());
      if (!n) return fail(n.error());
      if (*n == 0) break;
      p.content.append(buf.data(), *n);
    }
    parts.push_back(std::move(p));
  }
}

// Builds one part: the delimiter line, the caller's header lines (each ending in CRLF), the blank
// line, the content, and a final CRLF. That CRLF belongs to the next delimiter rather than to the
// content, which is why the content reads back unchanged.
std::string part(const std::string& boundary, const std::string& headers,
                 const std::string& content) {
  return "--" + boundary + "\r\n" + headers + "\r\n" + content + "\r\n";
}

// Content that keeps coming close to the delimiter without being one.
const std::string kTricky =
    "\r\n--b0undary\r\n--boundar\r\r\n\n--boundaryX--boundary\r\n-boundary \xFF\x00 end"s;

// The parameters are the body's delivery chunk size and the read buffer size.
class ChunkedMultipart : public testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(ChunkedMultipart, ReadsFieldsAndFilesAtEverySplit) {
  auto [chunk, readSize] = GetParam();
  // The preamble before the first delimiter and the epilogue after "--boundary--" are skipped,
  // even though the epilogue repeats the delimiter.
  std::string body =
      "preamble to ignore\r\n" +
      part("boundary", "Content-Disposition: form-data; name=\"caption\"\r\n", "Hello") +
      part("boundary",
           "Content-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n"
           "Content-Type: image/jpeg\r\n",
           kTricky) +
      part("boundary", "Content-Disposition: form-data; name=\"empty\"\r\n", "") +
      "--boundary--\r\nepilogue --boundary\r\n";
  auto parts = readAll(body, "boundary", chunk, readSize);
  ASSERT_TRUE(parts) << parts.error().text();
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].header.name, "caption");
  EXPECT_FALSE((*parts)[0].header.fileName);
  EXPECT_EQ((*parts)[0].content, "Hello");
  EXPECT_EQ((*parts)[1].header.name, "file");
  EXPECT_EQ((*parts)[1].header.fileName, "a.jpg");
  EXPECT_EQ((*parts)[1].header.contentType, "image/jpeg");
  // The file content comes back byte for byte, including every near-delimiter in kTricky and its
  // 0xFF and NUL bytes. The s suffix on kTricky is what keeps the embedded NUL in the string.
  EXPECT_EQ((*parts)[1].content, kTricky);
  EXPECT_EQ((*parts)[2].header.name, "empty");
  EXPECT_EQ((*parts)[2].content, "");
}

// Pairs of chunk size and read size. Tiny, mismatched sizes force delimiter matches to straddle
// both the input pieces and the output buffer.
INSTANTIATE_TEST_SUITE_P(
    Splits, ChunkedMultipart,
    testing::Values(std::pair<size_t, size_t>{0, 4096}, std::pair<size_t, size_t>{1, 1},
                    std::pair<size_t, size_t>{1, 4096}, std::pair<size_t, size_t>{2, 3},
                    std::pair<size_t, size_t>{3, 7}, std::pair<size_t, size_t>{5, 2},
                    std::pair<size_t, size_t>{13, 4096}));

// With LF-only line breaks the delimiter is "\n--b". The CRLF inside the first value therefore
// stays content, and only the LF before "--b" is stripped.
TEST(MultipartReader, AcceptsBareLineFeeds) {
  std::string body =
      "--b\nContent-Disposition: form-data; name=\"x\"\n\none\r\ntwo\n--b\n"
      "Content-Disposition: form-data; name=\"y\"\n\n2\n--b--\n";
  auto parts = readAll(body, "b", 1);
  ASSERT_TRUE(parts) << parts.error().text();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].content, "one\r\ntwo");
  EXPECT_EQ((*parts)[1].content, "2");
}

// Spaces and tabs after the delimiter on a boundary line are allowed. The closing delimiter may
// also be the last bytes of the body, with no line break after it.
TEST(MultipartReader, BoundaryLinesMayCarryPaddingAndTheLastMayEndTheBody) {
  std::string body = "--b \t\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n--b--";
  auto parts = readAll(body, "b", 1);
  ASSERT_TRUE(parts) << parts.error().text();
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].content, "v");
}

// The first part has no header lines at all, so its name is empty. In the first body each empty
// content is followed straight by "--b" with no line break; in the second it is followed by the
// usual CRLF. Both read as empty.
TEST(MultipartReader, EmptyPartsMayEndWithoutALineBreak) {
  for (std::string body :
       {"--b\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n--b--",
        "--b\r\n\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n\r\n--b--"}) {
    // Chunk 1 makes the reader decide byte by byte whether a "--b" right after the blank line
    // starts a delimiter.
    for (size_t chunk : {0, 1}) {
      auto parts = readAll(body, "b", chunk);
      ASSERT_TRUE(parts) << body << ": " << parts.error().text();
      ASSERT_EQ(parts->size(), 2u);
      EXPECT_EQ((*parts)[0].header.name, "");
      EXPECT_EQ((*parts)[0].content, "");
      EXPECT_EQ((*parts)[1].header.name, "x");
      EXPECT_EQ((*parts)[1].content, "");
    }
  }
  // Only at the very start of the content.
  auto parts = readAll("--b\r\n\r\nx--b\r\n--b--", "b");
  ASSERT_TRUE(parts) << parts.error().text();
  ASSERT_EQ(parts->size(), 1u);
  // Here "--b" comes after "x", with no line break before it and not at the content's start, so it
  // stays content.
  EXPECT_EQ((*parts)[0].content, "x--b");
}

// A form that opens with the closing delimiter is a valid empty form, not an error.
TEST(MultipartReader, EmptyFormHasNoParts) {
  auto parts = readAll("--b--\r\n", "b");
  ASSERT_TRUE(parts) << parts.error().text();
  EXPECT_TRUE(parts->empty());
}

// readPart before the first nextPart returns 0. nextPart discards whatever of the current part was
// not read, here 200000 bytes, before it parses the next part's headers.
TEST(MultipartReader, SkipsUnreadContent) {
  std::string body =
      part("b", "Content-Disposition: form-data; name=\"a\"\r\n", std::string(200000, 'x')) +
      part("b", "Content-Disposition: form-data; name=\"c\"\r\n", "C") + "--b--";
  StringBodyReader reader(body, 1000);
  MultipartReader mp(reader, "b");
  char c;
  // No nextPart has been called yet, so there is no current part and readPart yields 0 without
  // error.
  auto early = mp.readPart(&c, 1);
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, 0u);
  auto first = mp.nextPart();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->name, "a");
  auto second = mp.nextPart();
  ASSERT_TRUE(second && *second) << (second ? "" : second.error().text());
  EXPECT_EQ((*second)->name, "c");
  auto n = mp.readPart(&c, 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(c, 'C');
  // The one byte read was all of "C", but the reader has not yet seen the delimiter after it.
  // nextPart finds that this is the closing delimiter and returns nullopt, and further calls keep
  // returning nullopt.
  auto end = mp.nextPart();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_FALSE(*mp.nextPart());
}

// Each case wraps one header block around the content "v". Header names, the disposition type and
// parameter names ignore case, and values may be tokens or quoted strings. An escaped quote inside
// the quoted name reads as a quote, while the filename's backslashes come back unchanged. A folded
// line continues the previous header. A UTF-8 filename* is percent-decoded and wins over filename,
// while one in another charset leaves no filename. Type "attachment" drops the name but keeps the
// filename. A repeated, unterminated or empty name reads as empty, and only the first
// Content-Disposition counts.
TEST(MultipartReader, ParsesPartHeaders) {
  struct Case {
    std::string headers;
    std::string name;
    std::optional<std::string> fileName;
    std::string contentType;
  } cases[] = {
      {"Content-Disposition: form-data; name=file; filename=x.png\r\n", "file", "x.png", ""},
      {"content-disposition:FORM-DATA;NAME=\"a b\"\r\ncontent-type: text/plain\r\n", "a b",
       std::nullopt, "text/plain"},
      {"Content-Disposition: form-data; name=\"q\\\"uote\"; filename=\"C:\\dir\\f.jpg\"\r\n",
       "q\"uote", "C:\\dir\\f.jpg", ""},
      {"Content-Disposition: form-data; name=\"f\"; filename=\"plain.jpg\"; "
       "filename*=UTF-8''na%C3%AFve.jpg\r\n",
       "f", "na\xC3\xAFve.jpg", ""},
      {"Content-Disposition: form-data; name=\"f\"; filename*=ISO-8859-1''x.jpg\r\n", "f",
       std::nullopt, ""},
      {"Content-Disposition: form-data;\r\n name=\"folded\"\r\n", "folded", std::nullopt, ""},
      {"Content-Disposition: form-data; name=\"x\";\r\n", "x", std::nullopt, ""},
      {"Content-Disposition: attachment; name=\"x\"; filename=\"y\"\r\n", "", "y", ""},
      {"Content-Disposition: form-data; name=\"x\"; name=\"y\"\r\n", "", std::nullopt, ""},
      {"Content-Disposition: form-data; name=\"unterminated\r\n", "", std::nullopt, ""},
      {"Content-Disposition: form-data; name=\"\"\r\n", "", std::nullopt, ""},
      {"X-Other: 1\r\n", "", std::nullopt, ""},
      {"", "", std::nullopt, ""},
      {"Content-Disposition: form-data; name=\"first\"\r\n"
       "Content-Disposition: form-data; name=\"second\"\r\n",
       "first", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto parts = readAll(part("b", c.headers, "v") + "--b--", "b");
    ASSERT_TRUE(parts) << c.headers << ": " << parts.error().text();
    ASSERT_EQ(parts->size(), 1u) << c.headers;
    EXPECT_EQ((*parts)[0].header.name, c.name) << c.headers;
    EXPECT_EQ((*parts)[0].header.fileName, c.fileName) << c.headers;
    EXPECT_EQ((*parts)[0].header.contentType, c.contentType) << c.headers;
    EXPECT_EQ((*parts)[0].content, "v") << c.headers;
  }
}

// Each broken body fails with a fixed error text at chunk sizes 0 and 1. The last two cases show
// that the first boundary line fixes the line-break style. A later boundary line ending in a bare
// LF is malformed. In a CRLF body "\n--b" is not a delimiter, so the body runs out while the
// reader is still in content.
TEST(MultipartReader, ReportsBrokenStreams) {
  const std::string disposition = "Content-Disposition: form-data; name=\"a\"\r\n";
  struct Case {
    const char* label;
    std::string body;
    const char* error;
  } cases[] = {
      {"empty body", "", "no multipart boundary found"},
      {"no boundary", "just text\r\n", "no multipart boundary found"},
      {"other boundary", "--other\r\n\r\nx\r\n--other--", "no multipart boundary found"},
      {"truncated content", "--b\r\n" + disposition + "\r\nabc",
       "unexpected end of multipart body"},
      {"truncated in headers", "--b\r\n" + disposition, "unexpected end of multipart body"},
      {"truncated after a boundary", "--b\r\n" + disposition + "\r\nabc\r\n--b",
       "unexpected end of multipart body"},
      {"garbage after a boundary", "--b\r\n" + disposition + "\r\nabc\r\n--b x\r\n",
       "malformed multipart boundary line"},
      {"header without a colon", "--b\r\nno colon here\r\n\r\nx\r\n--b--",
       "malformed multipart part header"},
      {"header with an empty name", "--b\r\n: v\r\n\r\nx\r\n--b--",
       "malformed multipart part header"},
      {"continuation first", "--b\r\n folded\r\n\r\nx\r\n--b--", "malformed multipart part header"},
      {"line break changes", "--b\r\n" + disposition + "\r\nabc\r\n--b\n\nx\r\n--b--",
       "malformed multipart boundary line"},
      {"bare line feeds inside a body", "--b\r\n" + disposition + "\r\nabc\n--b\n\nx\n--b--",
       "unexpected end of multipart body"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {0, 1}) {
      auto parts = readAll(c.body, "b", chunk);
      ASSERT_FALSE(parts) << c.label;
      EXPECT_EQ(parts.error().text(), c.error) << c.label;
    }
  }
}

// The first two bodies exceed the default header-section limit: one has a single long header line,
// the other has no line end at all. Both fail with the same error instead of the reader waiting
// for a line end. Four parts with empty headers pass with maxParts 4 and fail with 3. Designated
// initializers must follow member order, so maxHeaderBytes is declared before maxParts.
TEST(MultipartReader, CapsHeaderSectionAndPartCount) {
  std::string big = part("b", "X-Pad: " + std::string(20000, 'p') + "\r\n", "v") + "--b--";
  auto parts = readAll(big, "b", 100);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().text(), "multipart part header section too large");

  std::string noLineEnd = "--b\r\n" + std::string(100000, 'h');
  parts = readAll(noLineEnd, "b");
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().text(), "multipart part header section too large");

  std::string many;
  for (int i = 0; i < 4; ++i) many += part("b", "", "v");
  many += "--b--";
  EXPECT_TRUE(readAll(many, "b", 0, 4096, {.maxHeaderBytes = 1024, .maxParts = 4}));
  parts = readAll(many, "b", 0, 4096, {.maxHeaderBytes = 1024, .maxParts = 3});
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().text(), "too many parts in multipart body");
}

// The body is capped at 500 bytes, well short of the 1000-byte part, so reading fails partway
// through. readPart hands back the limit error with its own kind and text, and fewer than 500
// content bytes arrive before it. The following nextPart reports the same error instead of going
// on.
TEST(MultipartReader, PassesBodyErrorsThroughAndKeepsThem) {
  std::string body = part("b", "", std::string(1000, 'x')) + "--b--";
  StringBodyReader inner(body, 7);
  LimitedBodyReader limited(inner, 500);
  MultipartReader mp(limited, "b");
  auto first = mp.nextPart();
  ASSERT_TRUE(first && *first);
  char buf[64];
  size_t total = 0;
  // Starts as a successful zero so the loop condition can assign each read and stop on either an
  // error or the end of the part.
  Result<size_t> n = size_t{0};
  while ((n = mp.readPart(buf, sizeof buf)) && *n > 0) total += *n;
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrBodyTooLarge));
  EXPECT_EQ(n.error().text(), "http: request body too large");
  EXPECT_LT(total, 500u);
  auto next = mp.nextPart();
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().is(ErrBodyTooLarge));
}

// A form with one part of `size` generated bytes, produced on the fly.
class GeneratedBody : public BodyReader {
 public:
  // The stream is head_, then size_ bytes from byteAt, then tail_. pos_ counts the bytes already
  // served across all three.
  explicit GeneratedBody(uint64_t size)
      : head_("--b\r\nContent-Disposition: form-data; name=\"big\"\r\n\r\n"),
        tail_("\r\n--b--\r\n"),
        size_(size) {}

  // Fills as much of buf as the stream has left, moving the head and tail one byte at a time and
  // the generated bytes in blocks. Once pos_ has passed the end of the tail it returns 0.
  Result<size_t> read(char* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      if (pos_ < head_.size()) {
        buf[done++] = head_[pos_++];
      } else if (pos_ < head_.size() + size_) {
        // The minimum is taken in 64 bits because the remaining payload may not fit in size_t. The
        // result always fits, since it is at most n - done.
        size_t take =
            static_cast<size_t>(std::min<uint64_t>(n - done, head_.size() + size_ - pos_));
        for (size_t i = 0; i < take; ++i) buf[done + i] = byteAt(pos_ - head_.size() + i);
        done += take;
        pos_ += take;
      } else if (pos_ < head_.size() + size_ + tail_.size()) {
        buf[done++] = tail_[pos_ - head_.size() - size_];
        ++pos_;
      } else {
        break;
      }
    }
    return done;
  }

  // Each byte depends only on its offset within the payload, so the reader's output can be checked
  // at any point without storing the whole part.
  static char byteAt(uint64_t i) { return static_cast<char>((i * 131) ^ (i >> 9)); }

 private:
  std::string head_;
  std::string tail_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

TEST(MultipartReader, StreamsAPartLargerThanAnyBuffer) {
  // 48 << 20 is 50,331,648 bytes, far more than the 100,000-byte read buffer.
  const uint64_t size = 48ull << 20;
  GeneratedBody body(size);
  MultipartReader mp(body, "b");
  auto first = mp.nextPart();
  ASSERT_TRUE(first && *first);
  std::vector<char> buf(100000);
  uint64_t total = 0;
  bool same = true;
  for (;;) {
    auto n = mp.readPart(buf.data(), buf.size());
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    // Samples every 4099th byte of each read against its offset in the payload (total + i), and
    // stops checking after the first mismatch.
    for (size_t i = 0; i < *n && same; i += 4099) same = buf[i] == GeneratedBody::byteAt(total + i);
    total += *n;
  }
  EXPECT_EQ(total, size);
  EXPECT_TRUE(same);
  // The tail's closing delimiter ends the form, so nextPart reports no more parts.
  auto end = mp.nextPart();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// The media type must be multipart/form-data, in any case, with one boundary parameter whose name
// may be in any case. The value may be quoted, with spaces allowed around ";" and "=". These all
// fail: a value over 200 bytes, an empty quoted value, a missing value, a second boundary, another
// multipart subtype, or an extra type segment.
TEST(BoundaryFromContentType, Table) {
  struct Case {
    std::string contentType;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;boundary=\"a b:c\"", "a b:c"},
      {"multipart/form-data; charset=utf-8; BOUNDARY=x-1", "x-1"},
      {"multipart/form-data; boundary=abc;", "abc"},
      {"multipart/form-data ; boundary = abc", "abc"},
      {"multipart/form-data; boundary=" + std::string(200, 'a'), std::string(200, 'a')},
      {"multipart/form-data; boundary=" + std::string(201, 'a'), std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary", std::nullopt},
      {"multipart/form-data; boundary=a; boundary=b", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
      {"multipart/form-data/x; boundary=abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto b = boundaryFromContentType(c.contentType);
    // Presence is compared first, and the strings only when both sides have a value.
    EXPECT_EQ(b.has_value(), c.boundary.has_value()) << c.contentType;
    if (b && c.boundary) {
      EXPECT_EQ(*b, *c.boundary) << c.contentType;
    }
  }
  // Failures carry one of two texts, telling a wrong media type apart from a right type without a
  // usable boundary.
  EXPECT_EQ(boundaryFromContentType("text/plain").error().text(), "not multipart/form-data");
  EXPECT_EQ(boundaryFromContentType("multipart/form-data").error().text(), "no multipart boundary");
}

}  // namespace
}  // namespace lumora
