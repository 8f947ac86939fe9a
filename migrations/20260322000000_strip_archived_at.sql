ALTER TABLE strips ADD COLUMN archived_at TIMESTAMPTZ;
CREATE INDEX idx_strips_archived_at ON strips (archived_at) WHERE archived_at IS NOT NULL;
