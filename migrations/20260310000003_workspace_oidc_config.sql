CREATE TABLE workspace_oidc_config (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL UNIQUE REFERENCES workspace (id) ON DELETE CASCADE,
    enabled BOOLEAN NOT NULL DEFAULT FALSE,
    provider_name VARCHAR(255) NOT NULL DEFAULT 'SSO',
    issuer_url TEXT NOT NULL,
    client_id TEXT NOT NULL,
    client_secret TEXT NOT NULL,
    scopes TEXT NOT NULL DEFAULT 'openid email profile',
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

ALTER TABLE login_method DROP CONSTRAINT IF EXISTS login_method_method_check;
ALTER TABLE login_method ADD CONSTRAINT login_method_method_check CHECK (method IN ('email', 'oauth', 'sso', 'oidc'));

ALTER TABLE workspace_oidc_config ENABLE ROW LEVEL SECURITY;
CREATE POLICY workspace_oidc_config_workspace_isolation ON workspace_oidc_config FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);
GRANT SELECT, INSERT, UPDATE, DELETE ON workspace_oidc_config TO velunda_app;
