#!/usr/bin/env bash
# Runs inside dbus-run-session: starts an unlocked keyring, then the unit and gui tests of build dir $1.
# With $2 = unit only the headless tests run.
set -euo pipefail
dir="${1:-build}"
which="${2:-all}"
export GTK_USE_PORTAL=0 NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory LIBGL_ALWAYS_SOFTWARE=1
keyring_home=$(mktemp -d)
export HOME_FOR_KEYRING="$keyring_home"
# gnome-keyring keeps its login keyring under $HOME; give it a fresh one unlocked with a throwaway password.
eval "$(printf 'zumak-test' | HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
eval "$(HOME="$keyring_home" gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
jobs=${ZM_JOBS:-$(nproc)}
status=0
ctest --test-dir "$dir" -L unit -j "$jobs" --output-on-failure --timeout 180 || status=1
if [ "$which" = all ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$dir" -L gui -j 4 --output-on-failure --timeout 300 || status=1
fi
exit $status
