CREATE TABLE tags (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workspace_id UUID NOT NULL REFERENCES workspace (id),
    name TEXT NOT NULL,
    color TEXT NOT NULL DEFAULT 'grey',
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    UNIQUE (workspace_id, name)
);
CREATE INDEX idx_tags_workspace ON tags (workspace_id);

CREATE TABLE strip_tags (
    strip_id TEXT NOT NULL REFERENCES strips (id) ON DELETE CASCADE,
    tag_id UUID NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (strip_id, tag_id)
);
CREATE INDEX idx_strip_tags_tag ON strip_tags (tag_id);
CREATE INDEX idx_strip_tags_strip ON strip_tags (strip_id);

ALTER TABLE tags ENABLE ROW LEVEL SECURITY;
CREATE POLICY tags_workspace_isolation ON tags
    USING (workspace_id = current_setting('app.current_workspace_id', true)::uuid);

ALTER TABLE strip_tags ENABLE ROW LEVEL SECURITY;
CREATE POLICY strip_tags_workspace_isolation ON strip_tags
    USING (tag_id IN (SELECT id FROM tags WHERE workspace_id = current_setting('app.current_workspace_id', true)::uuid));
