#pragma once

// Private to this folder.

#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include <boost/asio/posix/basic_stream_descriptor.hpp>
#include <libpq-fe.h>

#include "platform/async/task.hpp"
#include "platform/pg/options.hpp"
#include "platform/pg/rows.hpp"
#include "platform/pg/statement.hpp"

namespace velunda::pg {

// Watches a socket without owning it.
class SocketWatch : public asio::posix::basic_stream_descriptor<async::Loop> {
 public:
  using basic_stream_descriptor::basic_stream_descriptor;
  ~SocketWatch() { release(); }
};

// One connection to the server, used by one task at a time, on any loop.
class Session {
 public:
  enum class State {
    Idle,
    InTransaction,
    InFailedTransaction,
    Busy,  // also after its caller was abandoned in mid-exchange
    Broken,
  };

  enum class IfAbandoned { Unwind, AwaitAnswer };

  static Task<Result<std::unique_ptr<Session>>> connect(const ConnectOptions& options);

  // Sends the statements in one round trip and gives an answer for each. The first failure skips the rest.
  Task<Result<std::vector<Rows>>> run(std::span<const Statement> statements,
                                      IfAbandoned if_abandoned = IfAbandoned::Unwind);
  Task<Result<>> run_script(const std::string& sql);

  // Sends the statements behind those in flight, from the loop that sent those, so that the server finds them as
  // soon as it has answered. `answer` gives the answers of the oldest round trip not yet taken. Statements that could
  // not be sent whole fail at once, and nothing is sent.
  Result<> send_behind(const async::Loop& loop, std::span<const Statement> statements);
  Task<Result<std::vector<Rows>>> answer(IfAbandoned if_abandoned = IfAbandoned::Unwind);
  static bool sendable(std::span<const Statement> statements);

  // How long a caller that was abandoned after sending a commit still waits for the answer, and the error after that.
  static constexpr auto answer_grace = std::chrono::seconds(5);
  static Error unanswered();

  // Stops what the server is doing for a busy session, and waits a moment for it to hang up.
  Task<> cancel();
  void mark_broken() { broken_ = true; }

  State state() const;
  // Whether an idle session has been hung up on; costs no exchange with the server.
  bool closed_by_server() const;
  // The loop that used it last.
  async::Loop loop() { return socket_->get_executor(); }

 private:
  using Handle = std::unique_ptr<PGconn, decltype(&PQfinish)>;

  // libpq closes its descriptor when the connection fails, and the number may be another socket's by the time that
  // the loop is told to forget it. So the loop watches a duplicate.
  class Duplicate {
   public:
    explicit Duplicate(int original);
    Duplicate(const Duplicate&) = delete;
    ~Duplicate();
    int get() const { return descriptor_; }

   private:
    int descriptor_;
  };

  // One command of an exchange.
  struct Step {
    enum { Execute, Prepare, Housekeeping } kind;
    std::string cache_key;  // of the statement being prepared
  };

  // One round trip: what was sent, and what has come back of it.
  struct Exchange {
    std::vector<Step> steps;
    std::size_t next_step = 0;
    Result<std::vector<Rows>> outcome;
  };

  Session(Handle handle, const async::Loop& loop);

  PGconn* native() const { return handle_.get(); }
  bool pipelined() const { return PQpipelineStatus(native()) != PQ_PIPELINE_OFF; }

  bool busy() const { return answered_ < exchanges_.size(); }
  Result<> begin_exchange(const async::Loop& loop, bool behind);
  void send_exchange(std::span<const Statement> statements);
  bool send_all(std::span<const Statement> statements);
  bool send(const Statement& statement);
  const std::string* prepare(const Statement& statement);
  bool trim_cache();

  Task<> exchange();
  Task<> exchange_regardless();
  Task<> await_either_direction();
  Task<> await_hang_up();
  bool receive();
  void collect();
  void accept(Exchange& receiving, Rows answer);
  void fail(Exchange& exchange, Error error);
  void break_off(const Error& error);

  Handle handle_;
  Duplicate descriptor_;
  std::optional<SocketWatch> socket_;
  bool broken_ = false;

  std::unordered_map<std::string, std::string> prepared_;  // names, by text and parameter types
  std::size_t prepared_on_server_ = 0;
  std::uint64_t next_name_ = 0;

  std::deque<Exchange> exchanges_;  // sent, oldest first, until their answers are taken
  std::size_t answered_ = 0;        // of those at the front

  // Kept between statements for their capacity.
  std::string cache_key_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

}  // namespace velunda::pg
