/*
 * TempFile owns a path and a descriptor created by mkostemps. Moves take both and leave the source
 * with an empty path and a descriptor of -1. close drops only the descriptor, remove closes and
 * unlinks, and release closes but gives up the path so nothing is unlinked. The destructor calls
 * remove, so any object still holding a path deletes its file.
 */
#include "http/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace lumora {
namespace {

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string rather than fill buf.
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace

std::string systemTempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

Result<TempFile> TempFile::create(std::string_view prefix, std::string_view suffix,
                                  std::string_view dir) {
  std::string base = dir.empty() ? systemTempDir() : std::string(dir);
  // One trailing slash is dropped to avoid a doubled separator; a bare "/" is kept and yields "//"
  // before the prefix.
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/" + std::string(prefix) + "XXXXXX" + std::string(suffix);
  // mkostemps rewrites the six Xs in place, so it needs a writable NUL-terminated buffer; the
  // suffix length tells it where the Xs end.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    // errno is saved before the message is built, because building it could change errno.
    int err = errno;
    return fail("open " + base + "/" + std::string(prefix) + "*" + std::string(suffix) + ": " +
                errnoText(err));
  }
  return TempFile(std::string(name.data()), fd);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The current file is removed first, so assigning over a live TempFile does not leave its file
    // behind.
    remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() {
  remove();
}

Status TempFile::write(const char* data, size_t n) {
  if (fd_ < 0) return fail("write " + path_ + ": file is closed");
  while (n > 0) {
    // write may take fewer bytes than asked; the loop moves on by the amount written and retries
    // after EINTR.
    ssize_t w = ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("write " + path_ + ": " + errnoText(errno));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return ok();
}

Status TempFile::close() {
  if (fd_ < 0) return ok();
  int fd = std::exchange(fd_, -1);
  // The descriptor is released even when close reports an error; retrying
  // could close a descriptor another thread has just opened.
  if (::close(fd) != 0 && errno != EINTR) return fail("close " + path_ + ": " + errnoText(errno));
  return ok();
}

// Its result is ignored, so unlink runs even if close failed; clearing path_ turns a second call,
// such as the destructor's after an explicit remove, into a no-op.
void TempFile::remove() {
  (void)close();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

std::string TempFile::release() {
  (void)close();
  // With path_ empty, the destructor's remove has nothing to unlink.
  return std::exchange(path_, {});
}

}  // namespace lumora
