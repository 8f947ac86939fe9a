/*
 * Carries a request to the service and its response back, apart from the framing of either
 * protocol. `answer` lets only a sendable response through and puts a bare 500 in place of
 * anything else; for a streamed body, `run_stream` races its producer against the client's
 * departure. The rest are small rules about header fields and a date text that each thread caches
 * for itself.
 */
#include "platform/http/transport/exchange.hpp"

#include <array>
#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace velunda::http::transport {
namespace {

// The value of a bad field is not reported: it may be a secret.
Result<> check_sendable(const Response& response, Version version) {
  // An upgrade has to be a 101 over HTTP/1.1. Anything else must lie between 200 and 999, so a
  // handler cannot send an interim status such as 103 as its response.
  const bool status_fits = response.upgrade ? response.status == 101 && version == Version::Http11
                                            : response.status >= 200 && response.status <= 999;
  if (!status_fits) return fail(fmt::format("status {} cannot be sent", response.status));
  for (const auto& [name, value] : response.headers)
    if (!is_token(name) || !is_header_value(value)) return fail(fmt::format("header {} cannot be sent", name));
  return {};
}

Task<> produce(Response& response, BodyStream& body, bool& ended) {
  co_await response.stream(body);
  // Reached only if the stream returned by itself, which tells a finished body from one cut off by
  // an exception or by the client leaving.
  ended = true;
}

}  // namespace

// No task above these two is ever abandoned, so what they catch is a failure.

Task<Response> answer(const Service& service, Request& request) {
  try {
    auto response = co_await service(request);
    const auto sendable = check_sendable(response, request.version);
    if (sendable) co_return response;
    log::error("Invalid response: {}", sendable.error());
  } catch (const std::exception& error) {
    log::error("Request handler failed: {}", error.what());
  } catch (...) {
    log::error("Request handler failed");
  }
  co_return bare(500);
}

Task<bool> run_stream(Response& response, BodyStream& body, Task<> client_gone) {
  bool ended = false;
  try {
    co_await async::race(produce(response, body, ended), std::move(client_gone));
  } catch (const std::exception& error) {
    log::error("Response stream failed: {}", error.what());
  }
  co_return ended;
}

bool expects_continue(const Request& request) {
  return request.version != Version::Http10 &&
         text::equals_ignore_ascii_case(request.headers.get("expect").value_or(""), "100-continue");
}

bool is_transport_field(std::string_view name) {
  return name == "content-length" || name == "transfer-encoding" || name == "connection" || name == "keep-alive" ||
         name == "upgrade" || name == "date";
}

std::string_view current_date() {
  thread_local std::time_t written_at = -1;
  thread_local std::array<char, 32> text;
  thread_local std::size_t length = 0;
  // The exchange stores the new second and yields the old one, so the text is formatted at most
  // once a second on each thread; the initial -1 forces the first formatting.
  if (const auto now = std::time(nullptr); std::exchange(written_at, now) != now) {
    std::tm parts{};
    length = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&now, &parts));
  }
  return {text.data(), length};
}

}  // namespace velunda::http::transport
