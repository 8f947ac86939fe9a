/*
 * Runs a real server on a local port for the HTTP tests. start() listens and passes requests to
 * the virtual serve(), whose behaviour depends on the path. Tests follow the handlers through
 * running, hold those under /gated with gate, and end the server with begin_drain(), which sets
 * drained when it is done. TearDown() uses the server, so a test has to call start() first.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"
#include "platform/http/server.hpp"

namespace velunda::http {

using namespace std::chrono_literals;

inline constexpr std::size_t body_limit = 1'000'000;
inline constexpr std::size_t large_size = 16'000'000;  // more than the sockets' buffers take

// A server in this process. Every test ends with a drain, so a connection or task that is left over fails it.
class ServerTest : public testing::Test {
 protected:
  // Counts a handler or a stream for as long as it runs.
  class Running {
   public:
    explicit Running(ServerTest& test) : count_(test.running) { ++count_; }
    ~Running() { --count_; }

   private:
    std::atomic<int>& count_;
  };

  void start(ServerOptions options = {}) {
    // Port 0 lets the system choose a free port, which is read back below.
    server_.emplace(Server::listen(0, [this](Request& request) { return serve(request); }, options).value());
    port = server_->port();
  }

  void TearDown() override {
    // The gate has to open first, since a drain waits for handlers that would otherwise never
    // finish.
    gate.reset();
    // A test may have begun the drain itself; it must not be started twice.
    if (!draining_) begin_drain();
    wait_until([&] { return drained && running == 0; });
  }

  void begin_drain() {
    draining_ = true;
    async::spawn(drain());
  }

  // Checks every millisecond and throws after 20 seconds, so a condition that never comes true
  // fails the test instead of hanging it.
  static void wait_until(const auto& condition) {
    for (const auto end = std::chrono::steady_clock::now() + 20s; !condition(); std::this_thread::sleep_for(1ms))
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("waited in vain");
  }

  virtual Task<Response> serve(Request& request) {
    const Running counted(*this);
    const auto path = request.path();
    // The permit is dropped at once, so one waiting request after another gets through when the
    // gate opens. The code then goes on with the same path: /gated/echo echoes, while plain /gated
    // is described at the end.
    if (path.starts_with("/gated")) co_await gate_.acquire();
    if (path.ends_with("/echo")) co_return co_await echo(request);
    if (path == "/hurried") co_return (co_await async::with_timeout(20ms, echo(request))).value_or(bare(408));
    if (path == "/large") co_return plain_text(200, std::string(large_size, 'x'));
    // Gives a 204 a body on purpose, so tests can see that it is left out.
    if (path == "/empty") co_return plain_text(204, "not to be sent");
    if (path == "/split") co_return Response{.headers = {{"location", "/\r\nset-cookie: a=b"}}};
    if (path == "/throw") throw std::runtime_error("on purpose");
    auto description = request.method + " " + request.target;
    for (const auto& [name, value] : request.headers) description += "|" + name + "=" + value;
    co_return plain_text(200, description);
  }

 private:
  static Task<Response> echo(Request& request) {
    auto body = co_await request.body->read(body_limit);
    // Going over body_limit gives 413; any other failure to read gives 400.
    co_return body ? plain_text(200, std::move(*body)) : bare(body.error() == BodyError::TooLarge ? 413 : 400);
  }

  Task<> drain() {
    co_await server_->drain();
    drained = true;
  }

  // Has a single permit, which gate takes when the fixture is built. gate is initialised from this
  // member and must stay declared below it.
  async::Semaphore gate_{1};
  std::optional<Server> server_;
  bool draining_ = false;

 protected:
  std::uint16_t port = 0;
  async::Semaphore::Permit gate = gate_.try_acquire();  // requests under /gated wait until this is reset
  std::atomic<int> running = 0;
  std::atomic<bool> drained = false;
};

}  // namespace velunda::http
