#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/raw_connection.hpp"

struct nghttp2_session;

namespace velunda::test {

// A blocking HTTP/2 client with prior knowledge. It reads only inside its waits, which throw as a RawConnection's do.
class Http2Connection {
 public:
  struct Stream : RawResponse {
    std::string unsent;         // of the request's body
    bool sends_more = false;    // the request stays open after that
    bool grants_window = true;  // false plays a client that does not read the response
    bool ended = false;         // the response is complete
    std::optional<std::uint32_t> reset_code;
  };

  explicit Http2Connection(std::uint16_t port);
  Http2Connection(const Http2Connection&) = delete;
  ~Http2Connection();

  // Sends the head at once and the body as the server's window allows, and gives the stream's id.
  std::int32_t start(std::string_view method, std::string_view target, const http::Headers& headers = {},
                     std::string body = {}, bool sends_more = false);
  void reset(std::int32_t id);
  Stream& stream(std::int32_t id) { return streams_.at(id); }

  // Until the response is complete or reset.
  Stream& await_response(std::int32_t id);
  void await(const std::function<bool()>& condition);
  // A round trip, after which the server has seen all that was sent before it.
  void ping();
  // Until the server closes; gives the code of its GOAWAY, if it sent one.
  std::optional<std::uint32_t> await_close();

  bool told_to_go_away() const { return goaway_code_.has_value(); }

 private:
  struct Callbacks;

  void flush();
  bool exchange_frames();

  RawConnection connection_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;
  std::optional<std::uint32_t> goaway_code_;
  bool ping_answered_ = false;
};

}  // namespace velunda::test
