CREATE TABLE workspace_counters (
    workspace_id UUID PRIMARY KEY REFERENCES workspace (id) ON DELETE CASCADE,
    next_case_number BIGINT NOT NULL DEFAULT 1
);

INSERT INTO workspace_counters (workspace_id, next_case_number)
SELECT w.id, 1 + (SELECT COUNT(*) FROM strips s WHERE s.workspace_id = w.id AND s.kind = 'fill')
FROM workspace w;
