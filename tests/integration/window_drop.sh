#!/usr/bin/env bash
# Window drop test: starts the real program under a virtual X display, drags a file from
# another program (drag_source) onto the middle of its window and releases it there; the
# program's log must report the drop with the one local path.
#
#   window_drop.sh <marvolt binary> <drag_source binary>
set -euo pipefail
. "$(dirname "$0")/window_lib.sh"

if [[ "${1:-}" == "--inside" ]]; then
  bin=$2 source=$3 work=$4
  log=$XDG_DATA_HOME/marvolt/logs/marvolt.log
  "$bin" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  status=1
  # The window is shown and its page has started.
  for _ in $(seq 1 60); do
    sleep 0.5
    grep -q "App 组件首次渲染开始\|show_main_window completed" "$log" 2>/dev/null && break
  done
  sleep 2
  # A name with a blank and a character outside ASCII: the URI carries both escaped.
  touch "$work/dropped file 中.txt"
  "$source" "file://$work/dropped%20file%20%E4%B8%AD.txt" 960 540 >"$work/drag.out" 2>&1 || true
  for _ in $(seq 1 20); do
    if grep -q "a drop on the window of 1 local path(s)" "$log"; then
      status=0
      break
    fi
    sleep 0.5
  done
  cat "$work/drag.out"
  if ((status != 0)); then grep -i "drag\|drop" "$log" >&2 || true; fi
  stop_program "$pid" "$status" "window_drop: the window reported no drop with one local path" "$work/stderr"
  exit "$status"
fi

bin=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
trap 'remove_work "$work"' EXIT
window_home "$work"
# The window is 1600x980 in the middle of this screen: its middle is (960, 540).
xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inside "$bin" "$source" "$work"
