/*
 * Tests Range header handling for file responses. planRanges turns a header and a file size into a
 * status (Full, Partial, Unsatisfiable or Invalid) plus clamped start and length pairs.
 * contentRange and unsatisfiedContentRange format Content-Range values. ByteRangesBody frames
 * several ranges as a multipart/byteranges body and computes its total length before any data is
 * written. randomBoundary is checked for its form.
 */
#include "http/byte_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora {

// gtest finds these PrintTo overloads by argument-dependent lookup, so failures print ranges and
// statuses readably; they must sit in ByteRange's namespace for that.
void PrintTo(const ByteRange& r, std::ostream* os) {
  *os << "{" << r.start << "," << r.length << "}";
}
void PrintTo(RangeStatus s, std::ostream* os) {
  *os << static_cast<int>(s);
}

namespace {

struct RangeCase {
  const char* header;
  int64_t size;
  RangeStatus status;
  // The expected ranges are {start, length} pairs after clamping to the file size.
  std::vector<ByteRange> ranges;
};

TEST(PlanRanges, Table) {
  using S = RangeStatus;
  // A suffix -N means the last N bytes, capped at the size: -3 on 10 gives {7,3}, and -20 gives
  // {0,10}. An end past the file is clamped: 5-100 gives {5,5}. Ranges starting at or past the end
  // are dropped, and the result is Unsatisfiable only if none remain. Another unit or an empty
  // list is served whole. When the ranges add up to more than the file, as with 0-5,0-5 (12 of 10
  // bytes), the whole file is served. Numbers past int64 are Invalid, while INT64_MAX itself is
  // clamped.
  const RangeCase cases[] = {
      {"", 10, S::Full, {}},
      {"bytes=0-4", 10, S::Partial, {{0, 5}}},
      {"bytes=2-", 10, S::Partial, {{2, 8}}},
      {"bytes=-3", 10, S::Partial, {{7, 3}}},
      {"bytes=-20", 10, S::Partial, {{0, 10}}},
      {"bytes=5-100", 10, S::Partial, {{5, 5}}},
      {"bytes=9-9", 10, S::Partial, {{9, 1}}},
      {"bytes=0-0,-1", 10, S::Partial, {{0, 1}, {9, 1}}},
      {"bytes= 0-1 , 4-5 ,", 10, S::Partial, {{0, 2}, {4, 2}}},
      {"bytes=0 - 1", 10, S::Partial, {{0, 2}}},
      {"BYTES=0-1", 10, S::Partial, {{0, 2}}},
      {"bytes=,,0-1", 10, S::Partial, {{0, 2}}},
      {"bytes=10-", 10, S::Unsatisfiable, {}},
      {"bytes=10-20,30-", 10, S::Unsatisfiable, {}},
      {"bytes=-0", 10, S::Unsatisfiable, {}},
      {"bytes=0-", 0, S::Unsatisfiable, {}},
      {"bytes=10-20,2-3", 10, S::Partial, {{2, 2}}},
      {"bytes=-5", 0, S::Full, {}},
      {"bytes=0-5,0-5", 10, S::Full, {}},  // more bytes than the file: ignored
      {"bytes=0-9,0-0", 10, S::Full, {}},
      {"bytes=0-4,5-9", 10, S::Partial, {{0, 5}, {5, 5}}},
      {"items=0-1", 10, S::Full, {}},
      {"bytes=", 10, S::Full, {}},
      {"bytes", 10, S::Invalid, {}},
      {"bytes=5", 10, S::Invalid, {}},
      {"bytes=5-3", 10, S::Invalid, {}},
      {"bytes=a-3", 10, S::Invalid, {}},
      {"bytes=1-x", 10, S::Invalid, {}},
      {"bytes=-", 10, S::Invalid, {}},
      {"bytes=--3", 10, S::Invalid, {}},
      {"bytes=+1-3", 10, S::Invalid, {}},
      {"bytes=0-1,x", 10, S::Invalid, {}},
      {"bytes=99999999999999999999-", 10, S::Invalid, {}},
      {"bytes=0-99999999999999999999", 10, S::Invalid, {}},
      {"bytes=0-9223372036854775807", 10, S::Partial, {{0, 10}}},
      {"bytes=-9223372036854775807", 10, S::Partial, {{0, 10}}},
  };
  for (const RangeCase& c : cases) {
    RangePlan plan = planRanges(std::string_view(c.header), c.size);
    EXPECT_EQ(plan.status, c.status) << c.header;
    EXPECT_EQ(plan.ranges, c.ranges) << c.header;
  }
}

TEST(PlanRanges, AbsentHeaderServesEverything) {
  EXPECT_EQ(planRanges(std::nullopt, 10).status, RangeStatus::Full);
}

TEST(PlanRanges, LargeSizesDoNotOverflow) {
  const int64_t big = INT64_MAX;
  // Three open ranges on an INT64_MAX file sum far past int64; the size check must not overflow
  // and takes this as exceeding the file, giving Full.
  RangePlan plan = planRanges("bytes=0-,0-,0-", big);
  EXPECT_EQ(plan.status, RangeStatus::Full);
  plan = planRanges("bytes=1-", big);
  ASSERT_EQ(plan.status, RangeStatus::Partial);
  // A start of 1 on an INT64_MAX file leaves length big - 1.
  EXPECT_EQ(plan.ranges[0], (ByteRange{1, big - 1}));
}

TEST(ContentRange, Texts) {
  // The end shown is start + length - 1, so {0,5} prints as 0-4.
  EXPECT_EQ(contentRange({0, 5}, 10), "bytes 0-4/10");
  EXPECT_EQ(contentRange({9, 1}, 10), "bytes 9-9/10");
  EXPECT_EQ(unsatisfiedContentRange(10), "bytes */10");
}

TEST(ByteRangesBody, FramesEveryPartAndCountsTheLength) {
  ByteRangesBody body({{0, 2}, {8, 2}}, 10, "image/jpeg", "XYZ");
  EXPECT_EQ(body.contentType(), "multipart/byteranges; boundary=XYZ");
  const std::string content = "0123456789";
  std::string whole;
  // Assembles the body as a server would: each part header, that range's bytes, and then the
  // closing delimiter.
  for (size_t i = 0; i < body.ranges().size(); ++i) {
    whole += body.partHeader(i);
    whole += content.substr(body.ranges()[i].start, body.ranges()[i].length);
  }
  whole += body.closing();
  EXPECT_EQ(whole,
            "--XYZ\r\nContent-Range: bytes 0-1/10\r\nContent-Type: image/jpeg\r\n\r\n01"
            "\r\n--XYZ\r\nContent-Range: bytes 8-9/10\r\nContent-Type: image/jpeg\r\n\r\n89"
            "\r\n--XYZ--\r\n");
  // The length computed in advance must equal the bytes actually produced, so it can serve as
  // Content-Length.
  EXPECT_EQ(body.contentLength(), static_cast<int64_t>(whole.size()));
}

TEST(ByteRangesBody, LengthBeyondSixtyThreeBitsIsRefused) {
  const int64_t big = INT64_MAX;
  // The two lengths together pass INT64_MAX, so contentLength reports nullopt rather than a
  // wrapped number.
  ByteRangesBody body({{0, big - 10}, {big - 2, 2}}, big, "", "b");
  EXPECT_EQ(body.contentLength(), std::nullopt);
}

TEST(ByteRangesBody, LeavesOutAnEmptyPartType) {
  ByteRangesBody body({{0, 1}}, 3, "", "b");
  // With an empty type the part header has no Content-Type line.
  EXPECT_EQ(body.partHeader(0), "--b\r\nContent-Range: bytes 0-0/3\r\n\r\n");
}

TEST(RandomBoundary, IsSixtyHexDigitsAndVaries) {
  std::string a = randomBoundary();
  EXPECT_EQ(a.size(), 60u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls differing is a probabilistic check on the randomness, not a guarantee.
  EXPECT_NE(a, randomBoundary());
}

}  // namespace
}  // namespace lumora
