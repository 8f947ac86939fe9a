/*
 * Wraps the router in the steps that every request goes through. A request is matched to a route,
 * answered at once if no handler is needed, and otherwise passed through the route's guard to its
 * endpoint, under a time limit unless the route is long-lived. Whatever the answer, it then gets
 * CORS headers and cookies and is counted and traced. build_service reads the settings once, so
 * changing the environment later has no effect on a running service.
 */
#include "main/service.hpp"

#include <chrono>

#include "assets.hpp"
#include "main/api_spec.hpp"
#include "main/router.hpp"
#include "middleware/metrics.hpp"
#include "platform/env.hpp"
#include "platform/http/cors.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace velunda {
namespace {

using std::chrono::steady_clock;

// 25 MiB, or 26,214,400 bytes, for routes that set no limit of their own.
constexpr std::size_t max_body_bytes = std::size_t{25} * 1024 * 1024;

// Splits at commas and trims each piece, so spaces after a comma do no harm. A single "*" anywhere
// in the list fails the whole start, while a piece that cannot stand in a header is left out
// without a message.
Result<http::Cors> read_cors() {
  http::Cors cors{.methods = "GET,POST,PUT,DELETE,PATCH", .headers = "content-type,x-api-key"};
  const auto origins = env::get_or("CORS_ORIGINS", "http://localhost:3001,http://localhost:3010");
  for (const auto piece : text::split(origins, ',')) {
    const auto origin = text::trim(piece);
    if (origin == "*") return fail("CORS_ORIGINS must name its origins: \"*\" cannot be used with credentials");
    if (http::is_header_value(origin)) cors.origins.emplace_back(origin);
  }
  return cors;
}

// The endpoint holds a share in the same metrics object that Layers writes to, so each call
// renders the current figures.
http::Endpoint metrics_endpoint(std::shared_ptr<const middleware::RequestMetrics> metrics) {
  return [metrics = std::move(metrics)](http::Exchange&) -> Task<http::Response> {
    co_return http::plain_text(200, metrics->render());
  };
}

// The pattern stands in for the target, which can hold invitation tokens, sign-on codes and search texts.
void trace(const http::Request& request, std::string_view pattern, int status, steady_clock::duration elapsed) {
  const auto level = status >= 500 ? log::Level::Error : log::Level::Debug;
  // Leaves before the fields are built, since at Debug level this runs for every request that did
  // not fail.
  if (!log::enabled(level)) return;
  const log::Field fields[] = {{"method", request.method},
                               {"route", pattern},
                               {"status", status},
                               {"latency_ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}};
  log::write(level, std::source_location::current(), status >= 500 ? "request failed" : "request finished", fields);
}

// The guard's error is itself a finished response, so a refusal goes to the client as it is and
// the endpoint never runs.
Task<http::Response> guarded(const http::Route& route, http::Exchange& exchange) {
  if (auto admitted = co_await route.guard(exchange); !admitted) co_return std::move(admitted).error();
  co_return co_await route.endpoint(exchange);
}

// One instance answers all requests, so the call operator is const and keeps what belongs to a
// request in locals.
struct Layers {
  AppState* state;
  http::RouteTable table;
  http::Route fallback;
  http::Cors cors;
  async::Duration timeout;
  std::shared_ptr<middleware::RequestMetrics> metrics;

  Task<http::Response> operator()(http::Request& request) const {
    const auto started = steady_clock::now();
    auto match = table.match(request.method, request.path());
    // No candidates means that the path is unknown under every method, and the fallback serves it.
    // Candidates without a route mean a known path with the wrong method; `route` then stays null
    // and answer_at_once gives 405.
    if (match.candidates.empty()) match.route = &fallback;

    http::Exchange exchange{.request = request, .state = state, .captures = std::move(match.captures)};
    auto response = answer_at_once(request, match);
    if (!response) {
      const auto& route = *match.route;
      exchange.body_limit = route.body_limit.value_or(max_body_bytes);
      auto handling = route.guard ? guarded(route, exchange) : route.endpoint(exchange);
      // Long-lived routes are awaited without a limit, as the timeout would cut them off in
      // mid-use.
      if (route.long_lived)
        response = co_await std::move(handling);
      else
        response = co_await async::with_timeout(timeout, std::move(handling));
      // Still empty only when the time limit ran out first.
      if (!response) response = http::bare(408);
    }
    // Placed after all branches, so that early answers such as 405, 408 and 413 carry the CORS
    // headers too and a browser lets its page read them.
    cors.apply(request, *response);
    exchange.cookies.write_to(response->headers);

    const auto elapsed = steady_clock::now() - started;
    // For a wrong method there is no route, so the first candidate lends its pattern. Unknown
    // paths all count as "unknown", which keeps arbitrary paths from adding new patterns to the
    // metrics.
    const std::string_view pattern = (match.route ? *match.route : match.candidates.front()).pattern;
    metrics->track_metrics(request.method, pattern, response->status, elapsed);
    trace(request, pattern, response->status, elapsed);
    co_return std::move(*response);
  }

  // The answers that need no handler.
  std::optional<http::Response> answer_at_once(const http::Request& request,
                                               const http::RouteTable::Match& match) const {
    // Comes before the route checks, because a preflight would otherwise get 405 on a path without
    // an OPTIONS route. It also never meets a guard.
    if (request.method == "OPTIONS") return cors.preflight();
    // Refuses by the declared length, before any handler runs. A body of exactly 25 MiB passes, as
    // the comparison is strict.
    if (request.body->declared_length() > max_body_bytes) return http::plain_text(413, "length limit exceeded");
    if (!match.route) return http::method_not_allowed(match.candidates);
    // A limit of zero leaves a handler no time, so the request gets 408 without starting one;
    // long-lived routes are exempt.
    if (timeout == async::Duration::zero() && !match.route->long_lived) return http::bare(408);
    return std::nullopt;
  }
};

}  // namespace

// Needs both an environment that is not production and ENABLE_SWAGGER set to "1" or "true"; unset
// means no.
bool documentation_enabled() {
  const auto environment = env::get("ENVIRONMENT");
  const auto wanted = env::get("ENABLE_SWAGGER");
  return environment != "prod" && environment != "production" && (wanted == "1" || wanted == "true");
}

Result<http::Service> build_service(AppState& state) {
  // Shared between the /metrics endpoint and Layers, so it must be one object.
  const auto metrics = std::make_shared<middleware::RequestMetrics>();
  auto router = build_router();
  router.add("GET", "/metrics", metrics_endpoint(metrics));
  if (documentation_enabled()) router.merge(assets::documentation_routes(build_spec().to_json(api_info)));

  // A failure here or in read_cors is returned to run_server, which stops the program with it.
  auto table = TRY_SYNC(http::RouteTable::build(router));
  auto cors = TRY_SYNC(read_cors());
  return Layers{
      .state = &state,
      .table = std::move(table),
      .fallback = {.pattern = "unknown", .endpoint = http::endpoint(assets::serve_asset)},
      .cors = std::move(cors),
      .timeout = async::seconds(env::number_or<std::uint64_t>("REQUEST_TIMEOUT_SECS", 30)),
      .metrics = metrics,
  };
}

}  // namespace velunda
