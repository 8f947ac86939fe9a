# Sourced by every script: strict mode, the repository as the working directory, clean-up and building.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

JOBS=${JOBS:-$(nproc)}

die() {
  echo "$*" >&2
  exit 1
}

# Runs the command when the script ends, however it does. The latest runs first.
at_exit() { exit_commands="$(printf '%q ' "$@") || true; $exit_commands"; }

# A subshell that calls this has at_exit commands of its own.
begin_scope() {
  exit_commands=
  trap 'trap "" INT TERM HUP; eval "$exit_commands"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
begin_scope

# Sets the named variable to a new directory, which goes when the script ends.
temporary_directory() {
  printf -v "$1" %s "$(mktemp -d -t velunda-XXXXXX)"
  at_exit rm -rf "${!1}"
}

# Shows the command's output only if it fails.
quietly() {
  local output
  output=$("$@" 2>&1) || die "$output"
}

new_secret() { od -An -N"${1:-24}" -tx1 /dev/urandom | tr -d ' \n'; }

is_listening() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# wait_for_port PORT PID; fails if the process ends first.
wait_for_port() {
  until is_listening "$1"; do
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.05
  done
}

# Below the range from which the system hands out ports by itself.
free_port() {
  local port
  while port=$((10000 + SRANDOM % 20000)) && is_listening "$port"; do :; done
  echo "$port"
}

configure() { [[ -f build/$1/build.ninja ]] || quietly cmake --preset "$1"; }

build() {
  configure "$1"
  cmake --build --preset "$1" -j "$JOBS"
}
