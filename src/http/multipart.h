// Streaming reader of multipart/form-data bodies (RFC 7578, RFC 2046).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/body_reader.h"

namespace lumora {

// The boundary parameter of a "multipart/form-data" Content-Type value. Fails
// when the type is another one, the value is malformed, or the boundary is
// missing, empty or longer than kMaxBoundaryLength.
Result<std::string> boundaryFromContentType(std::string_view contentType);

// Longer than the 70 characters RFC 2046 allows, for lenient senders.
inline constexpr size_t kMaxBoundaryLength = 200;

struct MultipartPart {
  // The "name" parameter of a form-data Content-Disposition; empty when the
  // part has none or its disposition is malformed or of another type.
  std::string name;
  // The "filename" parameter as sent (a filename* value decoded from UTF-8),
  // not made safe for use as a path.
  std::optional<std::string> fileName;
  // The part's Content-Type value; empty when absent.
  std::string contentType;
};

struct MultipartLimits {
  size_t maxHeaderBytes = 16 * 1024;  // one part's header section
  size_t maxParts = 1000;
};

// Pulls parts one at a time from a body, holding at most a fixed buffer of it
// in memory whatever the size of a part. Errors are sticky: after one, every
// call returns it again. Errors from the body reader pass through unchanged.
class MultipartReader {
 public:
  MultipartReader(BodyReader& body, std::string boundary, MultipartLimits limits = {});

  // Skips what is left of the current part and returns the next part's
  // headers, or nullopt after the closing boundary (the epilogue is not read).
  Result<std::optional<MultipartPart>> nextPart();

  // Reads the current part's content; 0 at its end (and before the first part).
  Result<size_t> readPart(char* buf, size_t n);

 private:
  enum class State { Preamble, InPart, AtDelimiter, Done, Failed };
  enum class Scan { Content, Delimiter };

  size_t available() const { return end_ - begin_; }
  std::string_view view() const { return {buf_.data() + begin_, end_ - begin_}; }
  Status fill();
  Status ensure(size_t n);
  Result<Scan> scan(std::string_view delimiter);
  Result<Scan> scanPart();
  Status skipPreamble();
  Result<bool> readBoundaryLine();
  Result<std::string_view> nextLine(size_t maxLength, const char* tooLong);
  Result<MultipartPart> readPartHeaders();
  Failure failWith(Error e);

  BodyReader& body_;
  std::string dashBoundary_;  // "--" + boundary
  std::string delimiter_;     // line break + dashBoundary_, known after the first boundary
  MultipartLimits limits_;
  std::vector<char> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t safe_ = 0;  // bytes from begin_ known to be part content
  bool eof_ = false;
  bool partStart_ = false;      // nothing of the current part's content read yet
  bool bareDelimiter_ = false;  // the part ended in "--boundary" without a line break
  size_t parts_ = 0;
  State state_ = State::Preamble;
  Error error_;
};

}  // namespace lumora
