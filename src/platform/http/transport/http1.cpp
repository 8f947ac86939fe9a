#include "platform/http/transport/http1.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "platform/http/transport/exchange.hpp"
#include "platform/http/transport/request_parser.hpp"
#include "platform/http/transport/websocket_session.hpp"

namespace velunda::http::transport {
namespace {

using Fault = RequestParser::Fault;

// Up to here, skipping a body that nobody read is cheaper than a new connection.
constexpr std::uint64_t max_skipped_body = std::uint64_t{256} * 1024;

enum class Framing { Length, Chunks, UntilClose };

void append_field(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append("\r\n");
}

// `connection` is the value of that field, if there is to be one.
std::string format_head(const Response& response, Framing framing, std::string_view connection) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  std::string head;
  head.reserve(1024);  // a short body fits in too
  head.append("HTTP/1.1 ").append(fmt::format_int(response.status).c_str()).append(" ").append(reason).append("\r\n");
  for (const auto& [name, value] : response.headers)
    if (!is_transport_field(name)) append_field(head, name, value);
  if (allows_body(response.status)) {
    if (framing == Framing::Length)
      append_field(head, "content-length", fmt::format_int(response.bytes().size()).c_str());
    if (framing == Framing::Chunks) append_field(head, "transfer-encoding", "chunked");
  }
  if (!connection.empty()) append_field(head, "connection", connection);
  append_field(head, "date", current_date());
  head.append("\r\n");
  return head;
}

// One request and its response.
class Exchange final : Body, BodyStream {
 public:
  explicit Exchange(Connection& connection)
      : connection_(connection), parser_(request_, connection.options().max_head_bytes) {}

  // True if the connection can serve another request.
  Task<bool> run() {
    if (const auto head = co_await read_head(); !head) {
      if (head.error()) co_await refuse(*head.error());
      co_return false;
    }
    connection_.set_read_deadline(never);
    request_.body = this;
    head_only_ = request_.method == "HEAD";
    awaits_continue_ = !parser_.is_done() && expects_continue(request_);

    auto response = co_await answer(connection_.service(), request_);
    if (response.upgrade) {
      co_await serve_websocket(connection_, request_, response);
      co_return false;
    }
    if (response.stream && allows_body(response.status)) {
      co_await send_stream(response);
    } else {
      const bool keep = can_keep_connection();
      if (!co_await send(response, keep)) co_return false;
      if (keep) co_return parser_.is_done() || co_await skip_body();
    }
    if (!parser_.is_done() || connection_.has_unread_input()) co_await connection_.linger();
    co_return false;
  }

 private:
  // Passes the input to the parser; true if it took some.
  Result<bool, Fault> parse() {
    const auto taken = TRY_SYNC(parser_.feed(connection_.input()));
    connection_.consume(taken);
    return taken > 0;
  }

  // The error is the status to refuse with, unless there is nobody to tell.
  Task<Result<void, std::optional<int>>> read_head() {
    do {
      if (const auto parsed = parse(); !parsed)
        co_return std::unexpected(parsed.error() == Fault::TooLarge ? 431 : 400);
      if (parser_.is_header_done()) co_return Result<void, std::optional<int>>();
    } while (co_await connection_.receive());
    // An empty line is no request, and must not have a 408 follow the previous response.
    const bool too_slow = parser_.got_some() && connection_.read_timed_out();
    co_return std::unexpected(too_slow ? std::optional(408) : std::nullopt);
  }

  Task<Result<void, BodyError>> read_to_end() {
    while (!parser_.is_done()) {
      const auto progressed = parse();
      if (!progressed)
        co_return std::unexpected(progressed.error() == Fault::TooLarge ? BodyError::TooLarge : BodyError::Broken);
      if (!*progressed && !co_await connection_.receive()) co_return std::unexpected(BodyError::Broken);
    }
    co_return Result<void, BodyError>();
  }

  std::optional<std::uint64_t> declared_length() const override {
    const auto length = parser_.content_length();
    return length ? std::optional(*length) : std::nullopt;
  }

  Task<Result<std::string, BodyError>> read(std::size_t limit) override {
    if (declared_length() > limit) co_return std::unexpected(BodyError::TooLarge);
    if (std::exchange(body_asked_for_, true)) co_return std::unexpected(BodyError::Broken);
    if (awaits_continue_ && !co_await connection_.send({"HTTP/1.1 100 Continue\r\n\r\n"}))
      co_return std::unexpected(BodyError::Broken);
    parser_.collect_body(limit);
    TRY(co_await read_to_end());
    co_return parser_.take_body();
  }

  bool can_keep_connection() const {
    if (!parser_.keep_alive() || connection_.draining()) return false;
    if (parser_.is_done()) return true;
    // A client that was not told to continue may or may not send its body.
    return !body_asked_for_ && !awaits_continue_ && !parser_.chunked() && declared_length() <= max_skipped_body;
  }

  Task<bool> skip_body() {
    connection_.set_read_deadline(Clock::now() + connection_.options().head_timeout);
    co_return (co_await read_to_end()).has_value();
  }

  // The head stays in `head_`, since the task that sends it outlives this call.
  Task<bool> send(const Response& response, bool keep) {
    const std::string_view kept = request_.version == Version::Http10 ? "keep-alive" : "";
    head_ = format_head(response, Framing::Length, keep ? kept : "close");
    if (head_only_ || !allows_body(response.status)) return connection_.send({head_});
    if (head_.size() + response.bytes().size() <= head_.capacity())
      return connection_.send({head_.append(response.bytes())});
    return connection_.send({head_, response.bytes()});
  }

  Task<> refuse(int status) {
    if (co_await send(bare(status), false)) co_await connection_.linger();
  }

  Framing stream_framing() const { return request_.version == Version::Http10 ? Framing::UntilClose : Framing::Chunks; }

  // A stream is the connection's last response: all that the client sends meanwhile is read away, to see it close.
  Task<> send_stream(Response& response) {
    if (!co_await connection_.send({format_head(response, stream_framing(), "close")}) || head_only_) co_return;
    request_.headers = {};
    response.headers = {};
    const bool ended = co_await run_stream(response, *this, connection_.await_close());
    if (ended && stream_framing() == Framing::Chunks) co_await connection_.send({"0\r\n\r\n"});
  }

  Task<bool> write(std::string_view piece) override {
    constexpr auto patience = Connection::Patience::Unlimited;
    if (piece.empty()) co_return true;  // an empty chunk would end the body
    if (stream_framing() == Framing::UntilClose) co_return co_await connection_.send({piece}, patience);
    co_return co_await connection_.send({fmt::format("{:x}\r\n", piece.size()), piece, "\r\n"}, patience);
  }

  Connection& connection_;
  Request request_;
  RequestParser parser_;
  std::string head_;
  bool head_only_ = false;
  bool awaits_continue_ = false;
  bool body_asked_for_ = false;
};

}  // namespace

Task<> serve_http1(Connection& connection) {
  do {
    if (!co_await Exchange(connection).run()) co_return;
  } while (co_await connection.await_request());
}

}  // namespace velunda::http::transport
