/*
 * Runs statements over one non-blocking libpq connection, many to a round trip by way of pipeline
 * mode. begin_exchange appends an entry to exchanges_, sending notes a step for each command,
 * exchange flushes and reads, collect matches results to steps, and answer hands out the oldest
 * outcome. The first answered_ entries are complete and the others are in flight, so answers are
 * taken in the order of sending. When the connection fails, break_off completes everything in
 * flight with the error, and the session takes no further work. Prepared statements are cached
 * across exchanges by text and parameter types.
 */
#include "platform/pg/session.hpp"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/async/io.hpp"
#include "platform/async/runtime.hpp"

namespace velunda::pg {
namespace {

using namespace std::chrono_literals;

constexpr int binary_format = 1;
constexpr std::size_t max_prepared = 512;
constexpr std::size_t max_parameter_bytes = 1 << 30;  // the server's own limit on a message
constexpr auto cancel_patience = 300ms;
constexpr int cancel_attempts = 3;

bool has_nul(std::string_view text) { return text.contains('\0'); }

constexpr std::size_t max_parameters = 65535;  // the protocol's

// libpq takes the text as a C string, so a NUL would silently cut the statement short.
bool fits(const Statement& statement) {
  return !has_nul(statement.sql) && statement.params.fields().size() <= max_parameter_bytes &&
         statement.params.size() <= max_parameters;
}

// libpq explains a failure on its first line, and speculates on the following ones.
Error communication_error(std::string_view explanation) {
  // Without a line break find gives npos, and substr then keeps the whole text.
  return {fmt::format("error communicating with database: {}", explanation.substr(0, explanation.find('\n')))};
}

Error unsendable() { return {"the statement is too large or holds a NUL character"}; }

Error last_error(const PGconn* connection) { return communication_error(PQerrorMessage(connection)); }

Error error_of(const PGresult* result) {
  const auto field = [result](int code) {
    const char* const text = PQresultErrorField(result, code);
    return std::string(text != nullptr ? text : "");
  };
  // Errors that libpq raises itself carry no SQLSTATE; those from the server do.
  if (field(PG_DIAG_SQLSTATE).empty()) return communication_error(PQresultErrorMessage(result));
  return {"error returned from database: " + field(PG_DIAG_MESSAGE_PRIMARY), field(PG_DIAG_SQLSTATE),
          field(PG_DIAG_CONSTRAINT_NAME)};
}

// A table has changed shape under a prepared statement, or somebody has deallocated it.
bool outdates_prepared_statements(const Error& error) { return error.sqlstate == "0A000" || error.sqlstate == "26000"; }

const ::Oid* types_of(const Params& params) { return reinterpret_cast<const ::Oid*>(params.types().data()); }

PGconn* start_connecting(const ConnectOptions& options) {
  const auto port = std::to_string(options.port);
  const char* const keys[] = {"host", "port", "user", "password", "dbname", "client_encoding", "options", nullptr};
  const char* const values[] = {options.host.c_str(),
                                port.c_str(),
                                options.user.c_str(),
                                options.password.c_str(),
                                options.database.c_str(),
                                "UTF8",
                                "-c TimeZone=UTC -c DateStyle=ISO,MDY",
                                nullptr};
  // With expand_dbname at 0, a database name that looks like a connection string is still taken as
  // a plain name.
  auto* const connection = PQconnectStartParams(keys, values, /*expand_dbname=*/0);
  // By default libpq would print the server's notices to stderr.
  PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
  return connection;
}

// Each step may look up a name or hash the password, and may move on to another socket.
Task<> finish_connecting(PGconn* connection) {
  const auto loop = co_await asio::this_coro::executor;
  // libpq wants the first wait to be for writing, before PQconnectPoll has been called at all.
  auto progress = PGRES_POLLING_WRITING;
  while (progress != PGRES_POLLING_OK && PQstatus(connection) != CONNECTION_BAD) {
    {
      // The watch lives for one wait only and is gone before PQconnectPoll runs, since that call
      // may close this descriptor and open another.
      SocketWatch socket(loop, PQsocket(connection));
      const auto direction = progress == PGRES_POLLING_READING ? SocketWatch::wait_read : SocketWatch::wait_write;
      co_await socket.async_wait(direction, async::with_error);
    }
    progress = co_await async::blocking([connection] { return PQconnectPoll(connection); });
  }
}

bool has_setting(const PGconn* connection, const char* name, std::string_view prefix) {
  const char* const value = PQparameterStatus(connection, name);
  return value != nullptr && std::string_view(value).starts_with(prefix);
}

Task<> await_ready(SocketWatch& socket, SocketWatch::wait_type direction) {
  co_await socket.async_wait(direction, async::with_error);
}

// Takes the key by value, so that the spawned task owns it and does not need the session. PQcancel
// opens a connection of its own and blocks, hence the detour through async::blocking.
Task<> request_cancel(std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> key) {
  co_await async::blocking([&key] {
    std::array<char, 256> ignored{};
    PQcancel(key.get(), ignored.data(), ignored.size());
  });
}

}  // namespace

Error Session::unanswered() { return communication_error("no answer came"); }

Session::Duplicate::Duplicate(int original) : descriptor_(::fcntl(original, F_DUPFD_CLOEXEC, 0)) {}

Session::Duplicate::~Duplicate() { ::close(descriptor_); }

Task<Result<std::unique_ptr<Session>>> Session::connect(const ConnectOptions& options) {
  if (has_nul(options.host + options.user + options.password + options.database))
    co_return std::unexpected(Error{"a connection setting holds a NUL character"});

  auto handle = co_await async::blocking([&] { return Handle(start_connecting(options), PQfinish); });
  auto* const connection = handle.get();
  co_await finish_connecting(connection);
  // From here on libpq must not block: sending may leave bytes in its buffer, which exchange
  // flushes as the socket allows.
  if (PQstatus(connection) != CONNECTION_OK || PQsetnonblocking(connection, 1) != 0)
    co_return std::unexpected(last_error(connection));

  const auto loop = co_await asio::this_coro::executor;
  std::unique_ptr<Session> session(new Session(std::move(handle), loop));
  // PGTZ and PGDATESTYLE in the environment win over the start-up options. Naming only the style would keep the
  // server's order of day and month, which a server set up for many locales has day first.
  if (!has_setting(connection, "TimeZone", "UTC") || !has_setting(connection, "DateStyle", "ISO, MDY"))
    TRY(co_await session->run_script("SET TimeZone = 'UTC'; SET DateStyle = 'ISO, MDY'"));
  co_return session;
}

// The initialisers build on each other in the order of declaration: the duplicate needs the
// connection, and the watch needs the duplicate. Destruction runs backwards, so the watch lets go
// before the descriptor is closed.
Session::Session(Handle handle, const async::Loop& loop)
    : handle_(std::move(handle)), descriptor_(PQsocket(native())), socket_(std::in_place, loop, descriptor_.get()) {}

Session::State Session::state() const {
  if (broken_) return State::Broken;
  if (busy()) return State::Busy;
  switch (PQtransactionStatus(native())) {
    case PQTRANS_IDLE: return State::Idle;
    case PQTRANS_INTRANS: return State::InTransaction;
    case PQTRANS_INERROR: return State::InFailedTransaction;
    // With no exchange open, a connection that libpq still calls active or unknown cannot be
    // reused.
    default: return State::Broken;
  }
}

bool Session::closed_by_server() const {
  // The only thing that the server says unasked is why it is leaving.
  pollfd socket{.fd = descriptor_.get(), .events = POLLIN};
  // The time-out of 0 makes poll return at once. Hang-ups and errors count as well, because poll
  // reports them unasked.
  return ::poll(&socket, 1, 0) > 0;
}

Task<Result<std::vector<Rows>>> Session::run(std::span<const Statement> statements, IfAbandoned if_abandoned) {
  TRY(begin_exchange(co_await asio::this_coro::executor, /*behind=*/false));
  // A failure to send is not returned here; it becomes the outcome of the exchange, which answer
  // then gives at once.
  send_exchange(statements);
  co_return co_await answer(if_abandoned);
}

// A script may hold several statements, which only the simple query protocol accepts, so pipeline
// mode has to be left. libpq allows that only with nothing outstanding, which begin_exchange
// ensures by refusing when an earlier exchange remains.
Task<Result<>> Session::run_script(const std::string& sql) {
  TRY(begin_exchange(co_await asio::this_coro::executor, /*behind=*/false));
  if (has_nul(sql))
    break_off({"the script holds a NUL character"});
  else if (PQexitPipelineMode(native()) == 0 || PQsendQuery(native(), sql.c_str()) == 0)
    break_off(last_error(native()));
  TRY(co_await answer(IfAbandoned::Unwind));
  co_return Result<>();
}

bool Session::sendable(std::span<const Statement> statements) { return std::ranges::all_of(statements, fits); }

Result<> Session::send_behind(const async::Loop& loop, std::span<const Statement> statements) {
  // Checked before anything is queued, because a failure half-way would break off the exchanges in
  // flight too.
  if (!sendable(statements)) return std::unexpected(unsendable());
  TRY_SYNC(begin_exchange(loop, /*behind=*/true));
  send_exchange(statements);
  return {};
}

// Needs an exchange that was begun and not yet taken. If its results came in together with those
// of an earlier one, exchange returns without waiting.
Task<Result<std::vector<Rows>>> Session::answer(IfAbandoned if_abandoned) {
  co_await (if_abandoned == IfAbandoned::Unwind ? exchange() : exchange_regardless());
  auto& oldest = exchanges_.front();
  // Unanswered, it stays, and keeps the session busy until it is cancelled.
  if (answered_ == 0) co_return std::move(oldest.outcome);
  auto outcome = std::move(oldest.outcome);
  exchanges_.pop_front();
  --answered_;
  co_return outcome;
}

Result<> Session::begin_exchange(const async::Loop& loop, bool behind) {
  if (broken_) return std::unexpected(communication_error("the connection is closed"));
  if (!exchanges_.empty()) {
    // The socket is registered with one loop, and a task there may be waiting on it, so a
    // statement from another loop cannot join those in flight.
    if (!behind || socket_->get_executor() != loop)
      return std::unexpected(communication_error("an earlier statement has not ended"));
  } else if (socket_->get_executor() != loop) {
    // Replacing the watch releases the descriptor without closing it and registers it with the new
    // loop.
    socket_.emplace(loop, descriptor_.get());
  }
  exchanges_.emplace_back().outcome.emplace();
  return {};
}

void Session::send_exchange(std::span<const Statement> statements) {
  exchanges_.back().outcome->reserve(statements.size());
  if (!send_all(statements)) break_off(last_error(native()));
}

// The order matters, and the first failure stops the chain. Pipeline mode must be on before
// anything is sent, the cache is trimmed before prepare consults it, and the final sync is what
// makes the server report the end of the exchange.
bool Session::send_all(std::span<const Statement> statements) {
  return PQenterPipelineMode(native()) != 0 && trim_cache() &&
         std::ranges::all_of(statements, [this](const Statement& statement) { return send(statement); }) &&
         PQpipelineSync(native()) != 0;
}

// A full cache starts afresh, between transactions. Only built queries can fill it.
bool Session::trim_cache() {
  // Until the connection is idle a full cache stays full, and prepare makes do with the unnamed
  // statement.
  if (prepared_on_server_ < max_prepared || PQtransactionStatus(native()) != PQTRANS_IDLE) return true;
  // Emptied before the statements of this exchange are sent: the server runs the DEALLOCATE first,
  // so they must be prepared anew. next_name_ runs on, so no old name returns.
  prepared_.clear();
  prepared_on_server_ = 0;
  exchanges_.back().steps.push_back({Step::Housekeeping});
  return PQsendQueryParams(native(), "DEALLOCATE ALL", 0, nullptr, nullptr, nullptr, nullptr, binary_format) != 0;
}

bool Session::send(const Statement& statement) {
  auto fields = statement.params.fields();
  if (!fits(statement)) {
    // fail keeps the first error, so the break_off that follows in send_exchange does not replace
    // this one.
    fail(exchanges_.back(), unsendable());
    return false;
  }

  values_.clear();
  lengths_.clear();
  while (!fields.empty()) {
    const auto field = detail::take_field(fields);
    // libpq reads a null pointer as SQL NULL. The others point into the statement's own
    // parameters, which must stay put until the send call below has copied them.
    values_.push_back(field ? field->data() : nullptr);
    lengths_.push_back(field ? static_cast<int>(field->size()) : 0);
  }
  // Only new elements get filled, which is enough because every element ever stored is
  // binary_format.
  formats_.resize(values_.size(), binary_format);

  // prepare notes its own step first, so the steps stand in the order in which the results will
  // come.
  const auto* const name = prepare(statement);
  exchanges_.back().steps.push_back({Step::Execute});
  return name != nullptr && PQsendQueryPrepared(native(), name->c_str(), static_cast<int>(values_.size()),
                                                values_.data(), lengths_.data(), formats_.data(), binary_format) != 0;
}

// The name that the server will know the statement by when it comes to run it; null if it cannot be sent.
const std::string* Session::prepare(const Statement& statement) {
  static const std::string unnamed;
  const auto types = statement.params.types();
  // The NUL separates text from types without ambiguity, since fits has refused any text that
  // holds one. The types belong in the key because the same text with other types is another
  // statement to the server.
  cache_key_.assign(statement.sql)
      .append(1, '\0')
      .append(reinterpret_cast<const char*>(types.data()), types.size_bytes());
  if (const auto found = prepared_.find(cache_key_); found != prepared_.end()) return &found->second;

  const auto* name = &unnamed;
  // The first 512 distinct statements get names; the next one uses the unnamed statement, which is
  // prepared again at each use and never enters prepared_.
  if (prepared_on_server_ < max_prepared) {
    ++prepared_on_server_;
    name = &prepared_.emplace(cache_key_, fmt::format("s{}", next_name_++)).first->second;
  }
  // Keeps a copy of the key, as cache_key_ is overwritten by the next statement, long before the
  // result arrives.
  exchanges_.back().steps.push_back({Step::Prepare, cache_key_});
  const auto count = static_cast<int>(types.size());
  return PQsendPrepare(native(), name->c_str(), statement.sql.c_str(), count, types_of(statement.params)) != 0
             ? name
             : nullptr;
}

// Until the oldest exchange has been answered. All that it knows is in the session, so another call can take over
// from one that was abandoned.
Task<> Session::exchange() {
  while (answered_ == 0) {
    const auto unsent = PQflush(native());
    if (unsent < 0) co_return break_off(last_error(native()));
    if (unsent > 0) {
      // Sending reads as well, so that a server which is itself waiting to send cannot stall it.
      co_await await_either_direction();
    } else {
      // Results that already sit in libpq's buffer no longer make the socket readable, so waiting
      // without looking first might never end.
      collect();  // what sending has read
      if (answered_ > 0) break;
      co_await socket_->async_wait(SocketWatch::wait_read, async::with_error);
    }
    const bool connected = receive();
    collect();
    // Only after collecting, because a server may answer and then close: an exchange whose answer
    // did arrive keeps its outcome.
    if (!connected && busy()) break_off(last_error(native()));
  }
}

// The task stays abandoned, and unwinds at its first wait after the answer.
Task<> Session::exchange_regardless() {
  try {
    co_return co_await exchange();
  } catch (const boost::system::system_error& interruption) {
    // Only a cancelled wait is carried on from; other errors pass through. The waiting itself
    // happens below, since a handler cannot contain co_await.
    if (interruption.code() != asio::error::operation_aborted) throw;
  }
  // The task is already cancelled, so without this the next co_await would throw straight away.
  co_await asio::this_coro::throw_if_cancelled(false);
  const bool answered = co_await async::shielded(async::with_timeout(answer_grace, exchange()));
  co_await asio::this_coro::throw_if_cancelled(true);
  // Sets the error but leaves answered_ at 0, so answer does not remove the exchange.
  if (!answered) fail(exchanges_.front(), unanswered());
}

Task<> Session::await_either_direction() {
  return async::race(await_ready(*socket_, SocketWatch::wait_read), await_ready(*socket_, SocketWatch::wait_write));
}

bool Session::receive() {
  // What TLS has taken off the socket but not yet handed over wakes nobody.
  const auto tls_holds_more = [this] {
    const auto* const tls = static_cast<SSL*>(PQsslStruct(native(), "OpenSSL"));
    return tls != nullptr && SSL_pending(tls) > 0;
  };
  // Without TLS one read is enough: bytes left in the socket keep it readable, and the next wait
  // ends at once.
  do {
    if (PQconsumeInput(native()) == 0) return false;
  } while (tls_holds_more());
  return true;
}

// A null result ends one command in pipeline mode, and the whole exchange in a script. For a
// statement sent for the first time, the steps are Prepare and Execute: a result and a null move
// next_step to 1, the rows and a null move it to 2, and the sync result raises answered_. A
// further null at 2 means that the sync will not come; breaking off then keeps the loop from
// spinning.
void Session::collect() {
  while (busy() && PQisBusy(native()) == 0) {
    auto& receiving = exchanges_[answered_];
    if (auto* const answer = PQgetResult(native()))
      accept(receiving, Rows(answer));
    else if (PQstatus(native()) != CONNECTION_OK || (pipelined() && receiving.next_step == receiving.steps.size()))
      break_off(last_error(native()));
    else if (pipelined())
      ++receiving.next_step;
    else
      ++answered_;
  }
}

void Session::accept(Exchange& receiving, Rows answer) {
  const auto& steps = receiving.steps;
  // Null for a script, which has no steps, and for the sync result after the last step.
  const auto* const step = receiving.next_step < steps.size() ? &steps[receiving.next_step] : nullptr;
  auto& outcome = receiving.outcome;
  switch (PQresultStatus(answer.native())) {
    case PGRES_PIPELINE_SYNC: ++answered_; break;
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      // Only Execute results are kept, so the position of an answer equals that of its statement
      // in the batch; Transaction::run indexes by it.
      if (outcome && step != nullptr && step->kind == Step::Execute) outcome->push_back(std::move(answer));
      break;
    case PGRES_FATAL_ERROR: fail(receiving, error_of(answer.native())); [[fallthrough]];
    case PGRES_PIPELINE_ABORTED:
      // The server does not have this statement, so the next use must prepare it under a new name.
      // prepared_on_server_ is not lowered, and the slot stays used until the cache starts afresh.
      if (step != nullptr && step->kind == Step::Prepare) prepared_.erase(step->cache_key);
      break;
    default: break_off(communication_error("unexpected answer"));
  }
}

void Session::fail(Exchange& exchange, Error error) {
  if (outdates_prepared_statements(error)) {
    prepared_.clear();
    // Pretending to be full makes trim_cache send DEALLOCATE ALL at the next idle moment, and
    // prepare hand out no names until then.
    prepared_on_server_ = max_prepared;
  }
  if (exchange.outcome) exchange.outcome = std::unexpected(std::move(error));
}

// Every exchange still waiting fails with the same error.
void Session::break_off(const Error& error) {
  for (auto waiting = exchanges_.begin() + static_cast<std::ptrdiff_t>(answered_); waiting != exchanges_.end();
       ++waiting)
    fail(*waiting, error);
  // Counting all as answered ends the loops in exchange and collect, and lets each answer call
  // pick up its error.
  answered_ = exchanges_.size();
  broken_ = true;
}

// Marks the session broken first, since the exchange is given up for good. Shutting down the
// sending side tells the server that no more will come, so it leaves once its current statement
// ends. Waiting takes at most about 3 × 300 ms = 900 ms.
Task<> Session::cancel() {
  broken_ = true;
  ::shutdown(descriptor_.get(), SHUT_WR);
  // The server ignores a request that comes between two statements of a pipeline.
  for (int attempt = 0; attempt < cancel_attempts; ++attempt) {
    // Spawned rather than awaited, so a slow cancel connection does not hold up the watch for the
    // hang-up.
    async::spawn(loop(), request_cancel({PQgetCancel(native()), PQfreeCancel}));
    if (co_await async::with_timeout(cancel_patience, await_hang_up())) break;
  }
}

// Reads past libpq and throws the bytes away, so the connection is useless afterwards. Without
// draining, a server blocked on sending would not get as far as closing. A result of 0 is the
// hang-up, EAGAIN a wake-up with nothing to read, and any other error means that the connection is
// gone.
Task<> Session::await_hang_up() {
  std::vector<char> discarded(1 << 16);
  for (;;) {
    co_await socket_->async_wait(SocketWatch::wait_read, async::with_error);
    const auto received = ::recv(descriptor_.get(), discarded.data(), discarded.size(), MSG_DONTWAIT);
    if (received == 0 || (received < 0 && errno != EAGAIN)) co_return;
  }
}

}  // namespace velunda::pg
