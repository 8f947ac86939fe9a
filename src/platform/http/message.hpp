#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/task.hpp"
#include "platform/http/headers.hpp"

namespace velunda::http {

enum class Version { Http10, Http11, Http2 };

enum class BodyError { TooLarge, Broken };

// A request's body, which stays on the wire until somebody asks for it: a refused request costs no memory.
class Body {
 public:
  virtual ~Body() = default;

  // The length that the client announced, if it did.
  virtual std::optional<std::uint64_t> declared_length() const = 0;
  // The whole body; may be called once. No more than `limit` bytes are ever held.
  virtual Task<Result<std::string, BodyError>> read(std::size_t limit) = 0;
};

// Valid until its response has been produced; a stream or socket copies what it needs.
struct Request {
  std::string method;
  std::string target;  // path and query, as sent
  Version version = Version::Http11;
  Headers headers;
  Body* body = nullptr;

  std::string_view path() const { return std::string_view(target).substr(0, target.find('?')); }
  std::string_view query() const {
    const auto mark = target.find('?');
    return mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
  }
};

// The open end of a response whose body is produced piece by piece.
class BodyStream {
 public:
  virtual ~BodyStream() = default;

  // Sends the piece at once, waiting while the client is slow. False when the client is gone.
  virtual Task<bool> write(std::string_view piece) = 0;
};

// The server's end of a WebSocket. Tasks of the connection's loop may send while one of them receives.
class WebSocket {
 public:
  // A longer message closes the socket with code 1009.
  static constexpr std::size_t max_message_bytes = std::size_t{64} * 1024;

  struct Message {
    enum class Kind {
      Text,  // valid UTF-8
      Binary,
      Heartbeat,  // a protocol ping, which has been answered, or a pong
      Closed,     // the client closed, vanished or broke the protocol; given from then on
    };

    Kind kind = Kind::Closed;
    std::string data;
  };

  virtual ~WebSocket() = default;

  // Abandoning the wait loses nothing and leaves the socket usable, so it may be raced and timed out.
  virtual Task<Message> receive() = 0;
  // Sends one text frame; once begun, it is sent whole even if the caller is abandoned. False when the client is gone
  // or has not taken it within the server's write time-out.
  virtual Task<bool> send(std::string_view text) = 0;
  // Sends a close frame without a code and waits briefly for the client's. A handler that returns without calling
  // this ends the connection without a close frame.
  virtual Task<> close() = 0;
};

// The transport adds the framing headers and the date, and leaves out the body for HEAD.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::string_view constant_body;  // in place of `body`: bytes that live as long as the process

  // At most one of these takes the place of `body`. It runs after the head has been sent, on the connection's loop,
  // and lives until its task ends. A stream is abandoned when its client goes away.
  std::move_only_function<Task<>(BodyStream&)> stream;
  std::move_only_function<Task<>(WebSocket&)> upgrade;

  std::string_view bytes() const { return body.empty() ? constant_body : body; }
};

// What a server serves. It is called on every loop at once.
using Service = std::function<Task<Response>(Request&)>;

inline Response bare(int status) { return {.status = status}; }

inline Response content(std::string_view media_type, std::string body, int status = 200) {
  Response response{.status = status, .body = std::move(body)};
  response.headers.add("content-type", std::string(media_type));
  return response;
}

inline Response constant_content(std::string_view media_type, std::string_view bytes) {
  return {.headers = {{"content-type", std::string(media_type)}}, .constant_body = bytes};
}

inline Response plain_text(int status, std::string body) {
  return content("text/plain; charset=utf-8", std::move(body), status);
}

}  // namespace velunda::http
