#pragma once

#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace lumora {

using Handler = std::function<void(Request&, Response&)>;
// Runs before a handler; calls next to pass the request on, or answers itself.
using Middleware = std::function<void(Request&, Response&, const Handler& next)>;

// Wraps handler in the middleware, the first one outermost.
Handler chain(const std::vector<Middleware>& middleware, Handler handler);

}  // namespace lumora
