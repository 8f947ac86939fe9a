-- Policies do not bind a table's owner, so the application gets a role of its own. Its password is set by
-- scripts/rolevat, never here.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'velunda_app') THEN
        CREATE ROLE velunda_app LOGIN;
    END IF;
EXCEPTION WHEN insufficient_privilege THEN
    RAISE NOTICE 'velunda_app role must be pre-created by provisioner';
END
$$;

DO $$
BEGIN
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO velunda_app', current_database());
EXCEPTION WHEN insufficient_privilege THEN
    RAISE NOTICE 'GRANT CONNECT must be done by superuser';
END
$$;

GRANT USAGE ON SCHEMA public TO velunda_app;
GRANT SELECT, INSERT, UPDATE, DELETE ON
    workspace, account, membership, login_method, session, strip_source, strips, policy_rule, user_roles,
    rbac_audit_log, permission_groups, group_members, plan_permissions, fill_permissions, workspace_policies,
    workspace_settings, lists, list_entries, webhook_configs, sync_mappings, api_keys
    TO velunda_app;
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO velunda_app;
GRANT SELECT ON _schema_migrations TO velunda_app;

ALTER TABLE membership ENABLE ROW LEVEL SECURITY;
CREATE POLICY membership_workspace_isolation ON membership FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE rbac_audit_log ENABLE ROW LEVEL SECURITY;
CREATE POLICY rbac_audit_log_workspace_isolation ON rbac_audit_log FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL
        OR workspace_id IS NULL);

ALTER TABLE permission_groups ENABLE ROW LEVEL SECURITY;
CREATE POLICY permission_groups_workspace_isolation ON permission_groups FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE group_members ENABLE ROW LEVEL SECURITY;
CREATE POLICY group_members_workspace_isolation ON group_members FOR ALL
    USING (group_id IN (
        SELECT id FROM permission_groups WHERE workspace_id::text = current_setting('app.current_workspace_id', true))
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE plan_permissions ENABLE ROW LEVEL SECURITY;
CREATE POLICY plan_permissions_workspace_isolation ON plan_permissions FOR ALL
    USING (plan_id IN (
        SELECT id FROM strips WHERE workspace_id::text = current_setting('app.current_workspace_id', true))
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE fill_permissions ENABLE ROW LEVEL SECURITY;
CREATE POLICY fill_permissions_workspace_isolation ON fill_permissions FOR ALL
    USING (fill_id IN (
        SELECT id FROM strips WHERE workspace_id::text = current_setting('app.current_workspace_id', true))
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE list_entries ENABLE ROW LEVEL SECURITY;
CREATE POLICY list_entries_workspace_isolation ON list_entries FOR ALL
    USING (list_id IN (
        SELECT id FROM lists WHERE workspace_id::text = current_setting('app.current_workspace_id', true))
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE sync_mappings ENABLE ROW LEVEL SECURITY;
CREATE POLICY sync_mappings_workspace_isolation ON sync_mappings FOR ALL
    USING (plan_id IN (
        SELECT id FROM strips WHERE workspace_id::text = current_setting('app.current_workspace_id', true))
        OR current_setting('app.current_workspace_id', true) IS NULL);

-- workspace, account, login_method, session and policy_rule stay open: a login needs them before it has a workspace.

ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO velunda_app;
ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT USAGE, SELECT ON SEQUENCES TO velunda_app;
