#!/usr/bin/env bash
# Screenshots of the form controls in the window's web engine: starts the real program under a
# virtual X display with a page probe (ui/src/features/hosts/probe/controlsProbe.ts) that
# shows the host list's search box, the host form's selects and the split-pane picker's
# search box in both languages and in a dark and a light theme; each screen is captured when
# the probe asks for it. Fails when the probe does not get through; the screenshots are kept
# to be looked at.
#
#   window_shots.sh <marvolt binary> <folder to keep the screenshots in>
set -euo pipefail
. "$(dirname "$0")/window_lib.sh"

if [[ "${1:-}" == "--inside" ]]; then
  bin=$2 keep=$3 work=$4
  log=$XDG_DATA_HOME/marvolt/logs/marvolt.log
  mkdir -p "$work/shots"
  MARVOLT_PAGE_PROBE="shots:$work/shots" "$bin" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  status=1
  for _ in $(seq 1 1200); do
    sleep 0.25
    kill -0 "$pid" 2>/dev/null || { echo "window_shots: the program ended early" >&2; break; }
    if grep -q "SHOT-PROBE failed" "$log" 2>/dev/null; then
      grep "SHOT-PROBE failed" "$log" >&2
      break
    fi
    grep -q "SHOT-PROBE done" "$log" 2>/dev/null && { status=0; break; }
    for name in $(grep -o 'SHOT-PROBE [a-zA-Z-]*$' "$log" 2>/dev/null | cut -c12-); do
      [[ -e "$work/shots/$name.done" ]] && continue
      import -window root "$keep/window-$name.png"
      touch "$work/shots/$name.done"
      echo "window_shots: $keep/window-$name.png"
    done
  done
  stop_program "$pid" "$status" "window_shots: the probe did not get through its screens" "$work/stderr"
  exit "$status"
fi

bin=$(realpath "${1:?usage: window_shots.sh <marvolt binary> <folder>}")
keep=$(mkdir -p "${2:?usage: window_shots.sh <marvolt binary> <folder>}" && cd "$2" && pwd)
work=$(mktemp -d)
trap 'remove_work "$work"' EXIT
window_home "$work"
xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inside "$bin" "$keep" "$work"
