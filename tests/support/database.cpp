/*
 * Gives a test its own PostgreSQL database and runs SQL on it over libpq. A migrated database is
 * copied from a template that the first caller builds by applying the embedded migrations. Work on
 * whole databases goes through short-lived connections to "postgres", while a test's own
 * statements go through the connection that its Database holds. Statements pass through
 * Connection::run(), which turns a failed result into an exception, and refusal() turns that back
 * into text.
 */
#include "support/database.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "embedded.hpp"

namespace velunda::test {
namespace {

// Keeps the server's message apart from what(), which also carries the SQL. The base is built
// before the member, so `reason` is copied there before it is moved here. libpq ends its messages
// with a newline, which is why "in: " needs no space before it.
struct Refused : std::runtime_error {
  Refused(std::string reason, const std::string& sql)
      : std::runtime_error(reason + "in: " + sql), message(std::move(reason)) {}
  std::string message;
};

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error("This test needs a database: run it through scripts/test");
  return value;
}

// PostgreSQL will not drop or rename the database that a session is connected to, so such
// statements need a connection to another one.
Connection maintenance() { return {"postgres", cluster().owner}; }

// Leaves what the server's own migration runner would.
void migrate(Connection db) {
  db.exec(
      "CREATE TABLE _schema_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on "
      "TIMESTAMPTZ NOT NULL DEFAULT now(), success BOOLEAN NOT NULL, checksum BYTEA NOT NULL, execution_time BIGINT "
      "NOT NULL)");
  for (const auto& [name, sql] : embedded::migrations()) {
    db.exec(std::string(sql));
    // The version is the first 14 characters of the name, and the description runs from the 16th
    // up to the four-character extension: "00000000000007_add_tags.sql" gives 7 and "add tags".
    db.exec(
        "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES (left($1, "
        "14)::bigint, replace(left(substr($1, 16), -4), '_', ' '), true, sha384(convert_to($2, 'UTF8')), 1)",
        name, sql);
  }
}

// The first test of a run that needs it makes the template; the others wait at the lock.
void ensure_template(Connection& admin) {
  // Advisory locks belong to one database, and they work here because the callers all connect to
  // "postgres". The lock is held by the session, so if a migration throws, closing `admin`
  // releases it.
  admin.exec("SELECT pg_advisory_lock(1)");
  if (admin.count("pg_database WHERE datname = 'migrated'") == 0) {
    // A database with this name is left from an attempt that failed midway. The name "migrated" is
    // given after the last migration, so its existence means that the template is complete.
    admin.exec("DROP DATABASE IF EXISTS migrating WITH (FORCE)");
    admin.exec("CREATE DATABASE migrating");
    // The connection is a temporary, closed by the end of this statement. The rename below would
    // be refused while another session still used the database.
    migrate({"migrating", cluster().owner});
    admin.exec("ALTER DATABASE migrating RENAME TO migrated");
  }
  admin.exec("SELECT pg_advisory_unlock(1)");
}

std::string create_database(Schema schema) {
  std::random_device random;
  // Two 32-bit numbers give 16 hexadecimal digits. The name holds just lowercase letters, digits
  // and an underscore, so it can be put into SQL without quotes, which matters because CREATE,
  // ALTER and DROP DATABASE take no parameters.
  auto name = fmt::format("test_{:08x}{:08x}", random(), random());
  auto admin = maintenance();
  if (schema == Schema::Migrated) ensure_template(admin);
  admin.exec(fmt::format("CREATE DATABASE {} TEMPLATE {} STRATEGY file_copy", name,
                         schema == Schema::Migrated ? "migrated" : "template0"));
  return name;
}

PGconn* open_connection(const std::string& database, const std::string& user) {
  const auto port = std::to_string(cluster().port);
  // The fixed time zone makes timestamps print the same on every machine.
  return PQsetdbLogin(cluster().host.c_str(), port.c_str(), "-c TimeZone=UTC -c client_min_messages=error", nullptr,
                      database.c_str(), user.c_str(), cluster().password.c_str());
}

// PQexec accepts several statements in one string, PQexecParams just one. The parameter types are
// left to the server to infer, a null pointer stands for NULL, and the final 0 asks for results as
// text. `values` borrows from `params`, which outlives the call.
PGresult* execute(PGconn* connection, const std::string& sql, const std::vector<SqlParam>& params) {
  if (params.empty()) return PQexec(connection, sql.c_str());
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(param.text ? param.text->c_str() : nullptr);
  return PQexecParams(connection, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                      nullptr, 0);
}

}  // namespace

