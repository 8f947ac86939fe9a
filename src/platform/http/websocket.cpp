/*
 * Decides whether a request may become a WebSocket and builds the answer. The checks run in a
 * fixed order and the first that fails supplies the refusal; if all pass, the answer is a 101 that
 * carries the handler, which is stored here and not yet run.
 */
#include "platform/http/websocket.hpp"

#include <algorithm>

#include <boost/beast/http/rfc7230.hpp>

namespace velunda::http {
namespace {

constexpr std::size_t max_key_length = 24;  // 16 bytes in base64

// Looks through repeated fields as well, and into the comma-separated list of each. Beast compares
// tokens without regard to case, so "keep-alive, Upgrade" lists "upgrade".
bool lists(const Headers& headers, std::string_view name, std::string_view token) {
  return std::ranges::any_of(headers, [&](const Header& field) {
    return field.name == name && boost::beast::http::token_list(field.value).exists(token);
  });
}

std::unexpected<Response> refuse(int status, std::string reason) {
  return std::unexpected(plain_text(status, std::move(reason)));
}

}  // namespace

Result<void, Response> check_websocket_upgrade(const Request& request) {
  const auto& headers = request.headers;
  if (request.method != "GET") return refuse(405, "A WebSocket is opened with GET");
  if (!lists(headers, "connection", "upgrade")) return refuse(400, "The Connection header must name \"upgrade\"");
  if (!lists(headers, "upgrade", "websocket")) return refuse(400, "The Upgrade header must name \"websocket\"");
  if (headers.get("sec-websocket-version") != "13") return refuse(400, "The Sec-WebSocket-Version header must be 13");
  if (const auto key = headers.get("sec-websocket-key").value_or(""); key.empty() || key.size() > max_key_length)
    return refuse(400, "The Sec-WebSocket-Key header is missing or malformed");
  // Checked last, so an HTTP/1.0 request with wrong headers gets 400 and not 426.
  if (request.version != Version::Http11) return refuse(426, "Only an HTTP/1.1 connection can be upgraded");
  return {};
}

Response upgrade_to_websocket(const Request& request, std::move_only_function<Task<>(WebSocket&)> handler) {
  if (auto checked = check_websocket_upgrade(request); !checked) return std::move(checked).error();
  return {.status = 101, .upgrade = std::move(handler)};
}

}  // namespace velunda::http
