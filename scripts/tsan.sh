#!/usr/bin/env bash
# Builds the headless test programs that run threads of their own with ThreadSanitizer into build-tsan/ (or
# $1) and runs their threaded suites. ZM_TSAN_FILTER replaces the list of suites (a gtest filter).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-tsan}"
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
programs=(test_platform test_core)
cmake --build "$dir" --parallel "${ZM_JOBS:-$(nproc)}" --target "${programs[@]}"
# The suites whose code runs on threads of its own: the engines, the queues, and the session's network and
# tunnel state.
filter="${ZM_TSAN_FILTER:-Tunnel*:Forwarder*:LocalServer*:BoundedServer*:LocalArea*:Queues*:Scheduler*:NetworkChange*:StaleTunnel*}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp}"
status=0
for p in "${programs[@]}"; do
  echo "== $p"
  "$dir/tests/$p" --gtest_filter="$filter" --gtest_brief=1 || status=1
done
exit $status
