#!/usr/bin/env bash
# Builds Kelvaro and starts it.
#   scripts/run.sh          Kelvaro with your own data folder
#   scripts/run.sh --demo   Kelvaro against a TDS test server holding the sample database, with a
#                           throwaway data folder that lists that server; everything stops and the
#                           folder is removed when Kelvaro closes (or on Ctrl+C)
# Missing Debian packages are installed first (scripts/deps.sh); the build goes to build/.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
}

demo=0
case "${1:-}" in
  "") ;;
  --demo) demo=1 ;;
  -h|--help) usage; exit 0 ;;
  *) echo "run.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "run.sh: one argument at most" >&2; usage >&2; exit 2
fi

# Kelvaro is a desktop program: without a display (or a Qt platform chosen explicitly) there is nothing
# to build it for.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session" >&2
  exit 1
fi

sample=scripts/demo/sample.sql
if [ "$demo" = 1 ] && [ ! -f "$sample" ]; then
  echo "run.sh: the sample database $sample is missing" >&2
  exit 1
fi

scripts/deps.sh

targets=(kelvaro)
[ "$demo" = 1 ] && targets+=(tds-test-server kelvaro-demo-servers)
echo "Building ${targets[*]} in build/ ..."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target "${targets[@]}"

kelvaro=build/console/kelvaro
if [ "$demo" = 0 ]; then
  exec "$kelvaro"
fi

# --- The demo ---------------------------------------------------------------------------------------
folder=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-demo.XXXXXX") # mode 0700
server_pid=""
kelvaro_pid=""

stop() {
  local pid
  for pid in "$kelvaro_pid" "$server_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$kelvaro_pid" "$server_pid"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  kelvaro_pid=""
  server_pid=""
  rm -rf -- "$folder"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
  echo "run.sh: $1" >&2
  [ -s "$folder/server.err" ] && sed 's/^/  /' "$folder/server.err" >&2
  exit 1
}

# A new password for every run, kept for the user in a file only they can read (to try "Add" and "Test"
# with). No command line holds it, since every user of the machine can read those: the test server reads
# that file, and the server list's writer takes it from its environment, which only the user can read.
login=kelvaro
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
name=kelvaro-demo
(umask 077 && printf '%s\n' "$password" >"$folder/password")

# Free loopback ports for the server and its Browser, chosen by the server itself and printed.
build/tests/tds/tds-test-server --port 0 --browser-port 0 --server-name "$name" \
  --user "$login" --password-file "$folder/password" --database demo --sql "$sample" \
  >"$folder/server.out" 2>"$folder/server.err" &
server_pid=$!
port=""
browser=""
for _ in $(seq 600); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$folder/server.out")
  browser=$(sed -n 's/^browser on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$folder/server.out")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { server_pid=""; fail "the TDS test server did not start"; }
  sleep 0.1
done
[ -n "$port" ] || fail "the TDS test server did not start within a minute"

# The throwaway data folder: its server list holds the demo server as Kelvaro's Add command writes it.
export XDG_CONFIG_HOME="$folder/config"
mkdir -m 700 "$XDG_CONFIG_HOME"
KELVARO_DEMO_PASSWORD="$password" build/scripts/demo/kelvaro-demo-servers "127.0.0.1,$port" "$login" \
  2>"$folder/helper.err" || { cat "$folder/helper.err" >&2; fail "could not write the demo server list"; }

# The connection wizard asks the demo's Browser alone, and finds the server under its name, which a FreeTDS
# configuration of the demo's own turns into its address.
printf '[%s]\n\thost = 127.0.0.1\n\tport = %s\n\ttds version = 7.4\n' "$name" "$port" >"$folder/freetds.conf"
export FREETDSCONF="$folder/freetds.conf"
export KELVARO_SQL_BROWSER="127.0.0.1:$browser"

echo "Kelvaro demo: server 127.0.0.1,$port (also listed as $name), login $login, password in $folder/password;" \
  "Browser on 127.0.0.1:$browser; data folder $XDG_CONFIG_HOME. All of it goes when Kelvaro closes."
"$kelvaro" &
kelvaro_pid=$!
status=0
wait "$kelvaro_pid" || status=$?
kelvaro_pid=""
exit "$status"
