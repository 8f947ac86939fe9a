ALTER TABLE account ADD COLUMN deletion_requested_at TIMESTAMPTZ;

CREATE TABLE consent_record (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    fill_id TEXT NOT NULL REFERENCES strips (id) ON DELETE CASCADE,
    account_id UUID REFERENCES account (id) ON DELETE SET NULL,
    workspace_id UUID NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
    consent_text_snapshot TEXT NOT NULL,
    consented_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    withdrawn_at TIMESTAMPTZ
);
CREATE INDEX idx_consent_record_fill_id ON consent_record (fill_id);
CREATE INDEX idx_consent_record_account_id ON consent_record (account_id);
CREATE INDEX idx_consent_record_workspace_id ON consent_record (workspace_id);

-- Null keeps fills for ever.
ALTER TABLE workspace_settings ADD COLUMN fill_retention_days INTEGER;

ALTER TABLE consent_record ENABLE ROW LEVEL SECURITY;
CREATE POLICY consent_record_workspace_isolation ON consent_record
    USING (workspace_id::text = current_setting('app.current_workspace_id', true)
        OR current_setting('app.current_workspace_id', true) IS NULL);
