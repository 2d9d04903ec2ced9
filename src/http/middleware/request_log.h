// The request log: one line per completed request on standard output, in the layout
//   2006/01/02 15:04:05 [id] "GET http://host/uri HTTP/1.1" from 203.0.113.9:5555 - 200 512B
//   in 1.2ms
// with ANSI colours when standard output is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace lumora {

// Views into the finished request; they need to live only for the call.
struct RequestLogFields {
  std::time_t at = 0;          // for the local date and time prefix
  std::string_view requestId;  // empty: the "[id] " part is left out
  std::string_view method;
  bool tls = false;             // scheme https rather than http
  std::string_view host;        // the request's Host
  std::string_view requestUri;  // the target as received, query included
  std::string_view proto;       // "HTTP/1.1"
  std::string_view remoteAddr;  // after the client-address step
  int status = 0;
  int64_t bytesWritten = 0;  // body bytes
  std::chrono::nanoseconds elapsed{0};
};

// The whole line without its newline (for stdoutLine). Control characters from the request
// are written as \xNN so that a client cannot forge lines or drive the operator's terminal.
std::string formatRequestLogLine(const RequestLogFields& fields, bool colour);

}  // namespace lumora
