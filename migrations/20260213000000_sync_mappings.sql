CREATE TABLE sync_mappings (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    plan_id TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    mapping JSONB NOT NULL,
    is_active BOOLEAN NOT NULL DEFAULT TRUE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);
CREATE INDEX idx_sync_mappings_plan_id ON sync_mappings (plan_id) WHERE is_active = TRUE;
