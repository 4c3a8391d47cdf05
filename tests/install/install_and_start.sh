#!/usr/bin/env bash
# Installs the program into a temporary prefix with `cmake --install` and starts it from there against the
# simulated cloud on loopback: the command, the program with its resources beside it, the desktop entry
# with the program's icon; the installed program reads its resources from the installed folder, shows its
# login window, and its launch-at-login entry names the installed program.
# Usage: install_and_start.sh BUILD_DIR DEVICESIM_PROGRAM
set -euo pipefail
build=$(cd "$1" && pwd)
devicesim=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then echo "no display"; exit 77; fi
command -v xdotool >/dev/null || { echo "no xdotool"; exit 77; }

root=$(mktemp -d "$build/install-test.XXXXXX")
sim_pid="" app_pid="" program_pid=""
cleanup() {
  # The program itself first: a tracer that is ended lets its tracee run on.
  for p in "$program_pid" "$app_pid" "$sim_pid"; do
    if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; fi
  done
  for p in "$app_pid" "$sim_pid"; do
    if [ -n "$p" ]; then wait "$p" 2>/dev/null || true; fi
  done
  # A program that is not our child (the tracee) is waited for by its id.
  for _ in $(seq 1 50); do
    if [ -z "$program_pid" ] || ! kill -0 "$program_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$root"/*.log; do echo "--- $f" >&2; tail -n 30 "$f" >&2; done; exit 1; }

prefix="$root/prefix"
cmake --install "$build" --prefix "$prefix" > "$root/install.log" || fail "cmake --install failed"

# What the rules put in place.
program="$prefix/libexec/zumak/zumak"
[ -x "$program" ] || fail "no program at $program"
[ -L "$prefix/bin/zumak" ] && [ "$prefix/bin/zumak" -ef "$program" ] || fail "the command is not a link to the program"
for f in lang/Base.lproj/Localizable.json scripts/EasyJS.js images/floating_logo.svg; do
  cmp -s "$source_dir/resources/$f" "$prefix/libexec/zumak/resources/$f" || fail "resource $f not installed"
done
entry="$prefix/share/applications/com.qrtavo.nas.desktop"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx "Exec=\"$prefix/bin/zumak\"" "$entry" || fail "the desktop entry does not start the installed command: $(grep ^Exec "$entry")"
grep -qx "Icon=com.qrtavo.nas" "$entry" || fail "the desktop entry names no icon"
cmp -s "$source_dir/resources/images/floating_logo.svg" "$prefix/share/icons/hicolor/scalable/apps/com.qrtavo.nas.svg" \
  || fail "the program's icon is not installed under the name the entry gives"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry" || fail "the desktop entry is not valid"; fi
# Nothing else of the build goes into the prefix.
extra=$(cd "$prefix" && find . -type f -o -type l | grep -v -e '^./libexec/zumak/' -e '^./share/applications/com.qrtavo.nas.desktop$' \
        -e '^./share/icons/hicolor/scalable/apps/com.qrtavo.nas.svg$' -e '^./bin/zumak$' || true)
[ -z "$extra" ] || fail "more was installed: $extra"

# A home of its own, launch at login switched on, and the simulated cloud as its service.
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_DATA_HOME="$root/home/.local/share" \
       XDG_CACHE_HOME="$root/home/.cache"
mkdir -p "$XDG_CONFIG_HOME/Morvanti" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$root/device"
printf '{"ZMAutoLaunchKey": true}\n' > "$XDG_CONFIG_HOME/Morvanti/defaults.json"
"$devicesim" --write-service-json "$XDG_CONFIG_HOME/Morvanti/service.json" --files "$root/device" > "$root/devicesim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 300); do
  grep -q "^listening" "$root/devicesim.log" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended"
  sleep 0.1
done
grep -q "^listening" "$root/devicesim.log" || fail "the simulator did not start"

# Started from another folder through the command, as the desktop entry starts it. Where strace may follow
# it, the files it opens show where its resources came from.
cd "$root"
tracer=()
if strace -f -o /dev/null true 2>/dev/null; then tracer=(strace -f -qq -e trace=open,openat -o "$root/opened.trace"); fi
WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 "${tracer[@]}" "$prefix/bin/zumak" > "$root/zumak.log" 2>&1 &
app_pid=$!
program_pid=$app_pid

# Its login window comes on screen.
shown=""
for _ in $(seq 1 600); do
  kill -0 "$app_pid" 2>/dev/null || fail "the installed program ended"
  if [ ${#tracer[@]} -gt 0 ]; then program_pid=$(pgrep -P "$app_pid" 2>/dev/null | head -n 1 || true); fi
  if [ -n "$program_pid" ]; then
    shown=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | head -n 1 || true)
    [ -n "$shown" ] && break
  fi
  sleep 0.1
done
[ -n "$shown" ] || fail "no window of the installed program came on screen"

autostart="$XDG_CONFIG_HOME/autostart/com.qrtavo.nas.launchHelper.desktop"
[ -f "$autostart" ] || fail "no launch-at-login entry"
grep -qx "Exec=\"$program\"" "$autostart" || fail "the launch-at-login entry names $(grep ^Exec "$autostart")"

if [ ${#tracer[@]} -gt 0 ]; then
  grep -q "\"$prefix/libexec/zumak/resources/lang/" "$root/opened.trace" || fail "the language tables were not read from the installed folder"
  grep -q "\"$prefix/libexec/zumak/resources/scripts/EasyJS.js\"" "$root/opened.trace" || fail "the bridge script was not read from the installed folder"
  ! grep -q "\"$source_dir/resources/" "$root/opened.trace" || fail "resources were read from the source tree"
fi
echo "installed into $prefix and started: window $shown${tracer:+, its files followed by strace}"
