#include "http/upload_form.h"

#include <fmt/format.h>

#include <vector>

#include "http/sniff.h"

namespace lumora {
namespace {

constexpr size_t kCopyBufferSize = 64 * 1024;

// Reads up to `cap` bytes of the current part. A read error ends the value
// early; the reader keeps the error and reports it at the next part.
std::string readCapped(MultipartReader& reader, size_t cap) {
  std::string value(cap, '\0');
  size_t got = 0;
  while (got < cap) {
    auto n = reader.readPart(value.data() + got, cap - got);
    if (!n || *n == 0) break;
    got += *n;
  }
  value.resize(got);
  return value;
}

}  // namespace

std::string_view acceptedUploadExtension(std::string_view mimeType) {
  if (mimeType == "image/jpeg") return ".jpg";
  if (mimeType == "image/png") return ".png";
  return {};
}

std::string_view UploadForm::field(std::string_view name) const {
  auto it = fields.find(name);
  return it == fields.end() ? std::string_view() : std::string_view(it->second);
}

Result<UploadedFile> streamFilePart(MultipartReader& reader, std::string_view tempDir) {
  UploadedFile out;
  out.head.resize(kSniffWindow);
  size_t headLength = 0;
  while (headLength < kSniffWindow) {
    auto n = reader.readPart(out.head.data() + headLength, kSniffWindow - headLength);
    if (!n) return fail(wrap("read head", n.error()));
    if (*n == 0) break;
    headLength += *n;
  }
  out.head.resize(headLength);

  std::string sniffed = sniffContentType(out.head);
  out.mimeType = sniffed.substr(0, sniffed.find(';'));
  out.extension = std::string(acceptedUploadExtension(out.mimeType));
  if (out.extension.empty()) {
    // Sniffed types are plain ASCII tokens, so quoting needs no escapes.
    return fail(fmt::format("unsupported MIME type \"{}\" (accepted: image/jpeg, image/png)",
                            out.mimeType));
  }

  auto tmp = TempFile::create("lumora-upload-", out.extension, tempDir);
  if (!tmp) return fail(wrap("create temp", tmp.error()));
  out.file = std::move(*tmp);
  if (auto s = out.file.write(out.head.data(), out.head.size()); !s) {
    return fail(wrap("write head", s.error()));
  }

  // Past the cap the rest of the part is only counted, so the answer can
  // name the full size without the disk holding it.
  int64_t total = static_cast<int64_t>(out.head.size());
  std::vector<char> buf(kCopyBufferSize);
  for (;;) {
    auto n = reader.readPart(buf.data(), buf.size());
    if (!n) return fail(wrap("write body", n.error()));
    if (*n == 0) break;
    total += static_cast<int64_t>(*n);
    if (total > kMaxUploadBytes) continue;
    if (auto s = out.file.write(buf.data(), *n); !s) return fail(wrap("write body", s.error()));
  }
  if (auto s = out.file.close(); !s) return fail(wrap("write body", s.error()));
  if (total > kMaxUploadBytes) {
    return fail(fmt::format("file too large: {} bytes (max {})", total, kMaxUploadBytes));
  }
  out.size = total;
  return out;
}

Result<UploadForm> readUploadForm(std::optional<std::string_view> contentType, BodyReader& body,
                                  std::string_view tempDir) {
  if (!contentType) return fail("expected multipart/form-data");
  auto boundary = boundaryFromContentType(*contentType);
  if (!boundary) return fail("expected multipart/form-data");

  MultipartReader reader(body, std::move(*boundary));
  UploadForm form;
  for (;;) {
    auto part = reader.nextPart();
    if (!part) return fail(wrap("multipart error", part.error()));
    if (!*part) break;
    if ((*part)->name == "file") {
      // An earlier file part's temporary file goes as soon as the next arrives.
      form.file.reset();
      auto file = streamFilePart(reader, tempDir);
      if (!file) return fail(file.error());
      file->partFileName = std::move((*part)->fileName);
      form.file = std::move(*file);
    } else {
      form.fields[(*part)->name] = readCapped(reader, kFormFieldCap);
    }
  }
  return form;
}

}  // namespace lumora
