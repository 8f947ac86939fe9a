#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/async/sync.hpp"
#include "platform/http/message.hpp"

namespace velunda::http {

// The open end of a response of server-sent events. Tasks of the connection's loop may write side by side; each call
// waits while the client is slow, and gives false when it is gone.
class EventStream {
 public:
  explicit EventStream(BodyStream& body) : body_(body) {}

  // An event with a data field for each line of the text.
  Task<bool> data(std::string_view text) { return write("data:", text); }
  Task<bool> comment(std::string_view text) { return write(":", text); }

  // Writes an empty comment whenever `interval` passes without a write, until the client is gone.
  Task<> keep_alive(async::Duration interval);

 private:
  Task<bool> write(std::string_view prefix, std::string_view text);

  BodyStream& body_;
  async::Mutex writing_;
  std::chrono::steady_clock::time_point last_write_ = std::chrono::steady_clock::now();
};

// A 200 whose events `producer` writes, with `keep_alive` running beside it. The producer is abandoned when the client
// goes away.
Response event_stream(std::move_only_function<Task<>(EventStream&)> producer,
                      async::Duration keep_alive_interval = std::chrono::seconds(30));

}  // namespace velunda::http
