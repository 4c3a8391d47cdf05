#!/usr/bin/env bash
# Builds and runs every benchmark program of bench/ (or those whose name contains $2) from build dir $1,
# each under its own Xvfb display and a private session bus, and prints each comparison's ratio line.
# The whole output of each program goes to $dir/bench-logs/<name>.txt.
set -uo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
filter="${2:-}"
cmake --build "$dir" --parallel "${ZM_JOBS:-$(nproc)}" >/dev/null || { echo "build failed" >&2; exit 1; }
export GTK_USE_PORTAL=0 NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory LIBGL_ALWAYS_SOFTWARE=1
logs="$dir/bench-logs"
mkdir -p "$logs"
status=0
for src in bench/*.cpp; do
  name="bench_$(basename "$src" .cpp)"
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  program="$dir/bench/$name"
  [ -x "$program" ] || program="$dir/$name"
  if [ ! -x "$program" ]; then
    echo "== $name: not built"; status=1; continue
  fi
  echo "== $name"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$program" >"$logs/$name.txt" 2>&1 || {
    echo "   failed (exit $?), see $logs/$name.txt"; status=1; }
  # The comparison lines: "a / b: x", "ratio x", "x of curl"; a program without one shows its table.
  if ! grep -E ' / [^:]*: [0-9.]+|ratio [0-9.]+| of curl|\(goal ' "$logs/$name.txt" | sed 's/^/   /'; then
    grep -E '^BM_' "$logs/$name.txt" | grep -v '_mean\|_median\|_stddev\|_cv' | sed 's/^/   /'
  fi
done
exit $status
