/*
 * Turns text into server-sent events and keeps an idle stream alive. The producer and the
 * keep-alive loop share one `EventStream`, whose mutex lets one write finish before the next
 * begins and whose last write time tells the loop when to step in.
 */
#include "platform/http/event_stream.hpp"

#include <string>

namespace velunda::http {
namespace {

using Clock = std::chrono::steady_clock;

// Every line gets the prefix, so that no text can end its event or begin another.
std::string format_event(std::string_view prefix, std::string_view text) {
  std::string event;
  event.reserve(prefix.size() + text.size() + 3);
  // Breaks at CR, LF or CRLF: with the prefix `data:`, `a\r\nb` becomes `data: a\ndata: b\n` and
  // then the blank line that ends the event. Empty text still gives one bare `data:` line.
  while (true) {
    const auto line = text.substr(0, text.find_first_of("\r\n"));
    event.append(prefix).append(line.empty() ? "" : " ").append(line).append("\n");
    text.remove_prefix(line.size());
    if (text.empty()) break;
    text.remove_prefix(text.starts_with("\r\n") ? 2 : 1);
  }
  event += '\n';
  return event;
}

}  // namespace

Task<bool> EventStream::write(std::string_view prefix, std::string_view text) {
  const auto turn = co_await writing_.lock();
  const bool written = co_await body_.write(format_event(prefix, text));
  last_write_ = Clock::now();
  co_return written;
}

Task<> EventStream::keep_alive(async::Duration interval) {
  while (true) {
    co_await async::sleep(last_write_ + interval - Clock::now());
    const auto turn = co_await writing_.lock();
    // Another task may have written during the sleep or the wait for the lock, so the deadline is
    // checked again. `continue` releases the lock before the next sleep.
    if (Clock::now() < last_write_ + interval) continue;
    if (!co_await body_.write(":\n\n")) co_return;
    last_write_ = Clock::now();
  }
}

Response event_stream(std::move_only_function<Task<>(EventStream&)> producer, async::Duration keep_alive_interval) {
  return {
      .headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}},
      .stream = [producer = std::move(producer), keep_alive_interval](BodyStream& body) mutable -> Task<> {
        EventStream events(body);
        // The race ends with whichever task finishes first: the producer when it is done, or the
        // keep-alive when a write fails.
        co_await async::race(producer(events), events.keep_alive(keep_alive_interval));
      },
  };
}

}  // namespace velunda::http
