/*
 * Speaks the WebSocket protocol over a raw connection. The constructor does the upgrade handshake
 * and keeps the response; after a 101, each send() writes one masked frame and each receive()
 * reads one unmasked frame. Pings are not answered and split messages are not joined.
 */
#include "support/websocket_client.hpp"

#include <stdexcept>

namespace velunda::test {
namespace {

// The example of RFC 6455.
constexpr auto key = "dGhlIHNhbXBsZSBub25jZQ==";
// The answer that the fixed key above calls for, so no hash has to be computed here.
constexpr auto accepted_key = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

constexpr std::string_view mask = "mask";
constexpr std::uint8_t top_bit = 0x80;  // "final" in a frame's first byte, "masked" in its second
constexpr std::uint8_t two_length_bytes = 126;
constexpr std::uint8_t eight_length_bytes = 127;

// Highest byte first: 300 in 2 bytes gives 1 (300 >> 8), then 44.
std::string big_endian(std::uint64_t number, int size) {
  std::string bytes;
  while (size-- > 0) bytes += static_cast<char>(number >> (8 * size));
  return bytes;
}

std::uint64_t read_number(RawConnection& connection, std::size_t size) {
  std::uint64_t number = 0;
  for (const unsigned char byte : connection.read_exactly(size)) number = number << 8 | byte;
  return number;
}

// A length up to 125 fits in the byte itself: 125 gives 0xFD. 126 gives 0xFE 0x00 0x7E, and 65536
// gives 0xFF and eight more bytes.
std::string masked_length(std::size_t length) {
  if (length < two_length_bytes) return big_endian(top_bit | length, 1);
  if (length <= UINT16_MAX) return big_endian(top_bit | two_length_bytes, 1) + big_endian(length, 2);
  return big_endian(top_bit | eight_length_bytes, 1) + big_endian(length, 8);
}

}  // namespace

WebSocketClient::WebSocketClient(std::uint16_t port, std::string_view target, http::Headers headers)
    : connection_(port) {
  headers.add("connection", "keep-alive, Upgrade");
  headers.add("upgrade", "websocket");
  headers.add("sec-websocket-version", "13");
  headers.add("sec-websocket-key", key);
  connection_.send_get(target, headers);
  response_ = connection_.read_response();
  // A refusal has no key to check and is left for the test to read from response().
  if (response_.status == 101 && response_.headers.get("sec-websocket-accept") != accepted_key)
    throw std::runtime_error("the handshake does not accept the key");
}

void WebSocketClient::send(Opcode opcode, std::string_view payload, bool ends_message) {
  auto frame = big_endian((ends_message ? top_bit : 0) | static_cast<std::uint8_t>(opcode), 1);
  frame.append(masked_length(payload.size())).append(mask);
  // RFC 6455 has clients XOR the payload with the four mask bytes sent ahead of it.
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % mask.size()]);
  connection_.send(frame);
}

std::optional<WebSocketClient::Frame> WebSocketClient::receive() {
  if (connection_.closed_by_server()) return std::nullopt;
  const auto first = read_number(connection_, 1);
  if (!(first & top_bit)) throw std::runtime_error("the server split a message");
  auto length = read_number(connection_, 1);
  if (length >= two_length_bytes) length = read_number(connection_, length == two_length_bytes ? 2 : 8);
  // The final bit is known to be set by now, so the XOR clears it and leaves the opcode.
  return Frame{static_cast<Opcode>(first ^ top_bit), connection_.read_exactly(length)};
}

std::string WebSocketClient::receive_text() {
  auto frame = receive();
  if (!frame || frame->opcode != Opcode::Text) throw std::runtime_error("the server sent no text frame");
  return std::move(frame->payload);
}

}  // namespace velunda::test
