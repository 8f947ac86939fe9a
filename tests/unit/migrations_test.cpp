/*
 * Checks run_migrations against a real database that starts empty. Most tests use a short list of
 * migrations that they alter between runs, then look at the tables created and at the rows of
 * _schema_migrations. What a run does depends on that history: it applies what is new, rejects a
 * history that does not match, and records without executing when tables exist but no history
 * does.
 */
#include "migrations.hpp"

#include <future>

#include <gmock/gmock.h>

#include "support/pooled_database.hpp"

namespace velunda {
namespace {

using test::error_of;
using test::value_of;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class MigrationRunner : public ::testing::Test {
 protected:
  auto run() { return run_migrations(pool, migrations); }
  void sql(std::string_view script) { value_of(pool.execute_script(script)); }

  // The condition is pasted into the query as it stands, so it must be a valid SQL boolean
  // expression. Failed rows are never listed.
  std::vector<std::int64_t> recorded(std::string_view condition = "true") {
    return value_of(pool.fetch_all<std::int64_t>(
        fmt::format("SELECT version FROM _schema_migrations WHERE success AND {} ORDER BY version", condition)));
  }

  bool exists(std::string_view table) {
    // to_regclass gives null for an unknown table, where a cast to regclass would raise an error.
    return value_of(pool.fetch_one<bool>("SELECT to_regclass($1) IS NOT NULL", table));
  }

  test::PooledDatabase database{test::Schema::Empty};
  // Declared after the database it comes from, so that it is also destroyed before it.
  pg::Pool pool = database.open();
  std::vector<Migration> migrations{{1, "first", "CREATE TABLE workspace (); CREATE TABLE one ()"},
                                    {2, "second", "CREATE TABLE two ()"}};
};

TEST_F(MigrationRunner, BuildsTheSchemaFromTheEmbeddedFiles) {
  value_of(run_migrations(pool));
  EXPECT_EQ(recorded("execution_time > 0 AND length(checksum) = 48").size(), 32U);
  EXPECT_THAT(recorded("description = 'add strip lock'"), ElementsAre(20260211000000));
  // A second run must accept the history that the first one wrote.
  value_of(run_migrations(pool));
}

TEST_F(MigrationRunner, AFailingMigrationLeavesNothingAndIsTriedAgain) {
  // The table is created before the division fails. If it were left behind, the corrected
  // migration below could not create it again.
  migrations[1].sql = "CREATE TABLE two (); SELECT 1 / 0";
  const auto error = error_of(run());
  EXPECT_EQ(error.stage, MigrationError::Migration);
  EXPECT_EQ(error.message, "while executing migration 2: error returned from database: division by zero");
  EXPECT_THAT(recorded(), ElementsAre(1));

  migrations[1].sql = "CREATE TABLE two ()";
  value_of(run());
  EXPECT_THAT(recorded(), ElementsAre(1, 2));
}

TEST_F(MigrationRunner, RefusesAHistoryThatIsNotItsOwn) {
  value_of(run());
  migrations.push_back({3, "third", "CREATE TABLE three ()"});
  // Each fault is looked for before the one above it.
  for (const auto& [change, message] : {
           std::pair{"checksum = 'x'", "migration 2 was previously applied but has been modified"},
           {"version = 9", "migration 9 was previously applied but is missing in the resolved migrations"},
           {"success = false", "migration 9 is partially applied; fix and remove row from `_schema_migrations` table"},
       }) {
    // The changes add up on the same row. It is version 9 from the second round on, which is why
    // the third message names 9 and not 2.
    sql(fmt::format("UPDATE _schema_migrations SET {} WHERE version > 1", change));
    EXPECT_EQ(error_of(run()).message, message);
  }
  EXPECT_FALSE(exists("three"));
}

TEST_F(MigrationRunner, AnUntrackedDatabaseIsRecordedWholeOrNotAtAll) {
  sql("CREATE TABLE workspace ()");
  // Version 2 is now listed twice, so recording fails after earlier rows were written. Even the
  // history table must then be gone.
  migrations.push_back(migrations.back());
  const auto error = error_of(run());
  EXPECT_EQ(error.stage, MigrationError::Bootstrap);
  EXPECT_THAT(error.message, StartsWith("Failed to record migration: "));
  EXPECT_FALSE(exists("_schema_migrations"));

  migrations.pop_back();
  value_of(run());
  // An execution time of 0 marks migrations that were recorded but not run; table "one" is missing
  // for the same reason.
  EXPECT_THAT(recorded("execution_time = 0"), ElementsAre(1, 2));
  EXPECT_FALSE(exists("one"));
}

TEST_F(MigrationRunner, SimultaneousStartersTakeTurns) {
  // The sleep keeps the first starter busy while the second arrives. If both ran this migration,
  // one would fail because the table exists.
  migrations[0].sql = "CREATE TABLE one (); SELECT pg_sleep(0.3)";
  auto other = std::async(std::launch::async, [&] { value_of(run()); });
  value_of(run());
  other.get();
  EXPECT_THAT(recorded(), ElementsAre(1, 2));
}

}  // namespace
}  // namespace velunda
