// What a handler writes: status, headers and a body made of byte strings and
// file ranges. The server sends it after the handler returns; file ranges are
// streamed from disk, never loaded whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"

namespace lumora {

// An open file shared by the body segments that read from it.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct BodySegment {
  std::string bytes;                 // used when file is null
  std::shared_ptr<FileHandle> file;  // else: length bytes from offset
  uint64_t offset = 0;
  uint64_t length = 0;

  uint64_t size() const { return file ? length : bytes.size(); }
};

class Response {
 public:
  void setHeader(std::string_view name, std::string value);
  void addHeader(std::string_view name, std::string value);
  void delHeader(std::string_view name);
  std::optional<std::string_view> header(std::string_view name) const;
  const HeaderList& headers() const { return headers_; }

  // Sends the status line; only the first call counts.
  void writeHeader(int status);
  // Appends body bytes, sending status 200 first when none was sent.
  void write(std::string_view bytes);
  // Appends length bytes of an open file from offset.
  void writeFile(std::shared_ptr<FileHandle> file, uint64_t offset, uint64_t length);

  bool headerWritten() const { return status_ != 0; }
  int status() const { return status_ == 0 ? 200 : status_; }
  uint64_t bodySize() const { return bodySize_; }
  bool streamsFile() const;
  const std::vector<BodySegment>& segments() const { return segments_; }
  std::vector<BodySegment> takeSegments() { return std::move(segments_); }

  // Drops what was written so far (used by the recovery step before a 500).
  void reset();

 private:
  int status_ = 0;
  HeaderList headers_;
  std::vector<BodySegment> segments_;
  uint64_t bodySize_ = 0;
};

}  // namespace lumora
