# The first page of GET /api/form-fills takes as many statements at 100 fills as at 20: none for each fill, each of
# which has a tag. The database logs every statement of this row, so a request's are the lines it adds to the log.
seed_admin
seed_strip plan plan.txt
sql <<SQL
WITH tag AS (INSERT INTO tags (workspace_id, name) VALUES ('$WORKSPACE_ID', 'Bench') RETURNING id),
fills AS (
  INSERT INTO strips (id, kind, workspace_id, strip_source_id, parent_id, path, created_by, case_number, created_at)
  SELECT 'fill-' || n, 'fill', workspace_id, strip_source_id, id, n, created_by, 'C-' || n, NOW() - n * interval '1 second'
  FROM strips, generate_series(1, 100) n RETURNING id)
INSERT INTO strip_tags (strip_id, tag_id) SELECT fills.id, tag.id FROM fills, tag;
ALTER DATABASE $DB_NAME SET log_statement = 'all';
SQL
serve

# statements LIMIT: those of the second request for the page, after the first has filled the server's caches.
statements() {
  local url="/api/form-fills?workspaceId=$WORKSPACE_ID&limit=$1" start
  api "$url" --output /dev/null
  start=$(stat --format %s "$CLUSTER_DIR/log")
  [[ $(api "$url" | jq '[.items[].tags[]] | length') == "$1" ]] || die "The page lacks fills or tags."
  tail --bytes +$((start + 1)) "$CLUSTER_DIR/log" | grep --count ' LOG:  \(statement\|execute\)'
}
small=$(statements 20)
report_ratio "Statements of GET /api/form-fills, 100 fills" statements "$(statements 100)" - "20 fills:" "$small" "== 1"
