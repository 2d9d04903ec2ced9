/*
 * Computes where a photo's original file lives under the photo root and moves a file there.
 * moveOrCopy tries a rename first and falls back to copyFile. copyFile streams the source in 1 MiB
 * blocks, syncs and closes the destination, and only then removes the source, so the source stays
 * in place whenever an earlier step fails.
 */
#include "api/originals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/unique_fd.h"
#include "imaging/file_io.h"

namespace lumora {
namespace {

Status copyFile(const std::string& source, const std::string& destination) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(osError("open", source, errno));
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return fail(osError("open", destination, errno));
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing the copy.
      if (errno == EINTR) continue;
      return fail(osError("read", source, errno));
    }
    if (n == 0) break;
    // write may accept fewer bytes than asked for; the loop resumes at done until the whole block
    // is written.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(osError("write", destination, errno));
      }
      done += w;
    }
  }
  // The data is synced before the source is removed, so the removal never comes before the data is
  // durable.
  if (::fsync(out.get()) != 0) return fail(osError("sync", destination, errno));
  // The result of close is checked because close can report a deferred write error.
  if (out.close() != 0) return fail(osError("close", destination, errno));
  if (::unlink(source.c_str()) != 0) return fail(osError("remove", source, errno));
  return ok();
}

}  // namespace

std::string originalsDirectory(std::string_view photoRoot, int64_t ownerID) {
  return joinPath({photoRoot, "originals", std::to_string(ownerID)});
}

std::string originalPath(std::string_view photoRoot, int64_t ownerID, int64_t photoID,
                         std::string_view extension) {
  std::string name = std::to_string(photoID);
  name += extension;
  // For example, root "/data", owner 7, photo 42 and extension ".jpg" give
  // "/data/originals/7/42.jpg".
  return joinPath({photoRoot, "originals", std::to_string(ownerID), name});
}

Status moveOrCopy(const std::string& source, const std::string& destination) {
  // A rename failure of any kind falls through to the copy, not only a cross-device one.
  if (std::rename(source.c_str(), destination.c_str()) == 0) return ok();
  return copyFile(source, destination);
}

}  // namespace lumora
