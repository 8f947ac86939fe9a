#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "platform/http/server.hpp"

// The server's own parts; nothing outside platform/http includes them.
namespace velunda::http::transport {

using Socket = asio::basic_stream_socket<asio::ip::tcp, async::Loop>;
using Clock = std::chrono::steady_clock;

inline constexpr auto never = Clock::time_point::max();

// A server's drain ends when the last copy of this is gone.
using DrainHold = std::shared_ptr<void>;

class Connection;

// The connections of one server on one loop. It looks at their deadlines in rounds, so that setting one is a plain
// store instead of a timer operation.
class Station : public std::enable_shared_from_this<Station> {
 public:
  Station(async::Loop loop, std::shared_ptr<const Service> service, const ServerOptions& options)
      : loop_(std::move(loop)), service_(std::move(service)), options_(options) {}

  const async::Loop& loop() const { return loop_; }
  void drain();

 private:
  friend Connection;

  std::list<Connection*>::iterator enrol(Connection& connection);
  static Task<> make_rounds(std::shared_ptr<Station> self);
  void make_round();

  async::Loop loop_;
  std::shared_ptr<const Service> service_;
  ServerOptions options_;
  std::list<Connection*> connections_;
  bool making_rounds_ = false;
  bool draining_ = false;
};

// An accepted socket, the bytes received on it and its deadlines. One task may receive while another sends.
class Connection {
 public:
  using Pieces = std::array<std::string_view, 3>;
  enum class Patience { WriteTimeout, Unlimited };

  Connection(std::shared_ptr<Station> station, Socket socket, DrainHold hold);
  Connection(const Connection&) = delete;
  ~Connection();

  Socket& socket() { return socket_; }
  const Service& service() const { return *station_->service_; }
  const ServerOptions& options() const { return station_->options_; }
  bool draining() const { return station_->draining_; }
  void release_drain() { hold_.reset(); }

  // What has been received and not yet consumed.
  std::string_view input() const { return {static_cast<const char*>(input_.data().data()), input_.size()}; }
  void consume(std::size_t count) { input_.consume(count); }

  // Adds to the input. False when the client has closed or the read deadline has passed. May be abandoned.
  Task<bool> receive();
  // Waits for the first byte of a request and sets the read deadline for its head. A drain ends the wait.
  Task<bool> await_request();
  // Throws away what arrives, until the client closes.
  Task<> await_close();

  // Sends all pieces. If it fails or is abandoned half-way, the connection is closed.
  Task<bool> send(Pieces pieces, Patience patience = Patience::WriteTimeout);

  void set_read_deadline(Clock::time_point deadline);
  bool read_timed_out() const { return interrupted_; }
  // Closes the socket at that time, whatever is in progress on it.
  void set_close_deadline(Clock::time_point deadline) { close_deadline_ = deadline; }
  // Has `observer` called in every round of the station, and when a drain begins. It must not wait or resume a task.
  void observe_rounds(std::function<void(Clock::time_point)> observer) { observer_ = std::move(observer); }

  bool has_unread_input();
  void finish_sending();
  // Closes once the client has stopped sending. Closing over unread bytes resets the connection, and the client
  // may then lose the last response.
  Task<> linger();
  void close();

 private:
  friend Station;

  void inspect(Clock::time_point now);
  asio::mutable_buffer make_room();

  DrainHold hold_;
  std::shared_ptr<Station> station_;
  std::list<Connection*>::iterator place_;
  Socket socket_;
  boost::beast::flat_buffer input_;
  std::function<void(Clock::time_point)> observer_;
  Clock::time_point read_deadline_ = never;
  Clock::time_point close_deadline_ = never;
  bool idle_ = false;
  bool interrupted_ = false;
  bool receiving_bulk_ = false;
};

}  // namespace velunda::http::transport
