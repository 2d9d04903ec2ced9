// A file in the system temporary directory that removes itself unless kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora {

// The directory for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string systemTempDir();

class TempFile {
 public:
  // Creates and opens (mode 0600) a new file named `prefix`, a random part
  // and `suffix` in `dir`, or in the system temporary directory when `dir`
  // is empty.
  static Result<TempFile> create(std::string_view prefix, std::string_view suffix,
                                 std::string_view dir = {});

  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Closes the file and removes it unless it was released.
  ~TempFile();

  // Empty for a default-constructed, moved-from or released object.
  const std::string& path() const { return path_; }
  bool isOpen() const { return fd_ >= 0; }

  // Writes all n bytes ("write <path>: <reason>" on failure).
  Status write(const char* data, size_t n);
  // Closes the descriptor; the file stays until destruction.
  Status close();
  // Closes and removes the file now.
  void remove();
  // Closes the file and hands it over: it is no longer removed. Returns its path.
  std::string release();

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_ = -1;
};

}  // namespace lumora
