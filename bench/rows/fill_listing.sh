# The first page of a large workspace's fills, one request at a time, against the same statements in pgbench.
seed_admin
seed_strip plan plan.txt
sql <<SQL
INSERT INTO strips (id, kind, workspace_id, strip_source_id, parent_id, path, created_by, case_number, created_at, summary)
SELECT 'fill-' || n, 'fill', workspace_id, strip_source_id, id, n, created_by, 'C-' || n,
       NOW() - n * interval '1 second', '{"highlights": "Ada Lovelace", "fields_remaining": 3}'
FROM strips, generate_series(1, 100000) n;
VACUUM ANALYZE;
SQL
serve

fills="strips f LEFT JOIN strips p ON p.id = f.parent_id AND p.kind = 'plan' LEFT JOIN account a ON a.id = f.created_by
  WHERE f.workspace_id = :workspace AND f.kind = 'fill' AND f.deleted_at IS NULL AND f.archived_at IS NULL"
cat >listing.sql <<SQL
BEGIN;
SELECT set_config('app.current_workspace_id', :workspace, true);
SELECT COUNT(*) FROM $fills;
SELECT f.id, COALESCE(f.case_number, ''), f.parent_id, COALESCE(p.name, 'Unknown Plan'), f.status, f.created_at::text,
       f.updated_at::text, f.summary, f.last_submitted_at::text
FROM $fills ORDER BY f.created_at DESC, f.id LIMIT :limit OFFSET :offset;
SELECT st.strip_id, t.id, t.name, t.color FROM strip_tags st JOIN tags t ON t.id = st.tag_id
WHERE st.strip_id = ANY(:page) ORDER BY t.name;
ROLLBACK;
SQL
reference=$(pgbench_rate 1 listing.sql --define "workspace=$WORKSPACE_ID" --define limit=20 --define offset=0 \
  --define "page={$(seq -s, -f fill-%g 20)}")
load 1 "$SERVER_URL/api/form-fills?workspaceId=$WORKSPACE_ID" --header "$COOKIE"
milliseconds() { awk "BEGIN { print 1000 / $1 }"; }
report_ratio "GET /api/form-fills, 100,000 fills" ms "$(milliseconds "$RATE")" "$P99" pgbench "$(milliseconds "$reference")" "<= 1.2"
