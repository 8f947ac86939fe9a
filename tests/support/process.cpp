#include "support/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wait.hpp"

namespace velunda::test {
namespace {

std::vector<std::string> assignments(Env env) {
  for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.try_emplace(name, value);
  std::vector<std::string> lines;
  for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
  return lines;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (const auto& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

void redirect(int descriptor, const char* file, int flags) { ::dup2(::open(file, flags | O_CLOEXEC), descriptor); }

int spawn(const Command& command, const std::filesystem::path& out, const std::filesystem::path& err) {
  const auto env = assignments(command.env);
  const auto argv = pointers(command.arguments);
  const auto envp = pointers(env);
  if (const int pid = ::fork(); pid != 0) return pid;

  // Other threads may have held locks at the fork: nothing below allocates.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  redirect(STDIN_FILENO, "/dev/null", O_RDONLY);
  redirect(STDOUT_FILENO, out.c_str(), O_WRONLY | O_APPEND);
  redirect(STDERR_FILENO, err.c_str(), O_WRONLY | O_APPEND);
  ::closefrom(STDERR_FILENO + 1);
  if (::chdir(command.directory.c_str()) == 0) ::execvpe(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace

// The system kills the child when the thread that forked it ends, so each child has a thread that outlives it.
Process::Process(Command command) {
  write_file(output_ / "out", "");
  write_file(output_ / "err", "");
  parent_ = std::jthread([this, command = std::move(command)] { run(command); });
  pid_.wait(0);
  if (pid_ < 0) throw std::runtime_error("cannot fork");
}

Process::~Process() {
  signal(SIGKILL);
  parent_.join();
  ::waitpid(pid_, nullptr, 0);
}

void Process::run(const Command& command) {
  pid_ = spawn(command, output_ / "out", output_ / "err");
  pid_.notify_all();
  if (pid_ < 0) return;
  // The child is not reaped yet, so that its id stays ours for as long as we may signal it.
  siginfo_t end{};
  while (::waitid(P_PID, pid_, &end, WEXITED | WNOWAIT) < 0 && errno == EINTR) continue;
  status_ = end.si_status + (end.si_code == CLD_EXITED ? 0 : 128);
}

void Process::signal(int number) const { ::kill(pid_, number); }

Outcome Process::wait() {
  const auto ended = [this] { return !running(); };
  while (!wait_until(ended, 2 * patience)) signal(SIGKILL);
  return {status_, out(), err()};
}

}  // namespace velunda::test
