/*
 * Builds the pipeline steps as Middleware closures. Each step does its part and then calls next,
 * or answers on its own without calling it. Some steps read what an earlier one left in req.ctx:
 * logging and rate limiting use ctx.remoteAddr from realClientAddrStep, and logging uses
 * ctx.requestId from requestIdStep, so those must run first for the values to be set. Steps that
 * capture a generator, a proxy list or a limiter by reference need it to outlive the returned
 * middleware.
 */
#include "http/middleware/steps.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "core/log.h"
#include "http/middleware/cors.h"
#include "http/middleware/request_log.h"

namespace lumora {

Middleware requestIdStep(RequestIdGenerator& ids) {
  return [&ids](Request& req, Response& res, const Handler& next) {
    req.ctx.requestId = ids.requestIdFor(req.header("X-Request-Id"));
    next(req, res);
  };
}

Middleware realClientAddrStep(const TrustedProxies& trusted) {
  return [&trusted](Request& req, Response& res, const Handler& next) {
    req.ctx.remoteAddr = resolveRemoteAddr(req.peerAddr(), trusted, req.header("True-Client-IP"),
                                           req.header("X-Real-IP"), req.header("X-Forwarded-For"));
    next(req, res);
  };
}

Middleware requestLogStep() {
  // Checked once, when the step is built, not for each request.
  bool colour = ::isatty(STDOUT_FILENO) == 1;
  return [colour](Request& req, Response& res, const Handler& next) {
    auto start = std::chrono::steady_clock::now();
    // Fields are read after next returns so that the status, body size and elapsed time are final;
    // if next throws, no line is written.
    next(req, res);
    RequestLogFields f;
    f.at = std::time(nullptr);
    f.requestId = req.ctx.requestId;
    f.method = req.method();
    f.host = req.header("Host").value_or("");
    f.requestUri = req.target();
    // The protocol text is fixed here, not read from the request.
    f.proto = "HTTP/1.1";
    f.remoteAddr = req.ctx.remoteAddr;
    f.status = res.status();
    f.bytesWritten = static_cast<int64_t>(res.bodySize());
    f.elapsed = std::chrono::steady_clock::now() - start;
    stdoutLine(formatRequestLogLine(f, colour));
  };
}

namespace {

void printStackTrace() {
  void* frames[64];
  // At most 64 frames, which backtrace_symbols_fd writes straight to the file descriptor without
  // building a symbol array in memory.
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

}  // namespace

Middleware recoveryStep() {
  return [](Request& req, Response& res, const Handler& next) {
    auto recover = [&](const char* what) {
      logf("[lumora] panic: %s", what);
      printStackTrace();
      // A request whose Connection header equals exactly Upgrade gets the log and the trace but no
      // 500.
      if (req.header("Connection").value_or("") == "Upgrade") return;
      // Once the header is out the status can no longer change, so a response already started is
      // left as it is; otherwise the response is reset before 500 is written.
      if (!res.headerWritten()) {
        res.reset();
        res.writeHeader(500);
      }
    };
    try {
      next(req, res);
    } catch (const std::exception& e) {
      recover(e.what());
    } catch (...) {
      recover("unknown exception");
    }
  };
}

Middleware deadlineStep(std::chrono::milliseconds timeout) {
  return [timeout](Request& req, Response& res, const Handler& next) {
    req.ctx.deadline = std::chrono::steady_clock::now() + timeout;
    next(req, res);
    // The handler is not interrupted: the check runs only after it returns, and 504 is written
    // only when nothing has been sent yet.
    if (req.ctx.deadlinePassed() && !res.headerWritten()) res.writeHeader(504);
  };
}

Middleware corsStep() {
  return [](Request& req, Response& res, const Handler& next) {
    CorsOutcome c =
        applyCors(req.method(), req.header("Origin"), req.header("Access-Control-Request-Method"),
                  req.header("Access-Control-Request-Headers"));
    // CORS headers are added before either outcome, so both the preflight answer and the handler's
    // response carry them.
    for (auto& [k, v] : c.headers) res.addHeader(k, v);
    if (c.preflightHandled) {
      // A handled preflight is answered here with 200 and never reaches next.
      res.writeHeader(200);
      return;
    }
    next(req, res);
  };
}

Middleware rateLimitStep(RateLimiter& limiter) {
  return [&limiter](Request& req, Response& res, const Handler& next) {
    // Keyed on ctx.remoteAddr, so the count uses the address that realClientAddrStep resolved when
    // that step ran earlier.
    RateDecision d = limiter.check(req.ctx.remoteAddr, std::chrono::system_clock::now());
    // A later limiter's headers replace an earlier one's.
    for (auto& [k, v] : rateLimitHeaders(d)) res.setHeader(k, v);
    // A refused request gets 429 and the fixed body and never reaches next.
    if (!d.allowed) {
      res.setHeader("Content-Type", "text/plain; charset=utf-8");
      res.setHeader("X-Content-Type-Options", "nosniff");
      res.writeHeader(kTooManyRequestsStatus);
      res.write(kTooManyRequestsBody);
      return;
    }
    next(req, res);
  };
}

}  // namespace lumora
