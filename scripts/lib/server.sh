# The release server as a background process, configured by the environment.
SERVER=$PWD/build/release/velunda-server

# Starts it in the current directory and waits until it listens. Sets SERVER_PID and SERVER_URL.
start_server() {
  ! is_listening "$BACKEND_PORT" || die "Port $BACKEND_PORT is in use: set BACKEND_PORT to another."
  "$SERVER" &
  SERVER_PID=$! SERVER_URL=http://127.0.0.1:$BACKEND_PORT
  at_exit stop_server
  wait_for_port "$BACKEND_PORT" "$SERVER_PID" || die "The server did not start."
  curl --silent --show-error --fail --noproxy '*' --output /dev/null "$SERVER_URL/api/health/ready"
}

# Gives the server's exit status.
stop_server() {
  local pid=${SERVER_PID:-}
  [[ -n $pid ]] || return 0
  SERVER_PID=
  kill "$pid" 2>/dev/null || true
  wait "$pid"
}

# The server migrates its database as it starts.
migrate() {
  start_server >/dev/null
  stop_server
}

# Moves to a scratch directory, away from the repository's files and its .env, and gives the server a port.
isolate_server() {
  temporary_directory SCRATCH
  cd "$SCRATCH"
  : >.env
  BACKEND_PORT=$(free_port)
  export BACKEND_PORT STORAGE_BACKEND=filesystem STRIP_STORAGE_PATH=$SCRATCH/strips
}
