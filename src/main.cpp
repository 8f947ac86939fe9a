#include <algorithm>
#include <csignal>
#include <exception>
#include <span>
#include <string_view>

#include "main/api_spec.hpp"
#include "main/console.hpp"
#include "main/modes.hpp"
#include "platform/async/runtime.hpp"

int main(int argc, char** argv) {
  using namespace velunda;

  const auto has_flag = [arguments = std::span(argv, argc)](std::string_view flag) {
    return std::ranges::any_of(arguments, [&](const char* argument) { return argument == flag; });
  };

  if (has_flag("--export-openapi")) {
    console::print(build_spec().to_pretty_json(api_info) + '\n');
    return 0;
  }

  // A write beyond the limit on file size, or to a log that nobody reads, then fails instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    async::loops();
  } catch (const std::exception& error) {
    fmt::print(stderr, "Failed building the Runtime: {}\n", error.what());
    return 101;
  }

  if (has_flag("--seed-api-key")) seed_api_key();
  run_server();
}
