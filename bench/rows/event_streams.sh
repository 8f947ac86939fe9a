# The memory that open event streams add. Each watches a fill of its own, so each has a channel too.
streams=10000
seed_admin
sql <<SQL
WITH source AS (
  INSERT INTO strip_source (workspace_id, name, base_path) VALUES ('$WORKSPACE_ID', 'default', '$PWD') RETURNING id)
INSERT INTO strips (id, kind, workspace_id, strip_source_id, path, created_by)
SELECT 'fill-' || n, 'fill', '$WORKSPACE_ID', id, n, '$ACCOUNT_ID' FROM source, generate_series(1, $streams) n;
SQL
serve
before=$(resident_mb)

# In a shell of its own, whose end closes the streams.
after=$(
  ulimit -n $((streams + 100))
  for ((n = 1; n <= streams; n++)); do
    exec {stream}<>"/dev/tcp/127.0.0.1/${SERVER_URL##*:}"
    printf -v request 'GET /api/fills/fill-%d/events HTTP/1.1\r\nHost: bench\r\n%s\r\n\r\n' "$n" "$COOKIE"
    echo -n "$request" >&"$stream"
    read -r -u "$stream" status
    [[ $status == "HTTP/1.1 200"* ]] || die "Stream $n was answered with $status"
  done
  resident_mb
)
report_figure "Memory added by $streams event streams" MB "$(awk "BEGIN { print $after - $before }")" "<= 200"
