#!/bin/sh
# Runs mapped_probe's cases of images cut short by a program of the host while the search has
# them mapped: the probe asks through the file cut-request ("<name> <length>") in its folder,
# this script cuts that file and removes the request.
#   mapped_cut.sh <work folder> <emulator or ""> <mapped_probe>
set -u
work=$1 emulator=$2 probe=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
trap 'rm -rf "$work"' EXIT
$emulator "$probe" "$work" host-cut &
pid=$!
while kill -0 "$pid" 2>/dev/null; do
  if [ -f "$work/cut-request" ]; then
    read -r name length < "$work/cut-request"
    truncate -s "$length" "$work/$name" && rm -f "$work/cut-request"
  fi
  sleep 0.02
done
wait "$pid"
