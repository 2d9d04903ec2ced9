/*
 * Maps a store error to a response: the first listed case whose sentinel the error carries wins,
 * otherwise the default status and message apply.
 */
#include "api/handler_support.h"

namespace lumora {

void writeErrorFor(Response& res, const Error& err, std::initializer_list<ErrorCase> cases,
                   int status, std::string_view message) {
  for (const auto& c : cases) {
    if (err.is(c.sentinel)) return writeError(res, c.status, c.message);
  }
  writeError(res, status, message);
}

}  // namespace lumora
