ALTER TABLE feature_flags ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS feature_flags_workspace_isolation ON feature_flags;
CREATE POLICY feature_flags_workspace_isolation ON feature_flags FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

ALTER TABLE inbound_webhooks ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS inbound_webhooks_workspace_isolation ON inbound_webhooks;
CREATE POLICY inbound_webhooks_workspace_isolation ON inbound_webhooks FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));
