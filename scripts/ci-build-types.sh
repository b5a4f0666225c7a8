#!/usr/bin/env bash
# CI's build-type stage, run by .ci/run: the library, its peers and the
# layer checks configured and built with warnings as errors in every build
# type with g++ 12, and in Release with clang 14, whose -Wthread-safety
# checks the lock annotations. Tests and benchmarks are off, so it stays
# quick; scripts/test.sh and scripts/ci-sanitizers.sh build and run those.
# Usage: scripts/ci-build-types.sh [compiler:type ...]
#   (default: gcc:Debug gcc:Release gcc:RelWithDebInfo gcc:MinSizeRel clang:Release)
# Settings: TRELLIS_CI_BUILD_ROOT (build folders, default build-ci/),
# TRELLIS_JOBS (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=${TRELLIS_CI_BUILD_ROOT:-$root/build-ci}
jobs=${TRELLIS_JOBS:-$(nproc)}
configurations=("$@")
[ ${#configurations[@]} -gt 0 ] ||
  configurations=(gcc:Debug gcc:Release gcc:RelWithDebInfo gcc:MinSizeRel clang:Release)

"$root/scripts/install-deps.sh"

build_one() {
  local compiler=${1%%:*}
  local type=${1#*:}
  local cc cxx
  case $compiler in
    gcc) cc=gcc-12 cxx=g++-12 ;;
    clang) cc=clang-14 cxx=clang++-14 ;;
    *) echo "unknown compiler: $compiler (gcc or clang)" >&2; return 2 ;;
  esac
  local folder="$builds/type-$compiler-$type"
  cmake -S "$root" -B "$folder" -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DTRELLIS_WERROR=ON \
    -DTRELLIS_BUILD_TESTS=OFF -DTRELLIS_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$folder" -j"$jobs"
}

for configuration in "${configurations[@]}"; do
  start=$SECONDS
  echo "=== $configuration build"
  build_one "$configuration"
  echo "=== $configuration build: $((SECONDS - start)) s"
done
