#!/usr/bin/env bash
# One job of an installed drovane, worked by key presses in the X display it is given (run it
# under xvfb-run), as a user would: the two paths typed into the boxes, Tab to the Drovane
# button, Space. Waits for the job to end and its temporary files to go, then closes the program.
# Used by check-packages.sh.
#   package-job.sh DROVANE ORIGINAL MODIFIED
set -euo pipefail
drovane=$1 original=$2 modified=$3
tool=$HOME/.cache/drovane/_temp.exe
caption_idle="Drovane For Bigger Maps - Brain Child Of Orrintal"
caption_busy="$caption_idle - Making Patch Please Wait"

fail() {
  echo "package-job: $*" >&2
  xdotool search --name . getwindowname %@ 2>/dev/null | sed 's/^/package-job: a window: /' >&2 || true
  exit 1
}

"$drovane" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=
for _ in $(seq 150); do
  window=$(xdotool search --onlyvisible --name "^$caption_idle\$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "drovane ended before its window showed"
  sleep 0.1
done
[ -n "$window" ] || fail "drovane's window did not show"

xdotool windowfocus --sync "$window"
sleep 0.5
xdotool type --delay 5 "$original"
xdotool key Tab
xdotool type --delay 5 "$modified"
xdotool key Tab space

busy=no
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || fail "drovane ended during the job"
  caption=$(xdotool getwindowname "$window" 2>/dev/null || true)
  [ "$caption" = "$caption_busy" ] && busy=yes
  if [ "$busy" = yes ] && [ "$caption" = "$caption_idle" ] && [ -f "$modified.ppf" ] &&
      [ ! -e "$original.tmp" ] && [ ! -e "$tool" ]; then
    echo "package-job: the job ended and its temporary files are gone"
    exit 0
  fi
  sleep 0.1
done
[ "$busy" = yes ] || fail "the window never showed the job running"
fail "the job did not end with its temporary files gone within a minute"
