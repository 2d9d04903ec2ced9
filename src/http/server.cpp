/*
 * Runs an HTTP/1.1 server on Boost.Beast. The acceptor creates one Session per connection, each on
 * its own strand. A session reads a request header, builds a Request and posts the handler to the
 * worker pool. A handler that reads the body goes through SessionBodyReader, whose reads are
 * posted to the strand and awaited through a promise. When the handler returns, the Response is
 * posted back to the strand and serialized through SegmentsBody. The connection then waits for the
 * next request or closes. Impl holds the state shared with shutdown: the shuttingDown flag, the
 * count of requests in flight and the map of live sessions.
 */
#include "http/server.h"

#include <sys/resource.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/log.h"
#include "http/segments_body.h"
#include "http/worker_pool.h"

namespace lumora {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

class Session;

std::string peerText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// Lifts the soft descriptor limit to the hard limit, ignoring failure; each connection holds a
// socket and possibly open file handles.
void raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// Formats the current UTC time in the layout of an HTTP Date header.
std::string httpDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace

struct HttpServer::Impl {
  HttpServerOptions opt;
  Handler handler;
  std::atomic<bool> shuttingDown{false};
  // Counts requests from a parsed header until finish, and shutdown and the destructor wait on it.
  // It includes requests whose handler has returned but whose response is still being written.
  std::atomic<int> active{0};
  std::mutex sessionsMu;
  // Keyed by raw pointer and holding weak pointers, so the map never keeps a session alive; each
  // Session removes itself in its destructor.
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  WorkerPool workers;
  std::vector<std::thread> ioThreads;
  // Declared last so that it goes first: its queued handlers own sessions,
  // which unregister themselves from the map above as they go.
  net::io_context ioc;
  // Keeps ioc.run from returning while no operation is pending; start sets it and the destructor
  // clears it.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  // The acceptor has its own strand, so its close is posted to that executor rather than run from
  // the caller's thread.
  tcp::acceptor acceptor{net::make_strand(ioc)};

  Impl(HttpServerOptions o, Handler h)
      : opt(std::move(o)), handler(std::move(h)), workers(opt.workers) {}

  void accept();
};

namespace {

// Reads a request body on behalf of a handler running on a worker: each read
// is an asynchronous operation on the session's strand that the worker awaits.
class SessionBodyReader : public BodyReader {
 public:
  explicit SessionBodyReader(Session& s) : s_(s) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  Session& s_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // If the remote endpoint cannot be read, peer_ stays empty; a failure to set no_delay is
  // ignored.
  Session(tcp::socket socket, HttpServer::Impl* srv)
      : stream_(std::move(socket)), srv_(srv), body_(*this) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    peer_ = ec ? "" : peerText(ep);
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  // Must run after the session is owned by a shared_ptr, since weak_from_this and every
  // shared_from_this below need that ownership.
  void start() {
    {
      std::lock_guard lock(srv_->sessionsMu);
      srv_->sessions[this] = weak_from_this();
    }
    readHeader();
  }

  // Takes sessionsMu, which is why shutdown does not hold that lock while sessions may be
  // released.
  ~Session() {
    std::lock_guard lock(srv_->sessionsMu);
    srv_->sessions.erase(this);
  }

  // Called on the strand by the shutdown: idle connections are closed now,
  // busy ones after their response.
  void closeIfIdle(std::promise<void>& done) {
    // done is captured by reference; the caller waits on its future before the promise leaves
    // scope.
    net::post(stream_.get_executor(), [self = shared_from_this(), &done] {
      if (!self->busy_) self->closeSocket();
      done.set_value();
    });
  }

  // Runs on a worker thread and blocks it until the strand-side read completes. The promise lives
  // in this frame, which fut.get keeps alive until the value is set. A zero-length request returns
  // without touching the parser.
  Result<size_t> readBody(char* buf, size_t n) {
    if (n == 0) return size_t{0};
    std::promise<Result<size_t>> done;
    auto fut = done.get_future();
    net::post(stream_.get_executor(),
              [self = shared_from_this(), buf, n, &done] { self->asyncReadBody(buf, n, done); });
    return fut.get();
  }

