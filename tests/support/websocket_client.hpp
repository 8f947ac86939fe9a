#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/raw_connection.hpp"

namespace velunda::test {

// A WebSocket client that works frame by frame and answers nothing by itself, so that a test sees control frames and
// can break the protocol. It vanishes when it goes out of scope.
class WebSocketClient {
 public:
  enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

  struct Frame {
    Opcode opcode;
    std::string payload;

    bool operator==(const Frame&) const = default;
  };

  // Waits for the answer to the handshake, which may be a refusal.
  WebSocketClient(std::uint16_t port, std::string_view target, http::Headers headers = {});

  const RawResponse& response() const { return response_; }

  void send(Opcode opcode, std::string_view payload = {}, bool ends_message = true);
  void send_text(std::string_view text) { send(Opcode::Text, text); }

  // Nothing when the server has closed the connection.
  std::optional<Frame> receive();
  // Throws unless the next frame is text.
  std::string receive_text();

 private:
  RawConnection connection_;
  RawResponse response_;
};

}  // namespace velunda::test
