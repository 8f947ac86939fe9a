CREATE EXTENSION IF NOT EXISTS pg_trgm;

CREATE FUNCTION update_updated_at_column() RETURNS TRIGGER AS $$
BEGIN
    NEW.updated_at = NOW();
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

-- Identity

CREATE TABLE workspace (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    name VARCHAR(255) NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE account (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    name VARCHAR(255) NOT NULL,
    email VARCHAR(255) NOT NULL UNIQUE,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

-- An invitation is a membership that has no account yet.
CREATE TABLE membership (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    role VARCHAR(255),
    account_id UUID REFERENCES account (id),
    workspace_id UUID NOT NULL REFERENCES workspace (id),
    invited_by_id UUID REFERENCES account (id),
    status VARCHAR(50) NOT NULL DEFAULT 'active' CHECK (status IN ('invited', 'active', 'suspended')),
    invited_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    joined_at TIMESTAMPTZ,
    last_active TIMESTAMPTZ,
    invitation_token VARCHAR(64) UNIQUE,
    invitation_expires_at TIMESTAMPTZ,
    invited_email VARCHAR(255),
    CONSTRAINT membership_account_workspace_unique UNIQUE (account_id, workspace_id)
);
CREATE INDEX idx_membership_invitation_token ON membership (invitation_token);

CREATE TABLE login_method (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    account_id UUID NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    method TEXT NOT NULL CONSTRAINT login_method_method_check CHECK (method IN ('email', 'oauth', 'sso')),
    email TEXT,
    hashed_password TEXT,
    provider_id TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (account_id, method, provider_id)
);

CREATE TABLE session (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    session_token VARCHAR(255) NOT NULL UNIQUE,
    account_id UUID NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    accessible_workspaces JSONB NOT NULL DEFAULT '[]',
    logged_in_workspaces JSONB NOT NULL DEFAULT '[]',
    expires_at TIMESTAMP NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

-- Strips

CREATE TABLE strip_source (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
    name VARCHAR(255) NOT NULL,
    base_path TEXT NOT NULL,
    storage_type VARCHAR(50) NOT NULL DEFAULT 'filesystem',
    config JSONB DEFAULT '{}',
    is_active BOOLEAN NOT NULL DEFAULT TRUE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    UNIQUE (workspace_id, name)
);
CREATE INDEX idx_strip_source_workspace ON strip_source (workspace_id);
CREATE INDEX idx_strip_source_active ON strip_source (is_active) WHERE is_active = TRUE;
ALTER TABLE strip_source ENABLE ROW LEVEL SECURITY;
CREATE POLICY strip_source_workspace_isolation ON strip_source FOR ALL
    USING (workspace_id IN (
        SELECT workspace_id FROM membership WHERE account_id::text = current_setting('app.current_user_id', true)));
CREATE POLICY strip_source_insert_check ON strip_source FOR INSERT
    WITH CHECK (workspace_id IN (
        SELECT workspace_id FROM membership WHERE account_id::text = current_setting('app.current_user_id', true)));
CREATE TRIGGER update_strip_source_updated_at BEFORE UPDATE ON strip_source
    FOR EACH ROW EXECUTE FUNCTION update_updated_at_column();
COMMENT ON TABLE strip_source IS 'Configures base storage paths for strip data';
COMMENT ON COLUMN strip_source.storage_type IS 'Storage backend type: filesystem, s3, etc.';

CREATE TABLE strips (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    workspace_id UUID NOT NULL REFERENCES workspace (id),
    strip_source_id UUID NOT NULL REFERENCES strip_source (id),
    name TEXT,
    parent_id TEXT REFERENCES strips (id),
    path TEXT NOT NULL,
    status TEXT DEFAULT 'draft',
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    created_by UUID NOT NULL REFERENCES account (id),
    search_strings TEXT[],
    summary JSONB,
    deleted_at TIMESTAMPTZ
);
CREATE INDEX idx_strips_workspace ON strips (workspace_id);
CREATE INDEX idx_strips_kind ON strips (kind);
CREATE INDEX idx_strips_parent ON strips (parent_id);
CREATE INDEX idx_strips_status ON strips (status);
CREATE INDEX idx_strips_created_by ON strips (created_by);
CREATE INDEX idx_strips_created_at ON strips (created_at);
CREATE INDEX idx_strips_path ON strips (path);
CREATE INDEX idx_strips_strip_source ON strips (strip_source_id);
CREATE INDEX idx_strips_search_strings ON strips USING GIN (search_strings);
CREATE INDEX idx_strips_summary ON strips USING GIN (summary);
ALTER TABLE strips ADD CONSTRAINT strips_workspace_path_source_unique UNIQUE (workspace_id, path, strip_source_id);
CREATE TRIGGER trigger_update_strips_updated_at BEFORE UPDATE ON strips
    FOR EACH ROW EXECUTE FUNCTION update_updated_at_column();
COMMENT ON TABLE strips IS 'Unified storage for form plans and fills as strips of datoms';
COMMENT ON COLUMN strips.kind IS 'Discriminator: plan or fill';
COMMENT ON COLUMN strips.strip_source_id IS 'Reference to where strip datom files are stored';
COMMENT ON COLUMN strips.parent_id IS 'For fills: references the parent plan strip ID';
COMMENT ON COLUMN strips.search_strings IS 'Normalized search terms for fuzzy matching (fills only)';
COMMENT ON COLUMN strips.summary IS 'Unified summary JSON with search, display, terms, highlights (fills only)';

-- Access control

CREATE TABLE policy_rule (
    id SERIAL PRIMARY KEY,
    ptype VARCHAR(12) NOT NULL,
    v0 VARCHAR(128) NOT NULL DEFAULT '',
    v1 VARCHAR(128) NOT NULL DEFAULT '',
    v2 VARCHAR(128) NOT NULL DEFAULT '',
    v3 VARCHAR(128) NOT NULL DEFAULT '',
    v4 VARCHAR(128) NOT NULL DEFAULT '',
    v5 VARCHAR(128) NOT NULL DEFAULT ''
);
CREATE INDEX idx_policy_rule_ptype ON policy_rule (ptype);
CREATE INDEX idx_policy_rule_v0 ON policy_rule (v0);
CREATE INDEX idx_policy_rule_v1 ON policy_rule (v1);

CREATE TABLE user_roles (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    workspace_id UUID NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
    role VARCHAR(50) NOT NULL,
    assigned_by UUID REFERENCES account (id),
    assigned_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (user_id, workspace_id, role)
);
CREATE INDEX idx_user_roles_user_id ON user_roles (user_id);
CREATE INDEX idx_user_roles_workspace_id ON user_roles (workspace_id);
CREATE INDEX idx_user_roles_role ON user_roles (role);

CREATE TABLE rbac_audit_log (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    action VARCHAR(50) NOT NULL,
    actor_id UUID REFERENCES account (id),
    target_user_id UUID REFERENCES account (id),
    workspace_id UUID REFERENCES workspace (id),
    role VARCHAR(50),
    resource VARCHAR(100),
    permission VARCHAR(50),
    result BOOLEAN,
    metadata JSONB,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_rbac_audit_log_created_at ON rbac_audit_log (created_at DESC);
CREATE INDEX idx_rbac_audit_log_actor_id ON rbac_audit_log (actor_id);
CREATE INDEX idx_rbac_audit_log_target_user_id ON rbac_audit_log (target_user_id);
CREATE INDEX idx_rbac_audit_log_workspace_id ON rbac_audit_log (workspace_id);

CREATE TABLE permission_groups (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
    name VARCHAR(255) NOT NULL,
    description TEXT,
    created_by UUID NOT NULL REFERENCES account (id),
    created_at TIMESTAMPTZ DEFAULT NOW(),
    updated_at TIMESTAMPTZ DEFAULT NOW(),
    UNIQUE (workspace_id, name)
);
CREATE INDEX idx_permission_groups_workspace ON permission_groups (workspace_id);

CREATE TABLE group_members (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    group_id UUID NOT NULL REFERENCES permission_groups (id) ON DELETE CASCADE,
    account_id UUID NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    added_by UUID NOT NULL REFERENCES account (id),
    added_at TIMESTAMPTZ DEFAULT NOW(),
    UNIQUE (group_id, account_id)
);
CREATE INDEX idx_group_members_account ON group_members (account_id);
CREATE INDEX idx_group_members_group ON group_members (group_id);

-- In both kinds of grant, subject_id is an account or a group, as subject_type says.
CREATE TABLE plan_permissions (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    plan_id TEXT NOT NULL REFERENCES strips (id) ON DELETE CASCADE,
    subject_type VARCHAR(20) NOT NULL CHECK (subject_type IN ('user', 'group')),
    subject_id UUID NOT NULL,
    can_read BOOLEAN NOT NULL DEFAULT FALSE,
    can_write BOOLEAN NOT NULL DEFAULT FALSE,
    can_delete BOOLEAN NOT NULL DEFAULT FALSE,
    can_share BOOLEAN NOT NULL DEFAULT FALSE,
    granted_by UUID NOT NULL REFERENCES account (id),
    granted_at TIMESTAMPTZ DEFAULT NOW(),
    expires_at TIMESTAMPTZ,
    UNIQUE (plan_id, subject_type, subject_id)
);
CREATE INDEX idx_plan_permissions_plan ON plan_permissions (plan_id);
CREATE INDEX idx_plan_permissions_subject ON plan_permissions (subject_type, subject_id);
CREATE INDEX idx_plan_permissions_expires ON plan_permissions (expires_at) WHERE expires_at IS NOT NULL;

CREATE TABLE fill_permissions (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    fill_id TEXT NOT NULL REFERENCES strips (id) ON DELETE CASCADE,
    subject_type VARCHAR(20) NOT NULL CHECK (subject_type IN ('user', 'group')),
    subject_id UUID NOT NULL,
    can_read BOOLEAN NOT NULL DEFAULT FALSE,
    can_write BOOLEAN NOT NULL DEFAULT FALSE,
    can_delete BOOLEAN NOT NULL DEFAULT FALSE,
    can_export BOOLEAN NOT NULL DEFAULT FALSE,
    granted_by UUID NOT NULL REFERENCES account (id),
    granted_at TIMESTAMPTZ DEFAULT NOW(),
    expires_at TIMESTAMPTZ,
    UNIQUE (fill_id, subject_type, subject_id)
);
CREATE INDEX idx_fill_permissions_fill ON fill_permissions (fill_id);
CREATE INDEX idx_fill_permissions_subject ON fill_permissions (subject_type, subject_id);
CREATE INDEX idx_fill_permissions_expires ON fill_permissions (expires_at) WHERE expires_at IS NOT NULL;

-- Workspace settings

CREATE TABLE workspace_policies (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL UNIQUE REFERENCES workspace (id) ON DELETE CASCADE,
    operator_can_read_all_plans BOOLEAN NOT NULL DEFAULT TRUE,
    operator_can_write_all_plans BOOLEAN NOT NULL DEFAULT FALSE,
    operator_can_delete_own_plans BOOLEAN NOT NULL DEFAULT TRUE,
    operator_can_read_all_fills BOOLEAN NOT NULL DEFAULT TRUE,
    operator_can_write_all_fills BOOLEAN NOT NULL DEFAULT FALSE,
    operator_can_delete_own_fills BOOLEAN NOT NULL DEFAULT TRUE,
    operator_can_export_fills BOOLEAN NOT NULL DEFAULT TRUE,
    updated_by UUID REFERENCES account (id),
    updated_at TIMESTAMPTZ DEFAULT NOW()
);

CREATE TABLE workspace_settings (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL UNIQUE REFERENCES workspace (id),
    share_link_domain VARCHAR(255),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

-- Value lists

CREATE TABLE lists (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL REFERENCES workspace (id),
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    is_system BOOLEAN NOT NULL DEFAULT FALSE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    archived_at TIMESTAMPTZ,
    created_by UUID NOT NULL REFERENCES account (id),
    CONSTRAINT lists_workspace_name_unique UNIQUE (workspace_id, name)
);
CREATE INDEX idx_lists_workspace ON lists (workspace_id);
CREATE INDEX idx_lists_archived ON lists (archived_at);
CREATE TRIGGER trigger_update_lists_updated_at BEFORE UPDATE ON lists
    FOR EACH ROW EXECUTE FUNCTION update_updated_at_column();
COMMENT ON TABLE lists IS 'Reusable named lists for form field options (dropdowns, selects)';
COMMENT ON COLUMN lists.is_system IS 'System lists are read-only defaults (countries, currencies)';

CREATE TABLE list_entries (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    list_id UUID NOT NULL REFERENCES lists (id) ON DELETE CASCADE,
    value TEXT NOT NULL,
    label TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);
CREATE INDEX idx_list_entries_list ON list_entries (list_id);
CREATE INDEX idx_list_entries_position ON list_entries (list_id, position);
CREATE TRIGGER trigger_update_list_entries_updated_at BEFORE UPDATE ON list_entries
    FOR EACH ROW EXECUTE FUNCTION update_updated_at_column();
COMMENT ON TABLE list_entries IS 'Individual entries within a list, ordered by position';
