# Sourced by the scripts that run Windows builds: a private, quiet Wine prefix in the build tree,
# and a UTF-8 locale, without which Wine cannot give the programs names of every script.
source "$(dirname "${BASH_SOURCE[0]}")/locale-env.sh"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
