/*
 * Creates a workspace and rows that hang from it, using the workspace's generated id as the key
 * throughout. One shared id lets the inserts refer to each other without reading back any
 * generated keys.
 */
#include "support/full_workspace.hpp"

namespace velunda::test {

std::string add_full_workspace(Connection& db) {
  const auto id = db.value("INSERT INTO workspace (name) VALUES ('Confidential') RETURNING id");
  // A DO block takes no parameters, so the id reaches it through a session setting. The `false`
  // keeps the setting beyond this statement's own transaction; with `true` it would be gone before
  // the block runs, unless the caller had opened a transaction.
  db.exec("SELECT set_config('test.id', $1, false)", id);
  // Rows come after those they name: the account before its membership, the strip source before
  // the strip, the list before its entry. A new table belongs below whatever it refers to. The one
  // strip is of kind 'plan', yet the fill_id columns carry its id too. The block is a single
  // statement, so a failing insert undoes all of them, though the workspace above stays unless the
  // caller's transaction covers it.
  db.exec(R"(DO $$ DECLARE w uuid := current_setting('test.id'); t text := 'Confidential'; BEGIN
    INSERT INTO account (id, name, email) VALUES (w, t, t || w);
    INSERT INTO membership (id, account_id, workspace_id) VALUES (w, w, w);
    INSERT INTO api_keys (key_hash, key_prefix, workspace_id, created_by) VALUES (t, 'p', w, w);
    INSERT INTO workspace_settings (workspace_id) VALUES (w);
    INSERT INTO workspace_policies (workspace_id) VALUES (w);
    INSERT INTO workspace_oidc_config (workspace_id, issuer_url, client_id, client_secret) VALUES (w, t, t, t);
    INSERT INTO feature_flags (workspace_id, key, name) VALUES (w, w, t);
    INSERT INTO user_roles (user_id, workspace_id, role) VALUES (w, w, 'admin');
    INSERT INTO rbac_audit_log (action, workspace_id) VALUES (t, w);
    INSERT INTO permission_groups (id, workspace_id, name, created_by) VALUES (w, w, t, w);
    INSERT INTO group_members (group_id, account_id, added_by) VALUES (w, w, w);
    INSERT INTO strip_source (id, workspace_id, name, base_path) VALUES (w, w, 'default', t);
    INSERT INTO strips (id, kind, workspace_id, strip_source_id, name, path, created_by) VALUES (w, 'plan', w, w, t, t, w);
    INSERT INTO plan_permissions (id, plan_id, subject_type, subject_id, granted_by) VALUES (w, w, 'user', w, w);
    INSERT INTO fill_permissions (id, fill_id, subject_type, subject_id, granted_by) VALUES (w, w, 'user', w, w);
    INSERT INTO tags (id, workspace_id, name) VALUES (w, w, t);
    INSERT INTO strip_tags (strip_id, tag_id) VALUES (w, w);
    INSERT INTO consent_record (fill_id, workspace_id, consent_text_snapshot) VALUES (w, w, t);
    INSERT INTO file_attachment (id, workspace_id, fill_id, s3_key, filename, content_type, size_bytes, uploaded_by)
      VALUES (w, w, w, t, t, 'text/plain', 1, w);
    INSERT INTO fill_notes (id, fill_id, workspace_id, author_id, body) VALUES (w, w, w, w, t);
    INSERT INTO lists (id, workspace_id, name, created_by) VALUES (w, w, t, w);
    INSERT INTO list_entries (id, list_id, value, label) VALUES (w, w, t, t);
    INSERT INTO webhook_configs (id, workspace_id, name, url) VALUES (w, w, t, t);
    INSERT INTO inbound_webhooks (id, workspace_id, name, plan_id) VALUES (w, w, t, w);
  END $$)");
  return id;
}

}  // namespace velunda::test
