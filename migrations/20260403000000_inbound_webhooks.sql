CREATE TABLE inbound_webhooks (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL,
    name TEXT NOT NULL,
    plan_id TEXT NOT NULL REFERENCES strips (id),
    secret TEXT NOT NULL DEFAULT encode(gen_random_bytes(32), 'hex'),
    field_mappings JSONB NOT NULL DEFAULT '[]',
    match_key JSONB,
    is_active BOOLEAN NOT NULL DEFAULT TRUE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);
CREATE INDEX idx_inbound_webhooks_workspace ON inbound_webhooks (workspace_id) WHERE is_active = TRUE;