// The environment is read at the first call. If a variable is missing, the exception leaves the
// static uninitialised, and the next call tries again.
const Cluster& cluster() {
  static const Cluster address{.port = static_cast<std::uint16_t>(std::stoi(variable("TEST_DB_PORT"))),
                               .password = variable("TEST_DB_PASSWORD")};
  return address;
}

Connection::Connection(const std::string& database, const std::string& user)
    : connection_(open_connection(database, user), PQfinish) {
  // libpq wants PQfinish even after a failed attempt. The member is already built when this
  // throws, so its deleter takes care of that.
  if (PQstatus(connection_.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(connection_.get()));
}

std::vector<Connection::Row> Connection::run(const std::string& sql, const std::vector<SqlParam>& params) {
  const std::unique_ptr<PGresult, void (*)(PGresult*)> owned(execute(connection_.get(), sql, params), PQclear);
  const auto* result = owned.get();
  // A command that returns no rows passes this check and gives an empty vector. Any other status
  // counts as a refusal, even that of an empty statement.
  if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
    throw Refused(PQerrorMessage(connection_.get()), sql);

  std::vector<Row> rows(PQntuples(result));
  for (int row = 0; row < PQntuples(result); ++row)
    for (int field = 0; field < PQnfields(result); ++field)
      rows[row].emplace_back(PQgetisnull(result, row, field) ? "NULL" : PQgetvalue(result, row, field));
  return rows;
}

std::string Connection::refusal(const std::string& sql, const std::vector<SqlParam>& params) {
  try {
    run(sql, params);
    return "";
  } catch (const Refused& refused) {
    return refused.message;
  }
}

Connection::Row Connection::first_column(const std::vector<Row>& rows) {
  Row values(rows.size());
  std::ranges::transform(rows, values.begin(), [](const Row& row) { return row.at(0); });
  return values;
}

std::string Connection::only(const Row& values, const std::string& sql) {
  if (values.size() != 1) throw std::runtime_error(fmt::format("{} rows instead of one from: {}", values.size(), sql));
  return values.front();
}

Database::Database(Schema schema) : Database(create_database(schema)) {}

// The base is built first and has finished with `name` by the time it is moved into the member.
Database::Database(std::string name) : Connection(name, cluster().owner), name_(std::move(name)) {}

Database::~Database() {
  try {
    // This object's own connection is still open, since the base is destroyed after this body.
    // FORCE ends it along with any others that the test left.
    maintenance().exec("DROP DATABASE " + name_ + " WITH (FORCE)");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s stays until the cluster goes: %s\n", name_.c_str(), error.what());
  }
}

long Database::blocked() {
  // Inside a transaction PostgreSQL may keep showing the activity it read first. Clearing that
  // snapshot lets a repeated call see new waits.
  exec("SELECT pg_stat_clear_snapshot()");
  return count("pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock'", name_);
}

void Database::go_down() {
  // New connections are shut out before the old ones end, or a client could reconnect in between.
  maintenance().exec("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS false");
  // Those that wait for a lock go first, or the end of its holder would let them through.
  exec(
      "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid() "
      "ORDER BY wait_event_type IS DISTINCT FROM 'Lock'",
      name_);
}

void Database::come_up() { maintenance().exec("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS true"); }

}  // namespace velunda::test
