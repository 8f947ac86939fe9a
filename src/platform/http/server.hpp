#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/async/task.hpp"
#include "platform/http/message.hpp"

namespace velunda::http {

// What a client may cost the server. A deadline is noticed up to a second late.
struct ServerOptions {
  std::size_t max_head_bytes = std::size_t{64} * 1024;       // a longer head is answered 431
  async::Duration head_timeout = std::chrono::seconds(30);   // for a head, from its first byte
  async::Duration idle_timeout = std::chrono::seconds(120);  // between requests
  async::Duration write_timeout = std::chrono::seconds(60);  // for a client that takes nothing of a response
  async::Duration linger_timeout = std::chrono::seconds(2);  // for a silent client to close in its turn
  std::uint32_t max_streams = 256;                           // of one HTTP/2 connection
};

// Serves HTTP/1.1, and HTTP/2 with prior knowledge, on a port of 127.0.0.1. Connections go to the loops in turn and
// stay there. A call of the service runs to its end even when its client has gone.
class Server {
 public:
  // Accepts from now on. Port 0 is any free port; the error is the operating system's.
  static Result<Server> listen(std::uint16_t port, Service service, ServerOptions options = {});

  Server(Server&&) noexcept = default;
  // Begins the drain, if nobody has, and does not wait for it.
  ~Server();

  std::uint16_t port() const;

  // Stops accepting, closes idle connections, and waits until the requests and streams in progress have ended.
  // WebSockets are neither closed nor waited for. May be called once.
  Task<> drain();

 private:
  struct State;

  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace velunda::http
