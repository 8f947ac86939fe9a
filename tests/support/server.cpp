/*
 * Runs the real server binary as a child process. The constructor builds the environment, start()
 * launches the process and waits for its port, and stop(), wait() and kill() take its end.
 * process_ stays set after that, so the log can still be read; awaited_ tells whether the end has
 * been taken, and so whether a new start is allowed and whether the destructor still has to stop
 * it.
 */
#include "support/server.hpp"

#include <iostream>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velunda::test {
namespace {

Outcome sanitized(Outcome outcome) {
  if (outcome.err.contains("Sanitizer") || outcome.err.contains("runtime error:"))
    ADD_FAILURE() << "A sanitizer reported on the server:\n" << outcome.err;
  return outcome;
}

std::string_view tail(std::string_view text) {
  constexpr std::size_t most = 16384;
  return text.size() > most ? text.substr(text.size() - most) : text;
}

}  // namespace

// The initialiser of env reads db, dir and port, so the class must declare it after them.
Server::Server(Schema schema)
    : db(schema),
      env{{"DB_HOST", cluster().host},
          {"DB_PORT", std::to_string(cluster().port)},
          {"DB_NAME", db.name()},
          {"DB_USER", cluster().owner},
          {"DB_PASSWORD", cluster().password},
          {"DB_APP_USER", cluster().app_user},
          {"DB_APP_PASSWORD", cluster().password},
          {"DB_MAX_CONNECTIONS", "4"},
          {"BACKEND_PORT", std::to_string(port.number())},
          {"STORAGE_BACKEND", "filesystem"},
          {"STRIP_STORAGE_PATH", strip_storage()},
          {"SHUTDOWN_TIMEOUT_SECS", "10"}} {
  write_file(dir / ".env", "");  // or one further up would be read
}

Server::~Server() {
  if (!process_) return;
  if (!awaited_) stop();
  if (testing::Test::HasFailure()) std::cout << "The server's output:\n" << tail(log()) << tail(process_->err());
}

void Server::use_owner_pool() {
  env.erase("DB_APP_USER");
  env.erase("DB_APP_PASSWORD");
}

Command Server::command(const std::vector<std::string>& arguments) const {
  Command command{.arguments = {server_binary()}, .env = env, .directory = dir.path()};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  return command;
}

void Server::start() {
  if (process_ && !awaited_) throw std::logic_error("The server has been started already");
  process_ = std::make_unique<Process>(command({}));
  awaited_ = false;
  if (!wait_until([this] { return !running() || port.is_served(); }) || !running())
    throw std::runtime_error("The server did not come up");
}

std::uint16_t Server::ensure_started() {
  // Callers on several threads share one start. A server that has ended is not started again here,
  // since process_ is still set.
  const std::lock_guard lock(starting_);
  if (!process_) start();
  return port.number();
}

Outcome Server::run(const std::vector<std::string>& arguments) const {
  return sanitized(Process(command(arguments)).wait());
}

Outcome Server::stop(int signal) {
  process_->signal(signal);
  return wait();
}

Outcome Server::wait() {
  // Set before the wait, so that the destructor does not stop it a second time even if the wait
  // throws.
  awaited_ = true;
  auto outcome = sanitized(process_->wait());
  EXPECT_EQ(outcome.status, 0) << "The server ended badly";
  return outcome;
}

void Server::kill() {
  EXPECT_TRUE(running()) << "The server had ended by itself";
  // Keeps the destructor from stopping it again. The status is not checked, as a killed process
  // has no clean exit to expect.
  awaited_ = true;
  process_->signal(SIGKILL);
  sanitized(process_->wait());
}

void Server::restart() {
  if (process_ && !awaited_) stop();
  start();
}

std::string Server::log() const { return process_ ? process_->out() : ""; }

std::string Server::wait_for_log(std::string_view text, Caller caller) const {
  std::string output;
  std::size_t end = std::string::npos;
  const auto logged = [&] {
    output = log();
    // If the text is missing, the inner find gives npos and so does the outer one. A line counts
    // only once its newline is there, so no half-written line is returned.
    end = output.find('\n', output.find(text));
    return end != std::string::npos;
  };
  if (!wait_until(logged)) {
    fail_at(caller, fmt::format("The server never logged: {}", text));
    return "";
  }
  output.resize(end);
  // On the first line rfind gives npos, and npos + 1 is 0.
  return output.substr(output.rfind('\n') + 1);
}

}  // namespace velunda::test
