#!/usr/bin/env bash
# Trellis's main job, shown end to end on this machine: installs what it
# needs, builds, starts a private D-Bus daemon (its own configuration in a
# temporary folder; no session bus is touched), a service host and a second
# host that each load libTrellis.so, and external applications (the kestrel
# tool), then routes real traffic both ways and prints what every side saw.
# Everything it started is stopped by process id when it ends.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TRELLIS_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
echo "Building libTrellis.so, libKestrelWrapper.so, trellis-host and kestrel in $build ..."
build_log=$(mktemp "${TMPDIR:-/tmp}/trellis-demo-build.XXXXXX")
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" --target Trellis KestrelWrapper trellis-host kestrel -j"$(nproc)"; } >"$build_log" 2>&1; then
  cat "$build_log" >&2
  echo "demo FAILED: the build failed" >&2
  exit 1
fi
rm -f "$build_log"

bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/trellis-demo.XXXXXX")
pids=()

cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
run() { printf '$'; printf ' %q' "$@"; printf '\n'; "$@"; }

# Waits until FILE holds PATTERN (a fixed string) COUNT times, at most 10 s.
wait_for() {
  local file=$1 pattern=$2 count=${3:-1} tries=0
  until [ "$(grep -cF -- "$pattern" "$file" 2>/dev/null || true)" -ge "$count" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
      echo "demo FAILED: no \"$pattern\" in $(basename "$file") after 10 s" >&2
      echo "--- $(basename "$file"):" >&2
      cat "$file" >&2 || true
      exit 1
    fi
    sleep 0.05
  done
}

# Prints the lines of FILE that hold PATTERN, indented.
show() { grep -F -- "$2" "$1" | sed 's/^/    /'; }

# A host command: written to the host's input, its answer line shown.
host_command() {
  local fd=$1 out=$2 line=$3 before
  before=$(grep -c ' -> ' "$out" || true)
  printf '%s> %s\n' "$(basename "$out" .out)" "$line"
  printf '%s\n' "$line" >&"$fd"
  wait_for "$out" ' -> ' $((before + 1))
  grep ' -> ' "$out" | tail -n 1 | sed 's/^/    /'
}

say "A private bus"
cat >"$work/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=5 \
  5>"$work/bus.address" 2>"$work/bus.log" &
pids+=($!)
bus_pid=$!
wait_for "$work/bus.address" "unix:path="
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
echo "dbus-daemon (pid ${pids[0]}) at $DBUS_SESSION_BUS_ADDRESS"

# Every participant learns the service's id from the messaging library's setting.
export KESTREL_SERVICE_APP_ID=vtsc.trellis.service
export TMPDIR=$work XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/none
mkdir -p "$work/data/applications"
cat >"$work/data/applications/demo-viewer.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Demo viewer
Exec=$bin/kestrel --app-id vtsc.demo.viewer listen %U
X-Kestrel-AppID=vtsc.demo.viewer
EOF

say "Two hosts loading libTrellis.so: the service and a second one"
mkfifo "$work/service.in" "$work/second.in"
"$bin/trellis-host" --app-id vtsc.trellis.service --service --name service --log-level 40 \
  <"$work/service.in" >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
exec 3>"$work/service.in"
"$bin/trellis-host" --app-id vtsc.trellis.second --name second --log-level 40 \
  <"$work/second.in" >"$work/second.out" 2>"$work/second.err" 3>&- &
pids+=($!)
exec 4>"$work/second.in"
wait_for "$work/service.out" '" -> 0'
wait_for "$work/second.out" '" -> 0'
show "$work/service.out" "initialize"
show "$work/second.out" "initialize"

say "An external application joins and registers for vtsc.demo.PageTurned"
"$bin/kestrel" --app-id vtsc.demo.viewer --app-version 2.0 listen --register vtsc.demo.PageTurned \
  >"$work/viewer.out" 2>"$work/viewer.err" 3>&- 4>&- &
pids+=($!)
viewer_pid=$!
wait_for "$work/viewer.out" "listening as vtsc.demo.viewer"
show "$work/viewer.out" "registered"
sleep 0.5

say "1. A host applet's command reaches the registered external application"
host_command 3 "$work/service.out" \
  "vtsc.demo.PageTurned to=Applet:vtsc.demo.viewer:2.0 from=vtsc.demo.reader:1.0:1 data='<page n=\"3\"/>'"
wait_for "$work/viewer.out" 'name="kestrel.SuiteMessage.vtsc.demo.PageTurned"'
echo "  the viewer received:"
show "$work/viewer.out" 'name="kestrel.SuiteMessage.vtsc.demo.PageTurned"'

say "2. An external application's message reaches a registered host applet"
host_command 3 "$work/service.out" \
  "VTSC.Trellis.registerMsg from=vtsc.demo.reader:1.0:1 data='<msgTypes><msgType>vtsc.demo.Annotate</msgType></msgTypes>'"
run "$bin/kestrel" --app-id vtsc.demo.pen --app-version 1.5 send --to vtsc.trellis.service \
  vtsc.demo.Annotate '<note text="hello"/>' 2>/dev/null
wait_for "$work/service.out" 'note text=\"hello\"'
echo "  the service host delivered to its applet:"
show "$work/service.out" 'note text=\"hello\"'

say "3. A message to the second host, which nobody there takes, is forwarded to the service"
run "$bin/kestrel" --app-id vtsc.demo.pen --app-version 1.5 send --to vtsc.trellis.second \
  vtsc.demo.Annotate '<note text="via the second host"/>' 2>/dev/null
wait_for "$work/service.out" 'via the second host'
echo "  the service host delivered to its applet, with the original sender:"
show "$work/service.out" 'via the second host'

say "4. A feature-capability request is answered"
run "$bin/kestrel" --app-id vtsc.demo.probe feature --request-id 42 missingfontwf 2>/dev/null | sed 's/^/    /'
# kestrel's exit status answers the question: 1 for a "failure" answer.
run "$bin/kestrel" --app-id vtsc.demo.probe feature --request-id 43 missingfont 2>/dev/null | sed 's/^/    /' ||
  echo "    kestrel exited with status 1: the feature is not implemented"

say "5. Application queries, answered by the messaging library"
host_command 3 "$work/service.out" "isAppRunning data=vtsc.demo.viewer"
host_command 3 "$work/service.out" "getProcessId data=vtsc.demo.viewer"
host_command 3 "$work/service.out" "isAppInstalled data=vtsc.demo.viewer"
host_command 3 "$work/service.out" "getAppPath data=vtsc.demo.viewer"
host_command 3 "$work/service.out" "isAppRunning data=vtsc.demo.absent"

say "6. A client that claims an id it does not own is refused (python3-dbus, owning vtsc.demo.mallory)"
run /usr/bin/python3 "$root/tests/support/python_bus_client.py" --own vtsc.demo.mallory --claim vtsc.demo.pen \
  --to vtsc.trellis.service --name kestrel.SuiteMessage.vtsc.demo.Annotate --payload '<forged/>' |
  sed 's/^/    /' || true
wait_for "$work/service.err" "which it does not own"
show "$work/service.err" "which it does not own"

say "Stopping everything by process id"
exec 3>&- 4>&-
wait_for "$work/service.out" "finalize -> 0"
wait_for "$work/second.out" "finalize -> 0"
show "$work/service.out" "finalize"
show "$work/second.out" "finalize"
kill "$viewer_pid" && wait "$viewer_pid" 2>/dev/null || true
echo "    stopped the viewer (pid $viewer_pid)"
kill "$bus_pid" && wait "$bus_pid" 2>/dev/null || true
echo "    stopped dbus-daemon (pid $bus_pid)"
echo
echo "demo finished: every path above was routed over the private bus"
