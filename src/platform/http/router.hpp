#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/http/extract.hpp"

namespace velunda::http {

using Endpoint = std::function<Task<Response>(Exchange&)>;

// Runs before a route's handler and before its body is read. It notes whom it admits in `Exchange::caller`.
using Guard = Task<Admitted<>> (*)(Exchange&);

struct Route {
  std::string method;
  std::string pattern;  // ":name" captures one segment, a final "*name" all that is left
  Endpoint endpoint;
  Guard guard = nullptr;
  std::optional<std::size_t> body_limit;  // in place of the service's
  bool long_lived = false;                // exempt from the request time-out
};

namespace detail {

template <class Parameter>
using ExtractorOf = Extractor<std::remove_cvref_t<Parameter>>;

template <class Parameter>
using Extracted = decltype(ExtractorOf<Parameter>::from(std::declval<Exchange&>()))::value_type;

template <class Parameter>
concept TakesBody = ExtractorOf<Parameter>::takes_body;

template <class T>
inline constexpr bool is_task = false;
template <class T>
inline constexpr bool is_task<Task<T>> = true;

template <class Parameter>
bool extract(Exchange& exchange, std::optional<Extracted<Parameter>>& slot, Response& refusal) {
  auto extracted = ExtractorOf<Parameter>::from(exchange);
  if (extracted)
    slot.emplace(*std::move(extracted));
  else
    refusal = std::move(extracted).error();
  return slot.has_value();
}

template <class Reply, class... Parameters, std::size_t... I>
Task<Response> call(Reply (*handler)(Parameters...), Exchange& exchange, std::index_sequence<I...>) {
  if constexpr ((TakesBody<Parameters> || ...))
    exchange.body = co_await exchange.request.body->read(exchange.body_limit);

  [[maybe_unused]] std::tuple<std::optional<Extracted<Parameters>>...> slots;
  if (Response refusal; !(extract<Parameters>(exchange, std::get<I>(slots), refusal) && ...)) co_return refusal;

  if constexpr (is_task<Reply>)
    co_return into_response(co_await handler(*std::move(std::get<I>(slots))...));
  else
    co_return into_response(handler(*std::move(std::get<I>(slots))...));
}

}  // namespace detail

// A handler is a function, a coroutine or not. Its parameters are filled in order by their `Extractor`s, and the
// first refusal answers in its place. Its result is anything that `into_response` takes.
template <class Reply, class... Parameters>
Endpoint endpoint(Reply (*handler)(Parameters...)) {
  return [handler](Exchange& exchange) {
    return detail::call(handler, exchange, std::index_sequence_for<Parameters...>{});
  };
}

// A list of routes under construction. `guard`, `limit_body` and `long_lived` apply to the routes added so far.
class Router {
 public:
  Router&& get(std::string pattern, auto* handler) { return add("GET", std::move(pattern), endpoint(handler)); }
  Router&& post(std::string pattern, auto* handler) { return add("POST", std::move(pattern), endpoint(handler)); }
  Router&& put(std::string pattern, auto* handler) { return add("PUT", std::move(pattern), endpoint(handler)); }
  Router&& patch(std::string pattern, auto* handler) { return add("PATCH", std::move(pattern), endpoint(handler)); }
  Router&& del(std::string pattern, auto* handler) { return add("DELETE", std::move(pattern), endpoint(handler)); }
  Router&& add(std::string method, std::string pattern, Endpoint endpoint);

  Router&& merge(Router other) { return nest("", std::move(other)); }
  Router&& nest(std::string_view prefix, Router other);

  Router&& guard(Guard guard);
  Router&& limit_body(std::size_t bytes);
  Router&& long_lived();

  std::span<const Route> routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Finds a request's route. A literal segment wins over a capture, and HEAD is served by GET.
class RouteTable {
 public:
  struct Match {
    const Route* route = nullptr;       // none when the path, or only the method, is unknown
    std::span<const Route> candidates;  // the routes of that path, whatever their method
    std::vector<std::string_view> captures;
  };

  // Fails when a method and path are registered twice.
  static Result<RouteTable> build(const Router& router);

  Match match(std::string_view method, std::string_view path) const;

 private:
  struct Node;

  std::shared_ptr<const Node> root_;
};

Response method_not_allowed(std::span<const Route> candidates);

}  // namespace velunda::http
