#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ (every library with AddressSanitizer and
# UndefinedBehaviorSanitizer and fuzzer coverage) and runs them.
#   scripts/fuzz.sh build                  build only
#   scripts/fuzz.sh run [SECONDS] [NAME…]  run the named targets (all by default) for SECONDS each (600)
#   scripts/fuzz.sh [SECONDS] [NAME…]      build, then run
# At most ZM_FUZZ_PARALLEL targets (3) run at once. Per target NAME (from fuzz/NAME_fuzz.cpp) the run keeps its
# corpus in build-fuzz/corpus/NAME (seeded from fuzz/seeds/NAME), writes findings to build-fuzz/findings/NAME
# and its log to build-fuzz/logs/NAME.log; fuzz/NAME.dict is its dictionary and fuzz/NAME.options holds extra
# libFuzzer flags, one per line. Each run's TMPDIR is build-fuzz/tmp/NAME, where the targets keep their homes;
# what is left there after the run is counted in the summary ("left=") and removed. build-fuzz/summary.txt gets
# one line per run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${ZM_FUZZ_DIR:-build-fuzz}"
mode=all
case "${1:-}" in
  build) mode=build; shift ;;
  run) mode=run; shift ;;
esac

build() {
  local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZM_BUILD_TESTS=OFF -DZM_BUILD_BENCH=OFF -DZM_BUILD_FUZZ=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$dir" --target zm_fuzz --parallel "${ZM_JOBS:-4}"
}

names() {
  for f in fuzz/*_fuzz.cpp; do
    f="${f##*/}"
    echo "${f%_fuzz.cpp}"
  done
}

run_one() {
  local name="$1" seconds="$2"
  local corpus="$dir/corpus/$name" findings="$dir/findings/$name" log="$dir/logs/$name.log" tmp="$dir/tmp/$name"
  mkdir -p "$corpus" "$findings" "$dir/logs" "$tmp"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  local args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
              -artifact_prefix="$findings/")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  if [ -f "fuzz/$name.options" ]; then
    while read -r opt; do [ -n "$opt" ] && args+=("$opt"); done <"fuzz/$name.options"
  fi
  local start=$SECONDS rc=0
  TMPDIR="$(realpath "$tmp")" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:quarantine_size_mb=64}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
    "$dir/fuzz/fuzz_$name" "${args[@]}" "$corpus" >"$log" 2>&1 || rc=$?
  local runs found left
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  # -fork (options of targets with a known finding) prints no final stats: its last status line counts.
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  found=$(find "$findings" -type f | wc -l)
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 | wc -l)
  rm -rf "$tmp"
  printf '%s\t%ss\texecutions=%s\tfindings=%s\tleft=%s\texit=%s\n' "$name" "$((SECONDS - start))" "${runs:-?}" "$found" \
    "$left" "$rc" | tee -a "$dir/summary.txt"
}

run_all() {
  local seconds="${1:-600}"
  shift || true
  local list=("$@")
  [ ${#list[@]} -eq 0 ] && mapfile -t list < <(names)
  local parallel="${ZM_FUZZ_PARALLEL:-3}"
  for name in "${list[@]}"; do
    [ -x "$dir/fuzz/fuzz_$name" ] || { echo "no target fuzz_$name in $dir" >&2; exit 1; }
  done
  for name in "${list[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    run_one "$name" "$seconds" &
  done
  wait
}

case "$mode" in
  build) build ;;
  run) run_all "$@" ;;
  all) build; run_all "$@" ;;
esac
