/*
 * Runs one HTTP/2 connection on nghttp2. Received bytes go into the nghttp2 session, whose
 * callbacks create a stream object per request and note complete heads; once nghttp2 has returned,
 * each noted request gets a task of its own. A second loop sends the session's output in batches
 * and sleeps on the link's writer signal, so code that queues frames outside the read loop must
 * notify it. Timeouts, idleness and draining are checked from the connection's round observer. The
 * session object must outlive the request tasks, which refer to it.
 */
#include "platform/http/transport/http2.hpp"

#include <array>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/http/transport/http2_stream.hpp"

namespace velunda::http::transport {
namespace {

constexpr std::string_view preface = NGHTTP2_CLIENT_MAGIC;
constexpr std::int32_t connection_window = 1024 * 1024;  // the streams' own windows bound the memory
constexpr std::size_t write_batch = std::size_t{64} * 1024;
constexpr std::size_t max_queued_frames = 4096;  // answers to a client that sends and does not read
constexpr std::size_t max_head_overrun = 4;      // a head of this many times the limit costs the connection

// std::invoke takes free and member functions alike; serve() relies on the latter.
template <auto destroy>
struct Deleter {
  void operator()(auto* object) const { std::invoke(destroy, object); }
};

std::string_view as_text(const std::uint8_t* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

bool opens_request(const nghttp2_frame& frame) {
  return frame.hd.type == NGHTTP2_HEADERS && frame.headers.cat == NGHTTP2_HCAT_REQUEST;
}

class Session {
 public:
  // link_ must come first among the members, since max_streams() reads it in this list. Stream 0
  // in the window call stands for the whole connection.
  explicit Session(Connection& connection) : link_{connection}, session_(create()), reset_credit_(max_streams()) {
    link_.session = session_.get();
    const std::array<nghttp2_settings_entry, 2> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_streams()},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(connection.options().max_head_bytes)},
    }};
    nghttp2_submit_settings(link_.session, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    nghttp2_session_set_local_window_size(link_.session, NGHTTP2_FLAG_NONE, 0, connection_window);
  }

  Task<> run() {
    auto& connection = link_.connection;
    connection.set_read_deadline(never);
    connection.observe_rounds([this](Clock::time_point now) { inspect(now); });
    co_await async::race(read_frames(), write_frames());
    connection.observe_rounds(nullptr);

    // Marks the remaining streams closed, which wakes handlers waiting on them. They still use the
    // link and this session, hence the wait below until on_request_served has counted them all
    // out.
    for (const auto& [id, stream] : std::exchange(open_, {})) stream->on_close();
    co_await connection.linger();
    while (running_ > 0) co_await link_.writer.wait();
  }

 private:
  using Handle = std::unique_ptr<nghttp2_session, Deleter<nghttp2_session_del>>;

  std::uint32_t max_streams() const { return link_.connection.options().max_streams; }

  Task<> read_frames() {
    auto& connection = link_.connection;
    // Input is handled before more is received: opens_with_http2_preface left the preface
    // unconsumed, and an nghttp2 server session expects to read it first.
    do {
      const auto input = connection.input();
      const auto* const bytes = reinterpret_cast<const std::uint8_t*>(input.data());
      if (nghttp2_session_mem_recv(link_.session, bytes, input.size()) < 0) co_return;
      if (nghttp2_session_get_outbound_queue_size(link_.session) > max_queued_frames) co_return;
      connection.consume(input.size());
      start_requests();
      link_.writer.notify();
    } while (co_await connection.receive());
  }

  Task<> write_frames() {
    // An empty batch means that nothing is queued, so a last GOAWAY goes out before finished() is
    // asked.
    while (const auto batch = next_batch()) {
      if (!batch->empty()) {
        if (!co_await link_.connection.send({*batch})) co_return;
      } else if (finished()) {
        co_return;
      } else {
        co_await link_.writer.wait();
      }
    }
  }

  bool finished() const { return (going_away_ && running_ == 0) || !nghttp2_session_want_read(link_.session); }

