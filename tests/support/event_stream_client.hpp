#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message.hpp"
#include "support/http2_connection.hpp"
#include "support/raw_connection.hpp"

namespace velunda::test {

// Watches server-sent events on a connection of its own, and vanishes when it goes out of scope.
class EventStreamClient {
 public:
  // Waits for the head of the response, and for the body too unless the status is 200.
  EventStreamClient(std::uint16_t port, std::string_view target, const http::Headers& headers = {},
                    http::Version version = http::Version::Http11);

  const RawResponse& response() const { return response_; }

  // The next event or comment as it was sent, with the empty line that ends it; nothing when the stream has ended.
  std::optional<std::string> next();

 private:
  std::optional<std::string> read_piece();

  std::optional<RawConnection> http1_;
  std::optional<Http2Connection> http2_;
  std::int32_t stream_id_ = 0;
  RawResponse response_;
  std::string unread_;
};

}  // namespace velunda::test
