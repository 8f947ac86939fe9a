# What the rows of scripts/bench share, besides `sql`, `start_server` and `at_exit` of scripts/lib/.
BENCH_SECONDS=${BENCH_SECONDS:-10}
export no_proxy=127.0.0.1

# A workspace with a logged-in admin, in WORKSPACE_ID, ACCOUNT_ID and COOKIE (a whole header). Call it before `serve`:
# the server reads roles as it starts.
seed_admin() {
  local token
  token=$(new_secret 16)
  COOKIE="Cookie: session_token=$token"
  WORKSPACE_ID=$(sql <<<"INSERT INTO workspace (name) VALUES ('Bench') RETURNING id")
  ACCOUNT_ID=$(sql <<<"INSERT INTO account (name, email) VALUES ('Bench', '$WORKSPACE_ID@example.com') RETURNING id")
  sql <<SQL
INSERT INTO membership (account_id, workspace_id, role) VALUES ('$ACCOUNT_ID', '$WORKSPACE_ID', 'admin');
INSERT INTO policy_rule (ptype, v0, v1) VALUES ('g', '$ACCOUNT_ID:$WORKSPACE_ID', 'admin');
INSERT INTO session (session_token, account_id, accessible_workspaces, logged_in_workspaces, expires_at)
VALUES ('$token', '$ACCOUNT_ID', '[{"ws_id": "$WORKSPACE_ID", "role": "admin"}]', '["$WORKSPACE_ID"]', NOW() + '1 day');
SQL
}

# seed_strip KIND FILE: the admin's plan or fill, whose id is KIND too, with its datoms in FILE.
seed_strip() {
  sql <<SQL
WITH source AS (INSERT INTO strip_source (workspace_id, name, base_path) VALUES ('$WORKSPACE_ID', '$1', '$PWD') RETURNING id)
INSERT INTO strips (id, kind, workspace_id, strip_source_id, path, created_by)
SELECT '$1', '$1', '$WORKSPACE_ID', id, '$2', '$ACCOUNT_ID' FROM source;
SQL
}

# write_strip COUNT: prints so many datom lines, with values of several kinds.
write_strip() {
  local value values
  values=$(for value in "s:An answer of ordinary length" e:01JFQ8Z3M5N7P9R2T4V6W8X0YB i:42 d:2026-01-15; do
    printf %s "$value" | base64
  done | xargs)
  awk -v count="$1" -v values="$values" 'BEGIN {
    kinds = split(values, value)
    for (i = 0; i < count; i++) printf "%026d\tFillValue\t%s\t1\t%026d\n", i / 2, value[i % kinds + 1], i / 20
  }'
}

# Starts the server, with its log in server.log.
serve() { start_server >server.log; }

# api PATH [curl options]: one request of the seeded admin, which must succeed.
api() { curl --silent --show-error --fail-with-body --header "$COOKIE" "$SERVER_URL$1" "${@:2}"; }

# The server's resident memory in MB.
resident_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 * 1024 / 1e6 }' "/proc/$SERVER_PID/status"; }

# load CONNECTIONS URL [wrk options]: sets RATE (requests a second) and P99. Any failed request ends the run.
load() {
  local output
  output=$(wrk --latency --threads $(($1 < 4 ? $1 : 4)) --connections "$1" --duration "$BENCH_SECONDS" --timeout 30 \
    "${@:3}" "$2")
  [[ $output != *Non-2xx* && $output != *"Socket errors"* ]] || die "$output"
  RATE=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$output")
  P99=$(awk '$1 == "99%" { print $2 }' <<<"$output")
}

# pgbench_rate CLIENTS SCRIPT [pgbench options]: transactions a second, prepared, as the application role.
pgbench_rate() {
  PGPASSWORD=$DB_APP_PASSWORD "$PG_BIN/pgbench" --host "$DB_HOST" --port "$DB_PORT" --username "$DB_APP_USER" \
    --no-vacuum --protocol prepared --client "$1" --jobs 4 --time "$BENCH_SECONDS" --file "$2" "${@:3}" "$DB_NAME" |
    awk '/^tps = / { print $3 }'
}

table_line() { printf '%-44s %14s %9s %24s %6s %9s  %s\n' "$@" >>"$TABLE"; }

# verdict VALUE TARGET, with a target such as ">= 0.8".
verdict() { awk "BEGIN { print ($1 $2 ? \"met\" : \"MISSED\") }"; }

amount() { awk "BEGIN { printf ($1 < 1000 ? \"%.1f %s\" : \"%.0f %s\"), $1, \"$2\" }"; }

# report_ratio TITLE UNIT FIGURE P99 REFERENCE_NAME REFERENCE TARGET: the target bounds FIGURE / REFERENCE.
report_ratio() {
  local ratio
  ratio=$(awk "BEGIN { print $3 / $6 }")
  table_line "$1" "$(amount "$3" "$2")" "$4" "$5 $(amount "$6" "$2")" "$(LC_ALL=C printf %.2f "$ratio")" "$7" \
    "$(verdict "$ratio" "$7")"
}

# report_figure TITLE UNIT FIGURE TARGET: the target bounds the figure itself.
report_figure() { table_line "$1" "$(amount "$3" "$2")" - - - "$4" "$(verdict "$3" "$4")"; }
