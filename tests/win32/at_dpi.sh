#!/bin/sh
# Runs a driver case in a Wine prefix of its own whose screen has DPI dots per inch, so that the
# window's scaling from twips is tested at more than the usual 96.
#   at_dpi.sh DPI PREFIX DRIVER CASE DROVANE_EXE PPFMAKE_EXE CASES_FOLDER
set -eu
dpi=$1 prefix=$2
shift 2
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.dpi-$dpi" ]; then
  mkdir -p "$prefix"
  wineboot -i >/dev/null 2>&1 || true
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  wineserver -w
  touch "$prefix/.dpi-$dpi"
fi
export DROVANE_E2E_DPI="$dpi"
exec wine "$@"
