/*
 * Collects a handler's answer in memory for the server to send. Headers form a list: setHeader
 * removes every entry of that name, matched regardless of case, before appending, while addHeader
 * only appends. The body is a list of segments in which consecutive writes merge into one string
 * and each file range gets its own segment. bodySize_ keeps the running total that becomes
 * Content-Length.
 */
#include "http/response.h"

#include <unistd.h>

#include <algorithm>

namespace lumora {

// A negative descriptor is never closed.
FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void Response::setHeader(std::string_view name, std::string value) {
  delHeader(name);
  headers_.emplace_back(std::string(name), std::move(value));
}

void Response::addHeader(std::string_view name, std::string value) {
  headers_.emplace_back(std::string(name), std::move(value));
}

void Response::delHeader(std::string_view name) {
  std::erase_if(headers_, [&](const auto& h) { return asciiEqualFold(h.first, name); });
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers_)
    if (asciiEqualFold(k, name)) return std::string_view(v);
  return std::nullopt;
}

void Response::writeHeader(int status) {
  if (status_ == 0) status_ = status;
}

// Even an empty write fixes the status at 200 if none was set yet.
void Response::write(std::string_view bytes) {
  writeHeader(200);
  if (bytes.empty()) return;
  if (!segments_.empty() && !segments_.back().file) {
    segments_.back().bytes.append(bytes);
  } else {
    segments_.push_back(BodySegment{std::string(bytes), nullptr, 0, 0});
  }
  bodySize_ += bytes.size();
}

void Response::writeFile(std::shared_ptr<FileHandle> file, uint64_t offset, uint64_t length) {
  writeHeader(200);
  // A zero-length range adds no segment, but it still fixes the status.
  if (length == 0) return;
  segments_.push_back(BodySegment{{}, std::move(file), offset, length});
  bodySize_ += length;
}

bool Response::streamsFile() const {
  return std::any_of(segments_.begin(), segments_.end(), [](const auto& s) { return !!s.file; });
}

// Clearing status_ back to 0 lets a following writeHeader(500) take effect, which it would not
// after an earlier status.
void Response::reset() {
  status_ = 0;
  headers_.clear();
  segments_.clear();
  bodySize_ = 0;
}

}  // namespace lumora
