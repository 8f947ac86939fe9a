/*
 * Writes the program's own messages straight to the standard streams and ends the process in a
 * fixed order.
 */
#include "main/console.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/async/runtime.hpp"

namespace velunda::console {

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Progress texts often lack a line end and would otherwise wait in the buffer.
  std::fflush(stdout);
}

void exit(int status, std::string_view message) {
  // Stopped before std::exit, which destroys static objects that running loops could still use.
  async::stop();
  if (!message.empty()) std::fwrite(message.data(), 1, message.size(), stderr);
  std::exit(status);
}

void stop(std::string_view message) { exit(101, fmt::format("{}\n", message)); }

}  // namespace velunda::console