  // Nothing if the session has failed.
  std::optional<std::string> next_batch() {
    std::string batch;
    while (batch.size() < write_batch) {
      // The bytes belong to nghttp2 and last only until its next call, so they are copied. A batch
      // may pass write_batch by its last piece.
      const std::uint8_t* bytes = nullptr;
      const auto size = nghttp2_session_mem_send(link_.session, &bytes);
      if (size < 0) return std::nullopt;
      if (size == 0) break;
      batch.append(as_text(bytes, size));
    }
    return batch;
  }

  // Not from inside nghttp2, which a handler calls; and so a request that is reset at once costs no handler.
  void start_requests() {
    for (const auto id : std::exchange(arrived_, {})) {
      const auto found = open_.find(id);
      if (found == open_.end() || calming_down_) continue;
      ++running_;
      async::spawn(link_.connection.socket().get_executor(), serve(found->second));
    }
  }

  // The shared pointer keeps the stream alive after on_stream_closed has dropped it from open_.
  // The guard lowers running_ however the task ends, by an exception too.
  Task<> serve(std::shared_ptr<Http2Stream> stream) {
    const std::unique_ptr<Session, Deleter<&Session::on_request_served>> served(this);
    co_await stream->run();
  }

  void on_request_served() {
    if (--running_ > 0) return;
    idle_since_ = Clock::now();
    link_.writer.notify();
  }

  void inspect(Clock::time_point now) {
    // A reset submitted here is only queued, so no stream leaves open_ during the loop.
    for (const auto& [id, stream] : open_) stream->inspect(now);
    const bool idle = running_ == 0 && now - idle_since_ >= link_.connection.options().idle_timeout;
    if (idle || link_.connection.draining()) go_away();
  }

