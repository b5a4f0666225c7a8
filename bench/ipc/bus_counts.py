#!/usr/bin/env python3
"""Counts per operation of the bus benchmark's rows, taken by outside tools.

Runs ipc_bus_bench in its --measure mode (one row, pinned to the first CORES
cores of the set this script was started on, a fixed number of iterations)
and, while only the measured iterations run, counts:

  syscalls   strace -c -f -p, of the host process and of all three
             (host, peer, bus daemon);
  switches   perf stat -e context-switches -p, the same two ways (without
             perf, the voluntary and involuntary switches in
             /proc/PID/task/*/status);
  instr      instructions of the host process alone, every thread, under
             valgrind --tool=callgrind with instrumentation switched on for
             the measured iterations only (callgrind_control), and the
             inclusive share of the functions named with --function.

Each tool has a run of its own, as each slows the processes. Figures are
per operation: a round trip, or a one-way message (1000 of them and one
round trip per iteration). Prints one line per row and tool set; --json
prints them as JSON as well.

  taskset -c 2-5 bench/ipc/bus_counts.py build/bench/ipc/ipc_bus_bench \\
      --row TrellisRoundTrip --row RawRoundTrip --cores 1 --cores 4
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ONE_WAY_BATCH = 1000


def operations(row, iterations):
    return iterations * (ONE_WAY_BATCH if "OneWay" in row else 1)


class Measured:
    """One --measure run of the benchmark, optionally under a wrapper."""

    def __init__(self, bench, row, cores, iterations, wrapper=()):
        self.process = subprocess.Popen(
            list(wrapper) + [bench, f"--measure={row}:{cores}:{iterations}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.expect("measure: host=")
        self.pids = dict(part.split("=") for part in line.split()[1:])

    def expect(self, prefix):
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError(f"the benchmark ended before '{prefix}'")
            if line.startswith(prefix):
                return line.strip()

    def run(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()
        return float(self.expect("measure: done").split()[3])

    def finish(self):
        self.process.stdin.write("end\n")
        self.process.stdin.flush()
        self.process.wait(timeout=600)


def threads_of(pid):
    return os.listdir(f"/proc/{pid}/task")


def proc_switches(pids):
    total = 0
    for pid in pids:
        for task in threads_of(pid):
            try:
                with open(f"/proc/{pid}/task/{task}/status") as status:
                    for line in status:
                        if "ctxt_switches:" in line:
                            total += int(line.split(":")[1])
            except OSError:
                pass
    return total


def stop_tools(tools):
    for tool in tools:
        tool.send_signal(signal.SIGINT)
    for tool in tools:
        tool.wait(timeout=60)


def count_syscalls(args, row, cores, folder):
    measured = Measured(args.bench, row, cores, args.iterations)
    results = {}
    tools = []
    for who in ("host", "peer", "bus"):
        out = os.path.join(folder, f"strace-{who}")
        tools.append(subprocess.Popen(
            ["strace", "-c", "-f", "-o", out, "-p", measured.pids[who]],
            stderr=subprocess.DEVNULL))
    time.sleep(1.0)  # strace attaches to every thread
    measured.run()
    stop_tools(tools)
    measured.finish()
    for who in ("host", "peer", "bus"):
        with open(os.path.join(folder, f"strace-{who}")) as summary:
            total = [line for line in summary if line.strip().endswith("total")]
        results[who] = int(total[-1].split()[3]) if total else 0
    ops = operations(row, args.iterations)
    return {"syscalls_host": results["host"] / ops,
            "syscalls_all": sum(results.values()) / ops}


def count_switches(args, row, cores, folder):
    measured = Measured(args.bench, row, cores, args.iterations)
    ops = operations(row, args.iterations)
    everyone = [measured.pids[who] for who in ("host", "peer", "bus")]
    if shutil.which("perf") is None:
        host_before = proc_switches([measured.pids["host"]])
        all_before = proc_switches(everyone)
        seconds = measured.run()
        host = proc_switches([measured.pids["host"]]) - host_before
        everything = proc_switches(everyone) - all_before
        measured.finish()
        return {"cs_host": host / ops, "cs_all": everything / ops, "seconds": seconds,
                "cs_tool": "/proc"}
    outs = {}
    tools = []
    for who, pids in (("host", [measured.pids["host"]]), ("all", everyone)):
        outs[who] = os.path.join(folder, f"perf-{who}")
        tools.append(subprocess.Popen(
            ["perf", "stat", "-x,", "-e", "context-switches", "-o", outs[who],
             "-p", ",".join(pids)], stderr=subprocess.DEVNULL))
    time.sleep(0.5)
    seconds = measured.run()
    stop_tools(tools)
    measured.finish()
    figures = {}
    for who, out in outs.items():
        with open(out) as text:
            values = [line.split(",")[0] for line in text if "context-switches" in line]
        figures[f"cs_{who}"] = float(values[-1]) / ops if values else float("nan")
    figures["seconds"] = seconds
    figures["cs_tool"] = "perf"
    return figures


def count_instructions(args, row, cores, folder):
    out = os.path.join(folder, "callgrind.out")
    wrapper = ["valgrind", "--tool=callgrind", "--instr-atstart=no",
               f"--callgrind-out-file={out}"]
    measured = Measured(args.bench, row, cores, args.iterations, wrapper)
    host = measured.pids["host"]
    subprocess.run(["callgrind_control", "-i", "on", host], check=True,
                   stdout=subprocess.DEVNULL)
    measured.run()
    subprocess.run(["callgrind_control", "-i", "off", host], check=True,
                   stdout=subprocess.DEVNULL)
    measured.finish()
    annotated = subprocess.run(
        ["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    ops = operations(row, args.iterations)
    figures = {}
    total = re.search(r"^\s*([\d,]+).*PROGRAM TOTALS", annotated, re.M)
    figures["instr_host"] = int(total.group(1).replace(",", "")) / ops if total else 0
    for function in args.function:
        best = 0
        for line in annotated.splitlines():
            match = re.match(r"^\s*([\d,]+)\s.*?\s(\S+)\s*(?:\[|$)", line)
            if match and re.search(function, line.split(" ", 2)[-1]):
                best = max(best, int(match.group(1).replace(",", "")))
        figures[f"instr {function}"] = best / ops
    if args.keep:
        shutil.copy(out, f"{args.keep}-{row}-{cores}.callgrind")
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench", help="the ipc_bus_bench program")
    parser.add_argument("--row", action="append", help="a row of the benchmark (repeatable)")
    parser.add_argument("--cores", action="append", type=int, help="1, 4, ... (repeatable)")
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--tools", default="syscalls,switches,instructions")
    parser.add_argument("--function", action="append", default=[],
                        help="a regular expression of a function whose inclusive "
                             "instructions to show (repeatable)")
    parser.add_argument("--keep", help="keep callgrind's output as KEEP-ROW-CORES.callgrind")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    rows = args.row or ["TrellisRoundTrip", "RawRoundTrip"]
    cores = args.cores or [1, 4]
    tools = args.tools.split(",")
    everything = []
    with tempfile.TemporaryDirectory(prefix="bus-counts-") as folder:
        for count in cores:
            for row in rows:
                figures = {"row": row, "cores": count}
                if "syscalls" in tools:
                    figures.update(count_syscalls(args, row, count, folder))
                if "switches" in tools:
                    figures.update(count_switches(args, row, count, folder))
                if "instructions" in tools:
                    figures.update(count_instructions(args, row, count, folder))
                everything.append(figures)
                shown = " ".join(f"{k}={v:.2f}" if isinstance(v, float) else f"{k}={v}"
                                 for k, v in figures.items())
                print(shown, flush=True)
    if args.json:
        print(json.dumps(everything, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
