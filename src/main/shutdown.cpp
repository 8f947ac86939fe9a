/*
 * Turns the first SIGINT or SIGTERM into the end of wait(), after which the caller drains the
 * server while a timer runs against it.
 */
#include "main/shutdown.hpp"

#include <csignal>
#include <cstdlib>

#include "platform/async/io.hpp"
#include "platform/async/runtime.hpp"
#include "platform/log/log.hpp"

namespace velunda {
namespace {

Task<> watchdog(std::uint64_t drain_seconds) {
  co_await async::sleep(async::seconds(drain_seconds));
  log::warn("Shutdown drain timeout exceeded, forcing exit");
  // _Exit skips destructors and exit handlers, which could block on the very work that failed to
  // drain in time.
  std::_Exit(0);
}

}  // namespace

// Members are initialised in declaration order: listen_for uses signals_, so listening_ must stay
// declared after it.
ShutdownSignal::ShutdownSignal(std::uint64_t drain_seconds)
    : drain_seconds_(drain_seconds),
      signals_(async::loops().front()),
      listening_(listen_for(SIGINT, "Ctrl+C") && listen_for(SIGTERM, "SIGTERM")) {}

bool ShutdownSignal::listen_for(int signal, const char* name) {
  boost::system::error_code error;
  if (signals_.add(signal, error)) log::error("failed to install {} handler: {}", name, error.message());
  return !error;
}

Task<> ShutdownSignal::wait() {
  if (!listening_) co_return;
  co_await signals_.async_wait(async::use_task);
  log::info("Graceful shutdown initiated, draining for up to {}s", drain_seconds_);
  // Started only now, so the time counts from the signal: with 30, the process is forced to end 30
  // seconds after it unless it exits earlier.
  async::spawn(watchdog(drain_seconds_));
}

}  // namespace velunda
