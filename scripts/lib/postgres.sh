# A private PostgreSQL cluster on the loopback interface. The functions take its address from DB_PORT, and the
# passwords from DB_PASSWORD and DB_APP_PASSWORD, as the server does.
PG_BIN=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -1)

# PostgreSQL refuses to run as root.
as_cluster_user() {
  if ((EUID == 0)); then (cd / && setpriv --reuid postgres --regid postgres --init-groups "$@"); else "$@"; fi
}

create_cluster() {
  local dir=$1
  mkdir -p "$dir"
  chmod 700 "$dir"
  (umask 077 && echo "$DB_PASSWORD" >"$dir/password")
  ((EUID != 0)) || chown -R postgres: "$dir"
  quietly as_cluster_user "$PG_BIN/initdb" --pgdata "$dir/data" --username postgres --pwfile "$dir/password" \
    --auth "${CLUSTER_AUTH:-scram-sha-256}" --encoding UTF8 --locale C.UTF-8 "${@:2}"
  rm "$dir/password"
}

# start_cluster DIR [setting=value...]; it is stopped when the script ends.
start_cluster() {
  local dir=$1 options="-p $DB_PORT -c listen_addresses=127.0.0.1 -c unix_socket_directories=''" setting
  for setting in "${@:2}"; do options+=" -c $setting"; done
  as_cluster_user "$PG_BIN/pg_ctl" start --silent --pgdata "$dir/data" --log "$dir/log" --options "$options" ||
    die "$(tail "$dir/log")"
  at_exit as_cluster_user "$PG_BIN/pg_ctl" stop --silent --pgdata "$dir/data" --mode fast
}

# start_temporary_cluster [setting=value...]; exports its address and removes it when the script ends.
start_temporary_cluster() {
  temporary_directory CLUSTER_DIR
  DB_PORT=$(free_port) DB_PASSWORD=$(new_secret)
  export DB_HOST=127.0.0.1 DB_PORT DB_NAME=velunda DB_USER=postgres DB_PASSWORD
  export DB_APP_USER=velunda_app DB_APP_PASSWORD=$DB_PASSWORD
  create_cluster "$CLUSTER_DIR" --no-sync
  start_cluster "$CLUSTER_DIR" "$@"
  provision
}

# Ends the temporary cluster without a checkpoint, and waits until it has recovered from its log.
crash_temporary_cluster() {
  as_cluster_user "$PG_BIN/pg_ctl" restart --silent --pgdata "$CLUSTER_DIR/data" --log "$CLUSTER_DIR/log" \
    --mode immediate || die "$(tail "$CLUSTER_DIR/log")"
}

# Runs the SQL on standard input as the owner, and prints bare values. psql is kept from the terminal, so that it
# takes the answers to its prompts from standard input too.
sql() {
  PGPASSWORD=$DB_PASSWORD setsid --wait psql --no-psqlrc --quiet --tuples-only --no-align --set ON_ERROR_STOP=1 \
    --no-password --host "${DB_HOST:-localhost}" --port "${DB_PORT:-5434}" \
    --username "${DB_USER:-postgres}" --dbname "${DB_NAME:-velunda}" "$@"
}

provision() {
  DB_NAME=postgres sql --set name="$DB_NAME" <<'SQL'
SELECT format('CREATE DATABASE %I', :'name') WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = :'name') \gexec
SQL
  quietly scripts/rolevat
}
