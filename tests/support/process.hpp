#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/paths.hpp"

namespace velunda::test {

using Env = std::map<std::string, std::string>;

struct Command {
  std::vector<std::string> arguments;  // the first is the program, looked for on the PATH
  Env env;                             // all that it gets, besides the PATH and the sanitizers' options
  std::filesystem::path directory = ".";
};

struct Outcome {
  int status = 0;  // 128 plus the signal's number if a signal ended it
  std::string out;
  std::string err;
};

// A child whose output is kept. It is killed when this object goes, and also when the test crashes.
class Process {
 public:
  explicit Process(Command command);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  int pid() const { return pid_; }
  bool running() const { return status_ < 0; }
  void signal(int number) const;

  // What it has written so far.
  std::string out() const { return read_file(output_ / "out"); }
  std::string err() const { return read_file(output_ / "err"); }

  // Waits for the end. A child that outlasts our patience is killed.
  Outcome wait();

 private:
  void run(const Command& command);

  TempDir output_;
  std::atomic<int> pid_ = 0;
  std::atomic<int> status_ = -1;
  std::jthread parent_;
};

}  // namespace velunda::test
