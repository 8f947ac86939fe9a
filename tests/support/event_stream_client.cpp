/*
 * Opens an event stream over HTTP/1.1 or HTTP/2 and cuts what arrives into single events. The
 * constructor fills one of the two connections, and read_piece() goes by which one it is. Pieces
 * need not end where events do, so next() gathers them in unread_.
 */
#include "support/event_stream_client.hpp"

#include <stdexcept>
#include <utility>

namespace velunda::test {

EventStreamClient::EventStreamClient(std::uint16_t port, std::string_view target, const http::Headers& headers,
                                     http::Version version) {
  if (version != http::Version::Http2) {
    http1_.emplace(port).send_get(target, headers);
    response_ = http1_->read_response();
    return;
  }
  stream_id_ = http2_.emplace(port).start("GET", target, headers);
  const auto& stream = http2_->stream(stream_id_);
  http2_->await([&] { return stream.status == 200 || stream.ended; });
  response_ = {stream.status, stream.headers, stream.status == 200 ? "" : stream.body};
}

std::optional<std::string> EventStreamClient::read_piece() {
  if (http1_) return http1_->read_chunk();
  auto& stream = http2_->stream(stream_id_);
  http2_->await([&] { return !stream.body.empty() || stream.ended || stream.reset_code; });
  // Bytes that came before an end or a reset are handed out first. Taking them empties the buffer,
  // so the next call waits for new ones.
  if (!stream.body.empty()) return std::exchange(stream.body, {});
  if (!stream.ended) throw std::runtime_error("the server reset the stream");
  return std::nullopt;
}

std::optional<std::string> EventStreamClient::next() {
  while (!unread_.contains("\n\n")) {
    const auto piece = read_piece();
    if (!piece) return std::nullopt;
    unread_ += *piece;
  }
  // From "data: 1\n\ndata: 2" this takes the first nine characters and leaves "data: 2" for the
  // next call.
  auto event = unread_.substr(0, unread_.find("\n\n") + 2);
  unread_.erase(0, event.size());
  return event;
}

}  // namespace velunda::test
