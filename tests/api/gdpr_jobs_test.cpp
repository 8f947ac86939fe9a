/*
 * Tests the clean-up that the server does on its own: deleting accounts whose request is old
 * enough, clearing expired sessions and invitation links, soft-deleting fills past their retention
 * period, and purging strips deleted long ago. Rows are backdated in SQL, the server is started,
 * and a log line tells when to look. What is left is then checked both in the tables and on disk,
 * since a row and its files should go together or stay together.
 */
#include "platform/format.hpp"
#include "support/api.hpp"
#include "support/password.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The jobs run when the server starts, so each test lays out its rows and then starts it.
class GdprJobs : public ApiTest {
 protected:
  // Keeps attachment contents in plain files, which the tests can create and look for.
  GdprJobs() { env["STORAGE_BACKEND"] = "filesystem"; }

  void add_plan(const Member& owner, const std::string& id) {
    put_plan(server, owner, id, {{"field", "FieldLabel", "s:Name"}});
    // The path is noted now, so that the file can still be looked for after the jobs have removed
    // the row.
    files_[id] = strip_file(server, id);
  }

  // With an attachment, whose name is the fill's id and ".pdf".
  void add_fill(const Member& owner, const std::string& id, const std::string& plan_id) {
    put_fill(server, owner, id, plan_id, {{"answer", "FillValue", "s:Ada"}});
    files_[id] = strip_file(server, id);
    // Row and content are laid down by hand and have to agree: the key is the fill's id with
    // ".pdf", and 4 is the length of "scan".
    db.exec(
        R"(INSERT INTO file_attachment (workspace_id, fill_id, s3_key, filename, content_type, size_bytes, uploaded_by)
               VALUES ($1, $2, $2 || '.pdf', 'scan.pdf', 'application/pdf', 4, $3))",
        owner.workspace_id, id, owner.account_id);
    write_file(files_[id + ".pdf"] = server.strip_storage() / "attachments" / (id + ".pdf"), "scan");
  }

  void add_webhook(const std::string& plan_id) {
    db.exec("INSERT INTO inbound_webhooks (workspace_id, name, plan_id) VALUES ($1, 'Hook', $2)", workspace, plan_id);
  }

  // The default is one second more than seven days (7 * 24 = 168 hours), just enough for the
  // account to be due.
  void request_deletion(const Member& account, const std::string& age = "168 hours 1 second") {
    db.exec("UPDATE account SET deletion_requested_at = NOW() - $2::interval WHERE id = $1", account.account_id, age);
  }

  void set_retention(const Member& owner, int days) {
    db.exec("INSERT INTO workspace_settings (workspace_id, fill_retention_days) VALUES ($1, $2)", owner.workspace_id,
            days);
  }

  // The purge is the last step, so a strip for it to find tells when the run is over.
  void run_jobs() {
    // To be called when the rows are ready, since it starts the server. The extra plan is the
    // outsider's and is itself purged, so it does not show up in the checks afterwards.
    put_plan(server, outsider, "last");
    db.exec("UPDATE strips SET deleted_at = '2000-01-01' WHERE id = 'last'");
    server.start();
    server.wait_for_log("Hard-purged");
  }

  // The condition becomes part of the statement, and the sorted ids allow comparison with a fixed
  // list.
  Connection::Row strips(const std::string& condition = "true") {
    return db.column("SELECT id FROM strips WHERE " + condition + " ORDER BY id");
  }

  // The map is ordered by name, so the names come out alphabetically whatever order the files were
  // made in.
  std::vector<std::string> files_left() const {
    std::vector<std::string> names;
    for (const auto& [name, file] : files_)
      if (fs::exists(file)) names.push_back(name);
    return names;
  }

 private:
  std::map<std::string, fs::path> files_;
};

