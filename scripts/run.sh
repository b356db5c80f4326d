#!/usr/bin/env bash
# Sets up and builds, starts the registration server on its default store (its HTTP listener on
# 127.0.0.1:8690, with a shop token of its own), then the wizard against it; the server stops
# when the wizard closes. Server options: ZAZ_SERVER_OPTIONS. The machine's configuration file
# (an installed service's) is not read: --config FILE reads one.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

server_log="$(mktemp -t zazirod-server.XXXXXX)"
# The shop's API takes this run's own token.
shop_token_file="$(mktemp -t zazirod-shop-token.XXXXXX)"
openssl rand -hex 16 >"$shop_token_file"
http=127.0.0.1:8690
# shellcheck disable=SC2086 # the options are words on purpose
"$BUILD_DIR/src/server/zazirod-server" serve --config /dev/null --http "$http" --shop-token-file "$shop_token_file" \
  ${ZAZ_SERVER_OPTIONS:-} 2> >(tee "$server_log" >&2) &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$server_log" "$shop_token_file"
}
trap stop_server EXIT

# The server names its store, its address and its mail once it listens.
for _ in $(seq 100); do
  grep -q 'listening on' "$server_log" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "The registration server did not start (is another one on port 6990 or 8690?)." >&2
    exit 1
  fi
  sleep 0.1
done
grep -q 'listening on' "$server_log" || { echo "The registration server did not start in time." >&2; exit 1; }
echo "Confirmation codes arrive as mail files in the outbox folder above." >&2
# The web side, at the address the server names (ZAZ_SERVER_OPTIONS may have moved it).
web="$(grep -o 'HTTP at [^ ]*' "$server_log" | head -n 1 | cut -d' ' -f3)"
if [ -n "$web" ]; then
  {
    echo "Payment notice form: ${web}odeme-bildirim"
    echo "Health: ${web}healthz   Metrics: ${web}metrics"
    echo "Shop API: curl -H 'Authorization: Bearer $(cat "$shop_token_file")' ${web}api/applications/NICK"
  } >&2
  # The staff console: a store without a staff account gets one, its password shown this once.
  # shellcheck disable=SC2206 # the options are words on purpose
  server_command=("$BUILD_DIR/src/server/zazirod-server" --config /dev/null ${ZAZ_SERVER_OPTIONS:-})
  if staff="$("${server_command[@]}" list-staff)" && [ -z "$staff" ]; then
    password="$(openssl rand -base64 15)"
    if printf '%s\n' "$password" | "${server_command[@]}" add-staff yonetici >/dev/null; then
      echo "Staff console: ${web}konsol  (account yonetici, password $password: shown only now)" >&2
    fi
  else
    echo "Staff console: ${web}konsol" >&2
  fi
fi

rc=0
"$BUILD_DIR/zazirod" "$@" || rc=$?
exit "$rc"
