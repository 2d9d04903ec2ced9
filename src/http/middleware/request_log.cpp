/*
 * Formats one request-log line from views into a finished request. LineBuilder gathers the text
 * and wraps each span in a colour code and a reset only when colour is on. Every value that comes
 * from the request passes through appendSafe. The status and the elapsed time each pick their
 * colour by range.
 */
#include "http/middleware/request_log.h"

#include <cstdio>

#include "core/format.h"
#include "core/log.h"

namespace lumora {
namespace {

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kCyan = "\033[36m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kBrightMagenta = "\033[35;1m";
constexpr std::string_view kBrightBlue = "\033[34;1m";
constexpr std::string_view kBrightGreen = "\033[32;1m";
constexpr std::string_view kBrightCyan = "\033[36;1m";
constexpr std::string_view kBrightYellow = "\033[33;1m";
constexpr std::string_view kBrightRed = "\033[31;1m";

// Bytes below 0x20, and 0x7f, become four characters, so a newline becomes \x0a; bytes from 0x80
// up pass unchanged, so UTF-8 text stays readable.
void appendSafe(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      // Room for the four escape characters plus the terminating NUL.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out.append(buf);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Writes the pieces of one coloured span: the colour, the text, the reset.
class LineBuilder {
 public:
  explicit LineBuilder(bool colour) : colour_(colour) {}
  // With colour off, open and close append nothing, so the same sequence of calls yields the plain
  // line.
  void open(std::string_view colour) {
    if (colour_) line_.append(colour);
  }
  void close() {
    if (colour_) line_.append(kReset);
  }
  void plain(std::string_view s) { line_.append(s); }
  // For text taken from the request, with control bytes escaped; plain() is for the fixed text
  // this file supplies.
  void outside(std::string_view s) { appendSafe(line_, s); }
  std::string take() { return std::move(line_); }

 private:
  bool colour_;
  std::string line_;
};

std::string_view statusColour(int status) {
  // Ranges by hundreds: 404 gives bright yellow, 500 and above bright red, and anything below 200,
  // a status of 0 included, bright blue.
  if (status < 200) return kBrightBlue;
  if (status < 300) return kBrightGreen;
  if (status < 400) return kBrightCyan;
  if (status < 500) return kBrightYellow;
  return kBrightRed;
}

std::string_view elapsedColour(std::chrono::nanoseconds d) {
  // Under 500 ms is green, 500 ms up to just under 5 s is yellow, and 5 s or more is red.
  if (d < std::chrono::milliseconds(500)) return kGreen;
  if (d < std::chrono::seconds(5)) return kYellow;
  return kRed;
}

// Writes the low `precision` decimal digits of v as a fraction (trailing zeros and a bare
// point left out) in front of `tail`, and returns v without them.

}  // namespace

std::string formatRequestLogLine(const RequestLogFields& f, bool colour) {
  LineBuilder b(colour);
  b.plain(logTimePrefix(f.at));
  if (!f.requestId.empty()) {
    b.open(kYellow);
    b.plain("[");
    b.outside(f.requestId);
    b.plain("] ");
    b.close();
  }
  b.open(kCyan);
  b.plain("\"");
  b.close();
  b.open(kBrightMagenta);
  b.outside(f.method);
  b.plain(" ");
  b.close();
  b.open(kCyan);
  b.plain(f.tls ? "https://" : "http://");
  b.outside(f.host);
  b.outside(f.requestUri);
  b.plain(" ");
  b.outside(f.proto);
  b.plain("\" ");
  b.close();
  b.plain("from ");
  b.outside(f.remoteAddr);
  b.plain(" - ");
  char status[16];
  // At least three digits, zero-padded, so a status of 0 prints as 000.
  std::snprintf(status, sizeof status, "%03d", f.status);
  b.open(statusColour(f.status));
  b.plain(status);
  b.close();
  b.open(kBrightBlue);
  // Body size followed by B, as in 512B.
  b.plain(" " + std::to_string(f.bytesWritten) + "B");
  b.close();
  b.plain(" in ");
  b.open(elapsedColour(f.elapsed));
  b.plain(formatDuration(f.elapsed));
  b.close();
  return b.take();
}

}  // namespace lumora
