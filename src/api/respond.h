// How every handler answers and reads its input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "http/request.h"
#include "http/response.h"

namespace lumora {

// Sets the JSON content type and "no-store", sends the status, then the body
// as JSON followed by one newline.
void writeJSONText(Response& res, int status, std::string_view json);

template <class T>
void writeJSON(Response& res, int status, const T& body) {
  writeJSONText(res, status, encodeJson(body));
}

// {"error": message} with the given status.
void writeError(Response& res, int status, std::string_view message);

// A base-10 signed 64-bit integer: optional sign, digits only, no overflow.
std::optional<int64_t> parseInt64(std::string_view text);

// The path parameter `param` as an id above 0; otherwise answers 400 with
// message and returns nothing.
std::optional<int64_t> parseIDParam(Response& res, const Request& req, std::string_view message,
                                    std::string_view param = "id");
std::optional<int64_t> parsePhotoID(Response& res, const Request& req);
std::optional<int64_t> parseAlbumID(Response& res, const Request& req);

// The first value of the query parameter; absent, empty or not an integer: fallback.
int64_t parseIntQuery(const Request& req, std::string_view key, int64_t fallback);
// Empty, non-integer or below 1: def; above max: max.
int64_t parseLimit(std::string_view text, int64_t def, int64_t max);

}  // namespace lumora
