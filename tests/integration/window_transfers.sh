#!/usr/bin/env bash
# File manager transfers through the window's own file choosers: starts the real program
# under a virtual X display with a page probe (ui/src/features/filemanager/probe/
# transferProbe.ts) that opens an SSH tab to Debian's sshd on loopback and presses Upload,
# then Download, in its file manager. Each press opens the GTK file chooser; this script
# answers it as a user would (typing the path into the chooser and pressing Enter, by XTest)
# after checking that the chooser is modal and belongs to the program's window. The bytes
# that arrived on each side must equal the sent ones (sha256).
#
#   window_transfers.sh <marvolt binary>
set -euo pipefail
. "$(dirname "$0")/window_lib.sh"
readonly sshd_fixtures="$(cd "$(dirname "$0")/../fixtures/sshd" && pwd)"

# The chooser window the program opened: a window of its process that is transient for
# another one. Prints its id once it is mapped.
find_chooser() {
  local pid=$1 w
  for _ in $(seq 1 120); do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      if xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q "window id #"; then
        echo "$w"
        return 0
      fi
    done
    sleep 0.5
  done
  return 1
}

# Checks the chooser $1 of the program $2 and answers it with the path $3.
answer_chooser() {
  local chooser=$1 pid=$2 path=$3 parent state
  parent=$(xprop -id "$chooser" WM_TRANSIENT_FOR | grep -o '0x[0-9a-f]*')
  state=$(xprop -id "$chooser" _NET_WM_STATE)
  echo "window_transfers: chooser $chooser \"$(xdotool getwindowname "$chooser")\", transient for $parent; $state"
  # The parent is the program's main window (a visible window of its process), and the
  # chooser is modal over it.
  if ! xdotool search --onlyvisible --pid "$pid" | grep -qx "$((parent))"; then
    echo "window_transfers: the chooser's parent is no window of the program" >&2
    return 1
  fi
  if [[ "$state" != *_NET_WM_STATE_MODAL* ]]; then
    echo "window_transfers: the chooser is not modal" >&2
    return 1
  fi
  xdotool windowfocus --sync "$chooser"
  # Ctrl+L opens the chooser's location field (its text selected), the path replaces it;
  # Enter takes a file. For a folder the chooser first leaves its Recent list for a folder
  # (Alt+Home), goes into the folder's path (ending in "/") with Enter, and its Open button
  # (Alt+O) then takes the folder shown.
  local accept=Return
  if [[ -d "$path" ]]; then
    xdotool key --clearmodifiers alt+Home
    sleep 1
  fi
  xdotool key --clearmodifiers ctrl+l
  sleep 1
  if [[ -d "$path" ]]; then
    accept=alt+o
    xdotool type --delay 30 "$path/"
    sleep 0.5
    xdotool key --clearmodifiers Return
  else
    xdotool type --delay 30 "$path"
  fi
  sleep 0.5
  for _ in $(seq 1 10); do
    xdotool key --clearmodifiers "$accept"
    sleep 1
    xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$chooser" || return 0
  done
  echo "window_transfers: the chooser did not close" >&2
  return 1
}

# Waits until the program's log $1 holds the line $2 (at most $3 half-seconds).
wait_log() {
  for _ in $(seq 1 "$3"); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    grep -q 'TRANSFER-PROBE {.*"error"' "$1" 2>/dev/null && return 1
    sleep 0.5
  done
  return 1
}

if [[ "${1:-}" == "--inside" ]]; then
  bin=$2 work=$3
  log=$XDG_DATA_HOME/marvolt/logs/marvolt.log
  MARVOLT_PAGE_PROBE="transfers:$work/probe.json" "$bin" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  status=1
  want_up=$(sha256sum <"$work/local/up.bin")
  want_down=$(sha256sum <"$work/remote/down.bin")
  if ! wait_log "$log" "TRANSFER-PROBE-STEP upload-chooser" 360; then
    echo "window_transfers: the probe did not reach the upload" >&2
  elif ! chooser=$(find_chooser "$pid"); then
    echo "window_transfers: no file chooser opened for the upload" >&2
  elif ! answer_chooser "$chooser" "$pid" "$work/local/up.bin"; then
    :
  elif ! wait_log "$log" "TRANSFER-PROBE-STEP download-chooser" 240; then
    echo "window_transfers: the upload did not end (the probe did not reach the download)" >&2
  elif ! chooser=$(find_chooser "$pid"); then
    echo "window_transfers: no file chooser opened for the download" >&2
  elif ! answer_chooser "$chooser" "$pid" "$work/downloads"; then
    :
  else
    got_up= got_down=
    for _ in $(seq 1 120); do
      [[ -f "$work/remote/up.bin" ]] && got_up=$(sha256sum <"$work/remote/up.bin")
      [[ -f "$work/downloads/down.bin" ]] && got_down=$(sha256sum <"$work/downloads/down.bin")
      [[ "$got_up" == "$want_up" && "$got_down" == "$want_down" ]] && break
      sleep 0.5
    done
    echo "window_transfers: upload ${got_up:-missing} (sent $want_up)"
    echo "window_transfers: download ${got_down:-missing} (sent $want_down)"
    [[ "$got_up" == "$want_up" && "$got_down" == "$want_down" ]] && status=0
  fi
  # What the screen showed when it failed, beside the test's other output.
  if ((status != 0)); then import -window root "$PWD/window-transfers-failed.png" 2>/dev/null || true; fi
  if ((status != 0)); then grep "TRANSFER-PROBE" "$log" >&2 || true; fi
  stop_program "$pid" "$status" "window_transfers: the transfers through the window's choosers failed" "$work/stderr"
  exit "$status"
fi

bin=$(realpath "${1:?usage: window_transfers.sh <marvolt binary>}")
work=$(mktemp -d)
sshd_dir=$work/sshd
cleanup() {
  "$sshd_fixtures/stop" "$sshd_dir" 2>/dev/null || true
  remove_work "$work"
}
trap cleanup EXIT
mkdir -p "$sshd_dir" "$work/remote" "$work/local" "$work/downloads"
# Files of a few megabytes: more than one read and write of each side's transfer.
head -c 3000000 /dev/urandom >"$work/local/up.bin"
head -c 2500000 /dev/urandom >"$work/remote/down.bin"
for _ in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  rc=0
  "$sshd_fixtures/start-sshd" "$sshd_dir" "$port" >/dev/null || rc=$?
  ((rc == 75)) || break
done
((rc == 0)) || { echo "window_transfers: sshd did not start" >&2; exit 1; }
python3 - "$work" "$port" "$(id -un)" "$(cat "$sshd_dir/password")" >"$work/probe.json" <<'PY'
import json, sys
work, port, user, password = sys.argv[1:]
print(json.dumps({"host": "127.0.0.1", "port": int(port), "user": user, "password": password,
                  "remote": f"{work}/remote", "upload": "up.bin", "download": "down.bin"}))
PY
chmod 600 "$work/probe.json"
window_home "$work"
xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inside "$bin" "$work"
