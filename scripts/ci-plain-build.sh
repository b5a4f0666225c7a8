#!/usr/bin/env bash
# CI's plain-build stage, run by .ci/run: `cmake -S . -B <dir> && cmake
# --build <dir>` as a packager runs it, on a machine that has only the
# library's own build dependencies. Google Benchmark, spdlog and GoogleTest
# are hidden in a private mount namespace (their headers and CMake packages
# covered by empty folders), so the build must say what it leaves out and
# still build the library and its peers. Without the rights for a mount
# namespace, CMake is told to find none of the three instead.
# Settings: TRELLIS_CI_BUILD_ROOT (build folders, default build-ci/),
# TRELLIS_JOBS (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=${TRELLIS_CI_BUILD_ROOT:-$root/build-ci}
jobs=${TRELLIS_JOBS:-$(nproc)}
folder="$builds/plain"
rm -rf "$folder"

hidden=(/usr/include/benchmark /usr/include/spdlog /usr/include/gtest /usr/include/gmock)
for package in benchmark spdlog GTest; do
  for libdir in /usr/lib/x86_64-linux-gnu/cmake /usr/lib/cmake /usr/share/cmake; do
    [ -d "$libdir/$package" ] && hidden+=("$libdir/$package")
  done
done

plain_build() {
  cmake -S "$root" -B "$folder" "$@" 2>&1 | tee "$folder.configure.log"
  for left_out in "GoogleTest was not found" "Google Benchmark was not found"; do
    tr -s ' \n' ' ' <"$folder.configure.log" | grep -q "$left_out" ||
      { echo "the configure step did not say: $left_out" >&2; return 1; }
  done
  cmake --build "$folder" -j"$jobs"
}

mkdir -p "$builds"
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
  empty=$(mktemp -d)
  export -f plain_build
  export root folder jobs
  unshare --mount bash -euo pipefail -c '
    for path in "$@"; do [ -e "$path" ] && mount --bind "'"$empty"'" "$path"; done
    plain_build' _ "${hidden[@]}"
  rmdir "$empty"
else
  echo "no mount namespace here: telling CMake to find none of the three instead"
  plain_build -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_spdlog=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
fi
for artifact in libTrellis.so libKestrelWrapper.so; do
  [ -f "$folder/$artifact" ] || { echo "the plain build made no $artifact" >&2; exit 1; }
done
echo "=== plain build without Google Benchmark, spdlog and GoogleTest: passed"
