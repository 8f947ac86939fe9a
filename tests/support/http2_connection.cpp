/*
 * Speaks HTTP/2 over a blocking socket by means of an nghttp2 client session, which does no input
 * or output itself. Requests queue frames in the session, flush() writes them out, and
 * exchange_frames() feeds it what the server sent. The session then calls Callbacks, which record
 * the outcome in streams_ and the connection's flags. await() repeats this until a condition on
 * that state holds. The session keeps a pointer to this object, which therefore must stay where it
 * is.
 */
#include "support/http2_connection.hpp"

#include <stdexcept>
#include <vector>

#include <nghttp2/nghttp2.h>

namespace velunda::test {
namespace {

std::string as_text(const std::uint8_t* bytes, std::size_t size) { return {bytes, bytes + size}; }

// nghttp2's structures take pointers to mutable bytes even for input that it just reads. The
// result is valid as long as `text` is.
std::uint8_t* as_bytes(const std::string& text) {
  return reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
}

}  // namespace

struct Http2Connection::Callbacks {
  static Http2Connection& of(void* user) { return *static_cast<Http2Connection*>(user); }

  static int on_field(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_size,
                      const std::uint8_t* value, std::size_t value_size, std::uint8_t, void* user) {
    auto& stream = of(user).stream(frame->hd.stream_id);
    // The status comes as a pseudo-header field. If an interim response precedes the final one,
    // the later status replaces the earlier.
    if (as_text(name, name_size) == ":status")
      stream.status = std::stoi(as_text(value, value_size));
    else
      stream.headers.add(as_text(name, name_size), as_text(value, value_size));
    return 0;
  }

  static int on_data(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* bytes,
                     std::size_t size, void* user) {
    auto& stream = of(user).stream(id);
    stream.body += as_text(bytes, size);
    // Automatic window updates are off, so received bytes use up the windows until they are
    // reported as consumed. Without a grant, just the connection's share is given back: this
    // stream stalls once its own window is full, while others go on.
    return stream.grants_window ? nghttp2_session_consume(session, id, size)
                                : nghttp2_session_consume_connection(session, size);
  }

  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& self = of(user);
    const auto& head = frame->hd;
    if (head.type == NGHTTP2_GOAWAY) self.goaway_code_ = frame->goaway.error_code;
    if (head.type == NGHTTP2_PING) self.ping_answered_ = true;
    if (head.type == NGHTTP2_RST_STREAM) self.stream(head.stream_id).reset_code = frame->rst_stream.error_code;
    // nghttp2 reports a DATA frame here after its bytes went through on_data, so the body is whole
    // once `ended` is set.
    if ((head.type == NGHTTP2_HEADERS || head.type == NGHTTP2_DATA) && (head.flags & NGHTTP2_FLAG_END_STREAM))
      self.stream(head.stream_id).ended = true;
    return 0;
  }

  // nghttp2 calls this when the windows allow more of the body. With 20000 bytes unsent and room
  // for 16384, the first call copies 16384 and the second the other 3616, with the end flag. An
  // empty buffer on a request that stays open defers instead, since returning 0 would not say that
  // more may come.
  static ssize_t on_send(nghttp2_session*, std::int32_t id, std::uint8_t* frame, std::size_t room, std::uint32_t* flags,
                         nghttp2_data_source*, void* user) {
    auto& stream = of(user).stream(id);
    if (stream.unsent.empty() && stream.sends_more) return NGHTTP2_ERR_DEFERRED;
    const auto count = stream.unsent.copy(reinterpret_cast<char*>(frame), room);
    stream.unsent.erase(0, count);
    if (stream.unsent.empty() && !stream.sends_more) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }
};

Http2Connection::Http2Connection(std::uint16_t port) : connection_(port) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::on_field);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::on_data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::on_frame);
  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  nghttp2_option_set_no_auto_window_update(options, 1);
  nghttp2_session_client_new2(&session_, callbacks, this, options);
  // The session has taken its own copies of the options and callbacks, so both can go.
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  // A client has to open with a SETTINGS frame, even an empty one. nghttp2 puts the connection
  // preface before it.
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  flush();
}

Http2Connection::~Http2Connection() { nghttp2_session_del(session_); }

std::int32_t Http2Connection::start(std::string_view method, std::string_view target, const http::Headers& headers,
                                    std::string body, bool sends_more) {
  // HTTP/2 requires the pseudo-header fields to come before the ordinary ones, so the caller's are
  // added afterwards.
  http::Headers head{{":method", std::string(method)},
                     {":scheme", "http"},
                     {":authority", "localhost"},
                     {":path", std::string(target)}};
  for (const auto& [name, value] : headers) head.add(name, value);
  std::vector<nghttp2_nv> fields;
  // These entries point into `head`. Their flags stay zero, which makes nghttp2 copy the strings
  // before `head` goes away.
  for (const auto& [name, value] : head) fields.push_back({as_bytes(name), as_bytes(value), name.size(), value.size()});

  const nghttp2_data_provider provider{.read_callback = Callbacks::on_send};
  const bool has_body = sends_more || !body.empty();
  const auto id =
      nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), has_body ? &provider : nullptr, nullptr);
  // The stream must be registered before the flush, which may call on_send, and that looks it up
  // by id.
  streams_[id] = {.unsent = std::move(body), .sends_more = sends_more};
  flush();
  return id;
}

void Http2Connection::reset(std::int32_t id) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  flush();
}

void Http2Connection::flush() {
  const std::uint8_t* bytes = nullptr;
  // The bytes belong to the session and last until its next call, so they are copied and sent at
  // once.
  for (ssize_t size = 0; (size = nghttp2_session_mem_send(session_, &bytes)) > 0;)
    connection_.send(as_text(bytes, size));
}

bool Http2Connection::exchange_frames() {
  // Queued frames go out before the read, or both sides could wait for each other. The second
  // flush sends what the input gave rise to, such as acknowledgements and window updates. An empty
  // read means that the server has closed.
  flush();
  const auto input = connection_.read_some();
  if (nghttp2_session_mem_recv(session_, as_bytes(input), input.size()) < 0)
    throw std::runtime_error("the server broke the protocol");
  flush();
  return !input.empty();
}

void Http2Connection::await(const std::function<bool()>& condition) {
  while (!condition())
    if (!exchange_frames()) throw std::runtime_error("the server closed the connection");
}

Http2Connection::Stream& Http2Connection::await_response(std::int32_t id) {
  // The reference stays valid while other streams start, because a map does not move its elements.
  auto& awaited = stream(id);
  await([&] { return awaited.ended || awaited.reset_code; });
  return awaited;
}

void Http2Connection::ping() {
  // An earlier answer would otherwise end the wait at once.
  ping_answered_ = false;
  nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
  await([this] { return ping_answered_; });
}

std::optional<std::uint32_t> Http2Connection::await_close() {
  while (exchange_frames()) continue;
  connection_.close();
  return goaway_code_;
}

}  // namespace velunda::test
