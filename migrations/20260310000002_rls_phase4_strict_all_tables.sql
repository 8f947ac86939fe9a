-- The same for the remaining workspace tables. Audit events outside any workspace stay visible.

DROP POLICY IF EXISTS membership_workspace_isolation ON membership;
CREATE POLICY membership_workspace_isolation ON membership FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS user_roles_workspace_isolation ON user_roles;
CREATE POLICY user_roles_workspace_isolation ON user_roles FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS permission_groups_workspace_isolation ON permission_groups;
CREATE POLICY permission_groups_workspace_isolation ON permission_groups FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS group_members_workspace_isolation ON group_members;
CREATE POLICY group_members_workspace_isolation ON group_members FOR ALL
    USING (group_id IN (
        SELECT id FROM permission_groups WHERE workspace_id::text = current_setting('app.current_workspace_id', true)));

DROP POLICY IF EXISTS plan_permissions_workspace_isolation ON plan_permissions;
CREATE POLICY plan_permissions_workspace_isolation ON plan_permissions FOR ALL
    USING (plan_id IN (
        SELECT id FROM strips WHERE workspace_id::text = current_setting('app.current_workspace_id', true)));

DROP POLICY IF EXISTS fill_permissions_workspace_isolation ON fill_permissions;
CREATE POLICY fill_permissions_workspace_isolation ON fill_permissions FOR ALL
    USING (fill_id IN (
        SELECT id FROM strips WHERE workspace_id::text = current_setting('app.current_workspace_id', true)));

DROP POLICY IF EXISTS workspace_policies_workspace_isolation ON workspace_policies;
CREATE POLICY workspace_policies_workspace_isolation ON workspace_policies FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS workspace_settings_workspace_isolation ON workspace_settings;
CREATE POLICY workspace_settings_workspace_isolation ON workspace_settings FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS webhook_configs_workspace_isolation ON webhook_configs;
CREATE POLICY webhook_configs_workspace_isolation ON webhook_configs FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS api_keys_workspace_isolation ON api_keys;
CREATE POLICY api_keys_workspace_isolation ON api_keys FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS sync_mappings_workspace_isolation ON sync_mappings;
CREATE POLICY sync_mappings_workspace_isolation ON sync_mappings FOR ALL
    USING (plan_id IN (
        SELECT id FROM strips WHERE workspace_id::text = current_setting('app.current_workspace_id', true)));

DROP POLICY IF EXISTS rbac_audit_log_workspace_isolation ON rbac_audit_log;
CREATE POLICY rbac_audit_log_workspace_isolation ON rbac_audit_log FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR workspace_id IS NULL);
