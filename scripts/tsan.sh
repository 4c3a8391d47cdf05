#!/usr/bin/env bash
# Builds the headless test programs that run threads of their own with ThreadSanitizer into build-tsan/ (or
# $1) and runs every test of theirs, each in a process of its own as CTest runs them, ZM_JOBS at a time.
# ZM_TSAN_FILTER narrows the tests (a gtest filter). Each test's output goes to <dir>/tsan-logs/; the run fails
# when a test fails or the sanitizer reports a race.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-tsan}"
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
programs=(test_platform test_core)
jobs="${ZM_JOBS:-$(nproc)}"
cmake --build "$dir" --parallel "$jobs" --target "${programs[@]}"
filter="${ZM_TSAN_FILTER:-*}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp}"
logs="$dir/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"
for p in "${programs[@]}"; do
  exe="$dir/tests/$p"
  "$exe" --gtest_list_tests --gtest_filter="$filter" | awk '/^[^ ]/ {suite = $1} /^  / {print suite $1}' |
    xargs -P "$jobs" -I{} sh -c 'log="$2/$(printf %s "$1" | tr "/" "_").log"
      "$0" --gtest_filter="$1" --gtest_brief=1 >"$log" 2>&1 || echo "FAILED $1 (see $log)"' "$exe" {} "$logs"
done | tee "$logs/failed.txt"
ran=$(find "$logs" -name '*.log' | wc -l)
races=$(cat "$logs"/*.log | grep -c 'WARNING: ThreadSanitizer' || true)
failed=$(wc -l <"$logs/failed.txt")
echo "tsan: $ran tests, $failed failed, $races sanitizer reports"
[ "$failed" -eq 0 ] && [ "$races" -eq 0 ]
