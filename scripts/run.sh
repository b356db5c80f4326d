#!/usr/bin/env bash
# Sets up and builds, starts the registration server on its default store, then the wizard
# against it; the server stops when the wizard closes. Server options: ZAZ_SERVER_OPTIONS. The
# machine's configuration file (an installed service's) is not read: --config FILE reads one.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

server_log="$(mktemp -t zazirod-server.XXXXXX)"
# shellcheck disable=SC2086 # the options are words on purpose
"$BUILD_DIR/src/server/zazirod-server" serve --config /dev/null ${ZAZ_SERVER_OPTIONS:-} 2> >(tee "$server_log" >&2) &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$server_log"
}
trap stop_server EXIT

# The server names its store, its address and its mail once it listens.
for _ in $(seq 100); do
  grep -q 'listening on' "$server_log" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "The registration server did not start (is another one on port 6990?)." >&2
    exit 1
  fi
  sleep 0.1
done
grep -q 'listening on' "$server_log" || { echo "The registration server did not start in time." >&2; exit 1; }
echo "Confirmation codes arrive as mail files in the outbox folder above." >&2

rc=0
"$BUILD_DIR/zazirod" "$@" || rc=$?
exit "$rc"
