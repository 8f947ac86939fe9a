/*
 * Takes handler parameters out of an exchange, or gives the response that refuses the request. The
 * templates in the header call the `detail` functions for the steps that do not depend on the
 * parameter's type. Path captures are used up as they are read, while the body stays in the
 * exchange and is only viewed, so those views must not outlive it.
 */
#include "platform/http/extract.hpp"

#include "platform/http/multipart.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::http {
namespace {

std::unexpected<Response> refuse_with(int status, std::string message) {
  return refuse(plain_text(status, std::move(message)));
}

bool is_json(std::string_view content_type) {
  const auto type = text::ascii_lower(text::trim(content_type.substr(0, content_type.find(';'))));
  // Parameters are cut off first, so `application/problem+json; charset=utf-8` passes.
  return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

}  // namespace

// Each call removes the capture it returns, so extractors must run in the order of the handler's
// parameters; `at` throws if none is left. Decoding happens on the single segment, so `a%2Fb`
// arrives as `a/b` in one piece.
Admitted<std::string> detail::next_capture(Exchange& exchange) {
  auto segment = text::percent_decode(exchange.captures.at(0));
  exchange.captures.erase(exchange.captures.begin());
  if (!text::is_utf8(segment)) return refuse_with(400, "Invalid URL: Invalid UTF-8 in a path segment");
  return segment;
}

Admitted<std::string_view> detail::json_body(Exchange& exchange) {
  // Checked before the body's outcome, so a wrong or absent type gives 415 even when the body was
  // too large.
  if (!is_json(exchange.request.headers.get_ascii("content-type").value_or("")))
    return refuse_with(415, "Expected request with `Content-Type: application/json`");
  const auto body = TRY_SYNC(Extractor<RawBody>::from(exchange));
  return body.bytes;
}

std::unexpected<Response> detail::bad_path(std::string_view segment, const Error& error) {
  return refuse_with(400, fmt::format("Invalid URL: Cannot parse `{}`: {}", segment, error));
}

std::unexpected<Response> detail::bad_query(const Error& error) {
  return refuse_with(400, "Failed to deserialize query string: " + error.message);
}

std::unexpected<Response> detail::bad_json(const json::ReadError& error) {
  // Text that is not JSON gives 400; well-formed JSON that does not fit the target type gives 422.
  if (error.kind == json::ReadError::Syntax)
    return refuse_with(400, "Failed to parse the request body as JSON: " + error.message);
  return refuse_with(422, "Failed to deserialize the JSON body into the target type: " + error.message);
}

Admitted<RawBody> Extractor<RawBody>::from(Exchange& exchange) {
  if (exchange.body) return RawBody{*exchange.body};
  if (exchange.body.error() == BodyError::TooLarge)
    return refuse_with(413, "Failed to buffer the request body: length limit exceeded");
  return refuse_with(400, "Failed to buffer the request body: error reading a body from connection");
}

Admitted<Multipart> Extractor<Multipart>::from(Exchange& exchange) {
  const auto boundary = multipart_boundary(exchange.request.headers.get_ascii("content-type").value_or(""));
  if (!boundary) return refuse_with(400, "Invalid `boundary` for `multipart/form-data` request");
  // The read error is passed on inside the value instead of refusing here; only a bad boundary
  // refuses at this point.
  if (!exchange.body) return Multipart{std::string(*boundary), std::unexpected(exchange.body.error())};
  return Multipart{std::string(*boundary), *exchange.body};
}

}  // namespace velunda::http
