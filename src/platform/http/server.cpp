/*
 * Accepts connections on the loopback address and deals them out to the async loops. `listen`
 * binds the port, makes one Station per loop and spawns the accepting coroutine, which shares
 * ownership of State; `serve` then runs each connection on its station's loop and picks the
 * protocol by how the input opens. A drain closes the acceptor and informs the stations, and it is
 * over once the last copy of the hold that connections carry is gone.
 */
#include "platform/http/server.hpp"

#include <atomic>
#include <vector>

#include <boost/asio/post.hpp>
#include <sys/resource.h>

#include "platform/async/io.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"
#include "platform/http/transport/connection.hpp"
#include "platform/http/transport/http1.hpp"
#include "platform/http/transport/http2.hpp"
#include "platform/log/log.hpp"

namespace velunda::http {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using transport::Connection;
using transport::DrainHold;
using transport::Socket;
using transport::Station;

using Acceptor = asio::basic_socket_acceptor<tcp, async::Loop>;

constexpr int backlog = 65535;  // the kernel lowers it to its own limit
constexpr auto accept_pause = 50ms;

// The usual soft limit of 1,024 is there for select(), and is far below the number of open event streams.
void raise_descriptor_limit() {
  rlimit limit{};
  // Raising the limit is best effort: on failure the old one stays and the server starts all the
  // same.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

Result<Acceptor> bind_loopback(std::uint16_t port) {
  Acceptor acceptor(async::loops().front());
  boost::system::error_code error;
  acceptor.open(tcp::v4(), error);
  // Each step runs only if those before it succeeded, so `error` keeps the first failure. Reusing
  // the address lets a restarted server bind while old connections are still in TIME_WAIT.
  if (!error) acceptor.set_option(Acceptor::reuse_address(true), error);
  if (!error) acceptor.bind({asio::ip::address_v4::loopback(), port}, error);
  if (!error) acceptor.listen(backlog, error);
  if (error) return fail(error.message());
  return acceptor;
}

Task<> serve(std::shared_ptr<Station> station, Socket socket, DrainHold hold) {
  Connection connection(std::move(station), std::move(socket), std::move(hold));
  if (!co_await connection.await_request()) co_return;
  if (co_await transport::opens_with_http2_preface(connection))
    co_await transport::serve_http2(connection);
  else
    co_await transport::serve_http1(connection);
}

}  // namespace

struct Server::State {
  // The acceptor is declared before the port and so initialised first; for port 0 its endpoint
  // tells the port that the system chose.
  explicit State(Acceptor bound) : acceptor(std::move(bound)), port(acceptor.local_endpoint().port()) {}

  static Task<> accept_connections(std::shared_ptr<State> self) {
    // The deleter frees nothing: it notifies, and its captured `self` keeps State alive until
    // then. This coroutine's own copy stops the signal from firing while connections may still be
    // accepted.
    const DrainHold hold(self.get(), [self](void*) { self->drained.notify(); });
    // Only the first of a run of failures is logged; a success arms the message again.
    bool failing = false;
    for (std::size_t turn = 0; self->acceptor.is_open(); ++turn) {
      const auto& station = self->stations[turn % self->stations.size()];
      auto [error, socket] = co_await self->acceptor.async_accept(station->loop(), async::with_error);
      if (!error) {
        failing = false;
        async::spawn(station->loop(), serve(station, std::move(socket), hold));
      } else if (self->acceptor.is_open()) {
        // Out of descriptors, most likely: the client waits in the backlog until one is free.
        if (!std::exchange(failing, true)) log::error("Failed to accept a connection: {}", error.message());
        // Without the pause, a lasting error would keep this loop spinning.
        co_await async::sleep(accept_pause);
      }
    }
  }

  static void begin_drain(const std::shared_ptr<State>& self) {
    if (self->draining.exchange(true)) return;
    // The acceptor and the stations have no locks, so each is touched on its own loop.
    asio::post(self->acceptor.get_executor(), [self] {
      self->acceptor.close();
      for (const auto& station : self->stations) asio::post(station->loop(), [station] { station->drain(); });
    });
  }

  Acceptor acceptor;
  std::uint16_t port;
  std::vector<std::shared_ptr<Station>> stations;
  std::atomic<bool> draining = false;
  async::Signal drained;
};

Result<Server> Server::listen(std::uint16_t port, Service service, ServerOptions options) {
  raise_descriptor_limit();
  auto acceptor = TRY_SYNC(bind_loopback(port));
  auto state = std::make_shared<State>(std::move(acceptor));
  const auto shared_service = std::make_shared<const Service>(std::move(service));
  for (const auto& loop : async::loops())
    state->stations.push_back(std::make_shared<Station>(loop, shared_service, options));
  async::spawn(state->acceptor.get_executor(), State::accept_connections(state));
  return Server(std::move(state));
}

Server::~Server() {
  // A moved-from Server has no state and nothing to drain.
  if (state_) State::begin_drain(state_);
}

std::uint16_t Server::port() const { return state_->port; }

Task<> Server::drain() {
  State::begin_drain(state_);
  co_await state_->drained.wait();
}

}  // namespace velunda::http
