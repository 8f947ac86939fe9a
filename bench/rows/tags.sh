# A small read in a workspace transaction, against pgbench running the same four statements.
seed_admin
sql <<<"INSERT INTO tags (workspace_id, name) SELECT '$WORKSPACE_ID', 'Tag ' || n FROM generate_series(1, 20) n"
serve

cat >tags.sql <<SQL
BEGIN;
SELECT set_config('app.current_workspace_id', :workspace, true);
SELECT id, name, color FROM tags WHERE workspace_id = :workspace ORDER BY name;
COMMIT;
SQL
reference=$(pgbench_rate 10 tags.sql --define "workspace=$WORKSPACE_ID")
load 64 "$SERVER_URL/api/tags" --header "$COOKIE"
report_ratio "GET /api/tags, 20 tags" /s "$RATE" "$P99" pgbench "$reference" ">= 1.2"
