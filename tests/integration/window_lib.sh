# What the window tests share (sourced): a throw-away home for the program under the virtual
# display, and the program's end.

# Points the program's data, logs, web view profile and runtime folder into the folder $1.
window_home() {
  export XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config XDG_CACHE_HOME=$1/cache
  export XDG_RUNTIME_DIR=$1/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY
}

# Removes the folder $1. The web view's helper processes may still write their caches for a
# moment after the program is gone: the removal is tried again then, and never decides the
# result.
remove_work() {
  rm -rf "$1" 2>/dev/null || { sleep 2; rm -rf "$1" || true; }
}

# Stops the program $1. When the test's status $2 is not 0, says $3 and shows the end of the
# program's error output $4.
stop_program() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  if (($2 != 0)); then
    echo "$3" >&2
    tail -n 20 "$4" >&2 || true
  fi
}
