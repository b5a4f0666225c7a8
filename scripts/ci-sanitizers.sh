#!/usr/bin/env bash
# CI's sanitizer and fuzzing stages, run by .ci/run after scripts/test.sh:
#   asan  the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#         (clang), run with CTest;
#   tsan  the concurrency tests (CTest label "concurrency") built with
#         ThreadSanitizer and run;
#   fuzz  every libFuzzer target in fuzz/ built and run for a fixed time on a
#         scratch copy of its seed corpus (the repository's corpus stays as it is).
# Usage: scripts/ci-sanitizers.sh [asan|tsan|fuzz ...]   (default: all three)
# Settings: TRELLIS_CI_BUILD_ROOT (build folders, default build-ci/),
# TRELLIS_JOBS (default 2), TRELLIS_FUZZ_SECONDS (per target, default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=${TRELLIS_CI_BUILD_ROOT:-$root/build-ci}
jobs=${TRELLIS_JOBS:-2}
fuzz_seconds=${TRELLIS_FUZZ_SECONDS:-60}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan fuzz)

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/.ci/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

"$root/scripts/install-deps.sh"

configure() {
  local folder=$1
  shift
  cmake -S "$root" -B "$builds/$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTRELLIS_BUILD_BENCHMARKS=OFF -DTRELLIS_WERROR=ON "$@"
}

timed() {
  local name=$1
  shift
  local start=$SECONDS
  echo "=== $name"
  "$@"
  echo "=== $name: $((SECONDS - start)) s"
}

asan_stage() {
  configure asan -DTRELLIS_SANITIZE=address,undefined
  cmake --build "$builds/asan" -j"$jobs"
  local log="$builds/asan/ctest-output.log"
  if ctest --test-dir "$builds/asan" --output-on-failure -j"$jobs" --timeout 900 2>&1 | tee "$log"; then
    return 0
  fi
  # LeakSanitizer's stop-the-world tracer now and then crashes at exit after
  # a test has passed ("Tracer caught signal 11", google/sanitizers#1353).
  # Only then are the failed tests run once more, and they must pass.
  grep -q "LeakSanitizer has encountered a fatal error" "$log" || return 1
  echo "=== LeakSanitizer's tracer crashed: running the failed tests once more"
  ctest --test-dir "$builds/asan" --output-on-failure --rerun-failed --timeout 900
}

tsan_stage() {
  configure tsan -DTRELLIS_SANITIZE=thread
  cmake --build "$builds/tsan" -j"$jobs" --target concurrency_tests
  ctest --test-dir "$builds/tsan" --output-on-failure -j"$jobs" --timeout 900 -L concurrency
}

# Runs one fuzz target; its log and any crashing input stay in its scratch folder.
run_fuzzer() {
  local binary=$1
  local name
  name=$(basename "$binary" _fuzzer)
  local scratch="$builds/fuzz-runs/$name"
  rm -rf "$scratch"
  mkdir -p "$scratch/corpus"
  if "$binary" -max_total_time="$fuzz_seconds" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$scratch/" \
      "$scratch/corpus" "$root/fuzz/corpus/$name" >"$scratch/log" 2>&1; then
    echo "$name: $(grep -E '^stat::number_of_executed_units' "$scratch/log" | awk '{print $2}') runs," \
      "$(grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/log" | grep -oE 'cov: [0-9]+')"
  else
    echo "$name: FAILED, see $scratch/log"
    tail -n 60 "$scratch/log"
    return 1
  fi
}
export -f run_fuzzer
export builds root fuzz_seconds

fuzz_stage() {
  configure fuzz -DTRELLIS_BUILD_FUZZERS=ON
  cmake --build "$builds/fuzz" -j"$jobs" --target fuzzers
  # One target per core at a time.
  find "$builds/fuzz/fuzz" -maxdepth 1 -name '*_fuzzer' -type f -executable | sort |
    xargs -P "$jobs" -I{} bash -c 'run_fuzzer "$@"' _ {}
}

for stage in "${stages[@]}"; do
  case $stage in
    asan) timed "ASan/UBSan build and suite" asan_stage ;;
    tsan) timed "TSan build and concurrency tests" tsan_stage ;;
    fuzz) timed "fuzz build and ${fuzz_seconds} s per target" fuzz_stage ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
