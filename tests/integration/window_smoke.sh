#!/usr/bin/env bash
# Window smoke test: starts the real program under a virtual X display, waits until its
# window shows the page, and checks a screenshot: the window's dark background covers a
# region at least the window's minimum size, and the page painted something on it; the
# program is still running a few seconds later.
# The virtual display's root is black; the window is whatever the page paints on it.
#
#   window_smoke.sh <marvolt binary> [where to keep the screenshot]
set -euo pipefail
. "$(dirname "$0")/window_lib.sh"

if [[ "${1:-}" == "--inside" ]]; then
  bin=$2 shot=$3 work=$4
  "$bin" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  status=1
  for _ in $(seq 1 40); do
    sleep 1
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "window_smoke: the program ended early" >&2
      break
    fi
    import -window root "$shot"
    # Pixels of the bare root (black) black, everything else (the window) white.
    convert "$shot" -fill black -opaque black -fill white +opaque black "$work/mask.png"
    box=$(convert "$work/mask.png" -format "%@" info:)            # e.g. 1600x1000+160+40
    share=$(convert "$work/mask.png" -format "%[fx:mean]" info:)  # part of the screen
    w=${box%%x*} rest=${box#*x} h=${rest%%+*}
    # A window that shows only its background is uniform; the page's paint is not.
    spread=$(convert "$shot" -crop "$box" +repage -alpha off -colorspace gray -format "%[fx:standard_deviation]" info:)
    echo "window_smoke: background box ${box}, share ${share}, spread inside ${spread}"
    if ((w >= 1024 && h >= 680)) &&
      awk -v s="$share" -v d="$spread" 'BEGIN { exit !(s > 0.3 && d > 0.005) }'; then
      status=0
      break
    fi
  done
  # A window that shows the page and then ends is no better: it must still be there a
  # while later (the web engine releases its first script contexts in that time).
  if ((status == 0)); then
    sleep 8
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "window_smoke: the program ended after it showed the page" >&2
      status=1
    fi
  fi
  stop_program "$pid" "$status" "window_smoke: no window with the page found" "$work/stderr"
  exit "$status"
fi

bin=$(realpath "$1")
work=$(mktemp -d)
trap 'remove_work "$work"' EXIT
shot=${2:-$work/window.png}
window_home "$work"
xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inside "$bin" "$shot" "$work"
