// Method + pattern routing with {name} segments, literal segments taking
// precedence over parameters, a GET catch-all and 405 answers with Allow.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace lumora {

class RouteTree {
 public:
  RouteTree();
  ~RouteTree();
  RouteTree(RouteTree&&) noexcept;
  RouteTree& operator=(RouteTree&&) noexcept;

  // pattern: "/api/photos/{id}/raw". The handler already carries its middleware.
  void add(std::string_view method, std::string_view pattern, Handler handler);
  // Serves every GET that no route takes.
  void setCatchAll(Handler handler);

  // Routes the request (path in escaped form): the matching handler, else 405.
  void serve(Request& req, Response& res) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
  Handler catchAll_;
};

// A route group: routes added through it get the group's middleware.
class RouteGroup {
 public:
  RouteGroup(RouteTree& tree, std::vector<Middleware> middleware)
      : tree_(tree), middleware_(std::move(middleware)) {}
  void add(std::string_view method, std::string_view pattern, Handler handler) {
    tree_.add(method, pattern, chain(middleware_, std::move(handler)));
  }

 private:
  RouteTree& tree_;
  std::vector<Middleware> middleware_;
};

bool isKnownMethod(std::string_view method);

}  // namespace lumora
