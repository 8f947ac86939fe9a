/*
 * Drives the server binary through its start-up and command-line paths and compares what it
 * prints, its exit status and its effect on the database. A test builds a Server with its own
 * database, edits the env map or the tables, and then either sends a request through a Client and
 * reads server.log(), or calls run() and reads status, out and err. Edits must therefore come
 * before the Client or run() that is meant to see them. Tests with several runs share one
 * database, so changes to its rows carry over from run to run.
 */
#include <regex>

#include <fmt/format.h>

#include "support/api.hpp"

namespace velunda::test {
namespace {

using testing::AllOf;
using testing::ContainsRegex;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The error level keeps lesser log lines from landing between the steps, which are compared as one
// unbroken block.
TEST(Startup, MigratesAnEmptyDatabaseAndPrintsItsSteps) {
  Server server(Schema::Empty);
  server.env["LOG_LEVEL"] = "error";
  server.env["ENABLE_SWAGGER"] = "1";
  Client(server).get("/api/health/ready").expect(200);

  // The prefix stops right after the dots of the S3 step, so this test leaves that step's outcome
  // open.
  EXPECT_THAT(server.log(), StartsWith(fmt::format("\n  Database: 127.0.0.1:{}/{}\n"
                                                   "  App user: velunda_app\n"
                                                   "  Connecting to database (admin)... ok\n"
                                                   "  Running migrations... ok\n"
                                                   "  Connecting to database (app)... ok\n"
                                                   "  Initializing RBAC... ok\n"
                                                   "  Initializing S3 storage... ",
                                                   cluster().port, server.db.name())));
  EXPECT_THAT(server.log(),
              EndsWith(fmt::format("\n\n  Server:     {0}\n  API docs:   {0}/swagger-ui/\n\n", server.port.url())));

  // What the runner leaves is what the other tests start from.
  const auto* recorded = "SELECT version, description, checksum FROM _schema_migrations ORDER BY version";
  // A default Database() is the reference here: a missing row, another order or one differing
  // checksum fails the comparison.
  EXPECT_EQ(server.db.rows(recorded), Database().rows(recorded));
}

TEST(Startup, AdoptsADatabaseFromBeforeMigrationsWereTracked) {
  Server server;
  server.env["LOG_LEVEL"] = "velunda_server=info,velunda_server::migrations=off";
  // The tables themselves stay, so the server meets a complete schema with no record of how it
  // came about.
  server.db.exec("DROP TABLE _schema_migrations");
  Client(server).get("/api/health/ready").expect(200);
  // The text sought spans two lines, so nothing may be logged between the message and the ok.
  // Turning one log target off above serves that.
  EXPECT_THAT(server.log(), HasSubstr("Bootstrapping migration tracking for existing instance\nok\n"));
}

TEST(Startup, ADatabaseStepThatFailsEndsWithStatus1) {
  Server server;
  const auto sound = server.env;
  // Starting again from sound undoes the previous case's setting, so each run has one fault. The
  // two-second limit keeps a failing connection from holding up the test.
  const auto run_with = [&](const std::string& name, const std::string& value) {
    server.env = sound;
    server.env["DB_ACQUIRE_TIMEOUT_SECS"] = "2";
    server.env[name] = value;
    auto outcome = server.run();
    EXPECT_EQ(outcome.status, 1);
    return outcome;
  };

  // The port is reserved without a call to listen(), so connecting to it fails, in contrast to the
  // taken port in the next test.
  const Port closed;
  auto outcome = run_with("DB_PORT", std::to_string(closed.number()));
  EXPECT_THAT(outcome.out, EndsWith("  Connecting to database (admin)... FAILED\n"));
  EXPECT_THAT(outcome.err, AllOf(StartsWith("\n  Error: "),
                                 EndsWith(fmt::format("\n\n  Make sure PostgreSQL is running and accessible at:\n"
                                                      "    127.0.0.1:{}\n\n",
                                                      closed.number()))));

  // The characters @, / and % have a meaning inside a connection URL. If the password were pasted
  // in unescaped, the part after @ could be read as the host and turn up in the error, which is
  // why the output must not contain "secret".
  outcome = run_with("DB_APP_PASSWORD", "wrong@secret/%");
  EXPECT_THAT(outcome.out, EndsWith("  Running migrations... ok\n  Connecting to database (app)... FAILED\n"));
  EXPECT_THAT(outcome.err,
              AllOf(StartsWith("\n  Error: "), Not(HasSubstr("secret")),
                    EndsWith("\n  App role 'velunda_app' may not exist. Run rolevat or the RLS migration.\n\n")));

  // This case comes last because the altered checksum stays in the database and would stop the
  // case above at the migrations, before it reached the app connection. The LOG_LEVEL given is
  // harmless; the row causes the failure.
  server.db.exec("UPDATE _schema_migrations SET checksum = '' WHERE version = 20260211000000");
  outcome = run_with("LOG_LEVEL", "info");
  EXPECT_THAT(outcome.out, EndsWith("  Running migrations... FAILED\n"));
  EXPECT_EQ(outcome.err,
            "\n  Migration error: migration 20260211000000 was previously applied but has been modified\n\n");
}

// These faults end with 101, the status of a Rust program that panics, and not with the 1 of a
// failed database step.
TEST(Startup, ASettingThatCannotWorkStopsWithStatus101) {
  Server server;
  const auto sound = server.env;
  const Port taken;
  taken.listen();

  // An empty optional means the variable is absent, which differs from present but empty:
  // BACKEND_PORT set to "" must complain about an empty number. The error is a regular expression,
  // so the star in the last case is escaped.
  struct Case {
    std::string name;
    std::optional<std::string> value;
    std::string error;
  };
  // 70000 is a number but exceeds the u16 limit of 65535, while 54a already fails as a number. The
  // taken port parses well and fails when the server tries to bind it.
  for (const auto& [name, value, error] : std::vector<Case>{
           {"DB_PASSWORD", std::nullopt, "^Failed to load configuration: .*DB_PASSWORD"},
           {"DB_PORT", "54a", "^Failed to load configuration: .*invalid digit"},
           {"BACKEND_PORT", "70000", "^BACKEND_PORT must be a valid u16: .*too large"},
           {"BACKEND_PORT", "", "^BACKEND_PORT must be a valid u16: .*empty"},
           {"BACKEND_PORT", std::to_string(taken.number()), "Address already in use"},
           {"CORS_ORIGINS", "http://a.example, *", "\\*"},
       }) {
    SCOPED_TRACE(name + "=" + value.value_or("(unset)"));
    server.env = sound;
    // Erasing first is what makes the unset case work, since sound may already hold a value for
    // the name.
    server.env.erase(name);
    if (value) server.env[name] = *value;
    const auto outcome = server.run();
    EXPECT_EQ(outcome.status, 101);
    EXPECT_THAT(outcome.err, ContainsRegex(error));
  }
}

TEST(Startup, TakesWhatTheEnvironmentLacksFromTheEnvFile) {
  Server server;
  server.env.erase("DB_PASSWORD");
  // INSTANCE_SLOT proves that the file was read, and the erased DB_PASSWORD has to come from it
  // too. DB_NAME=other would send the server to another database if the file overrode the
  // environment.
  write_file(server.dir / ".env",
             "# settings\nDB_PASSWORD=" + cluster().password + "\nDB_NAME=other\nINSTANCE_SLOT=blue\n");
  EXPECT_EQ(Client(server).get("/api/build-info").json()["instance_slot"], "blue");
}

TEST(Startup, TheApplicationPoolDefaultsToTheOwner) {
  Server server;
  server.use_owner_pool();
  Client(server).get("/api/health/ready").expect(200);
  // The first test sees velunda_app at this place in the log.
  EXPECT_THAT(server.log(), HasSubstr("  App user: postgres\n"));
}

TEST(CommandLine, ExportNeedsNoSettingsAndWinsOverSeeding) {
  // Both flags are passed together, and the clean JSON on standard output shows that the export
  // ran instead of the seeding.
  const auto outcome = Process({.arguments = {server_binary(), "--seed-api-key", "other", "--export-openapi"}}).wait();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  // Parsing and dumping again must give the same bytes, which pins the two-space indent and the
  // final newline. ordered_json keeps the keys in their printed order; a sorting type would fail
  // here for that reason alone.
  EXPECT_EQ(outcome.out, nlohmann::ordered_json::parse(outcome.out).dump(2) + "\n");

  Server server;
  server.env["ENABLE_SWAGGER"] = "true";
  Client(server).get("/api-docs/openapi.json").expect_json(Json::parse(outcome.out));
}

// The first run has to fail because the rows that the key refers to are not there yet; inserting
// them is the one change before the second run.
TEST(CommandLine, SeedsAKeyOnceTheDemoWorkspaceExists) {
  // Both ids must match those that the seeding uses, since the printed workspace and the
  // created_by column are compared with them.
  const std::string workspace = "20e7bb03-1821-429c-b7bb-ae8f18078f8a";
  const std::string owner = "a1a1a1a1-1111-1111-1111-111111111111";
  Server server;
  auto outcome = server.run({"--seed-api-key"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_THAT(outcome.err, StartsWith("Failed to create API key: DB error: "));

  server.db.exec("INSERT INTO workspace (id, name) VALUES ($1, 'Marvost')", workspace);
  server.db.exec("INSERT INTO account (id, name, email) VALUES ($1, 'Owner', 'owner@marvost.example')", owner);
  outcome = server.run({"--seed-api-key"});
  EXPECT_EQ(outcome.status, 0);

  std::smatch found;
  // The assertion ends the test here on a mismatch, as all that follows needs the key.
  ASSERT_TRUE(std::regex_search(outcome.out, found, std::regex("vlu_[0-9a-f]{32}"))) << outcome.out;
  // The match points into outcome.out, so the key is copied out before outcome is assigned again.
  // The query below then finds its row by hash, creator, label and prefix, the prefix being eight
  // characters: vlu_ and four hex digits.
  const auto key = found.str();
  // pgcrypto knows the same hash under its older tag.
  const auto id = server.db.value(
      "SELECT id FROM api_keys, replace(key_hash, '$2b$', '$2a$') hash WHERE key_hash LIKE '$2b$12$%' "
      "AND crypt($1, hash) = hash AND key_prefix = left($1, 8) AND created_by = $2 AND label = 'dev-test'",
      key, owner);
  EXPECT_EQ(outcome.out, fmt::format("\n  API Key created:\n"
                                     "  ID:        {0}\n"
                                     "  Key:       {1}\n"
                                     "  Workspace: Marvost ({2})\n"
                                     "  Owner:     owner@marvost.example\n\n"
                                     "  Use with: curl -H 'X-API-Key: {1}' ...\n\n",
                                     id, key, workspace));

  // A refused connection ends with 101, whereas the failed insert above ended with 1.
  server.env["DB_PASSWORD"] = "wrong";
  outcome = server.run({"--seed-api-key"});
  EXPECT_EQ(outcome.status, 101);
  EXPECT_THAT(outcome.err, StartsWith("DB connection failed: "));
}

}  // namespace
}  // namespace velunda::test