 private:
  void closeSocket() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  // Waits for the next request on a kept-alive connection.
  void waitIdle() {
    // Bytes already buffered, such as a pipelined request, go straight to header parsing without
    // waiting or the idle timer.
    if (srv_->shuttingDown) return closeSocket();
    if (buffer_.size() > 0) return readHeader();
    stream_.expires_after(srv_->opt.idleTimeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->closeSocket();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    // Each request gets a fresh parser. The parser sets no body limit, so body size is bounded
    // only by readBody's limit or the handler's own reads.
    parser_.emplace();
    parser_->header_limit(srv_->opt.maxHeaderBytes);
    parser_->body_limit(boost::none);
    // headerStart_ anchors the single deadline used for small fixed-length bodies.
    headerStart_ = Clock::now();
    stream_.expires_after(srv_->opt.readTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  // EOF, reset, cancel and timeout close the connection silently, an oversized header gets 431,
  // and any other parse error gets 400, always without keep-alive.
  void onHeader(beast::error_code ec) {
    if (ec) {
      if (ec == http::error::header_limit)
        return sendPlainAndClose(431, "Request Header Fields Too Large");
      if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
          ec == net::error::operation_aborted || ec == net::error::eof ||
          ec == net::error::connection_reset)
        return closeSocket();
      return sendPlainAndClose(400, "Bad Request");
    }
    // While the handler runs, no timer is active; each body read sets its own timer.
    stream_.expires_never();
    busy_ = true;
    srv_->active.fetch_add(1);
    headerEnd_ = Clock::now();
    auto& h = parser_->get();
    HeaderList headers;
    for (const auto& f : h)
      headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    // The 100 Continue answer waits until the first body read, so a handler that never reads the
    // body never asks the client to send it.
    expectContinue_ = beast::iequals(h[http::field::expect], "100-continue");
    bodyBroken_ = false;
    auto cl = parser_->content_length();
    // Only a body with a known Content-Length of at most smallBodyBytes gets this flag. Such a
    // body must arrive by headerStart_ plus readTimeout in total, while chunked or larger bodies
    // get readTimeout per read.
    fixedBodyDeadline_ = cl && *cl <= srv_->opt.smallBodyBytes;
    request_ = std::make_unique<Request>(std::string(h.method_string()), std::string(h.target()),
                                         std::move(headers), &body_, peer_);
    keepAlive_ = h.keep_alive();
    // Handlers run on the worker pool, never on the I/O threads.
    srv_->workers.post([self = shared_from_this()] { self->runHandler(); });
  }

  // An exception becomes a 500 only if no status was written yet; otherwise the status and any
  // body already written are sent as they stand. res is shared so it outlives this call until the
  // strand writes it.
  void runHandler() {
    auto res = std::make_shared<Response>();
    try {
      srv_->handler(*request_, *res);
    } catch (const std::exception& e) {
      logf("[lumora] unhandled failure: %s", e.what());
      if (!res->headerWritten()) res->writeHeader(500);
    } catch (...) {
      if (!res->headerWritten()) res->writeHeader(500);
    }
    net::post(stream_.get_executor(),
              [self = shared_from_this(), res] { self->writeResponse(*res); });
  }

  // Runs on the strand. The parser's buffer body is pointed at the caller's buffer, and after the
  // read body.size is the room left. For n = 16384 and 1000 bytes read, size is 15384 and got is
  // 1000.
  void asyncReadBody(char* buf, size_t n, std::promise<Result<size_t>>& done) {
    if (parser_->is_done()) return done.set_value(size_t{0});
    if (expectContinue_) {
      expectContinue_ = false;
      // The status line lives in a shared_ptr until the write completes, and the same read is then
      // started again with the flag cleared.
      auto line = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      stream_.expires_after(srv_->opt.writeTimeout);
      net::async_write(
          stream_, net::buffer(*line),
          [self = shared_from_this(), line, buf, n, &done](beast::error_code ec, size_t) {
            if (ec) return done.set_value(fail("read body: " + ec.message()));
            self->asyncReadBody(buf, n, done);
          });
      return;
    }
    if (fixedBodyDeadline_) {
      stream_.expires_at(headerStart_ + srv_->opt.readTimeout);
    } else {
      stream_.expires_after(srv_->opt.readTimeout);  // progress-based for large bodies
    }
    auto& body = parser_->get().body();
    body.data = buf;
    body.size = n;
    body.more = true;
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this(), n, &done](beast::error_code ec, size_t) {
                            self->stream_.expires_never();
                            // need_buffer only means the caller's buffer filled up, so it counts
                            // as success.
                            if (ec == http::error::need_buffer) ec = {};
                            if (ec) {
                              // A failed read leaves the stream position unknown, so writeResponse
                              // will close the connection.
                              self->bodyBroken_ = true;
                              std::string why = ec == beast::error::timeout ? "i/o timeout"
                                                : (ec == http::error::partial_message ||
                                                   ec == http::error::end_of_stream)
                                                    ? "unexpected EOF"
                                                    : ec.message();
                              return done.set_value(fail("read body: " + why));
                            }
                            size_t got = n - self->parser_->get().body().size;
                            // Returning 0 here would signal end of body, so the marker makes
                            // SessionBodyReader post another read instead.
                            if (got == 0 && !self->parser_->is_done()) {
                              // No body bytes this round (chunk framing only): read again.
                              return done.set_value(self->retryMarker());
                            }
                            done.set_value(got);
                          });
  }

