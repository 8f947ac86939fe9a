CREATE TABLE file_attachment (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
    fill_id TEXT NOT NULL REFERENCES strips (id) ON DELETE CASCADE,
    s3_key TEXT NOT NULL,
    filename TEXT NOT NULL,
    content_type TEXT NOT NULL,
    size_bytes BIGINT NOT NULL,
    -- Being NOT NULL, this keeps the uploader's account from being deleted.
    uploaded_by UUID NOT NULL REFERENCES account (id) ON DELETE SET NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);
CREATE INDEX idx_file_attachment_fill ON file_attachment (fill_id);
CREATE INDEX idx_file_attachment_workspace ON file_attachment (workspace_id);

ALTER TABLE file_attachment ENABLE ROW LEVEL SECURITY;
CREATE POLICY file_attachment_workspace_isolation ON file_attachment
    USING (workspace_id::text = COALESCE(current_setting('app.current_workspace_id', true), workspace_id::text));
GRANT SELECT, INSERT, DELETE ON file_attachment TO velunda_app;
