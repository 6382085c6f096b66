# Sourced by the scripts: Wine hands the Windows programs their file names through the locale's
# character set, so names of any script need a UTF-8 locale (and Qt warns without one). A fresh
# system, a container or a debootstrap root, sets none; C.UTF-8 is always there on Debian.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LANG=C.UTF-8
  # LC_ALL or LC_CTYPE set to a locale of another character set would still win over LANG.
  [ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
fi
