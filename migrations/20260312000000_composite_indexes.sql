CREATE INDEX IF NOT EXISTS idx_strips_workspace_kind ON strips (workspace_id, kind);
