#include "migrations.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <vector>

#include <boost/crc.hpp>

#include "embedded.hpp"
#include "platform/crypto/digest.hpp"
#include "platform/log/log.hpp"
#include "platform/pg/pg.hpp"

namespace velunda {
namespace {

using Migrations = std::span<const Migration>;
using Checksums = std::map<std::int64_t, pg::Bytes>;

constexpr std::string_view tracking_table = R"(public._schema_migrations (
  version BIGINT PRIMARY KEY,
  description TEXT NOT NULL,
  installed_on TIMESTAMPTZ NOT NULL DEFAULT now(),
  success BOOLEAN NOT NULL,
  checksum BYTEA NOT NULL,
  execution_time BIGINT NOT NULL))";

// "20260211000000_add_strip_lock.sql" is version 20260211000000, "add strip lock".
Migration to_migration(const embedded::File& file) {
  const auto stem = file.name.substr(0, file.name.rfind('.'));
  Migration migration{.description = std::string(stem.substr(stem.find('_') + 1)), .sql = file.bytes};
  std::from_chars(stem.begin(), stem.end(), migration.version);
  std::ranges::replace(migration.description, '_', ' ');
  return migration;
}

pg::Bytes checksum(const Migration& migration) { return {crypto::sha384(migration.sql)}; }

template <class T>
Result<T> explained(std::string_view context, pg::Result<T> result) {
  if (!result) return fail(fmt::format("{}: {}", context, result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return *std::move(result);
}

// The result of one of the runner's own statements.
template <class T>
Result<T> bookkeeping(pg::Result<T> result) {
  return explained("while executing migrations", std::move(result));
}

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
  constexpr auto not_created = "Failed to create migration tracking table";
  constexpr auto not_recorded = "Failed to record migration";
  auto tx = TRY(explained(not_created, co_await owner.begin()));
  TRY(explained(not_created, co_await tx.execute_script(fmt::format("CREATE TABLE {}", tracking_table))));
  for (const auto& migration : migrations) TRY(explained(not_recorded, co_await record_applied(tx, migration, 0)));
  co_return explained(not_recorded, co_await tx.commit());
}

Task<Result<std::int64_t>> lock_key(pg::Executor& db) {
  const auto database = TRY(bookkeeping(co_await db.fetch_one<std::string>("SELECT current_database()")));
  boost::crc_32_type crc;
  crc.process_bytes(database.data(), database.size());
  co_return std::int64_t{1'026'731'422} * crc.checksum();
}

Task<Result<Checksums>> read_applied(pg::Executor& db, Migrations migrations) {
  const auto unfinished = TRY(bookkeeping(co_await db.fetch_optional<std::int64_t>(
      "SELECT version FROM public._schema_migrations WHERE NOT success ORDER BY version LIMIT 1")));
  if (unfinished)
    co_return fail(fmt::format("migration {} is partially applied; fix and remove row from `_schema_migrations` table",
                               *unfinished));

  const auto rows = TRY(bookkeeping(co_await db.fetch_all<std::pair<std::int64_t, pg::Bytes>>(
      "SELECT version, checksum FROM public._schema_migrations ORDER BY version")));
  for (const auto& [version, _] : rows)
    if (std::ranges::find(migrations, version, &Migration::version) == migrations.end())
      co_return fail(
          fmt::format("migration {} was previously applied but is missing in the resolved migrations", version));
  co_return Checksums(rows.begin(), rows.end());
}

Task<Result<>> apply(pg::Connection& db, const Migration& migration) {
  const auto started = std::chrono::steady_clock::now();
  TRY(bookkeeping(co_await db.execute("BEGIN")));
  const auto context = fmt::format("while executing migration {}", migration.version);
  TRY(explained(context, co_await db.execute_script(migration.sql)));
  TRY(bookkeeping(co_await record_applied(db, migration, -1)));
  TRY(bookkeeping(co_await db.execute("COMMIT")));

  const std::chrono::nanoseconds elapsed = std::chrono::steady_clock::now() - started;
  TRY(bookkeeping(co_await db.execute("UPDATE public._schema_migrations SET execution_time = $1 WHERE version = $2",
                                      elapsed.count(), migration.version)));
  co_return Result<>();
}

Task<Result<>> apply_under_lock(pg::Connection& db, Migrations migrations) {
  const auto key = TRY(co_await lock_key(db));
  TRY(bookkeeping(co_await db.execute("SELECT pg_advisory_lock($1)", key)));
  TRY(bookkeeping(co_await db.execute_script(fmt::format("CREATE TABLE IF NOT EXISTS {}", tracking_table))));

  const auto applied = TRY(co_await read_applied(db, migrations));
  for (const auto& migration : migrations) {
    const auto recorded = applied.find(migration.version);
    if (recorded == applied.end())
      TRY(co_await apply(db, migration));
    else if (recorded->second != checksum(migration))
      co_return fail(fmt::format("migration {} was previously applied but has been modified", migration.version));
  }

  TRY(bookkeeping(co_await db.execute("SELECT pg_advisory_unlock($1)", key)));
  co_return Result<>();
}

Task<Result<>> migrate(pg::Pool& owner, Migrations migrations) {
  auto db = TRY(bookkeeping(co_await owner.acquire()));
  auto result = co_await apply_under_lock(db, migrations);
  if (!result) db.discard();  // it may hold the lock and an open transaction
  co_return result;
}

}  // namespace

Migrations embedded_migrations() {
  static const auto migrations = [] {
    std::vector<Migration> all;
    std::ranges::transform(embedded::migrations(), std::back_inserter(all), to_migration);
    return all;
  }();
  return migrations;
}

Task<Result<void, MigrationError>> run_migrations(pg::Pool& owner, Migrations migrations, std::source_location caller) {
  const bool has_tables = co_await table_exists(owner, "workspace");
  const bool is_tracked = co_await table_exists(owner, "_schema_migrations");
  if (has_tables && !is_tracked) {
    if (log::enabled(log::Level::Info, caller))
      log::write(log::Level::Info, caller, "Bootstrapping migration tracking for existing instance");
    if (const auto done = co_await bootstrap_tracking(owner, migrations); !done)
      co_return std::unexpected(MigrationError{MigrationError::Bootstrap, done.error().message});
  }
  if (const auto done = co_await migrate(owner, migrations); !done)
    co_return std::unexpected(MigrationError{MigrationError::Migration, done.error().message});
  co_return Result<void, MigrationError>();
}

}  // namespace velunda
