/*
 * Serves one WebSocket on a connection whose HTTP head has already been read. The handshake comes
 * first, then the connection's drain is released, and the handler runs beside a second task that
 * does the reading. That reader puts one message in a one-place inbox and waits until it is taken;
 * the two tasks wake each other through a pair of signals. Both use the session held in the
 * coroutine's frame, so the handler's end is followed by a wait for the reader before anything is
 * destroyed.
 */
#include "platform/http/transport/websocket_session.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/async/io.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"
#include "platform/http/transport/exchange.hpp"
#include "platform/log/log.hpp"

namespace velunda::http::transport {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Beast cannot go on after one of its operations was cancelled.
auto uninterrupted() {
  // The empty slot keeps a cancellation of the waiting task from reaching the operation, and
  // `as_tuple` hands back the error as a value instead of throwing it.
  return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(async::use_task));
}

// The connection as Beast sees it: first the bytes that arrived with the head, then the socket.
class Channel {
 public:
  using executor_type = async::Loop;

  explicit Channel(Connection& connection) : connection_(connection) {}

  executor_type get_executor() { return next_layer().get_executor(); }
  Socket& next_layer() { return connection_.socket(); }

  void async_read_some(const auto& buffers, auto handler) {
    if (connection_.input().empty()) return next_layer().async_read_some(buffers, std::move(handler));
    // Copies the smaller of the two sizes: with 10 bytes waiting and room for 4, `count` is 4 and
    // the other 6 are left for the next read.
    const auto count = asio::buffer_copy(buffers, asio::buffer(connection_.input()));
    connection_.consume(count);
    // Posted, not called, because Asio forbids running a handler from inside the function that
    // starts its operation.
    asio::post(get_executor(), beast::bind_front_handler(std::move(handler), beast::error_code(), count));
  }

  void async_write_some(const auto& buffers, auto handler) {
    next_layer().async_write_some(buffers, std::move(handler));
  }

  // Beast's own waits for the client to close, and would keep the news from the handler until then.
  friend void async_teardown(beast::role_type, Channel& channel, auto handler) {
    channel.connection_.finish_sending();
    asio::post(channel.get_executor(), beast::bind_front_handler(std::move(handler), beast::error_code()));
  }

 private:
  Connection& connection_;
};

// A task of its own reads one message ahead of the handler, whose waits can therefore be abandoned.
class Session final : public WebSocket {
 public:
  explicit Session(Connection& connection) : connection_(connection), stream_(connection) {
    stream_.read_message_max(max_message_bytes);
    stream_.auto_fragment(false);
    // Beast calls this in the course of a read. A ping or pong becomes a heartbeat; a close frame
    // needs no flag, since it ends the read with an error and so clears `reading_`.
    stream_.control_callback([this](websocket::frame_type type, beast::string_view) {
      if (type == websocket::frame_type::close) return;
      heartbeat_ = true;
      arrived_.notify();
    });
  }

  Task<bool> accept(std::string_view key, const Headers& headers) {
    // The head is gone from the stream, so Beast gets a substitute. Its answer depends on the key;
    // the other fields are there to pass its checks for an upgrade.
    beast::http::request<beast::http::empty_body> request(beast::http::verb::get, "/", 11);
    request.set("host", "localhost");
    request.set("connection", "upgrade");
    request.set("upgrade", "websocket");
    request.set("sec-websocket-version", "13");
    request.set("sec-websocket-key", key);
    stream_.set_option(websocket::stream_base::decorator([&headers](websocket::response_type& response) {
      response.set("server", "velunda-server");  // or Beast names itself and its version
      for (const auto& [name, value] : headers)
        if (!is_transport_field(name)) response.insert(name, value);
    }));
    return_within(connection_.options().write_timeout);
    const auto [error] = co_await stream_.async_accept(request, uninterrupted());
    // Without this the deadline of the handshake would later close a connection that is merely
    // idle.
    connection_.set_close_deadline(never);
    co_return !error;
  }

  Task<> run(std::move_only_function<Task<>(WebSocket&)>& handler) {
    async::spawn(stream_.get_executor(), read_messages());
    try {
      co_await handler(*this);
    } catch (const std::exception& error) {
      log::error("WebSocket handler failed: {}", error.what());
    } catch (...) {
      log::error("WebSocket handler failed");
    }
    // Set before the signal, so that a reader waiting for an empty inbox wakes to see it and
    // stops. One inside `async_read` notices nothing; it ends when the client closes or the linger
    // deadline closes the socket.
    handler_ended_ = true;
    taken_.notify();
    connection_.finish_sending();
    return_within(connection_.options().linger_timeout);
    while (reading_) co_await arrived_.wait();
  }

  Task<Message> receive() override {
    while (!inbox_ && !heartbeat_ && reading_) co_await arrived_.wait();
    // A heartbeat goes ahead of a waiting message, which stays in the inbox for the next call.
    // Several pings between two calls count as one.
    if (std::exchange(heartbeat_, false)) co_return Message{Message::Kind::Heartbeat};
    // Without a heartbeat or a message the wait ends only when reading has stopped, so a last
    // message is still delivered before `Closed`.
    if (!inbox_) co_return Message{Message::Kind::Closed};
    taken_.notify();
    co_return *std::exchange(inbox_, std::nullopt);
  }

  Task<bool> send(std::string_view text) override {
    // Beast allows one write at a time, and the writers share one deadline. `text` is not copied
    // here, so its bytes must outlive the task.
    const auto turn = co_await sending_.lock();
    return_within(connection_.options().write_timeout);
    const auto [error, count] = co_await stream_.async_write(asio::buffer(text), uninterrupted());
    connection_.set_close_deadline(never);
    co_return !error;
  }

  Task<> close() override {
    const auto turn = co_await sending_.lock();
    if (!stream_.is_open()) co_return;
    // Unlike in `send`, the deadline stays in force afterwards, so it also bounds a read still
    // under way.
    return_within(connection_.options().linger_timeout);
    co_await stream_.async_close(websocket::close_code::none, uninterrupted());
  }

 private:
  // Bounds the operations on the stream, by closing the socket under them.
  void return_within(async::Duration limit) { connection_.set_close_deadline(Clock::now() + limit); }

  Task<> read_messages() {
    while (!handler_ended_) {
      std::string data;
      auto buffer = asio::dynamic_buffer(data);
      if (const auto [error, count] = co_await stream_.async_read(buffer, uninterrupted()); error) break;
      inbox_ = Message{stream_.got_text() ? Message::Kind::Text : Message::Kind::Binary, std::move(data)};
      arrived_.notify();
      while (inbox_ && !handler_ended_) co_await taken_.wait();
    }
    reading_ = false;
    arrived_.notify();
  }

  Connection& connection_;
  websocket::stream<Channel, false> stream_;
  async::Mutex sending_;
  async::Signal arrived_;
  async::Signal taken_;
  std::optional<Message> inbox_;
  bool heartbeat_ = false;
  bool reading_ = true;
  bool handler_ended_ = false;
};

}  // namespace

Task<> serve_websocket(Connection& connection, const Request& request, Response& response) {
  Session session(connection);
  if (!co_await session.accept(request.headers.get("sec-websocket-key").value_or(""), response.headers)) co_return;
  connection.release_drain();
  co_await session.run(response.upgrade);
  co_await connection.linger();
}

}  // namespace velunda::http::transport
