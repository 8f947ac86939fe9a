/*
 * Checks the migrated database directly, without the server: which tables row-level security
 * covers, what the application role can do through it, and how a migration treats rows that
 * already exist. The row-security tests prepare and verify through db and try the restricted
 * access through app. They read the list of secured tables from the catalogue, so a new table
 * joins the loops without an edit here.
 */
#include "embedded.hpp"
#include "support/api.hpp"
#include "support/full_workspace.hpp"

namespace velunda::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Names = std::vector<std::string>;

constexpr auto violation = "violates row-level security policy";

// Two workspaces, each with one row in every table that is under row-level security.
class RowSecurity : public testing::Test {
 protected:
  Names tables(bool secured) {
    return db.column(
        "SELECT tablename FROM pg_tables WHERE schemaname = 'public' AND rowsecurity = $1 ORDER BY tablename", secured);
  }

  Database db;
  const std::string ours = add_full_workspace(db);
  const std::string theirs = add_full_workspace(db);
  Connection app = db.connect_as_app();
};

TEST_F(RowSecurity, CoversEveryTableButThoseOfLoggingIn) {
  EXPECT_THAT(tables(false),
              ElementsAre("_schema_migrations", "account", "login_method", "policy_rule", "session", "workspace"));
  // Both lists are sorted by table, so they agree only if each secured table has one policy, named
  // after it. A second policy would add an entry, a missing one would drop it.
  EXPECT_EQ(db.column("SELECT replace(policyname, '_workspace_isolation', '') FROM pg_policies ORDER BY tablename"),
            tables(true));
}

TEST_F(RowSecurity, KeepsTheApplicationRoleInItsWorkspace) {
  // The false makes the setting last for the session instead of one transaction, so the later
  // statements on app still see it.
  app.exec("SELECT set_config('app.current_workspace_id', $1, false)", ours);
  for (const auto& table : tables(true)) {
    SCOPED_TRACE(table);
    EXPECT_THAT(app.column("SELECT t::text FROM " + table + " t"), ElementsAre(HasSubstr(ours)));

    // The other workspace's row is fetched as JSON through db and inserted unchanged through app.
    // PostgreSQL checks the policy before unique keys, so the copied key does not hide the
    // expected error.
    const auto foreign = db.value("SELECT to_json(t) FROM " + table + " t WHERE strpos(t::text, $1) > 0", theirs);
    EXPECT_THAT(
        app.error("INSERT INTO " + table + " SELECT * FROM json_populate_record(NULL::" + table + ", $1)", foreign),
        HasSubstr(violation));
  }
  EXPECT_THAT(app.error("UPDATE lists SET workspace_id = $1", theirs), HasSubstr(violation));

  app.exec("DELETE FROM fill_notes");
  EXPECT_THAT(db.column("SELECT workspace_id FROM fill_notes"), ElementsAre(theirs));
}

TEST_F(RowSecurity, WithoutAWorkspaceShowsOnlyThePassThroughTables) {
  Names open;
  for (const auto& table : tables(true))
    if (app.count(table) > 0) open.push_back(table);
  EXPECT_THAT(open, ElementsAre("consent_record", "file_attachment", "workspace_oidc_config"));

  db.exec("INSERT INTO rbac_audit_log (action) VALUES ('shared')");
  EXPECT_THAT(app.column("SELECT action FROM rbac_audit_log"), ElementsAre("shared"));
}

TEST_F(RowSecurity, GivesTheApplicationRoleRowsAndNothingElse) {
  EXPECT_THAT(db.rows(R"(
      SELECT table_name, string_agg(privilege_type, ',' ORDER BY privilege_type)
      FROM information_schema.table_privileges
      WHERE table_schema = 'public' AND grantee = 'velunda_app' GROUP BY 1
      HAVING string_agg(privilege_type, ',' ORDER BY privilege_type) <> 'DELETE,INSERT,SELECT,UPDATE')"),
              ElementsAre(ElementsAre("_schema_migrations", "SELECT")));
  EXPECT_THAT(app.error("CREATE TABLE mine ()"), HasSubstr("permission denied"));
  EXPECT_THAT(app.error("ALTER TABLE strips DISABLE ROW LEVEL SECURITY"), HasSubstr("must be owner"));
  EXPECT_THAT(app.error("INSERT INTO policy_rule (ptype) VALUES ('g')"), IsEmpty());
}

TEST(Schema, UpgradingGivesEachExistingWebhookASecretOfItsOwn) {
  Database db(Schema::Empty);
  db.exec("CREATE TABLE _schema_migrations ()");
  for (const auto& [name, sql] : embedded::migrations()) {
    db.exec(std::string(sql));
    // The rows must go in between this script and the later ones, so that those meet webhooks that
    // already exist.
    if (name.ends_with("webhook_configs.sql"))
      db.exec(
          "INSERT INTO workspace (name) VALUES ('a'), ('b');"
          "INSERT INTO webhook_configs (workspace_id, name, url) SELECT id, 'old', 'u' FROM workspace");
  }
  db.exec("INSERT INTO webhook_configs (workspace_id, name, url) SELECT id, 'new', 'u' FROM workspace");
  // Two workspaces with an old and a new webhook each make 4 secrets. One secret shared by the old
  // rows would give 3.
  EXPECT_EQ(db.value("SELECT count(DISTINCT secret) FROM webhook_configs WHERE secret ~ '^[0-9a-f]{64}$'"), "4");
}

}  // namespace
}  // namespace velunda::test