  // A zero-byte round that is not the end: the reader loops.
  Result<size_t> retryMarker() { return size_t{kRetry}; }

 public:
  // SessionBodyReader::read consumes this value, so callers of BodyReader never receive it.
  static constexpr size_t kRetry = static_cast<size_t>(-1);

 private:
  // Used only before a handler runs, so it bypasses Response and the active count; the body text
  // prefix covers just 431 and 400.
  void sendPlainAndClose(int status, std::string_view text) {
    auto res =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set(http::field::connection, "close");
    res->body() = std::string(status == 431 ? "431 " : "400 ") + std::string(text);
    res->prepare_payload();
    stream_.expires_after(srv_->opt.writeTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, size_t) {
      self->closeSocket();
    });
  }

  // Runs on the strand with the handler's finished Response. It copies status and headers, adds
  // Date when the handler set none, moves the segments into the Beast body and chooses the write
  // timeout.
  void writeResponse(Response& r) {
    // A body left unread or broken off leaves the stream at an unknown
    // position: the connection closes after this answer.
    if (!parser_->is_done() || bodyBroken_) keepAlive_ = false;
    res_ = std::make_unique<http::response<SegmentsBody>>();
    auto& res = *res_;
    res.version(11);
    res.result(static_cast<unsigned>(r.status()));
    // insert rather than set, so repeated headers such as several Set-Cookie lines each go out.
    for (const auto& [k, v] : r.headers()) res.insert(k, v);
    if (res.find(http::field::date) == res.end()) res.set(http::field::date, httpDate());
    // large means the body streams a file or exceeds smallBodyBytes. Such writes get a fresh
    // writeTimeout per write, while others must finish by headerEnd_ plus writeTimeout.
    bool large = r.streamsFile() || r.bodySize() > srv_->opt.smallBodyBytes;
    // The size is read before takeSegments moves the segments out of r.
    res.body().size = r.bodySize();
    res.body().segments = r.takeSegments();
    int status = r.status();
    // Statuses 204, 304 and 1xx carry no body, so their segments are dropped and no Content-Length
    // is sent, even if the handler set one.
    bool noBody = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (noBody) {
      res.body().segments.clear();
      res.body().size = 0;
      res.erase(http::field::content_length);
    } else {
      res.content_length(res.body().size);
    }
    if (srv_->shuttingDown) keepAlive_ = false;
    res.keep_alive(keepAlive_);
    // The serializer refers to *res_, so both stay members until finish releases them in that
    // order.
    sr_ = std::make_unique<http::serializer<false, SegmentsBody>>(res);
    largeWrite_ = large;
    writeDeadline_ = headerEnd_ + srv_->opt.writeTimeout;
    writeSome();
  }

  void writeSome() {
    if (largeWrite_) {
      stream_.expires_after(srv_->opt.writeTimeout);
    } else {
      stream_.expires_at(writeDeadline_);
    }
    http::async_write_some(stream_, *sr_,
                           [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) return self->finish(false);
                             if (!self->sr_->is_done()) return self->writeSome();
                             self->finish(true);
                           });
  }

