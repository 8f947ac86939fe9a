-- Existing strips count as empty until their next write records the size.
ALTER TABLE strips ADD COLUMN size_bytes BIGINT NOT NULL DEFAULT 0;
