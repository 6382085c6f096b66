# Sourced (POSIX sh or bash) by the scripts and tests that drive the program's window on an X
# display.
#
# x11_window_id CAPTION TRIES [PID]: prints the id of a top-level window whose title is exactly
# CAPTION, of process PID when one is given (where other windows of that title may be open),
# waiting up to TRIES tenths of a second for it; prints nothing when none shows.
x11_window_id() {
  _x11_caption=$1 _x11_tries=$2 _x11_pid=${3:-}
  _x11_try=0
  while [ "$_x11_try" -lt "$_x11_tries" ]; do
    for _x11_id in $(xwininfo -root -tree 2>/dev/null | grep -F "\"$_x11_caption\"" |
                     awk '{print $1}' || true); do
      if [ -z "$_x11_pid" ] ||
         xprop -id "$_x11_id" _NET_WM_PID 2>/dev/null | grep -q "= $_x11_pid\$"; then
        echo "$_x11_id"
        return 0
      fi
    done
    _x11_try=$((_x11_try + 1))
    sleep 0.1
  done
  return 0
}

# x11_wait_display TRIES: waits up to TRIES tenths of a second for the display in DISPLAY to
# answer (a virtual display may still be starting when its command begins); false when it never
# does.
x11_wait_display() {
  _x11_tries=$1 _x11_try=0
  while ! xwininfo -root >/dev/null 2>&1; do
    _x11_try=$((_x11_try + 1))
    [ "$_x11_try" -lt "$_x11_tries" ] || return 1
    sleep 0.1
  done
  return 0
}
