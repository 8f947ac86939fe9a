/*
 * Carries one request and its response over an HTTP/2 stream. Callbacks from nghttp2 fill in the
 * request and its body and notify a signal; run() has the request answered, submits the head and
 * waits while on_send copies the body out as nghttp2 asks for it. An incoming body is held until
 * read() wants it, then collected, and dropped once the response is ready or the limit is passed.
 * One deadline serves in turn for the request's head, the last of the response and the rest of the
 * request.
 */
#include "platform/http/transport/http2_stream.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "platform/http/transport/exchange.hpp"

namespace velunda::http::transport {
namespace {

constexpr std::size_t field_overhead = 32;  // as the protocol counts the size of a field

// nghttp2 copies the bytes and never writes to them.
nghttp2_nv field(std::string_view name, std::string_view value) {
  const auto bytes = [](std::string_view text) {
    return reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
  };
  return {bytes(name), bytes(value), name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
}

// HTTP/1.1 clients strip them; HTTP/2 clients refuse the response.
std::string_view without_outer_blanks(std::string_view value) {
  // A value of blanks alone becomes empty: min turns npos into the full size, and npos + 1 below
  // is 0.
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  return value.substr(0, value.find_last_not_of(" \t") + 1);
}

}  // namespace

Http2Stream::Http2Stream(Http2Link& link, std::int32_t id)
    : link_(link),
      id_(id),
      deadline_(Clock::now() + link.connection.options().head_timeout),
      request_{.version = Version::Http2, .body = this} {}

void Http2Stream::on_field(std::string_view name, std::string_view value) {
  // A ":method" of "GET" counts 7 + 3 + 32 = 42 bytes. Past the limit, fields are counted but not
  // kept, so that run() can answer 431 and the session can notice a head without end.
  head_bytes_ += name.size() + value.size() + field_overhead;
  if (head_bytes_ > link_.connection.options().max_head_bytes) return;

  if (name == ":method") {
    request_.method = value;
  } else if (name == ":path") {
    request_.target = value;
  } else if (name == ":authority") {
    request_.headers.add("host", std::string(value));
  } else if (name == "cookie") {
    // HTTP/2 clients may split cookies over several fields; "a=1" and "b=2" become "a=1; b=2".
    cookies_.append(cookies_.empty() ? "" : "; ").append(value);
  } else if (!name.starts_with(':')) {
    // nghttp2 has checked the number, and holds the body to it.
    if (name == "content-length") std::from_chars(value.begin(), value.end(), declared_length_.emplace());
    request_.headers.add(name, std::string(value));
  }
}

void Http2Stream::on_data(std::string_view piece) {
  // Held bytes are not given back to the stream's window here; set_intake does that when the body
  // is wanted or dropped.
  if (intake_ != Intake::Held) nghttp2_session_consume_stream(link_.session, id_, piece.size());
  if (intake_ == Intake::Collected && received_.size() + piece.size() > body_limit_) {
    set_intake(Intake::Dropped);
    changed_.notify();
  }
  if (intake_ != Intake::Dropped) received_.append(piece);
}

void Http2Stream::on_request_end() {
  request_ended_ = true;
  changed_.notify();
}

void Http2Stream::on_close() {
  closed_ = true;
  changed_.notify();
  gone_.notify();
}

void Http2Stream::inspect(Clock::time_point now) {
  // After a complete response only the request is unfinished, so the reset carries no error.
  if (now >= deadline_) reset(response_ended_ ? NGHTTP2_NO_ERROR : NGHTTP2_CANCEL);
}

void Http2Stream::reset(std::uint32_t code) {
  deadline_ = never;
  if (closed_) return;
  nghttp2_submit_rst_stream(link_.session, NGHTTP2_FLAG_NONE, id_, code);
  link_.writer.notify();
}

Task<> Http2Stream::run() {
  deadline_ = never;
  if (!cookies_.empty()) request_.headers.add("cookie", std::move(cookies_));
  const bool head_only = request_.method == "HEAD";

  Response response;
  if (head_bytes_ > link_.connection.options().max_head_bytes)
    response.status = 431;
  else if (request_.target.empty())  // CONNECT
    response.status = 400;
  else
    response = co_await answer(link_.connection.service(), request_);

  // The rest of the body is read away rather than refused by a reset, over which clients drop the response.
  set_intake(Intake::Dropped);
  if (closed_) co_return;
  const bool with_body = !head_only && allows_body(response.status) && (response.stream || !response.bytes().empty());
  submit_head(response, with_body);
  if (with_body) co_await (response.stream ? send_stream(response) : finish(response.bytes()));
  if (!with_body) response_ended_ = true;
  // The client now has head_timeout to finish a body that nobody reads; then inspect() resets the
  // stream.
  deadline_ = Clock::now() + link_.connection.options().head_timeout;
}

void Http2Stream::set_intake(Intake intake) {
  if (std::exchange(intake_, intake) == Intake::Held && !received_.empty() && !closed_) {
    nghttp2_session_consume_stream(link_.session, id_, received_.size());
    link_.writer.notify();
  }
  if (intake == Intake::Dropped) std::string().swap(received_);
}

// The first call to get past the limits leaves Held for good, so a later one yields Broken. An
// absent declared length compares as less than any limit, and only the bytes at hand decide.
Task<Result<std::string, BodyError>> Http2Stream::read(std::size_t limit) {
  if (intake_ != Intake::Held) co_return std::unexpected(BodyError::Broken);
  if (declared_length_ > limit || received_.size() > limit) co_return std::unexpected(BodyError::TooLarge);
  if (!request_ended_ && !closed_ && expects_continue(request_)) {
    const auto status = field(":status", "100");
    nghttp2_submit_headers(link_.session, NGHTTP2_FLAG_NONE, id_, nullptr, &status, 1, nullptr);
    link_.writer.notify();
  }
  body_limit_ = limit;
  received_.reserve(declared_length_.value_or(0));
  set_intake(Intake::Collected);

  while (intake_ == Intake::Collected && !request_ended_ && !closed_) co_await changed_.wait();
  if (intake_ == Intake::Dropped) co_return std::unexpected(BodyError::TooLarge);
  // A body that came in full is returned even if the stream has closed since.
  if (!request_ended_) co_return std::unexpected(BodyError::Broken);
  co_return std::move(received_);
}

// nghttp2 copies the fields, so the local number buffers need last only until the submit call.
// Without a data provider the head itself ends the stream.
void Http2Stream::submit_head(const Response& response, bool with_body) {
  const fmt::format_int status(response.status);
  const fmt::format_int length(response.bytes().size());
  std::vector<nghttp2_nv> fields;
  fields.reserve(std::ranges::size(response.headers) + 3);
  fields.push_back(field(":status", status.c_str()));
  for (const auto& [name, value] : response.headers)
    if (!is_transport_field(name)) fields.push_back(field(name, without_outer_blanks(value)));
  if (allows_body(response.status) && !response.stream) fields.push_back(field("content-length", length.c_str()));
  fields.push_back(field("date", current_date()));

  const nghttp2_data_provider body{
      .source = {.ptr = this},
      .read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* frame, std::size_t room, std::uint32_t* flags,
                          nghttp2_data_source* source,
                          void*) { return static_cast<Http2Stream*>(source->ptr)->on_send({frame, room}, *flags); }};
  // Read when the stream closes: an answered request restores reset credit to the client.
  answered_ = true;
  if (nghttp2_submit_response(link_.session, id_, fields.data(), fields.size(), with_body ? &body : nullptr) != 0)
    reset(NGHTTP2_INTERNAL_ERROR);
  link_.writer.notify();
}

Task<> Http2Stream::send_stream(Response& response) {
  // The head has been submitted, so neither set of fields need stay in memory during a long
  // stream.
  request_.headers = {};
  response.headers = {};
  if (co_await run_stream(response, *this, gone_.wait()))
    co_await finish({});
  else
    reset(NGHTTP2_INTERNAL_ERROR);
}

// If nghttp2 has taken 3 bytes of "hello" when a write is abandoned, a following write of "xy"
// sends "loxy". The new text is built before output_ is replaced, since unsent_ points into it.
Task<bool> Http2Stream::write(std::string_view piece) {
  // What an abandoned write left behind goes first.
  output_ = std::string(unsent_).append(piece);
  unsent_ = output_;
  offer();
  // Even on a closed stream this waits once, so that a caller who ignores the result still lets the loop run.
  if (closed_ || unsent_.empty()) changed_.notify();
  do co_await changed_.wait();
  while (!closed_ && !unsent_.empty());
  co_return !closed_;
}

// The body is not copied and must last until this returns. on_send renews the deadline each time
// nghttp2 asks for more, so it limits a stall and not the whole transfer.
Task<> Http2Stream::finish(std::string_view whole_body) {
  if (!whole_body.empty()) unsent_ = whole_body;
  output_is_last_ = true;
  deadline_ = Clock::now() + link_.connection.options().write_timeout;
  offer();
  while (!closed_ && !response_ended_) co_await changed_.wait();
}

void Http2Stream::offer() {
  if (closed_) return;
  // After NGHTTP2_ERR_DEFERRED, nghttp2 does not ask for data again until the stream is resumed.
  nghttp2_session_resume_data(link_.session, id_);
  link_.writer.notify();
}

// With 40000 bytes left and room for 16384 each time, three calls copy 16384, 16384 and 7232; the
// last sets EOF if finish() has marked the output as final.
ssize_t Http2Stream::on_send(std::span<std::uint8_t> frame, std::uint32_t& flags) {
  if (unsent_.empty() && !output_is_last_) return NGHTTP2_ERR_DEFERRED;
  const auto count = unsent_.copy(reinterpret_cast<char*>(frame.data()), frame.size());
  unsent_.remove_prefix(count);
  if (output_is_last_) deadline_ = Clock::now() + link_.connection.options().write_timeout;
  if (unsent_.empty()) {
    std::string().swap(output_);
    response_ended_ = output_is_last_;
    if (response_ended_) flags |= NGHTTP2_DATA_FLAG_EOF;
    changed_.notify();
  }
  return static_cast<ssize_t>(count);
}

}  // namespace velunda::http::transport
