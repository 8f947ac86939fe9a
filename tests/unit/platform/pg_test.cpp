/*
 * Tests the connection pool, its transactions and the conversion of values against a real
 * PostgreSQL server. Work goes through `pool`, while `database` looks on, and interferes, from a
 * connection of its own, so it sees only what was committed. Since `pool` has a single connection,
 * a leaked lock, setting or open transaction makes a later statement fail or hang. The tests on
 * waiting hold that connection, queue tasks behind it in a known order and then free it; latches
 * keep the locals alive until those tasks have finished.
 */
#include "platform/pg/pg.hpp"

#include <cstdlib>
#include <latch>
#include <set>

#include <gmock/gmock.h>

#include "platform/async/runtime.hpp"
#include "platform/json/value.hpp"
#include "support/pooled_database.hpp"
#include "support/port.hpp"
#include "support/wait.hpp"

namespace velunda::pg {
namespace {

using namespace std::chrono_literals;
using async::block_on;
using test::error_of;
using test::value_of;
using ::testing::HasSubstr;
using ::testing::Not;

enum class Colour { Red, Green };
VELUNDA_ENUM(Colour, {Red, "red"}, {Green, "green"});

struct Item {
  int id;
  std::optional<std::string> display_name;
  Colour colour = Colour::Green;
};
VELUNDA_RECORD(Item, CamelCase, id, display_name, (colour, .defaulted = true));

// The pool has one connection, so whatever a test leaves on it shows in the next statement.
class Pg : public ::testing::Test {
 protected:
  Pg() { value_of(pool.execute_script("CREATE TABLE item (id INT PRIMARY KEY)")); }

  // The same parameter comes back twice, once decoded and once as the server's own text. The text
  // exposes an encoding that is wrong in a way the decoder happens to undo.
  template <class T>
  void expect_round_trip(const T& value, std::string_view as_text) {
    const auto [back, text] = value_of(pool.fetch_one<std::pair<T, std::string>>("SELECT $1, $1::text", value));
    EXPECT_TRUE(back == value) << as_text;
    EXPECT_EQ(text, as_text);
  }

  // Read from outside the pool, so rows of a transaction that is still open do not show.
  std::string items() { return database.value("SELECT array(SELECT id FROM item ORDER BY id)"); }
  // The process id identifies the connection: the same number before and after means that it was
  // kept.
  int backend() { return value_of(pool.fetch_one<int>("SELECT pg_backend_pid()")); }

  // Counts this database's client connections other than the observer's own. `condition` is pasted
  // into the SQL, and `caller` lets a failure point at the test's line.
  void await_backends(const std::string& condition, long count, test::Caller caller = test::Caller::current()) {
    const auto others =
        "pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
        "AND backend_type = 'client backend' AND " +
        condition;
    test::eventually([&] { return database.count(others) == count; }, test::patience, caller);
  }

  // Starts the tasks on one loop, where each runs until it waits for the connection, so that they wait in this order;
  // returns once they all do.
  static void queue_in_order(std::vector<Task<>> tasks) {
    std::latch queued(1);
    const auto all_queued = [&]() -> Task<> {
      queued.count_down();
      co_return;
    };
    const auto loop = async::loops().front();
    for (auto& task : tasks) async::spawn(loop, std::move(task));
    // Spawned last on the same loop, so its turn comes only after the tasks before it have run up
    // to their first wait.
    async::spawn(loop, all_queued());
    queued.wait();
  }

  // Queues the tasks `make(0)`, `make(1)`, ... behind the held connection, frees it, and waits until they have ended.
  template <class Make>
  static void serve_in_order(Transaction& held, int count, Make make) {
    // The tasks refer to `make`, `run` and the latch on this stack frame, so the function may not
    // return before the last one has counted down.
    std::latch finished(count);
    const auto run = [&](int index) -> Task<> {
      co_await make(index);
      finished.count_down();
    };
    std::vector<Task<>> tasks;
    for (int index = 0; index < count; ++index) tasks.push_back(run(index));
    queue_in_order(std::move(tasks));
    // Nothing could be served before this point, which is what makes the queue complete and its
    // order certain.
    value_of(held.rollback());
    finished.wait();
  }

  // A second insert of the same id breaks the primary key, so reusing an id also proves that an
  // earlier insert was undone.
  static constexpr auto insert = "INSERT INTO item VALUES ($1)";