  // Requests already open may still be served; finished() lets the connection end once none is
  // running.
  void go_away() {
    if (std::exchange(going_away_, true)) return;
    nghttp2_submit_goaway(link_.session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(link_.session),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    link_.writer.notify();
  }

  // Unlike go_away, this does not wait for handlers: once nghttp2 has sent its GOAWAY it no longer
  // wants to read, and finished() turns true.
  void calm_down() {
    if (!std::exchange(calming_down_, true))
      nghttp2_session_terminate_session(link_.session, NGHTTP2_ENHANCE_YOUR_CALM);
  }

  Http2Stream* find(std::int32_t id) {
    const auto found = open_.find(id);
    return found == open_.end() ? nullptr : found->second.get();
  }

  // With max_streams at 100, a request that begins while 150 handlers run and 50 heads wait to be
  // served ends the connection.
  void on_request_begun(std::int32_t id) {
    // The handlers of reset streams run on, and the protocol's limit does not count them.
    if (running_ + arrived_.size() >= std::size_t{2} * max_streams()) return calm_down();
    // The client may repeat a request that the GOAWAY does not cover, so it must not run.
    if (!going_away_) open_.emplace(id, std::make_shared<Http2Stream>(link_, id));
  }

  // Trailers are ignored. With a limit of 16384 bytes, a head of 20000 is read to its end and
  // answered with 431; one that grows past 65536 makes nghttp2_session_mem_recv fail, which ends
  // read_frames.
  int on_field(const nghttp2_frame& frame, std::string_view name, std::string_view value) {
    auto* const stream = find(frame.hd.stream_id);
    if (!stream || !opens_request(frame)) return 0;
    stream->on_field(name, value);
    const bool endless = stream->head_bytes() > max_head_overrun * link_.connection.options().max_head_bytes;
    return endless ? NGHTTP2_ERR_CALLBACK_FAILURE : 0;
  }

  void on_frame(const nghttp2_frame& frame) {
    auto* const stream = find(frame.hd.stream_id);
    if (!stream || (frame.hd.type != NGHTTP2_HEADERS && frame.hd.type != NGHTTP2_DATA)) return;
    if (opens_request(frame)) arrived_.push_back(frame.hd.stream_id);
    if (frame.hd.flags & NGHTTP2_FLAG_END_STREAM) stream->on_request_end();
  }

  // The connection's window is given back at once, even for a stream no longer known, as otherwise
  // one held body could stall the other streams. The stream's own window is left to Http2Stream.
  void on_data(std::int32_t id, std::string_view piece) {
    nghttp2_session_consume_connection(link_.session, piece.size());
    if (auto* const stream = find(id)) stream->on_data(piece);
  }

  // A client may give up as many requests in a row as it may have open; each answer earns it one back.
  void on_stream_closed(std::int32_t id) {
    // With max_streams at 100, a hundred streams closed unanswered in a row use up the credit, and
    // the next one calls calm_down.
    const auto closed = open_.extract(id);
    if (!closed) return;
    closed.mapped()->on_close();
    if (closed.mapped()->answered())
      reset_credit_ = std::min(reset_credit_ + 1, max_streams());
    else if (reset_credit_ > 0)
      --reset_credit_;
    else
      calm_down();
  }

  static Session& of(void* user) { return *static_cast<Session*>(user); }

  static void set_callbacks(nghttp2_session_callbacks* callbacks) {
    // Trailers begin a header block too, and must not open a second stream object.
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, [](auto*, const auto* frame, void* user) {
      if (opens_request(*frame)) of(user).on_request_begun(frame->hd.stream_id);
      return 0;
    });
    nghttp2_session_callbacks_set_on_header_callback(
        callbacks,
        [](auto*, const auto* frame, const auto* name, auto name_size, const auto* value, auto value_size, auto,
           void* user) { return of(user).on_field(*frame, as_text(name, name_size), as_text(value, value_size)); });
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, [](auto*, const auto* frame, void* user) {
      of(user).on_frame(*frame);
      return 0;
    });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, [](auto*, auto, auto id, const auto* bytes, auto size, void* user) {
          of(user).on_data(id, as_text(bytes, size));
          return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, [](auto*, auto id, auto, void* user) {
      of(user).on_stream_closed(id);
      return 0;
    });
  }

  // Runs while members are still being initialised, which works because nghttp2 merely stores the
  // pointer to this for now. It copies the callbacks and options, so both are freed on return.
  Handle create() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) throw std::bad_alloc();
    const std::unique_ptr<nghttp2_session_callbacks, Deleter<nghttp2_session_callbacks_del>> own_callbacks(callbacks);
    set_callbacks(callbacks);

    nghttp2_option* options = nullptr;
    if (nghttp2_option_new(&options) != 0) throw std::bad_alloc();
    const std::unique_ptr<nghttp2_option, Deleter<nghttp2_option_del>> own_options(options);
    // A window now grows only through the consume calls here and in Http2Stream, which is how an
    // unread body holds the client back.
    nghttp2_option_set_no_auto_window_update(options, 1);
    nghttp2_option_set_no_closed_streams(options, 1);
    // Past the default of 64 KiB, which the name of a download can exceed, a response is dropped without a word.
    nghttp2_option_set_max_send_header_block_length(options, std::numeric_limits<std::uint32_t>::max());

    nghttp2_session* session = nullptr;
    if (nghttp2_session_server_new2(&session, callbacks, this, options) != 0) throw std::bad_alloc();
    return Handle(session);
  }

  Http2Link link_;
  Handle session_;
  std::unordered_map<std::int32_t, std::shared_ptr<Http2Stream>> open_;
  std::vector<std::int32_t> arrived_;  // heads that are complete and not yet being served
  // Counts handlers not yet ended, those of closed streams included.
  std::size_t running_ = 0;
  std::uint32_t reset_credit_;
  Clock::time_point idle_since_ = Clock::now();
  bool going_away_ = false;
  bool calming_down_ = false;
};

}  // namespace

// Gives up at the first byte that differs: after "P" it receives more, since the preface starts
// with "PRI", but "PO" is enough for false. A connection that ends early gives false too.
Task<bool> opens_with_http2_preface(Connection& connection) {
  while (!connection.input().starts_with(preface))
    if (!preface.starts_with(connection.input()) || !co_await connection.receive()) co_return false;
  co_return true;
}

Task<> serve_http2(Connection& connection) { co_await Session(connection).run(); }

}  // namespace velunda::http::transport
