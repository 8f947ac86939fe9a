CREATE TABLE share_tokens (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    token UUID NOT NULL DEFAULT gen_random_uuid() UNIQUE,
    plan_id TEXT NOT NULL REFERENCES strips (id),
    workspace_id UUID NOT NULL REFERENCES workspace (id),
    created_by UUID NOT NULL REFERENCES account (id),
    expires_at TIMESTAMPTZ,
    revoked_at TIMESTAMPTZ,
    max_submissions INT,
    submission_count INT NOT NULL DEFAULT 0,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);
CREATE INDEX idx_share_tokens_token ON share_tokens (token);
CREATE INDEX idx_share_tokens_plan ON share_tokens (plan_id);

ALTER TABLE share_tokens ENABLE ROW LEVEL SECURITY;
CREATE POLICY share_tokens_workspace_isolation ON share_tokens FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);
