CREATE TABLE webhook_configs (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL REFERENCES workspace (id),
    name TEXT NOT NULL,
    url TEXT NOT NULL,
    format TEXT NOT NULL DEFAULT 'json' CHECK (format IN ('json', 'xml')),
    trigger_event TEXT NOT NULL DEFAULT 'fill_save',
    headers JSONB,
    is_active BOOLEAN NOT NULL DEFAULT TRUE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);
CREATE INDEX idx_webhook_configs_workspace ON webhook_configs (workspace_id);
CREATE INDEX idx_webhook_configs_active ON webhook_configs (workspace_id, is_active) WHERE is_active = TRUE;
