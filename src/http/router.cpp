/*
 * Keeps routes in a tree with one node per path segment. Each node has literal children by name,
 * at most one parameter child, and handlers per method. add walks the pattern and creates nodes as
 * needed; it throws logic_error on a conflicting parameter name or a duplicate method. serve
 * splits the request path the same way, searches depth-first, stores the bound parameters on the
 * request, and otherwise falls back to the GET catch-all or a 405. chain wraps a handler in
 * middleware.
 */
#include "http/router.h"

#include <map>
#include <stdexcept>

namespace lumora {

// Wrapping from the last middleware backwards makes the first one the outermost. For {A, B} and h,
// the result calls A with a next that calls B with a next that calls h, and each middleware
// decides whether to call its next.
Handler chain(const std::vector<Middleware>& middleware, Handler handler) {
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    handler = [mw = *it, next = std::move(handler)](Request& req, Response& res) {
      mw(req, res, next);
    };
  }
  return handler;
}

// Only these nine methods get Allow headers on a 405.
bool isKnownMethod(std::string_view m) {
  for (std::string_view k :
       {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "CONNECT", "TRACE"})
    if (m == k) return true;
  return false;
}

struct RouteTree::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
  std::unique_ptr<Node> param;
  std::string paramName;
  // Registration order is kept for the Allow headers.
  std::vector<std::pair<std::string, Handler>> methods;
};

RouteTree::RouteTree() : root_(std::make_unique<Node>()) {}
RouteTree::~RouteTree() = default;
RouteTree::RouteTree(RouteTree&&) noexcept = default;
RouteTree& RouteTree::operator=(RouteTree&&) noexcept = default;

namespace {

// One leading '/' is dropped and the rest splits on every '/', keeping empty segments: "/" gives
// {""}, "/a/" gives {"a", ""}, and "/a//b" gives {"a", "", "b"}.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> segs;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    segs.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segs;
}

}  // namespace

void RouteTree::add(std::string_view method, std::string_view pattern, Handler handler) {
  Node* n = root_.get();
  for (std::string_view seg : splitPath(pattern)) {
    // Any segment wrapped in braces is a parameter; "{}" is one too, with an empty name.
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      std::string name(seg.substr(1, seg.size() - 2));
      // A node has just one parameter child, so patterns sharing a prefix must name it alike.
      // After "/a/{id}", adding "/a/{key}/x" throws.
      if (!n->param) {
        n->param = std::make_unique<Node>();
        n->paramName = name;
      } else if (n->paramName != name) {
        throw std::logic_error("conflicting parameter names at " + std::string(pattern));
      }
      n = n->param.get();
    } else {
      auto it = n->literal.find(seg);
      if (it == n->literal.end())
        it = n->literal.emplace(std::string(seg), std::make_unique<Node>()).first;
      n = it->second.get();
    }
  }
  // The same pattern may take several methods, but never the same method twice.
  for (auto& m : n->methods)
    if (m.first == method) throw std::logic_error("duplicate route " + std::string(pattern));
  n->methods.emplace_back(std::string(method), std::move(handler));
}

void RouteTree::setCatchAll(Handler handler) {
  catchAll_ = std::move(handler);
}

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Match {
  const Handler* handler = nullptr;
  Params params;
  // Collected only from nodes where the path ends without the method matching, so it can hold
  // names from both literal and parameter branches, and the same name more than once.
  std::vector<std::string> allowed;  // methods of every route matching the path
};

}  // namespace

// Depth-first: literal child first, then the parameter child, so that
// /api/photos/on-this-day never reaches {id} while /api/photos/7 still does.
struct RouteSearch {
  // params is shared along the search: each binding is pushed before descending and popped after,
  // so it holds only the current branch, and it is copied into m at the first match.
  static void run(const RouteTree::Node* n, const std::vector<std::string_view>& segs, size_t i,
                  std::string_view method, Params& params, Match& m) {
    if (m.handler) return;
    if (i == segs.size()) {
      for (const auto& [meth, h] : n->methods) {
        if (meth == method) {
          m.handler = &h;
          m.params = params;
          return;
        }
      }
      for (const auto& [meth, h] : n->methods) m.allowed.push_back(meth);
      return;
    }
    auto it = n->literal.find(segs[i]);
    if (it != n->literal.end()) run(it->second.get(), segs, i + 1, method, params, m);
    if (m.handler) return;
    // An empty segment never binds to a parameter, so "/a/" does not match "/a/{id}".
    if (n->param && !segs[i].empty()) {
      params.emplace_back(n->paramName, std::string(segs[i]));
      run(n->param.get(), segs, i + 1, method, params, m);
      params.pop_back();
    }
  }
};

// The order is route, then GET catch-all, then 405. A path that reaches no route node at all also
// gets 405, with an Allow of GET only when a catch-all exists. HEAD and other methods never reach
// the catch-all.
void RouteTree::serve(Request& req, Response& res) const {
  auto segs = splitPath(req.path());
  Match m;
  Params params;
  RouteSearch::run(root_.get(), segs, 0, req.method(), params, m);
  if (m.handler) {
    req.setParams(std::move(m.params));
    (*m.handler)(req, res);
    return;
  }
  if (req.method() == "GET" && catchAll_) {
    catchAll_(req, res);
    return;
  }
  if (isKnownMethod(req.method())) {
    for (auto& meth : m.allowed) res.addHeader("Allow", meth);
    if (catchAll_) res.addHeader("Allow", "GET");
  }
  res.writeHeader(405);
}

}  // namespace lumora
