#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/database.hpp"
#include "support/paths.hpp"
#include "support/port.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace velunda::test {

// The real binary with a database, a directory and a port of its own, all of which outlast a restart. A sanitizer's
// report fails the test, as does a server that ends badly; a failed test shows the server's output.
class Server {
 public:
  explicit Server(Schema schema = Schema::Migrated);
  ~Server();

  Database db;
  TempDir dir;  // its working directory
  Port port;
  Env env;  // its whole environment, read at each start

  std::filesystem::path strip_storage() const { return dir / "strips"; }

  // Takes row-level security away, as a deployment does that leaves DB_APP_USER unset.
  void use_owner_pool();

  // Starts it and waits until it serves. Throws if it does not.
  void start();
  // Starts it unless it has been started before; every client does this. Gives the port.
  std::uint16_t ensure_started();
  bool running() const { return process_ && process_->running(); }

  // Runs it to its end, for a command-line mode or a start that is to fail.
  Outcome run(const std::vector<std::string>& arguments = {}) const;

  // Signals it, waits for its end and expects status 0.
  Outcome stop(int signal = SIGTERM);
  // The two halves of stop(), for a test that acts in between.
  void signal(int number) const { process_->signal(number); }
  Outcome wait();
  // A crash.
  void kill();
  void restart();
  int pid() const { return process_->pid(); }

  // Standard output since the last start: the banner and the log.
  std::string log() const;
  // Waits for a line that holds `text`, and gives it.
  std::string wait_for_log(std::string_view text, Caller caller = Caller::current()) const;

 private:
  Command command(const std::vector<std::string>& arguments) const;

  std::mutex starting_;
  std::unique_ptr<Process> process_;
  bool awaited_ = false;
};

}  // namespace velunda::test
