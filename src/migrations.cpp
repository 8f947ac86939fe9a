/*
 * Brings the database schema up to the embedded SQL files. run_migrations() first decides whether
 * an existing database has to be given its tracking table; migrate() then takes one connection
 * and, under an advisory lock, compares the recorded versions and checksums with the list and
 * applies what is missing, in list order. The rows of public._schema_migrations carry the state
 * from one start to the next. A failure ends the run but keeps the migrations committed before it.
 */
#include "migrations.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <vector>

#include <boost/crc.hpp>

#include "embedded.hpp"
#include "platform/crypto/digest.hpp"
#include "platform/log/target.hpp"
#include "platform/pg/pg.hpp"

namespace velunda {
namespace {

using Migrations = std::span<const Migration>;
using Checksums = std::map<std::int64_t, pg::Bytes>;

// The part after CREATE TABLE, shared by the bootstrap and the regular run. execution_time is in
// nanoseconds, except for 0 in bootstrapped rows and -1 in rows whose time has not been written
// yet.
constexpr std::string_view tracking_table = R"(public._schema_migrations (
  version BIGINT PRIMARY KEY,
  description TEXT NOT NULL,
  installed_on TIMESTAMPTZ NOT NULL DEFAULT now(),
  success BOOLEAN NOT NULL,
  checksum BYTEA NOT NULL,
  execution_time BIGINT NOT NULL))";

constexpr log::Target start_up_log{"velunda_server"};

// For the runner's own statements.
constexpr or_fail bookkeeping{"while executing migrations"};

// "20260211000000_add_strip_lock.sql" is version 20260211000000, "add strip lock".
Migration to_migration(const embedded::File& file) {
  const auto stem = file.name.substr(0, file.name.rfind('.'));
  Migration migration{.description = std::string(stem.substr(stem.find('_') + 1)), .sql = file.bytes};
  // Parsing stops at the first character that is no digit, here the underscore. A name without
  // leading digits keeps version 0.
  std::from_chars(stem.begin(), stem.end(), migration.version);
  std::ranges::replace(migration.description, '_', ' ');
  return migration;
}

// Taken over the whole script, so even a changed space or comment in an applied migration stops
// the next start.
pg::Bytes checksum(const Migration& migration) { return {crypto::sha384(migration.sql)}; }

Task<pg::Result<std::int64_t>> record_applied(pg::Executor& db, const Migration& migration,
                                              std::int64_t execution_time) {
  return db.execute(
      "INSERT INTO public._schema_migrations (version, description, success, checksum, execution_time) "
      "VALUES ($1, $2, TRUE, $3, $4)",
      migration.version, migration.description, checksum(migration), execution_time);
}

Task<bool> table_exists(pg::Executor& db, std::string_view name) {
  const auto exists = co_await db.fetch_one<bool>(
      "SELECT EXISTS (SELECT 1 FROM information_schema.tables WHERE table_schema = 'public' AND table_name = $1)",
      name);
  co_return exists.value_or(false);
}

// In one transaction: with only some of its rows, the table would have the runner repeat the other migrations.
Task<Result<>> bootstrap_tracking(pg::Pool& owner, Migrations migrations) {
  constexpr or_fail not_created{"Failed to create migration tracking table"};
  constexpr or_fail not_recorded{"Failed to record migration"};
  auto tx = TRY(co_await owner.begin() | not_created);
  // Without IF NOT EXISTS, so that the bootstrap fails if the table has appeared since the check.
  TRY(co_await tx.execute_script(fmt::format("CREATE TABLE {}", tracking_table)) | not_created);
  for (const auto& migration : migrations) TRY(co_await record_applied(tx, migration, 0) | not_recorded);
  co_return co_await tx.commit() | not_recorded;
}

