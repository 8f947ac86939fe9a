ALTER TABLE strips ADD COLUMN last_submitted_at TIMESTAMPTZ;
CREATE INDEX idx_strips_last_submitted_at ON strips (last_submitted_at) WHERE last_submitted_at IS NOT NULL;
