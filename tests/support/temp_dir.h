// A fresh directory under $TMPDIR (or /tmp), removed with all its contents.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace lumora
