// The middleware steps every request passes, built from the decision units
// next to this file.
#pragma once

#include <chrono>

#include "http/handler.h"
#include "http/middleware/client_ip.h"
#include "http/middleware/rate_limiter.h"
#include "http/middleware/request_id.h"

namespace lumora {

Middleware requestIdStep(RequestIdGenerator& ids);
Middleware realClientAddrStep(const TrustedProxies& trusted);
// One line per request on standard output; coloured when it is a terminal.
Middleware requestLogStep();
// An exception escaping the handler: its text and a stack trace on standard
// error, 500 with an empty body, and the process goes on.
Middleware recoveryStep();
// Puts a deadline on the request; a handler that returns after it without
// having answered gets 504.
Middleware deadlineStep(std::chrono::milliseconds timeout);
Middleware corsStep();
Middleware rateLimitStep(RateLimiter& limiter);

}  // namespace lumora
