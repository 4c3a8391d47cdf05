#!/usr/bin/env bash
# Installs, builds and starts the client against the simulated cloud and device on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -x build/tools/devicesim/zumak-devicesim ]; then
  conf="${XDG_CONFIG_HOME:-$HOME/.config}/Morvanti"
  mkdir -p "$conf"
  # The simulator writes the client's service settings so that the client talks to it.
  # ZM_SIM_ARGS passes options to it, e.g. "--latest-version 9.0.0" to offer an update at start-up.
  # --sample-media puts a few movies and songs (made once by ffmpeg, kept in the cache folder) on the device.
  build/tools/devicesim/zumak-devicesim --write-service-json "$conf/service.json" --sample-media ${ZM_SIM_ARGS:-} \
    > build/devicesim.log 2>&1 &
  sim_pid=$!
  # The first start makes the sample media, which takes a few seconds.
  for _ in $(seq 1 600); do
    grep -q "listening" build/devicesim.log 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep "sample" build/devicesim.log >&2 || true
fi
build/zumak "$@"
