/*
 * Implements the byte sources. MemorySource walks a span with a position. FileSource wraps a stdio
 * stream and records the first read error, so callers can tell a failed read from the end of the
 * data through ioError and sourceError.
 */
#include "imaging/byte_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "imaging/file_io.h"

namespace lumora {

bool MemorySource::read(uint8_t* dst, size_t n) {
  // A short request consumes the rest and copies nothing, so later reads fail too.
  if (data_.size() - pos_ < n) {
    pos_ = data_.size();
    return false;
  }
  if (n > 0) std::memcpy(dst, data_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool MemorySource::skip(size_t n) {
  if (data_.size() - pos_ < n) {
    pos_ = data_.size();
    return false;
  }
  pos_ += n;
  return true;
}

Result<FileSource> FileSource::open(const std::string& path) {
  // The e flag asks glibc for close-on-exec; if fstat fails below, the function returns and src
  // closes the file.
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) return fail(osError("open", path, errno));
  FileSource src(f, path);
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0) return fail(osError("stat", path, errno));
  src.size_ = st.st_size;
  return src;
}

FileSource::FileSource(FileSource&& other) noexcept
    : file_(other.file_),
      size_(other.size_),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {
  other.file_ = nullptr;
}

FileSource::~FileSource() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileSource::noteError() {
  // Keeps only the first error; a short fread at end of file sets no error flag and records
  // nothing.
  if (std::ferror(file_) && !error_) error_ = osError("read", path_, errno);
}

bool FileSource::read(uint8_t* dst, size_t n) {
  if (n == 0) return true;
  if (std::fread(dst, 1, n, file_) == n) return true;
  noteError();
  return false;
}

bool FileSource::skip(size_t n) {
  // Seeking past the end succeeds silently, so the position is checked against the size.
  if (n == 0) return true;
  long here = std::ftell(file_);
  if (here < 0) {
    noteError();
    return false;
  }
  // size_ comes from fstat at open, so a file that grows later is still bounded by its size at
  // opening.
  if (here > size_ || static_cast<unsigned long>(size_ - here) < n) return false;
  if (std::fseek(file_, here + static_cast<long>(n), SEEK_SET) != 0) {
    noteError();
    return false;
  }
  return true;
}

Error sourceError(const ByteSource& src, std::string endOfData) {
  if (auto e = src.ioError()) return *e;
  return Error(std::move(endOfData));
}

}  // namespace lumora