TEST_F(GdprJobs, DeleteADueAccountWithWhatOnlyItUsed) {
  give_password(db, member.account_id);
  add_plan(admin, "plan");
  add_fill(admin, "kept", "plan");
  add_plan(member, "own");
  add_fill(member, "answers", "own");
  // Rows that refer to the member from several sides: a consent on the admin's fill, an older
  // audit entry, an API key, and a place in the admin's group. None of them may keep the account
  // from being deleted.
  db.exec(fmt::format(R"(
      INSERT INTO consent_record (fill_id, account_id, workspace_id, consent_text_snapshot) VALUES ('kept', '{0}', '{1}', 'Yes');
      INSERT INTO rbac_audit_log (action, actor_id, target_user_id) VALUES ('older', '{0}', '{0}');
      INSERT INTO api_keys (key_hash, key_prefix, workspace_id, created_by) VALUES ('h', 'p', '{1}', '{0}');
      INSERT INTO permission_groups (workspace_id, name, created_by) VALUES ('{1}', 'Group', '{2}');
      INSERT INTO group_members (group_id, account_id, added_by) SELECT id, '{0}', '{0}' FROM permission_groups)",
                      member.account_id, workspace, admin.account_id));
  request_deletion(member);
  // Two minutes short of the seven days, so this request must be left for a later run.
  request_deletion(admin, "167 hours 58 minutes");
  run_jobs();

  server.wait_for_log("velunda_server::routes::account: Account " + member.account_id + " deleted successfully");
  // No placeholder account appears here, because nothing that others use has to be passed on.
  EXPECT_THAT(db.column("SELECT email FROM account ORDER BY email"), ElementsAre(admin.email, outsider.email));
  EXPECT_THAT(strips(), ElementsAre("kept", "plan"));
  EXPECT_THAT(files_left(), ElementsAre("kept", "kept.pdf", "plan"));
  // The consent belongs to a fill that stays, so its record is kept and only loses the account.
  EXPECT_EQ(db.value("SELECT account_id FROM consent_record"), "NULL");
  // These are the older entry and the one for the deletion itself. Neither points to the account
  // any more, so the metadata checked next is what still tells whose it was.
  EXPECT_EQ(db.count("rbac_audit_log WHERE actor_id IS NULL AND target_user_id IS NULL"), 2);
  EXPECT_EQ(Json::parse(db.value("SELECT metadata FROM rbac_audit_log WHERE action = 'account_deleted'")),
            Json({{"account_id", member.account_id}, {"email", member.email}}));
}

TEST_F(GdprJobs, PassWhatOthersStillUseToAPlaceholder) {
  // The member's plans are needed by others: one has a fill of the admin's, the other a webhook.
  // They must outlive their creator.
  add_plan(member, "filled");
  add_fill(admin, "answers", "filled");
  add_plan(member, "hooked");
  add_webhook("hooked");
  // Each of these columns names the member in a row that belongs to somebody else, and any one of
  // them left as it is could block the deletion.
  db.exec(fmt::format(R"(
      UPDATE file_attachment SET uploaded_by = '{0}';
      UPDATE membership SET invited_by_id = '{0}';
      INSERT INTO user_roles (user_id, workspace_id, role, assigned_by) VALUES ('{2}', '{1}', 'admin', '{0}');
      INSERT INTO workspace_policies (workspace_id, updated_by) VALUES ('{1}', '{0}');
      INSERT INTO lists (workspace_id, name, created_by) VALUES ('{1}', 'List', '{0}');
      INSERT INTO permission_groups (workspace_id, name, created_by) VALUES ('{1}', 'Group', '{0}');
      INSERT INTO group_members (group_id, account_id, added_by) SELECT id, '{2}', '{0}' FROM permission_groups;
      INSERT INTO plan_permissions (plan_id, subject_type, subject_id, granted_by) VALUES ('filled', 'user', '{2}', '{0}');
      INSERT INTO fill_permissions (fill_id, subject_type, subject_id, granted_by) VALUES ('answers', 'user', '{2}', '{0}'))",
                      member.account_id, workspace, admin.account_id));
  request_deletion(member);
  run_jobs();

  EXPECT_EQ(db.count("account WHERE id = $1", member.account_id), 0);
  // The placeholder is found by its looks, as its id is not known beforehand. The ending
  // ".invalid" is reserved, so no mail can reach such an address.
  const auto placeholder = db.value("SELECT id FROM account WHERE name = 'Deleted account' AND email LIKE '%.invalid'");
  EXPECT_THAT(strips("created_by = '" + placeholder + "'"), ElementsAre("filled", "hooked"));
  EXPECT_THAT(files_left(), ElementsAre("answers", "answers.pdf", "filled", "hooked"));
  // The member's own membership went with the account; the other two remain without an inviter.
  EXPECT_EQ(db.count("membership WHERE invited_by_id IS NULL"), 2);
}

