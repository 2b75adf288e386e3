#!/usr/bin/env bash
# Terminal floods in the window: starts the real program under a virtual X display with
# MARVOLT_PAGE_PROBE set, so its page runs the terminal probe in local terminals
# (ui/src/features/terminal/probe/floodProbe.ts): a `seq` flood must reach the widget whole
# with nothing dropped, a base64 flood is timed beside a bare xterm.js of the pane's size, and
# a second pane is typed into while the first floods, then Ctrl+C. The probe's figures are
# printed; the test fails when the flood was not whole, anything was dropped or the probe did
# not finish.
#
#   window_flood.sh <marvolt binary> [SEQ_LINES,FLOOD_BYTES,KEYS]
set -euo pipefail
. "$(dirname "$0")/window_lib.sh"

if [[ "${1:-}" == "--inside" ]]; then
  bin=$2 work=$3 probe=$4
  log=$XDG_DATA_HOME/marvolt/logs/marvolt.log
  MARVOLT_PAGE_PROBE=$probe "$bin" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  status=1
  line=
  for _ in $(seq 1 600); do
    sleep 0.5
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "window_flood: the program ended early" >&2
      break
    fi
    line=$(grep -o 'PAGE-PROBE {.*}' "$log" 2>/dev/null | tail -1 | cut -c12-) || true
    [[ -n "$line" ]] && break
  done
  if [[ -n "$line" ]]; then
    echo "window_flood: load average $(cut -d' ' -f1-3 /proc/loadavg)"
    python3 - "$line" <<'PY' && status=0
import json, sys
r = json.loads(sys.argv[1])
for k, v in r.items():
    print(f"  {k:24} {v:.3f}" if isinstance(v, float) else f"  {k:24} {v}")
bad = []
if r.get('error'): bad.append(f"the probe failed: {r['error']}")
if r.get('seq_whole') is not True: bad.append('the seq flood did not reach the widget whole')
if r.get('dropped') != 0: bad.append('output was dropped')
for b in bad: print('window_flood: FAILED:', b)
sys.exit(1 if bad else 0)
PY
  else
    echo "window_flood: the probe printed no figures" >&2
  fi
  stop_program "$pid" "$status" "window_flood: the window's terminal flood failed" "$work/stderr"
  exit "$status"
fi

bin=$(realpath "${1:?usage: window_flood.sh <marvolt binary> [SEQ_LINES,FLOOD_BYTES,KEYS]}")
probe=${2:-300000,33554432,30}
work=$(mktemp -d)
trap 'remove_work "$work"' EXIT
window_home "$work"
xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inside "$bin" "$work" "$probe"
