// The HTTP/1.1 server: Beast on an io_context run by a couple of I/O threads;
// handlers run on a worker pool. Reading heads and idle keep-alive waiting cost
// no worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "http/handler.h"

namespace lumora {

struct HttpServerOptions {
  std::string port = "8080";  // listens on ":" + port, every interface
  size_t ioThreads = 2;
  size_t workers = 16;
  std::chrono::milliseconds readTimeout{15000};
  std::chrono::milliseconds writeTimeout{30000};
  std::chrono::milliseconds idleTimeout{60000};
  // Bodies up to this size must arrive whole within the read timeout; larger
  // ones (uploads) and file responses fail only when a transfer stalls that long.
  uint64_t smallBodyBytes = 1 << 20;
  uint32_t maxHeaderBytes = 1 << 20;
};

class HttpServer {
 public:
  HttpServer(HttpServerOptions options, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the port and starts accepting on the I/O threads.
  Status start();
  // The bound port (useful with port "0").
  uint16_t port() const;
  // Stops accepting, closes idle connections and waits for requests in
  // progress until the deadline; fails with "context deadline exceeded" when
  // requests are still running then.
  Status shutdown(std::chrono::steady_clock::time_point deadline);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora
