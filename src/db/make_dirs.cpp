/*
 * Creates a folder and its missing parents by recursing toward the root until an ancestor exists,
 * then calling mkdir on each level on the way back down. parentDir, which splits a path at its
 * last slash, drives that recursion and is also used on its own to find a file's folder.
 */
#include "db/make_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace lumora {
namespace {

// The size check keeps a lone "/" intact: "a//" becomes "a", while "/" stays "/".
std::string trimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Error mkdirError(const std::string& path, int err) {
  return Error("mkdir " + path + ": " + std::generic_category().message(err));
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string parentDir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  std::string dir = trimTrailingSlashes(path.substr(0, slash));
  // A path such as "/x" leaves an empty prefix, which stands for the root.
  return dir.empty() ? "/" : dir;
}

Status makeDirs(const std::string& path, mode_t mode) {
  std::string dir = trimTrailingSlashes(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(mkdirError(dir, ENOTDIR));
  }
  std::string parent = parentDir(dir);
  // The recursion ends at "/", which is its own parent, and at a relative first element, whose
  // parent is ".": "a/b" recurses to "a", and "a" stops there.
  if (parent != dir && parent != ".") {
    if (auto made = makeDirs(parent, mode); !made) return made;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    // errno is saved before isDir's stat can overwrite it.
    int err = errno;
    if (isDir(dir)) return ok();  // made by someone else meanwhile
    return fail(mkdirError(dir, err));
  }
  return ok();
}

}  // namespace lumora