TEST_F(GdprJobs, LeaveAnAccountThatFailsWholeAndGoOn) {
  add_plan(admin, "plan");
  add_fill(admin, "fill", "plan");
  // The reference forbids deleting the admin's row, so that deletion fails inside the database.
  db.exec("CREATE TABLE pin (id uuid REFERENCES account)");
  db.exec("INSERT INTO pin VALUES ($1)", admin.account_id);
  request_deletion(admin, "9 days");
  request_deletion(member);
  run_jobs();

  server.wait_for_log("Account deletion job failed: Database error: ");
  admin.get("/api/account/profile").expect(200);
  EXPECT_THAT(strips(), ElementsAre("fill", "plan"));
  // Files may go only once the rows are gone for good: after the failed deletion they must all
  // still be there.
  EXPECT_THAT(files_left(), ElementsAre("fill", "fill.pdf", "plan"));
  EXPECT_EQ(db.value("SELECT metadata->>'email' FROM rbac_audit_log"), member.email);
}

TEST_F(GdprJobs, EndADeletedAccountsCachedSessionAndItsRoles) {
  request_deletion(member);
  auto holder = db.connect();
  // The shared lock on the accounts lets requests read them but holds up the deletion. In that gap
  // the member's request succeeds and leaves the session in the server's cache.
  holder.exec("BEGIN; SELECT FROM account FOR SHARE");
  member.get("/api/account/profile").expect(200);
  holder.exec("COMMIT");

  server.wait_for_log("deleted successfully");
  // The session was in use a moment ago, and it must still end with the account instead of living
  // on in the cache.
  member.get("/api/account/profile").expect_bare(401);
  EXPECT_EQ(db.count("policy_rule WHERE starts_with(v0, $1)", member.account_id), 0);
  EXPECT_EQ(db.count("policy_rule WHERE ptype = 'g'"), 2);
}

TEST_F(GdprJobs, ClearExpiredSessionsAndInvitationLinks) {
  db.exec("UPDATE session SET expires_at = NOW() - INTERVAL '1 second' WHERE account_id = $1", member.account_id);
  // "stale" expires at the moment it is inserted, so it is past by the time the job looks, while
  // "fresh" has an hour left.
  db.exec(R"(INSERT INTO membership (workspace_id, status, invitation_token, invitation_expires_at)
             VALUES ($1, 'invited', 'stale', NOW()), ($1, 'invited', 'fresh', NOW() + INTERVAL '1 hour'))",
          workspace);
  run_jobs();

  EXPECT_THAT(server.log(), HasSubstr("Cleaned 1 expired sessions"));
  EXPECT_THAT(server.log(), HasSubstr("Cleaned 1 expired invitation tokens"));
  // Only the link is cleared: the invited membership stays, with a null token, which sorts last.
  EXPECT_THAT(db.column("SELECT invitation_token FROM membership WHERE status = 'invited' ORDER BY 1"),
              ElementsAre("fresh", "NULL"));
}

