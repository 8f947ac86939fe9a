/*
 * Reads, writes and times out the accepted sockets of a loop. A Connection is enrolled in its
 * Station for as long as it lives, and one coroutine per Station wakes at intervals to compare the
 * stored deadlines with the clock. A passed deadline cancels or closes the socket, which makes the
 * pending operation fail, and `receive` and `send` report that as false. Nothing here is locked,
 * so a Station and its connections must be used on their own loop.
 */
#include "platform/http/transport/connection.hpp"

#include <algorithm>

#include "platform/async/io.hpp"
#include "platform/async/runtime.hpp"

namespace velunda::http::transport {
namespace {

using boost::system::error_code;
using Buffers = std::array<asio::const_buffer, std::tuple_size_v<Connection::Pieces>>;

// A waiting connection holds a small buffer, and a large one only while reads fill it.
constexpr std::size_t small_read = 2048;
constexpr std::size_t bulk_read = std::size_t{64} * 1024;

async::Duration round_interval(const ServerOptions& options) {
  const auto shortest =
      std::min({options.head_timeout, options.idle_timeout, options.write_timeout, options.linger_timeout});
  // Half the shortest timeout, but at most a second: the default linger of 2 s gives 1 s, and a
  // timeout of 100 ms would give rounds of 50 ms.
  return std::min<async::Duration>(shortest / 2, std::chrono::seconds(1));
}

// Whether nothing is left after `count` more bytes have been sent.
bool advance(Buffers& buffers, std::size_t count) {
  // Takes the sent bytes off the front: of pieces of 10 and 5 bytes, a count of 12 empties the
  // first and leaves 3 of the second.
  for (auto& buffer : buffers) {
    const auto sent = std::min(count, buffer.size());
    buffer += sent;
    count -= sent;
  }
  return asio::buffer_size(buffers) == 0;
}

// A single piece takes the cheaper system call.
std::size_t write_without_waiting(Socket& socket, const Buffers& buffers) {
  // The error can be dropped, since it counts as 0 bytes sent and `send` goes on to its waiting
  // write.
  error_code ignored;
  if (asio::buffer_size(buffers) == buffers.front().size()) return socket.write_some(buffers.front(), ignored);
  return socket.write_some(buffers, ignored);
}

}  // namespace

void Station::drain() {
  draining_ = true;
  // Idle connections are interrupted at once instead of at the next round.
  make_round();
}

std::list<Connection*>::iterator Station::enrol(Connection& connection) {
  const auto place = connections_.insert(connections_.end(), &connection);
  // The first connection starts the rounds and the flag prevents a second coroutine; it ends, and
  // clears the flag, when it finds the list empty.
  if (!std::exchange(making_rounds_, true)) async::spawn(loop_, make_rounds(shared_from_this()));
  return place;
}

Task<> Station::make_rounds(std::shared_ptr<Station> self) {
  while (!self->connections_.empty()) {
    co_await async::sleep(round_interval(self->options_));
    self->make_round();
  }
  self->making_rounds_ = false;
}

void Station::make_round() {
  const auto now = Clock::now();
  // Destroying a connection inside this loop would erase the list node being visited, which is why
  // an observer must not resume a task.
  for (auto* const connection : connections_) connection->inspect(now);
}

// `station_` must be declared before `place_`, which uses it. `hold_` comes first and is destroyed
// last, so unless it is released early, a drain waits until the socket is gone.
Connection::Connection(std::shared_ptr<Station> station, Socket socket, DrainHold hold)
    : hold_(std::move(hold)), station_(std::move(station)), place_(station_->enrol(*this)), socket_(std::move(socket)) {
  error_code error;
  socket_.set_option(asio::ip::tcp::no_delay(true), error);
  // `send` first tries a direct write, which would block the whole loop without this mode.
  if (!error) socket_.non_blocking(true, error);
  if (error) close();
}

Connection::~Connection() { station_->connections_.erase(place_); }

void Connection::inspect(Clock::time_point now) {
  if (now >= close_deadline_) close();
  if (now >= read_deadline_ || (idle_ && draining())) {
    // Cancelling reaches only what is pending now, so the flag stays up and fails the next
    // `receive` too, until a new read deadline is set.
    interrupted_ = true;
    error_code ignored;
    socket_.cancel(ignored);
  }
  if (observer_) observer_(now);
}

void Connection::set_read_deadline(Clock::time_point deadline) {
  read_deadline_ = deadline;
  interrupted_ = false;
}

asio::mutable_buffer Connection::make_room() {
  if (receiving_bulk_) return input_.prepare(bulk_read);
  if (input_.size() == 0 && input_.capacity() > small_read) input_.shrink_to_fit();
  return input_.prepare(small_read);
}

Task<bool> Connection::receive() {
  if (interrupted_) co_return false;
  const auto room = make_room();
  const auto [error, count] = co_await socket_.async_read_some(room, async::with_error);
  input_.commit(count);
  // A read that fills its room suggests that more is waiting, so the next gets 64 KiB; a shorter
  // one returns to 2,048 bytes.
  receiving_bulk_ = count == room.size();
  if (error) co_await async::checkpoint();
  co_return !error;
}

Task<bool> Connection::await_request() {
  // Even in a drain, a request whose first bytes have arrived is still served.
  if (draining() && !has_unread_input()) co_return false;
  if (input().empty()) {
    set_read_deadline(Clock::now() + options().idle_timeout);
    // Set only during this wait, so that a drain does not interrupt a request already begun.
    idle_ = true;
    const bool received = co_await receive();
    idle_ = false;
    if (!received) co_return false;
  }
  set_read_deadline(Clock::now() + options().head_timeout);
  co_return true;
}

Task<> Connection::await_close() {
  // Thousands of event streams wait here, so they give up their input buffer for a smaller one.
  input_.clear();
  input_.shrink_to_fit();
  std::array<char, 64> ignored;
  while (true) {
    const auto [error, count] = co_await socket_.async_read_some(asio::buffer(ignored), async::with_error);
    if (error) co_return;
  }
}

Task<bool> Connection::send(Pieces pieces, Patience patience) {
  Buffers buffers;
  std::ranges::transform(pieces, buffers.begin(), [](std::string_view piece) { return asio::buffer(piece); });
  if (advance(buffers, write_without_waiting(socket_, buffers))) co_return true;

  // A failure takes this road too, so that a caller who ignores it still lets the loop run.
  std::unique_ptr<Connection, decltype([](Connection* torn) { torn->close(); })> unfinished(this);
  for (bool done = false; !done;) {
    // Renewed before each write, so it limits the time without progress, not the whole send.
    if (patience == Patience::WriteTimeout) close_deadline_ = Clock::now() + options().write_timeout;
    const auto [error, count] = co_await socket_.async_write_some(buffers, async::with_error);
    if (error) {
      co_await async::checkpoint();
      co_return false;
    }
    done = advance(buffers, count);
  }
  close_deadline_ = never;
  // Only a complete send disarms the guard. Leaving earlier, even by destruction of the coroutine,
  // closes the socket, as a message cut short would garble whatever followed it.
  std::ignore = unfinished.release();
  co_return true;
}

bool Connection::has_unread_input() {
  error_code ignored;
  return !input().empty() || socket_.available(ignored) > 0;
}

void Connection::finish_sending() {
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
}

Task<> Connection::linger() {
  finish_sending();
  // Caps the whole linger, while the read deadline below is renewed after each read: by default
  // about 30 s for a client that keeps sending, 2 s for a silent one.
  close_deadline_ = Clock::now() + options().head_timeout;
  do {
    input_.clear();
    set_read_deadline(Clock::now() + options().linger_timeout);
  } while (co_await receive());
  close();
}

void Connection::close() {
  error_code ignored;
  socket_.close(ignored);
}

}  // namespace velunda::http::transport
