#pragma once

namespace velunda {

// Issues a development API key for the demo workspace and prints it.
[[noreturn]] void seed_api_key();

// Starts up and serves until a signal.
[[noreturn]] void run_server();

}  // namespace velunda
