#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nghttp2/nghttp2.h>

#include "platform/async/sync.hpp"
#include "platform/http/transport/connection.hpp"

namespace velunda::http::transport {

// What the streams of an HTTP/2 connection share.
struct Http2Link {
  Connection& connection;
  nghttp2_session* session = nullptr;
  async::Signal writer;  // to be notified when the session may have something to send
};

// One request and its response. The `on_` functions are called from inside nghttp2, and only take note.
class Http2Stream final : Body, BodyStream {
 public:
  Http2Stream(Http2Link& link, std::int32_t id);

  // Answers the request; ends when the response has been handed to the session whole, or the stream is closed.
  Task<> run();

  std::size_t head_bytes() const { return head_bytes_; }
  bool answered() const { return answered_; }
  bool closed() const { return closed_; }

  void on_field(std::string_view name, std::string_view value);
  void on_data(std::string_view piece);
  void on_request_end();
  void on_close();
  // Resets the stream if the client has let its deadline pass.
  void inspect(Clock::time_point now);

 private:
  enum class Intake { Held, Collected, Dropped };

  std::optional<std::uint64_t> declared_length() const override { return declared_length_; }
  Task<Result<std::string, BodyError>> read(std::size_t limit) override;
  Task<bool> write(std::string_view piece) override;

  void set_intake(Intake intake);
  void submit_head(const Response& response, bool with_body);
  Task<> send_stream(Response& response);
  Task<> finish(std::string_view whole_body);
  void offer();
  ssize_t on_send(std::span<std::uint8_t> frame, std::uint32_t& flags);
  void reset(std::uint32_t code);

  Http2Link& link_;
  std::int32_t id_;
  Clock::time_point deadline_;
  async::Signal changed_;
  async::Signal gone_;
  bool answered_ = false;
  bool closed_ = false;

  Request request_;
  std::size_t head_bytes_ = 0;
  std::string cookies_;
  std::optional<std::uint64_t> declared_length_;

  // Until the body is asked for the client gets no new window, which bounds what is held.
  Intake intake_ = Intake::Held;
  std::string received_;
  std::size_t body_limit_ = 0;
  bool request_ended_ = false;

  std::string output_;
  std::string_view unsent_;  // of `output_`, or of the response that `run` holds
  bool output_is_last_ = false;
  bool response_ended_ = false;
};

}  // namespace velunda::http::transport
