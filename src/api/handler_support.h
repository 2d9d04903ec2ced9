// The steps every handler repeats: decode the JSON body, and turn a store's
// error into a status and message.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "api/respond.h"
#include "core/error.h"
#include "core/json_reader.h"
#include "http/request.h"
#include "http/response.h"

namespace lumora {

// Request bodies that are JSON documents are read whole up to this size.
inline constexpr size_t kMaxJSONBodyBytes = 1 << 20;

// Reads the body and decodes its first value, a JSON object, through
// fill(JsonFields&) -> Status (see decodeJsonObject).
template <class F>
Status readJSONBody(Request& req, F&& fill) {
  auto body = req.readBody(kMaxJSONBodyBytes);
  if (!body) return fail(body.error());
  return decodeJsonObject(*body, std::forward<F>(fill));
}

// readJSONBody, answering 400 with message on failure. True when decoded.
template <class F>
bool decodeBody(Request& req, Response& res, std::string_view message, F&& fill) {
  if (readJSONBody(req, std::forward<F>(fill))) return true;
  writeError(res, 400, message);
  return false;
}

// One expected store error and its answer.
struct ErrorCase {
  const Sentinel& sentinel;
  int status;
  std::string_view message;
};

// Answers err with the first case whose sentinel it carries, else with
// status and message.
void writeErrorFor(Response& res, const Error& err, std::initializer_list<ErrorCase> cases,
                   int status, std::string_view message);

}  // namespace lumora
