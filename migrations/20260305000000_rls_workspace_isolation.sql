-- A transaction that names its workspace sees only that workspace's rows; one that names none still sees all.

DROP POLICY IF EXISTS strip_source_workspace_isolation ON strip_source;
DROP POLICY IF EXISTS strip_source_insert_check ON strip_source;
CREATE POLICY strip_source_workspace_isolation ON strip_source FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE strips ENABLE ROW LEVEL SECURITY;
CREATE POLICY strips_workspace_isolation ON strips FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE webhook_configs ENABLE ROW LEVEL SECURITY;
CREATE POLICY webhook_configs_workspace_isolation ON webhook_configs FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE api_keys ENABLE ROW LEVEL SECURITY;
CREATE POLICY api_keys_workspace_isolation ON api_keys FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE lists ENABLE ROW LEVEL SECURITY;
CREATE POLICY lists_workspace_isolation ON lists FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE workspace_policies ENABLE ROW LEVEL SECURITY;
CREATE POLICY workspace_policies_workspace_isolation ON workspace_policies FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE workspace_settings ENABLE ROW LEVEL SECURITY;
CREATE POLICY workspace_settings_workspace_isolation ON workspace_settings FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);

ALTER TABLE user_roles ENABLE ROW LEVEL SECURITY;
CREATE POLICY user_roles_workspace_isolation ON user_roles FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);
