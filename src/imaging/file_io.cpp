/*
 * File-system helpers built on POSIX calls. osError turns errno into the lower-case "<op> <path>:
 * <text>" form that every failure here returns. readWholeFile reads a descriptor through to end of
 * file. makeDirectories first normalises its argument through cleanPath, the same lexical cleaner
 * that joinPath applies after joining.
 */
#include "imaging/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/unique_fd.h"

namespace lumora {

Error osError(std::string_view op, std::string_view path, int err) {
  std::string text(std::strerror(err));
  // The C library capitalises its messages; error texts here are lower case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  std::string out;
  out.append(op).append(" ").append(path).append(": ").append(text);
  return Error(std::move(out));
}

namespace {}  // namespace

Result<std::vector<uint8_t>> readWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(osError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(osError("stat", path, errno));
  std::vector<uint8_t> data;
  // A size of zero or less starts the buffer at 64 KiB. Either way the loop reads until read
  // returns 0: a 100-byte file fills its 100-byte buffer, grows to 200 for the end-of-file read,
  // and is trimmed back to 100.
  size_t want = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  data.resize(want > 0 ? want : 65536);
  size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", path, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

Status makeDirectories(const std::string& path) {
  std::string clean = cleanPath(path);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(osError("mkdir", clean, ENOTDIR));
  }
  // Create each missing ancestor in turn, tolerating a concurrent creator.
  for (size_t pos = 1; pos <= clean.size(); ++pos) {
    if (pos != clean.size() && clean[pos] != '/') continue;
    std::string prefix = clean.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    int err = errno;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      err = ENOTDIR;
    }
    return fail(osError("mkdir", prefix, err));
  }
  return ok();
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> segs;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // ".." cancels the previous real segment. At the root it is dropped ("/../x" gives "/x"),
      // while a relative path keeps it, so "a/../../b" gives "../b".
      if (!segs.empty() && segs.back() != "..") {
        segs.pop_back();
      } else if (!rooted) {
        segs.push_back(seg);
      }
      continue;
    }
    segs.push_back(seg);
  }
  std::string out;
  for (size_t k = 0; k < segs.size(); ++k) {
    if (rooted || k > 0) out.push_back('/');
    out.insert(out.end(), segs[k].begin(), segs[k].end());
  }
  if (out.empty()) out.push_back(rooted ? '/' : '.');
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined.append(p);
  }
  if (joined.empty()) return joined;
  return cleanPath(joined);
}

}  // namespace lumora
