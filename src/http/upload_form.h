// The photo upload form: a multipart body whose "file" part is streamed to a
// temporary file after its type has been sniffed, and whose other parts are
// kept as short text fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/body_reader.h"
#include "http/multipart.h"
#include "http/temp_file.h"

namespace lumora {

// Cap on the request body (wrap the body in a LimitedBodyReader with it) and
// on the stored file.
inline constexpr int64_t kMaxUploadBytes = 52428800;
// A form field other than "file" keeps at most this many leading bytes.
inline constexpr size_t kFormFieldCap = 4096;

// ".jpg" for "image/jpeg", ".png" for "image/png"; empty for any other type.
std::string_view acceptedUploadExtension(std::string_view mimeType);

struct UploadedFile {
  TempFile file;          // closed; removed with this object unless released
  std::string mimeType;   // sniffed: "image/jpeg" or "image/png"
  std::string extension;  // ".jpg" or ".png"
  int64_t size = 0;
  std::string head;  // the first bytes (at most 512) that were sniffed
  // The filename parameter of the part's own header, as sent. The upload
  // records the "filename" field instead.
  std::optional<std::string> partFileName;
};

struct UploadForm {
  std::optional<UploadedFile> file;  // the last "file" part
  // Every other part by name, capped at kFormFieldCap bytes; a later part of
  // the same name replaces an earlier one.
  std::map<std::string, std::string, std::less<>> fields;

  // The field's value, or empty when it was not sent.
  std::string_view field(std::string_view name) const;
};

// Streams the reader's current part into a new temporary file named
// "lumora-upload-*" plus the extension, in `tempDir` (the system temporary
// directory when empty). The error text is meant for the client: it starts
// "read head: ", "create temp: ", "write head: " or "write body: ", or is
// "unsupported MIME type %q (accepted: image/jpeg, image/png)" or
// "file too large: %d bytes (max %d)". No file is left behind on failure.
Result<UploadedFile> streamFilePart(MultipartReader& reader, std::string_view tempDir = {});

// Reads a whole upload form. Every error text is a complete 400 message:
// "expected multipart/form-data" when the content type is not
// multipart/form-data with a boundary, "multipart error: " plus the cause for
// a broken stream, or the text of streamFilePart. A missing "file" part is
// not an error here: `file` is then empty.
Result<UploadForm> readUploadForm(std::optional<std::string_view> contentType, BodyReader& body,
                                  std::string_view tempDir = {});

}  // namespace lumora