Task<Result<std::int64_t>> lock_key(pg::Executor& db) {
  const auto database = TRY(co_await db.fetch_one<std::string>("SELECT current_database()") | bookkeeping);
  boost::crc_32_type crc;
  crc.process_bytes(database.data(), database.size());
  // Starters on the same database derive the same key from its name. The product fits a signed
  // 64-bit integer: the checksum is at most 4294967295, which gives about 4.41e18, below the limit
  // of about 9.22e18.
  co_return std::int64_t{1'026'731'422} * crc.checksum();
}

Task<Result<Checksums>> read_applied(pg::Executor& db, Migrations migrations) {
  const auto unfinished =
      TRY(co_await db.fetch_optional<std::int64_t>(
              "SELECT version FROM public._schema_migrations WHERE NOT success ORDER BY version LIMIT 1") |
          bookkeeping);
  if (unfinished)
    co_return fail(fmt::format("migration {} is partially applied; fix and remove row from `_schema_migrations` table",
                               *unfinished));

  const auto rows = TRY(co_await db.fetch_all<std::pair<std::int64_t, pg::Bytes>>(
                            "SELECT version, checksum FROM public._schema_migrations ORDER BY version") |
                        bookkeeping);
  for (const auto& [version, _] : rows)
    if (std::ranges::find(migrations, version, &Migration::version) == migrations.end())
      co_return fail(
          fmt::format("migration {} was previously applied but is missing in the resolved migrations", version));
  co_return Checksums(rows.begin(), rows.end());
}

Task<Result<>> apply(pg::Connection& db, const Migration& migration) {
  const auto started = std::chrono::steady_clock::now();
  TRY(co_await db.execute("BEGIN") | bookkeeping);
  const auto context = fmt::format("while executing migration {}", migration.version);
  // The script and its row are committed together, so a failing script leaves neither and the next
  // start tries it again. Scripts must therefore avoid what PostgreSQL refuses inside a
  // transaction, such as CREATE INDEX CONCURRENTLY.
  TRY(co_await db.execute_script(migration.sql) | or_fail(context));
  TRY(co_await record_applied(db, migration, -1) | bookkeeping);
  TRY(co_await db.execute("COMMIT") | bookkeeping);

  const std::chrono::nanoseconds elapsed = std::chrono::steady_clock::now() - started;
  // The time includes the commit, so it can be written only now, over the -1. If this update fails
  // the run ends, but the migration stays recorded.
  TRY(co_await db.execute("UPDATE public._schema_migrations SET execution_time = $1 WHERE version = $2",
                          elapsed.count(), migration.version) |
      bookkeeping);
  co_return ok;
}

Task<Result<>> apply_under_lock(pg::Connection& db, Migrations migrations) {
  const auto key = TRY(co_await lock_key(db));
  // The lock belongs to the database session, not to a transaction, so it holds across the commits
  // in apply() and has to be released on this same connection. The applied rows are read after it,
  // so a starter that had to wait sees what the one before it recorded.
  TRY(co_await db.execute("SELECT pg_advisory_lock($1)", key) | bookkeeping);
  TRY(co_await db.execute_script(fmt::format("CREATE TABLE IF NOT EXISTS {}", tracking_table)) | bookkeeping);

  const auto applied = TRY(co_await read_applied(db, migrations));
  for (const auto& migration : migrations) {
    const auto recorded = applied.find(migration.version);
    if (recorded == applied.end())
      TRY(co_await apply(db, migration));
    else if (recorded->second != checksum(migration))
      co_return fail(fmt::format("migration {} was previously applied but has been modified", migration.version));
  }

  TRY(co_await db.execute("SELECT pg_advisory_unlock($1)", key) | bookkeeping);
  co_return ok;
}

Task<Result<>> migrate(pg::Pool& owner, Migrations migrations) {
  auto db = TRY(co_await owner.acquire() | bookkeeping);
  auto result = co_await apply_under_lock(db, migrations);
  if (!result) db.discard();  // it may hold the lock and an open transaction
  co_return result;
}

}  // namespace

// Built once, on first use. The span stays valid because the vector is not changed afterwards.
Migrations embedded_migrations() {
  static const auto migrations = [] {
    std::vector<Migration> all;
    std::ranges::transform(embedded::migrations(), std::back_inserter(all), to_migration);
    return all;
  }();
  return migrations;
}

Task<Result<void, MigrationError>> run_migrations(pg::Pool& owner, Migrations migrations) {
  const bool has_tables = co_await table_exists(owner, "workspace");
  const bool is_tracked = co_await table_exists(owner, "_schema_migrations");
  // An empty database has neither table and gets every migration. One with workspace alone is
  // recorded first, after which migrate() finds nothing left to apply. One that is tracked goes
  // straight to migrate().
  if (has_tables && !is_tracked) {
    start_up_log.info("Bootstrapping migration tracking for existing instance");
    if (const auto done = co_await bootstrap_tracking(owner, migrations); !done)
      co_return std::unexpected(MigrationError{MigrationError::Bootstrap, done.error().message});
  }
  if (const auto done = co_await migrate(owner, migrations); !done)
    co_return std::unexpected(MigrationError{MigrationError::Migration, done.error().message});
  co_return ok;
}

}  // namespace velunda
