CREATE TABLE fill_notes (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    fill_id TEXT NOT NULL REFERENCES strips (id) ON DELETE CASCADE,
    workspace_id UUID NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
    author_id UUID NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    body TEXT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);
CREATE INDEX idx_fill_notes_fill_id ON fill_notes (fill_id);
CREATE INDEX idx_fill_notes_workspace_id ON fill_notes (workspace_id);

ALTER TABLE fill_notes ENABLE ROW LEVEL SECURITY;
CREATE POLICY fill_notes_workspace_isolation ON fill_notes FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));
GRANT SELECT, INSERT, UPDATE, DELETE ON fill_notes TO velunda_app;
