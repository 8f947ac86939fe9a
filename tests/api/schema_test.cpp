#include "embedded.hpp"
#include "support/api.hpp"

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
  std::string add_full_workspace() {
    const auto id = db.value("INSERT INTO workspace (name) VALUES ('w') RETURNING id");
    db.exec("SELECT set_config('test.id', $1, false)", id);
    // Every row that others refer to has the workspace's id as its own.
    db.exec(R"(DO $$ DECLARE w uuid := current_setting('test.id'); BEGIN
      INSERT INTO account (id, name, email) VALUES (w, 'a', w);
      INSERT INTO membership (account_id, workspace_id) VALUES (w, w);
      INSERT INTO api_keys (key_hash, key_prefix, workspace_id, created_by) VALUES ('h', 'p', w, w);
      INSERT INTO workspace_settings (workspace_id) VALUES (w);
      INSERT INTO workspace_policies (workspace_id) VALUES (w);
      INSERT INTO workspace_oidc_config (workspace_id, issuer_url, client_id, client_secret) VALUES (w, 'i', 'c', 's');
      INSERT INTO feature_flags (workspace_id, key, name) VALUES (w, 'k', 'n');
      INSERT INTO user_roles (user_id, workspace_id, role) VALUES (w, w, 'admin');
      INSERT INTO rbac_audit_log (action, workspace_id) VALUES ('a', w);
      INSERT INTO permission_groups (id, workspace_id, name, created_by) VALUES (w, w, 'g', w);
      INSERT INTO group_members (group_id, account_id, added_by) VALUES (w, w, w);
      INSERT INTO strip_source (id, workspace_id, name, base_path) VALUES (w, w, 'default', '.');
      INSERT INTO strips (id, kind, workspace_id, strip_source_id, path, created_by) VALUES (w, 'plan', w, w, 'p', w);
      INSERT INTO plan_permissions (plan_id, subject_type, subject_id, granted_by) VALUES (w, 'user', w, w);
      INSERT INTO fill_permissions (fill_id, subject_type, subject_id, granted_by) VALUES (w, 'user', w, w);
      INSERT INTO tags (id, workspace_id, name) VALUES (w, w, 't');
      INSERT INTO strip_tags (strip_id, tag_id) VALUES (w, w);
      INSERT INTO consent_record (fill_id, workspace_id, consent_text_snapshot) VALUES (w, w, 'c');
      INSERT INTO file_attachment (workspace_id, fill_id, s3_key, filename, content_type, size_bytes, uploaded_by)
        VALUES (w, w, 'k', 'f', 't', 1, w);
      INSERT INTO fill_notes (fill_id, workspace_id, author_id, body) VALUES (w, w, w, 'b');
      INSERT INTO lists (id, workspace_id, name, created_by) VALUES (w, w, 'l', w);
      INSERT INTO list_entries (list_id, value, label) VALUES (w, 'v', 'l');
      INSERT INTO webhook_configs (workspace_id, name, url) VALUES (w, 'n', 'u');
      INSERT INTO inbound_webhooks (workspace_id, name, plan_id) VALUES (w, 'n', w);
    END $$)");
    return id;
  }

  Names tables(bool secured) {
    return db.column(
        "SELECT tablename FROM pg_tables WHERE schemaname = 'public' AND rowsecurity = $1 ORDER BY tablename", secured);
  }

  Database db;
  const std::string ours = add_full_workspace();
  const std::string theirs = add_full_workspace();
  Connection app = db.connect_as_app();
};

TEST_F(RowSecurity, CoversEveryTableButThoseOfLoggingIn) {
  EXPECT_THAT(tables(false),
              ElementsAre("_schema_migrations", "account", "login_method", "policy_rule", "session", "workspace"));
  EXPECT_EQ(db.column("SELECT replace(policyname, '_workspace_isolation', '') FROM pg_policies ORDER BY tablename"),
            tables(true));
}

TEST_F(RowSecurity, KeepsTheApplicationRoleInItsWorkspace) {
  app.exec("SELECT set_config('app.current_workspace_id', $1, false)", ours);
  for (const auto& table : tables(true)) {
    SCOPED_TRACE(table);
    EXPECT_THAT(app.column("SELECT t::text FROM " + table + " t"), ElementsAre(HasSubstr(ours)));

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
    if (name.ends_with("webhook_configs.sql"))
      db.exec(
          "INSERT INTO workspace (name) VALUES ('a'), ('b');"
          "INSERT INTO webhook_configs (workspace_id, name, url) SELECT id, 'old', 'u' FROM workspace");
  }
  db.exec("INSERT INTO webhook_configs (workspace_id, name, url) SELECT id, 'new', 'u' FROM workspace");
  EXPECT_EQ(db.value("SELECT count(DISTINCT secret) FROM webhook_configs WHERE secret ~ '^[0-9a-f]{64}$'"), "4");
}

}  // namespace
}  // namespace velunda::test
