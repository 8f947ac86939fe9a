/*
 * Gathers routes and finds the one that serves a request. A Router collects routes and edits them
 * in place; `build` then copies them into a tree with one level per path segment, and `match`
 * walks that tree along the request's path, collecting captures on the way. A Match owns no text
 * or routes: its route and candidates point into the tree and its captures into the path given, so
 * both must outlive it.
 */
#include "platform/http/router.hpp"

#include <algorithm>
#include <map>
#include <ranges>

namespace velunda::http {
namespace {

// Splits "/a/b" into "a" and "/b".
std::pair<std::string_view, std::string_view> first_segment(std::string_view path) {
  // The path must not be empty. The search starts at 1 to step over the leading slash, and without
  // a second slash npos is cut to the size: "/a/" gives "a" and "/", while "/" gives two empty
  // texts.
  const auto end = std::min(path.find('/', 1), path.size());
  return {path.substr(1, end - 1), path.substr(end)};
}

const Route* find_method(std::span<const Route> routes, std::string_view method) {
  const auto found = std::ranges::find(routes, method, &Route::method);
  return found == routes.end() ? nullptr : &*found;
}

}  // namespace

Router&& Router::add(std::string method, std::string pattern, Endpoint endpoint) {
  routes_.push_back({std::move(method), std::move(pattern), std::move(endpoint)});
  return std::move(*this);
}

Router&& Router::nest(std::string_view prefix, Router other) {
  for (auto& route : other.routes_) {
    route.pattern.insert(0, prefix);
    routes_.push_back(std::move(route));
  }
  return std::move(*this);
}

Router&& Router::guard(Guard guard) {
  // Overwrites a guard set earlier, also on nested routes, so the last call wins.
  for (auto& route : routes_) route.guard = guard;
  return std::move(*this);
}

Router&& Router::limit_body(std::size_t bytes) {
  for (auto& route : routes_) route.body_limit = bytes;
  return std::move(*this);
}

Router&& Router::long_lived() {
  for (auto& route : routes_) route.long_lived = true;
  return std::move(*this);
}

struct RouteTable::Node {
  std::vector<Route> routes;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> capture;
  std::unique_ptr<Node> rest;

  Node& place_of(std::string_view pattern) {
    if (pattern.empty()) return *this;
    const auto [segment, tail] = first_segment(pattern);
    // Captures share one node whatever their names, so "/:a" and "/:b" of the same method count as
    // registered twice.
    auto& child = segment.starts_with(':') ? capture : segment.starts_with('*') ? rest : literals[std::string(segment)];
    if (!child) child = std::make_unique<Node>();
    return child->place_of(tail);
  }

  // Recurses no deeper than the longest pattern.
  const Node* find(std::string_view path, std::vector<std::string_view>& captures) const {
    if (path.empty()) return routes.empty() ? nullptr : this;
    const auto [segment, tail] = first_segment(path);
    if (const auto literal = literals.find(segment); literal != literals.end())
      if (const auto* found = literal->second->find(tail, captures)) return found;
    // Reached also when the literal branch was a dead end: with "/a/b" and "/:x/c", the path
    // "/a/c" fails below "a" and then matches with "a" captured.
    if (capture && !segment.empty()) {
      captures.push_back(segment);
      if (const auto* found = capture->find(tail, captures)) return found;
      // A failed branch must leave no capture behind, or later ones would shift.
      captures.pop_back();
    }
    if (rest) captures.push_back(path.substr(1));
    return rest.get();
  }
};

Result<RouteTable> RouteTable::build(const Router& router) {
  auto root = std::make_shared<Node>();
  for (const auto& route : router.routes()) {
    auto& routes = root->place_of(route.pattern).routes;
    if (find_method(routes, route.method))
      return fail(fmt::format("{} {} is registered twice", route.method, route.pattern));
    routes.push_back(route);
  }
  RouteTable table;
  table.root_ = std::move(root);
  return table;
}

RouteTable::Match RouteTable::match(std::string_view method, std::string_view path) const {
  Match match;
  if (const auto* node = path.starts_with('/') ? root_->find(path, match.captures) : nullptr) {
    match.candidates = node->routes;
    // A null route beside non-empty candidates means that the path exists but not for this method.
    match.route = find_method(node->routes, method == "HEAD" ? "GET" : method);
  }
  return match;
}

Response method_not_allowed(std::span<const Route> candidates) {
  std::string allowed;
  for (const auto& route : candidates) {
    if (!allowed.empty()) allowed += ',';
    // Routes for GET and POST give "GET,HEAD,POST".
    allowed += route.method == "GET" ? "GET,HEAD" : route.method;
  }
  return {.status = 405, .headers = {{"allow", allowed}}};
}

}  // namespace velunda::http
