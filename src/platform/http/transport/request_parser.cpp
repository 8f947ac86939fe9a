/*
 * Fills in a Request from raw HTTP/1 bytes by way of Beast's parser. feed() hands input to Beast,
 * which calls back the functions that store the request line, fields and body, and returns how
 * much was used; the caller passes the rest again with more input. Body bytes are discarded unless
 * collect_body() has set a limit before they arrive.
 */
#include "platform/http/transport/request_parser.hpp"

#include <algorithm>
#include <limits>

#include "platform/text/text.hpp"

namespace velunda::http::transport {
namespace {

namespace beast = boost::beast;
using beast::http::error;

// Turns "http://host/path" into "/path" and a host field. False for a target of no known form.
bool reduce_to_origin_form(Request& request) {
  const std::string_view target = request.target;
  if (target.starts_with('/') || target == "*") return true;

  const auto separator = target.find("://");
  const auto scheme = target.substr(0, separator);
  if (separator == std::string_view::npos ||
      !(text::equals_ignore_ascii_case(scheme, "http") || text::equals_ignore_ascii_case(scheme, "https")))
    return false;
  const auto rest = target.substr(separator + 3);
  // Host "shop" followed directly by "?x=1" gives the target "/?x=1".
  const auto host = rest.substr(0, rest.find_first_of("/?"));
  if (host.empty()) return false;
  request.headers.set("host", std::string(host));
  // The rest is a view into the old target, so the new string is built before it is assigned.
  request.target = std::string(rest.substr(host.size()));
  if (!request.target.starts_with('/')) request.target.insert(0, 1, '/');
  return true;
}

}  // namespace

RequestParser::RequestParser(Request& request, std::size_t max_head_bytes)
    : request_(request), max_head_bytes_(max_head_bytes) {
  // Beast's own head limit counts each call of `put` on its own.
  header_limit(std::numeric_limits<std::uint32_t>::max());
  // on_body_impl checks the body's size instead.
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

auto RequestParser::feed(std::string_view input) -> Result<std::size_t, Fault> {
  // Asked before parsing, as this call may complete the head.
  const bool in_head = !is_header_done();
  // Some clients send a line break after a body.
  std::size_t taken = got_some() ? 0 : std::min(input.find_first_not_of("\r\n"), input.size());
  ErrorCode failure;
  if (taken < input.size()) taken += put(asio::buffer(input.substr(taken)), failure);

  if (failure == error::body_limit || failure == error::header_limit) return std::unexpected(Fault::TooLarge);
  if (failure && failure != error::need_more) return std::unexpected(Fault::Malformed);
  // Bytes left over come again with the next call, so they count against the limit but are not
  // added to head_bytes_. With a limit of 8192, 8000 bytes taken and 300 left over are too many.
  const auto unfinished = failure ? input.size() - taken : 0;
  if (in_head) {
    head_bytes_ += taken;
    if (head_bytes_ + unfinished > max_head_bytes_) return std::unexpected(Fault::TooLarge);
  } else if (unfinished > max_head_bytes_) {
    return std::unexpected(Fault::Malformed);  // a chunk's header, or trailers, without end
  }
  return taken;
}

void RequestParser::collect_body(std::size_t limit) {
  body_limit_ = limit;
  // A declared length beyond the limit reserves no more than the limit.
  body_.reserve(std::min<std::uint64_t>(content_length().value_or(0), limit));
}

void RequestParser::on_request_impl(beast::http::verb, Text method, Text target, int version, ErrorCode&) {
  request_.method = method;
  request_.target = target;
  request_.version = version == 10 ? Version::Http10 : Version::Http11;
}

void RequestParser::on_field_impl(beast::http::field field, Text name, Text value, ErrorCode& failure) {
  if (is_header_done()) return;  // trailers must not pass for headers
  // Only plain chunked coding under HTTP/1.1 is accepted; feed() reports others as Malformed.
  if (field == beast::http::field::transfer_encoding &&
      (request_.version == Version::Http10 || !text::equals_ignore_ascii_case(value, "chunked")))
    failure = error::bad_transfer_encoding;
  request_.headers.add(name, value);
}

void RequestParser::on_header_impl(ErrorCode& failure) {
  if (!reduce_to_origin_form(request_)) failure = error::bad_target;
}

std::size_t RequestParser::on_body_impl(Text piece, ErrorCode& failure) {
  if (!body_limit_) return piece.size();
  // Each append passes this check, which keeps the body within the limit. With a limit of 10 and 8
  // bytes held, a piece of 3 is refused whole, and feed() reports TooLarge.
  if (piece.size() > *body_limit_ - body_.size()) {
    failure = error::body_limit;
    return 0;
  }
  body_.append(piece);
  return piece.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, Text piece, ErrorCode& failure) {
  return on_body_impl(piece, failure);
}

}  // namespace velunda::http::transport