  // Every response ends here, written or not. busy_ is cleared before the connection closes or
  // goes idle, so a later closeIfIdle treats it as idle, and active drops by the one onHeader
  // added.
  void finish(bool ok) {
    stream_.expires_never();
    sr_.reset();
    res_.reset();
    request_.reset();
    busy_ = false;
    srv_->active.fetch_sub(1);
    if (!ok || !keepAlive_) return closeSocket();
    waitIdle();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  HttpServer::Impl* srv_;
  SessionBodyReader body_;
  std::string peer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::unique_ptr<Request> request_;
  std::unique_ptr<http::response<SegmentsBody>> res_;
  std::unique_ptr<http::serializer<false, SegmentsBody>> sr_;
  Clock::time_point headerStart_, headerEnd_, writeDeadline_;
  bool busy_ = false;
  bool keepAlive_ = true;
  bool expectContinue_ = false;
  bool fixedBodyDeadline_ = false;
  bool bodyBroken_ = false;
  bool largeWrite_ = false;
};

// Loops on the retry marker so that each returned value is real bytes, 0 for end of body, or an
// error.
Result<size_t> SessionBodyReader::read(char* buf, size_t n) {
  for (;;) {
    auto r = s_.readBody(buf, n);
    if (r && *r == Session::kRetry) continue;
    return r;
  }
}

}  // namespace

// Each accepted socket gets its own strand. An accept error skips that connection and keeps
// accepting; once the acceptor is closed the loop stops.
void HttpServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) std::make_shared<Session>(std::move(socket), this)->start();
    accept();
  });
}

HttpServer::HttpServer(HttpServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

// Stops the I/O threads without draining, so queued operations are dropped with the io_context. If
// a request is still counted as active, Impl is deliberately leaked and the workers detached,
// because a worker may still use it.
HttpServer::~HttpServer() {
  impl_->shuttingDown = true;
  net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->ioThreads)
    if (t.joinable()) t.join();
  if (impl_->active.load() != 0) {
    // A handler still runs past the drain; it is cut off when the process
    // ends. Its worker keeps using the server's state, so that state stays.
    impl_->workers.detach();
    (void)impl_.release();
    return;
  }
  impl_->workers.stop();
}

// The port must be all decimal digits from 0 to 65535, and 0 lets the system pick one, which
// port() then reports. A dual-stack IPv6 socket is tried first, then IPv4. The work guard is set
// before the threads start so that run does not return at once.
Status HttpServer::start() {
  raiseOpenFileLimit();
  auto& a = impl_->acceptor;
  const std::string& port = impl_->opt.port;
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || p < 0 || p > 65535)
    return fail("listen tcp: address " + port + ": invalid port");
  beast::error_code ec;
  tcp::endpoint ep(net::ip::address_v6::any(), static_cast<uint16_t>(p));
  a.open(ep.protocol(), ec);
  if (!ec) {
    a.set_option(net::ip::v6_only(false), ec);
  } else {
    ep = tcp::endpoint(net::ip::address_v4::any(), static_cast<uint16_t>(p));
    a.open(ep.protocol(), ec);
  }
  if (ec) return fail("listen tcp :" + port + ": socket: " + ec.message());
  a.set_option(net::socket_base::reuse_address(true), ec);
  a.bind(ep, ec);
  if (ec) return fail("listen tcp :" + port + ": bind: " + ec.message());
  a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen tcp :" + port + ": listen: " + ec.message());
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->accept();
  for (size_t i = 0; i < impl_->opt.ioThreads; ++i)
    impl_->ioThreads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
  return ok();
}

// Returns 0 when the acceptor is not bound.
uint16_t HttpServer::port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

// Stops accepting and waits until the acceptor is closed on its strand. It then snapshots the live
// sessions under the lock and closes idle ones one at a time without the lock, since session
// destructors take it. Finally it polls active every 10 ms. On the deadline it returns an error
// and leaves busy connections running.
Status HttpServer::shutdown(Clock::time_point deadline) {
  impl_->shuttingDown = true;
  std::promise<void> closed;
  net::post(impl_->acceptor.get_executor(), [impl = impl_.get(), &closed] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    closed.set_value();
  });
  closed.get_future().wait();
  // Busy connections close by themselves after their response, since the
  // flag above turns keep-alive off.
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(impl_->sessionsMu);
    for (auto& [p, w] : impl_->sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) {
    std::promise<void> done;
    s->closeIfIdle(done);
    done.get_future().wait();
  }
  // Dropping these references lets sessions closed above be destroyed now.
  live.clear();
  while (impl_->active.load() != 0) {
    if (Clock::now() >= deadline) return fail("context deadline exceeded");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

}  // namespace lumora