TEST_F(GdprJobs, SoftDeleteFillsPastASoundRetentionPeriod) {
  // A period of -1 would put the limit in the future and take in any fill, and 2147483647 days
  // reach back further than a PostgreSQL timestamp can. Both must be passed over without an error,
  // while 0 is valid and lets a fill expire at once.
  for (const int days : {-1, 2147483647, 0}) {
    const auto owner = add_member(add_workspace(), "admin");
    add_plan(owner, fmt::format("plan{}", days));
    add_fill(owner, fmt::format("fill{}", days), fmt::format("plan{}", days));
    set_retention(owner, days);
  }
  add_plan(admin, "plan");
  add_fill(admin, "old", "plan");
  add_fill(admin, "young", "plan");
  set_retention(admin, 30);
  // With a period of 30 days, 29 is too young and 31 old enough. The plans are made 31 days old as
  // well and must still stay.
  db.exec("UPDATE strips SET created_at = NOW() - CASE id WHEN 'young' THEN 29 ELSE 31 END * INTERVAL '1 day'");
  run_jobs();

  EXPECT_THAT(strips("deleted_at IS NOT NULL"), ElementsAre("fill0", "old"));
  EXPECT_THAT(server.log(), HasSubstr("Soft-deleted 1 expired fills in workspace " + workspace));
  EXPECT_THAT(server.log(), Not(HasSubstr("job failed")));
}

TEST_F(GdprJobs, GoOnPastAWorkspaceThatFails) {
  for (const auto& [owner, id] : {std::pair{admin, "stuck"}, std::pair{outsider, "free"}}) {
    add_plan(owner, fmt::format("{}-plan", id));
    add_fill(owner, id, fmt::format("{}-plan", id));
    set_retention(owner, 0);
  }
  // Marking "stuck" as deleted breaks this constraint, so the job fails in the admin's workspace
  // and has to carry on with the outsider's.
  db.exec("ALTER TABLE strips ADD CHECK (id <> 'stuck' OR deleted_at IS NULL)");
  run_jobs();

  EXPECT_THAT(server.log(), HasSubstr("Data retention job failed: Database error: "));
  EXPECT_THAT(strips("deleted_at IS NOT NULL"), ElementsAre("free"));
}

TEST_F(GdprJobs, PurgeLongDeletedStripsThatNothingNames) {
  for (const auto* id : {"spent", "filled", "hooked", "astray"}) add_plan(admin, id);
  add_fill(admin, "old", "spent");
  add_fill(admin, "recent", "filled");
  add_webhook("hooked");
  // Both sides of the limit again: 31 days after its deletion a strip is purged, 29 days after it
  // is not. "filled" is old enough but still has the recent fill, and "hooked" has its webhook.
  db.exec("UPDATE strips SET deleted_at = NOW() - CASE id WHEN 'recent' THEN 29 ELSE 31 END * INTERVAL '1 day'");
  // The path now climbs out of its directory with "..". The file is then not deleted and the log
  // says so, but the row goes all the same.
  db.exec("UPDATE strips SET path = '../strips/' || path WHERE id = 'astray'");
  // Started directly, because the extra strip of run_jobs would be purged too and raise the count
  // awaited below.
  server.start();

  // The three are "astray", "old" and "spent". The last can go because its only fill is purged as
  // well.
  server.wait_for_log("Hard-purged 3 old deleted strips");
  EXPECT_THAT(server.log(), HasSubstr("Failed to delete strip file astray during retention purge: "));
  EXPECT_THAT(strips(), ElementsAre("filled", "hooked", "recent"));
  EXPECT_THAT(files_left(), ElementsAre("astray", "filled", "hooked", "recent", "recent.pdf"));
}

TEST_F(GdprJobs, KeepTheFilesOfRowsThatCannotBePurged) {
  add_plan(admin, "plan");
  // The reference keeps the plan's row from being deleted. Its file must then stay too, so it
  // cannot be removed ahead of the row.
  db.exec("UPDATE strips SET deleted_at = '2000-01-01'; CREATE TABLE pin (id text REFERENCES strips)");
  db.exec("INSERT INTO pin VALUES ('plan')");
  // The purge fails here, so run_jobs, which waits for its message of success, would not do.
  server.start();

  server.wait_for_log("Data retention job failed: Database error: ");
  EXPECT_THAT(files_left(), ElementsAre("plan"));
}

}  // namespace
}  // namespace velunda::test
