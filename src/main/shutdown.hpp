#pragma once

#include <cstdint>

#include <boost/asio/basic_signal_set.hpp>

#include "platform/async/task.hpp"

namespace velunda {

// While it lives, Ctrl+C and SIGTERM no longer kill the process.
class ShutdownSignal {
 public:
  explicit ShutdownSignal(std::uint64_t drain_seconds);

  // Returns after the first signal, and leaves a watchdog behind that ends the process when the drain time is up.
  Task<> wait();

 private:
  bool listen_for(int signal, const char* name);

  std::uint64_t drain_seconds_;
  asio::basic_signal_set<async::Loop> signals_;
  bool listening_;
};

}  // namespace velunda