  // `pool` is opened from `database`, so it has to be declared after it; it is then also destroyed
  // first.
  test::PooledDatabase database{test::Schema::Empty};
  Pool pool = database.open({.max_connections = 1});
};

TEST_F(Pg, ValuesSurviveTheRoundTrip) {
  expect_round_trip(true, "true");
  expect_round_trip(std::int16_t{-2}, "-2");
  expect_round_trip(128, "128");
  expect_round_trip(std::numeric_limits<std::int64_t>::min(), "-9223372036854775808");
  expect_round_trip(-1.5, "-1.5");
  expect_round_trip(std::string(), "");
  expect_round_trip(std::string("Zürich'"), "Zürich'");
  // The length is given because the first byte is a nul, which would otherwise end the literal.
  expect_round_trip(Bytes{{"\0\xff", 2}}, "\\x00ff");
  expect_round_trip(Colour::Green, "green");
  expect_round_trip(*Uuid::parse("80112233-4455-6677-8899-aabbccddeeff"), "80112233-4455-6677-8899-aabbccddeeff");
  // 21:17:40 at +01:00 is 20:17:40 in UTC; the offset itself is not kept.
  expect_round_trip(*Timestamp::parse("1969-07-20T21:17:40.000001+01:00"), "1969-07-20 20:17:40.000001+00");
  expect_round_trip(std::vector<std::string>{}, "{}");
  expect_round_trip(std::vector<std::optional<std::string>>{"a,b", std::nullopt, ""}, R"({"a,b",NULL,""})");
  expect_round_trip(std::optional(std::vector{1, -1}), "{1,-1}");
  expect_round_trip(json::Value{{"a", {1.5, nullptr}}}, R"({"a": [1.5, null]})");
  // An optional that holds a JSON null is sent as the JSON value null. As an SQL NULL it would
  // have no text to read back.
  expect_round_trip(std::optional(json::Value()), "null");
  expect_round_trip(json::Raw{"[1, 2]"}, "[1, 2]");
  // `Jsonb` sends the vector as one JSON document, where a bare vector becomes an SQL array.
  expect_round_trip(Jsonb{std::vector{Colour::Red}}, R"(["red"])");

  Params built;
  built.add(std::optional<int>());
  EXPECT_EQ(built.add(std::string_view("b")), 2U);
  // `built` unfolds in place: "a" is $1, its null and "b" are $2 and $3, the `nullopt` is $4 and 7
  // is $5. `concat` skips nulls, which leaves ab7.
  EXPECT_EQ(
      value_of(pool.fetch_one<std::string>("SELECT concat($1, $2, $3, $4::int, $5)", "a", built, std::nullopt, 7)),
      "ab7");
}

TEST_F(Pg, ReadsRecordsByNameAndRefusesWhatDoesNotFit) {
  // Columns are found by name, so their order and the extra one do not matter. An int2 widens to
  // int, and the defaulted `colour` may have no column.
  const auto item = value_of(pool.fetch_one<Item>("SELECT 'x' AS other, NULL::varchar AS display_name, 5::int2 AS id"));
  EXPECT_EQ(std::tie(item.id, item.display_name, item.colour), std::tuple(5, std::nullopt, Colour::Green));

  // An int8 is refused for an int member even though the value 1 would fit: the column's type
  // decides. An absent column is a fault for `display_name` although it is optional, since it is
  // not defaulted.
  for (const auto& [sql, complaint] : {
           std::pair{"SELECT 1 AS id", "no column found for name: display_name"},
           {"SELECT 1::int8 AS id, '' AS display_name", "column \"id\""},
           {"SELECT NULL::int AS id, '' AS display_name", "column \"id\": unexpected null"},
           {"SELECT 1 AS id, 2 AS display_name", "column \"display_name\""},
           {"SELECT 1 AS id, '' AS display_name, 'blue' AS colour", "column \"colour\""},
           {"SELECT 1 WHERE false", "no rows returned"},
       })
    EXPECT_THAT(error_of(pool.fetch_one<Item>(sql)).message, HasSubstr(complaint));
  EXPECT_FALSE(block_on(pool.fetch_one<std::pair<int, int>>("SELECT 1")));
  EXPECT_FALSE(block_on(pool.fetch_one<std::vector<int>>("SELECT 'ab'::text")));
  EXPECT_FALSE(block_on(pool.fetch_one<Timestamp>("SELECT 'infinity'::timestamptz")));
  // The outer optional tells whether there was a row, the inner one whether its value was null.
  EXPECT_FALSE(value_of(pool.fetch_optional<std::optional<int>>("SELECT 1 WHERE false")).has_value());
  EXPECT_TRUE(value_of(pool.fetch_optional<std::optional<int>>("SELECT NULL::int")).has_value());
}

TEST_F(Pg, ErrorsNameTheConstraintButNotTheRow) {
  EXPECT_EQ(value_of(pool.execute(insert, 4711)), 1);
  const auto error = error_of(pool.execute(insert, 4711));
  EXPECT_TRUE(error.is_unique_violation());
  EXPECT_EQ(error.constraint, "item_pkey");
  // PostgreSQL quotes the offending key in the detail of such an error, so that part must stay out
  // of the message.
  EXPECT_THAT(error.message, Not(HasSubstr("4711")));
}

TEST_F(Pg, NulFailsAStatementInsteadOfCuttingItShort) {
  using namespace std::string_literals;
  value_of(pool.execute(insert, 1));
  EXPECT_FALSE(block_on(pool.execute("SELECT $1", "a\0b"s)));
  // Cut off at the nul, this would be a DELETE without its WHERE and would empty the table. The
  // row inserted above shows whether that happened.
  EXPECT_FALSE(block_on(pool.execute("DELETE FROM item\0 WHERE false"s)));
  EXPECT_FALSE(block_on(pool.execute_script("DELETE FROM item\0 WHERE false"s)));
  EXPECT_EQ(items(), "{1}");
}

TEST_F(Pg, LargeValuesInBothDirectionsDoNotStall) {
  const std::string large(16 << 20, 'x');
  auto tx = value_of(pool.begin());
  // 16 MiB go out, and the server starts to send as much back while the second 16 MiB are still to
  // be written. A client that only wrote until it was done could fill the buffers on both sides
  // and block for good.
  tx.defer("SELECT $1", large);
  EXPECT_TRUE(value_of(tx.fetch_one<std::string>("SELECT $1", large)) == large);
}

TEST_F(Pg, PreparedStatementsRecoverAndStayBounded) {
  const auto select = "SELECT * FROM later";
  EXPECT_EQ(error_of(pool.execute(select)).sqlstate, "42P01");
  value_of(pool.execute_script("CREATE TABLE later (a INT)"));
  value_of(pool.execute(select));
  value_of(pool.execute_script("ALTER TABLE later ADD b INT"));
  // The new column changes the result of the statement prepared earlier, and the server rejects
  // the old plan. That failure has to drop the prepared statement, so that the next call prepares
  // it again and succeeds.
  EXPECT_EQ(error_of(pool.execute(select)).sqlstate, "0A000");
  value_of(pool.execute(select));

  const auto count = "SELECT count(*) FROM pg_prepared_statements";
  auto tx = value_of(pool.begin());
  // 600 different texts, more than the 512 prepared statements that a connection may hold.
  for (int i = 0; i < 600; ++i) tx.defer(fmt::format("SELECT {}", i));
  EXPECT_LE(value_of(tx.committing().fetch_one<std::int64_t>(count)), 512);
  EXPECT_EQ(value_of(pool.fetch_one<std::int64_t>(count)), 1);
}

TEST_F(Pg, LeavingAScopeRollsBackAtOnceAndKeepsTheConnection) {
  const auto before = backend();
  {
    auto tx = value_of(pool.begin());
    tx.defer("SELECT set_config('app.tenant', $1, true)", "a");
    value_of(tx.execute(insert, 1));
  }
  // It can succeed only if the rollback has been sent already: with the first row 1 still pending
  // it would block, and with that row committed it would break the key.
  database.exec(insert, 1);  // waits for the row's lock
  // A setting made for one transaction reads as empty afterwards on the same connection. Where it
  // was never set, this call would fail, so the deferred statement did arrive.
  EXPECT_EQ(value_of(pool.fetch_one<std::string>("SELECT current_setting('app.tenant')")), "");
  EXPECT_EQ(backend(), before);
}

TEST_F(Pg, AFailureAnywhereFailsTheCommit) {
  auto deferred = value_of(pool.begin());
  deferred.defer(insert, 1);
  deferred.defer(insert, 1);
  // Nobody awaited the deferred inserts, so the commit is the first place where their failure can
  // be reported.
  EXPECT_TRUE(error_of(deferred.commit()).is_unique_violation());

  auto ignored = value_of(pool.begin());
  value_of(ignored.execute(insert, 2));
  EXPECT_FALSE(block_on(ignored.execute("SELECT 1 / 0")));
  // PostgreSQL answers a COMMIT in a failed transaction with a rollback and no error. It has to be
  // reported as a failure, or the loss of row 2 would pass for success.
  EXPECT_THAT(error_of(ignored.commit()).message, HasSubstr("rolled back"));
  EXPECT_FALSE(block_on(ignored.execute(insert, 3)));
  EXPECT_EQ(items(), "{}");
}

TEST_F(Pg, AnAttemptUndoesOnlyItsOwnWork) {
  auto tx = value_of(pool.begin());
  tx.defer(insert, 1);
  // Fails in one of two ways: on the server, by inserting row 1 again, or on the client alone,
  // while the insert of `id` may still be unsent. Either way `id` must be gone and row 1 must
  // stay.
  const auto fail_after = [&](int id, bool on_server) -> Task<Result<>> {
    tx.defer(insert, id);
    if (on_server) TRY(co_await tx.execute(insert, 1));
    co_return std::unexpected(Error{"given up"});
  };
  EXPECT_TRUE(error_of(tx.attempt([&] { return fail_after(2, true); })).is_unique_violation());
  EXPECT_FALSE(block_on(tx.attempt([&] { return fail_after(3, false); })));
  value_of(tx.attempt([&] { return tx.execute(insert, 4); }));
  value_of(tx.committing().execute(insert, 5));
  EXPECT_EQ(items(), "{1,4,5}");

  auto doomed = value_of(pool.begin());
  // Row 1 is committed by now, so this insert fails. It was deferred before the attempt began, so
  // undoing the attempt cannot repair the transaction.
  doomed.defer(insert, 1);
  EXPECT_FALSE(block_on(doomed.attempt([&] { return doomed.execute(insert, 6); })));
  EXPECT_FALSE(block_on(doomed.commit()));
}

TEST_F(Pg, AbandonmentCancelsTheStatementAndFreesThePlace) {
  const auto slow = [&]() -> Task<Result<>> {
    auto tx = TRY(co_await pool.begin());
    tx.defer(insert, 1);
    TRY(co_await tx.execute("SELECT pg_sleep(100)"));
    co_return co_await tx.commit();
  };
  EXPECT_FALSE(block_on(async::with_timeout(200ms, slow())).has_value());
  // An open transaction that does nothing is "idle in transaction", which counts here too. Zero
  // therefore means that the sleep was cancelled and its transaction ended.
  await_backends("state <> 'idle'", 0);
  value_of(pool.execute(insert, 1));
}

TEST_F(Pg, ACommitThatWasSentOutlivesAbandonment) {
  auto tx = value_of(pool.begin());
  bool followed_up = false;
  const auto save = [&]() -> Task<> {
    tx.defer("SELECT pg_sleep(0.6)");
    tx.defer(insert, 1);
    // The timeout strikes at 200 ms, while the server still sleeps for 0.6 s. The commit can no
    // longer be taken back, so the task stays until it knows the outcome; the `checkpoint` that
    // follows is where it ends.
    followed_up = (co_await tx.commit()).has_value();
    co_await async::checkpoint();
    ADD_FAILURE() << "the task did not unwind";
  };
  EXPECT_FALSE(block_on(async::with_timeout(200ms, save())));
  EXPECT_TRUE(followed_up);
  EXPECT_EQ(items(), "{1}");
}

TEST_F(Pg, KilledBackendsCostOnlyTheTransactionOnThem) {
  // The second argument makes the server wait up to 10 s for the process to end, so the pool's
  // next use meets a connection that is already dead.
  const auto kill = [&](int pid) { database.exec("SELECT pg_terminate_backend($1, 10000)", pid); };
  kill(backend());
  const auto replacement = backend();

  auto tx = value_of(pool.begin());
  value_of(tx.execute(insert, 1));
  kill(replacement);
  // The pool replaced an idle connection unnoticed above, but here row 1 died with the old one.
  // Going on with a new connection would commit row 2 without it.
  EXPECT_FALSE(block_on(tx.execute(insert, 2)));
  EXPECT_FALSE(block_on(tx.commit()));
  EXPECT_FALSE(block_on(pool.execute("SELECT pg_terminate_backend(pg_backend_pid())")));
  value_of(pool.execute(insert, 3));
  EXPECT_EQ(items(), "{3}");
}

TEST_F(Pg, RecoversFromAnOutage) {
  database.go_down();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(block_on(pool.execute("SELECT 1")));
  database.come_up();
  value_of(pool.execute("SELECT 1"));
}

TEST_F(Pg, AServerThatNeverAnswersFailsTheOpening) {
  // The port listens but nobody answers, so connecting succeeds and the login then waits.
  // `acquire_timeout` has to cover that part as well.
  const test::Port silent;
  silent.listen();
  const auto error = error_of(Pool::open({.host = "127.0.0.1", .port = silent.number()}, {.acquire_timeout = 100ms}));
  EXPECT_THAT(error.message, HasSubstr("timed out"));
}

TEST_F(Pg, OneBoundHoldsAcrossLoops) {
  auto shared = database.open({.max_connections = 3, .acquire_timeout = 60s});
  std::vector<int> backends(200);
  std::latch finished(std::ssize(backends));
  const auto ask = [&](int& pid) -> Task<> {
    // A failed query leaves 0, which is no process id, so the check below finds it.
    pid = (co_await shared.fetch_one<int>("SELECT pg_backend_pid() FROM pg_sleep(0.001)")).value_or(0);
    finished.count_down();
  };
  for (auto& pid : backends) async::spawn(ask(pid));
  finished.wait();
  EXPECT_THAT(backends, Not(::testing::Contains(0)));
  // Exactly three: more would break the bound, fewer would mean that the pool did not use all it
  // may.
  EXPECT_EQ(std::set(backends.begin(), backends.end()).size(), 3U);
}

TEST_F(Pg, WaitingForAConnectionTimesOut) {
  auto busy = database.open({.max_connections = 1, .acquire_timeout = 2s});
  auto held = value_of(busy.begin());
  // `begin` takes no connection yet; the first statement does. That is why `waiting` below can
  // begin while the pool is exhausted, and why a test that needs the connection held runs a SELECT
  // first.
  value_of(held.execute("SELECT 1"));
  EXPECT_THAT(error_of(busy.execute("SELECT 1")).message, HasSubstr("pool timed out"));
  auto waiting = value_of(busy.begin());
  EXPECT_THAT(error_of(waiting.execute("SELECT 1")).message, HasSubstr("pool timed out"));
  value_of(held.rollback());
  value_of(busy.execute("SELECT 1"));
}

// Whoever frees the connection sends the next waiter's statements; the pool has one connection here.
TEST_F(Pg, WaitersAreServedInTheOrderInWhichTheyCame) {
  value_of(pool.execute_script("CREATE TABLE served (turn SERIAL, waiter INT)"));
  auto held = value_of(pool.begin());
  value_of(held.execute("SELECT 1"));

  const auto wait = [&](int waiter) -> Task<> {
    // Even waiters send a single statement and odd ones a transaction, so both kinds have to share
    // one queue. `turn` numbers the rows in the order in which the server ran the inserts.
    if (waiter % 2 == 0) {
      (void)co_await pool.execute("INSERT INTO served (waiter) VALUES ($1)", waiter);
    } else {
      auto tx = (co_await pool.begin()).value();
      tx.defer("INSERT INTO served (waiter) VALUES ($1)", waiter);
      (void)co_await tx.commit();
    }
  };
  serve_in_order(held, 12, wait);
  EXPECT_EQ(database.value("SELECT array_agg(waiter ORDER BY turn) FROM served"), "{0,1,2,3,4,5,6,7,8,9,10,11}");
}

// Waiting transactions that each commit in one round trip go one behind the other on the one connection. Each keeps
// its own setting, and one that fails costs nobody else anything.
TEST_F(Pg, TransactionsSentOneBehindTheOtherStayApart) {
  // A deferred constraint is checked at COMMIT, so inserting 1 twice goes through and only the
  // commit fails.
  value_of(pool.execute_script("CREATE TABLE checked (id INT, UNIQUE (id) DEFERRABLE INITIALLY DEFERRED)"));
  auto held = value_of(pool.begin());
  value_of(held.execute("SELECT 1"));

  // A statement that the client library refuses to send fails before anything of its transaction has gone.
  enum class Fault { None, InTheMiddle, AtTheCommit, Unsendable };
  Params too_many;
  // The protocol counts the parameters of a statement in 16 bits, so 70,000 are too many.
  for (int i = 0; i < 70'000; ++i) too_many.add(i);
  constexpr int waiters = 30;
  std::vector<std::optional<Result<std::string>>> seen(waiters);
  const auto fault_of = [](int waiter) {
    if (waiter == 4 || waiter == 16) return Fault::Unsendable;  // each behind one that commits
    // From 0 on this gives none, middle, commit, then none for 3, the exception for 4 and none for
    // 5. Failures thus have successes next to them, which would show any damage done to a
    // neighbour.
    return waiter % 3 == 1 ? Fault::InTheMiddle : waiter % 6 == 2 ? Fault::AtTheCommit : Fault::None;
  };
  const auto wait = [&](int waiter) -> Task<> {
    auto tx = (co_await pool.begin()).value();
    tx.defer("SELECT set_config('app.tenant', $1, true)", std::to_string(waiter));
    tx.defer(insert, waiter);
    if (fault_of(waiter) == Fault::InTheMiddle) tx.defer("SELECT 1 / 0");
    if (fault_of(waiter) == Fault::AtTheCommit) tx.defer("INSERT INTO checked VALUES (1), (1)");
    if (fault_of(waiter) == Fault::Unsendable) tx.defer("SELECT 1", too_many);
    // The setting must be the waiter's own number. Another number would mean that transactions on
    // the shared connection had mixed, or that answers had gone to the wrong waiter.
    seen[waiter] = co_await tx.committing().fetch_one<std::string>("SELECT current_setting('app.tenant')");
  };
  serve_in_order(held, waiters, wait);

  std::string expected = "{";
  for (int waiter = 0; waiter < waiters; ++waiter) {
    const auto& answer = *seen[waiter];
    if (fault_of(waiter) != Fault::None) {
      EXPECT_FALSE(answer) << waiter;
      continue;
    }
    EXPECT_EQ(answer.value_or("failed"), std::to_string(waiter));
    // The rows expected are those of the waiters without a fault, in rising order: 0, 3, 5, 6, 9
    // and so on.
    expected += (expected.size() > 1 ? "," : "") + std::to_string(waiter);
  }
  EXPECT_EQ(items(), expected + "}");
  EXPECT_EQ(value_of(pool.fetch_one<std::string>("SELECT current_setting('app.tenant', true)")), "");
}

// Holds the one connection, and gives it back from another task a moment after `release_soon`.
class HeldConnection {
 public:
  explicit HeldConnection(Pool& pool) : held_(value_of(pool.begin())) { value_of(held_.execute("SELECT 1")); }
  HeldConnection(const HeldConnection&) = delete;
  // Waits for the task that still uses this object. Without an earlier call of `release_soon` it
  // would wait for ever.
  ~HeldConnection() { released_.wait(); }

  void release_soon() { async::spawn(release()); }

 private:
  Task<> release() {
    // Leaves the test time to queue its own statement behind the held connection.
    co_await async::sleep(50ms);
    (void)co_await held_.rollback();
    released_.count_down();
  }

  Transaction held_;
  std::latch released_{1};
};

TEST_F(Pg, AbandoningAWaiterCancelsWhatWasSentForIt) {
  HeldConnection held(pool);
  held.release_soon();
  // The connection comes free after about 50 ms and the sleep is sent by whoever freed it. At 300
  // ms the waiter gives up on a statement that it did not send itself, and that one must still be
  // cancelled.
  EXPECT_FALSE(block_on(async::with_timeout(300ms, pool.execute("SELECT pg_sleep(100)"))).has_value());
  await_backends("state <> 'idle'", 0);
  value_of(pool.execute(insert, 1));
}

TEST_F(Pg, ACommitSentForAWaiterOutlivesAbandonment) {
  HeldConnection held(pool);
  bool followed_up = false;
  const auto save = [&]() -> Task<> {
    auto tx = (co_await pool.begin()).value();
    tx.defer("SELECT pg_sleep(0.6)");
    tx.defer(insert, 1);
    followed_up = (co_await tx.commit()).has_value();
    co_await async::checkpoint();
    ADD_FAILURE() << "the task did not unwind";
  };
  held.release_soon();
  // The abandonment comes after the commit was sent on the waiter's behalf but before the 0.6 s
  // sleep is over, so the outcome still has to reach `save`.
  EXPECT_FALSE(block_on(async::with_timeout(300ms, save())));
  EXPECT_TRUE(followed_up);
  EXPECT_EQ(items(), "{1}");
}

TEST_F(Pg, ALostConnectionFailsTheTransactionsSentOnItAndFreesItsPlace) {
  auto held = value_of(pool.begin());
  value_of(held.execute("SELECT 1"));
  std::latch finished(2);
  std::array<std::optional<Result<>>, 2> outcomes;
  const auto save = [&](int id, double seconds) -> Task<> {
    auto tx = (co_await pool.begin()).value();
    tx.defer("SELECT pg_sleep($1)", seconds);
    tx.defer(insert, id);
    outcomes[id - 1] = co_await tx.commit();
    finished.count_down();
  };
  std::vector<Task<>> tasks;
  // The first transaction sleeps for 60 s and keeps the second from running. Both have gone out on
  // the one connection when it is killed.
  tasks.push_back(save(1, 60));
  tasks.push_back(save(2, 0));
  queue_in_order(std::move(tasks));
  value_of(held.rollback());
  await_backends("query LIKE 'SELECT pg_sleep%'", 1);
  database.exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
      "AND query LIKE 'SELECT pg_sleep%' AND pid <> pg_backend_pid()");
  finished.wait();
  EXPECT_FALSE(*outcomes[0]);
  // The second transaction had not had its turn, yet it is reported as failed too; row 2 must not
  // appear later.
  EXPECT_FALSE(*outcomes[1]);
  value_of(pool.execute(insert, 3));
  EXPECT_EQ(items(), "{3}");
}

// A discarded connection is closed, and its place goes to the waiter, who opens another.
TEST_F(Pg, APlaceWhoseConnectionWasClosedPassesToTheNextWaiter) {
  const auto before = backend();
  std::optional<Connection> held(value_of(pool.acquire()));
  held->discard();
  std::latch released(1);
  const auto release = [&]() -> Task<> {
    co_await async::sleep(50ms);
    held.reset();
    released.count_down();
  };
  // `backend` below is called while the connection is still held, so it waits and is served by the
  // place, not by the connection that was there.
  async::spawn(release());
  EXPECT_NE(backend(), before);
  released.wait();
}

TEST_F(Pg, UpkeepClosesSpareAndOldConnectionsAndKeepsTheMinimum) {
  const auto others = fmt::format("pid <> {}", backend());
  {
    // With no idle time allowed, the pool still opens and keeps two connections. Holding three at
    // once makes a spare one, which has to go after its return.
    const auto shrinking = database.open({.min_connections = 2, .idle_timeout = 0s});
    await_backends(others, 2);
    {
      const std::array held{value_of(shrinking.acquire()), value_of(shrinking.acquire()),
                            value_of(shrinking.acquire())};
    }
    await_backends(others, 2);
  }
  // Leaving the block destroyed `shrinking`, and its last two connections must close with it.
  await_backends(others, 0);

  pool = database.open({.max_lifetime = 0s});
  // With a lifetime of 0 a connection is too old as soon as it comes back, so two calls in a row
  // meet different backends.
  EXPECT_NE(backend(), backend());
}

TEST_F(Pg, ConnectionsReadTimesInUtcAndMonthFirstWhateverTheClientsEnvironmentSays) {
  // The client library sends these in place of the connection's own settings.
  ::setenv("PGTZ", "Europe/Berlin", 1);
  ::setenv("PGDATESTYLE", "ISO, DMY", 1);
  // The variables are read when a connection is made, so the pool has to be opened anew after they
  // are set.
  pool = database.open();
  // 03/04/2026 tells the two orders apart: month first it is 4 March, day first it would be 3
  // April. The hour would shift if the time zone were Berlin's.
  constexpr auto asked =
      "SELECT concat_ws(' ', current_setting('TimeZone'), current_setting('DateStyle'), "
      "'03/04/2026 10:00'::timestamptz)";
  const auto settings = value_of(pool.fetch_one<std::string>(asked));
  ::unsetenv("PGTZ");
  ::unsetenv("PGDATESTYLE");
  EXPECT_EQ(settings, "UTC ISO, MDY 2026-03-04 10:00:00+00");
}

TEST_F(Pg, AFailedLoginDoesNotQuoteThePassword) {
  auto options = database.options();
  options.user = "nobody";
  options.password = "s3cr@t/";
  // The user's name may appear, since it helps to find the fault; no part of the password may.
  EXPECT_THAT(error_of(Pool::open(options)).message, ::testing::AllOf(HasSubstr("nobody"), Not(HasSubstr("s3cr"))));
}

}  // namespace
}  // namespace velunda::pg
