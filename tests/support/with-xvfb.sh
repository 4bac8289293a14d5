#!/usr/bin/env bash
# Runs a command on an X server of its own and stops that server afterwards.
#   with-xvfb.sh [XVFB-ARGUMENTS...] -- COMMAND [ARGUMENTS...]
# Xvfb picks a free display itself (-displayfd) and writes its number once it accepts clients, so
# servers of other test runs on the machine are never taken for ours, and no guessed number can be
# lost to a server that starts in between. DISPLAY is set for the command; only our server (by its
# process id) is stopped. The command's exit status is the script's.
set -euo pipefail

server_args=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  server_args+=("$1")
  shift
done
if [ $# -lt 2 ]; then
  echo "usage: with-xvfb.sh [XVFB-ARGUMENTS...] -- COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
shift

state=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
  rm -rf "$state"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The number arrives on descriptor 3, a file here: the shell can read it without blocking on a pipe.
Xvfb -displayfd 3 -nolisten tcp "${server_args[@]}" 3>"$state/display" >"$state/xvfb.log" 2>&1 &
server=$!

display=""
for _ in $(seq 1 300); do
  # Xvfb writes the number and a newline in one write once it is ready.
  display=$(grep -x '[0-9][0-9]*' "$state/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with-xvfb.sh: Xvfb ended before it was ready:" >&2
    cat "$state/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "with-xvfb.sh: Xvfb did not report a display within 30 s:" >&2
  cat "$state/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$display"
status=0
"$@" || status=$?
exit "$status"
