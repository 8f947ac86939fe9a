ALTER TABLE strips ADD COLUMN case_number TEXT;
CREATE UNIQUE INDEX idx_strips_case_number_unique ON strips (workspace_id, case_number)
    WHERE kind = 'fill' AND case_number IS NOT NULL;
