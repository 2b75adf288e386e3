#!/usr/bin/env bash
# Window smoke test: starts the real program under a virtual X display, waits until its
# window shows the page, and checks a screenshot: the window's dark background covers a
# region at least the window's minimum size, and the page painted something on it; the
# program is still running a few seconds later.
# The virtual display's root is black; the window is whatever the page paints on it.
#
#   window_smoke.sh <marvolt binary> [where to keep the screenshot]
set -euo pipefail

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
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ((status != 0)); then
    echo "window_smoke: no window with the page found" >&2
    tail -n 20 "$work/stderr" >&2 || true
  fi
  exit "$status"
fi

bin=$(realpath "$1")
work=$(mktemp -d)
# The web view's helper processes may still write their caches for a moment after the
# program is gone: the removal is tried again then, and never decides the result.
trap 'rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work" || true; }' EXIT
shot=${2:-$work/window.png}
# A throw-away home for the program's data, logs and web view profile.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inside "$bin" "$shot" "$work"
