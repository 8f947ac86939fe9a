-- A key is stored as its bcrypt hash; its first eight characters find the candidates to check.
CREATE TABLE api_keys (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    key_hash TEXT NOT NULL,
    key_prefix TEXT NOT NULL,
    workspace_id UUID NOT NULL REFERENCES workspace (id),
    created_by UUID NOT NULL REFERENCES account (id),
    label TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    revoked_at TIMESTAMPTZ
);
CREATE INDEX idx_api_keys_prefix ON api_keys (key_prefix) WHERE revoked_at IS NULL;
