// The static-file responder shared by the web client, originals, variants,
// public images and backup downloads: content type, byte ranges, conditional
// requests; files stream from disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/request.h"
#include "http/response.h"

namespace lumora {

struct StaticContent {
  std::string name;                  // its extension picks the content type
  std::string_view bytes;            // in-memory content, used when file is null
  std::shared_ptr<FileHandle> file;  // else: size bytes of this file
  int64_t size = 0;
  std::optional<int64_t> modTime;  // Unix seconds; none: no Last-Modified
};

// Answers with the content, honouring an ETag set on res beforehand, ranges,
// and the conditional request headers.
void serveContent(Request& req, Response& res, const StaticContent& content);

// Opens a regular file for serveContent.
Result<StaticContent> openStaticFile(const std::string& path);

}  // namespace lumora
