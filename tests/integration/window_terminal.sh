#!/usr/bin/env bash
# Terminal tab in the window: starts the real program under a virtual X display with a
# command line that opens a Telnet terminal to Debian's telnetd on loopback (started per
# connection, as inetd does, with a throw-away login script), and checks a screenshot of the
# screen: the web engine drew the terminal's output, a bar of one 24-bit colour that only
# the peer's output carries, at least as wide as its 48 cells. The screenshot is kept.
#
#   window_terminal.sh <marvolt binary> <folder to keep the screenshot in>
set -euo pipefail
. "$(dirname "$0")/window_lib.sh"

# The bar the login script prints: 48 blanks on a colour no theme uses.
readonly bar_rgb="255,0,255" bar_hex="#FF00FF"

if [[ "${1:-}" == "--inside" ]]; then
  bin=$2 shot=$3 work=$4 port=$5
  "$bin" connect "telnet://127.0.0.1:$port" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  status=1
  for _ in $(seq 1 60); do
    sleep 1
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "window_terminal: the program ended early" >&2
      break
    fi
    import -window root "$shot"
    # The bar's pixels: its colour white, everything else black.
    convert "$shot" -alpha off -fill white -opaque "$bar_hex" -fill black +opaque white "$work/bar.png"
    box=$(convert "$work/bar.png" -format "%@" info: 2>/dev/null)  # e.g. 384x17+218+126; 0x0+… when absent
    count=$(convert "$work/bar.png" -format "%[fx:round(mean*w*h)]" info:)
    w=${box%%x*} rest=${box#*x} h=${rest%%+*}
    # The rest of the screen: the window's paint is not uniform (tab bar, toolbar, prompt).
    spread=$(convert "$shot" -alpha off -colorspace gray -format "%[fx:standard_deviation]" info:)
    echo "window_terminal: bar box ${box}, ${count} pixels; spread ${spread}"
    # 48 cells of a font of at least 6 pixels by 10, drawn solid.
    if ((w >= 48 * 6 && h >= 10 && count >= w * h * 9 / 10)) &&
      awk -v d="$spread" 'BEGIN { exit !(d > 0.02) }'; then
      status=0
      break
    fi
  done
  stop_program "$pid" "$status" "window_terminal: no terminal output drawn in the window" "$work/stderr"
  exit "$status"
fi

bin=$(realpath "${1:?usage: window_terminal.sh <marvolt binary> <folder>}")
keep=${2:?usage: window_terminal.sh <marvolt binary> <folder>}
mkdir -p "$keep"
work=$(mktemp -d)
telnet_pid=
cleanup() {
  [[ -n "$telnet_pid" ]] && kill "$telnet_pid" 2>/dev/null
  remove_work "$work"
}
trap cleanup EXIT

# The login the telnetd runs: the bar, a marker line, then a shell.
cat >"$work/login.sh" <<SCRIPT
#!/bin/sh
printf '\\033[48;2;${bar_rgb//,/;}m%48s\\033[0m\\n' ''
echo 'marvolt window terminal'
exec /bin/sh -i
SCRIPT
chmod 700 "$work/login.sh"

# telnetd per connection on a free loopback port (printed first), each on its own socket.
python3 - "$work/login.sh" >"$work/port" 2>"$work/telnetd.err" <<'PY' &
import os, signal, socket, sys
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
print(server.getsockname()[1], flush=True)
while True:
    conn, _ = server.accept()
    if os.fork() == 0:
        server.close()
        for fd in (0, 1, 2):
            os.dup2(conn.fileno(), fd)
        os.execv("/usr/sbin/telnetd", ["telnetd", "-h", "-E", sys.argv[1]])
    conn.close()
PY
telnet_pid=$!
for _ in $(seq 1 50); do
  [[ -s "$work/port" ]] && break
  sleep 0.1
done
port=$(head -n 1 "$work/port")
[[ -n "$port" ]] || { echo "window_terminal: the telnet listener did not start" >&2; cat "$work/telnetd.err" >&2; exit 1; }

window_home "$work"
xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inside "$bin" "$keep/window-terminal.png" "$work" "$port"
