// Sequential readers over a file or a memory block, for the header parsers that
// need only the first few kilobytes of an image (dimension probe, EXIF).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"

namespace lumora {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly n bytes; false at the end of the data or on a read error.
  virtual bool read(uint8_t* dst, size_t n) = 0;
  // Skips exactly n bytes; false when fewer remain or on a read error.
  virtual bool skip(size_t n) = 0;
  // The read error behind a false result, if it was not the end of the data.
  virtual std::optional<Error> ioError() const { return std::nullopt; }

  bool readByte(uint8_t& b) { return read(&b, 1); }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  bool read(uint8_t* dst, size_t n) override;
  bool skip(size_t n) override;

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

class FileSource final : public ByteSource {
 public:
  // Fails with the open error ("open <path>: ...").
  static Result<FileSource> open(const std::string& path);
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  FileSource(const FileSource&) = delete;
  ~FileSource() override;

  bool read(uint8_t* dst, size_t n) override;
  bool skip(size_t n) override;
  std::optional<Error> ioError() const override { return error_; }

 private:
  FileSource(FILE* f, std::string path) : file_(f), path_(std::move(path)) {}
  void noteError();

  FILE* file_ = nullptr;
  long size_ = 0;
  std::string path_;
  std::optional<Error> error_;
};

// The read error of the source if there was one, else the given end-of-data error.
Error sourceError(const ByteSource& src, std::string endOfData);

}  // namespace lumora
