#!/usr/bin/env python3
"""Runs xml_to_json_bench of one or more builds side by side, size by size.

A tool, not a test. Each entry (the UTF-16 one, BM_ConvertXmlToJson, and the
UTF-8 one, BM_XmlToJsonUtf8) and each document size runs in a process of its
own, so that its peak resident size is its alone; the builds take turns in
every repetition (interleaved, not one build's repetitions back to back), all
pinned to one CPU. It prints the medians over the repetitions: MB/s, minor
page faults of one warm call (and, for the UTF-8 entry, those of the string it
returns), and the peak resident size of the process.

    bench/xml/xml_to_json_sizes.py [--cpu N] [--runs N] NAME=PATH [NAME=PATH ...]

PATH is an xml_to_json_bench program; NAME labels its column, such as
before=/tmp/main-build/bench/xml/xml_to_json_bench after=build/bench/xml/...
"""

import argparse
import json
import statistics
import subprocess
import sys

ENTRIES = [("BM_XmlToJsonUtf8", "UTF-8"), ("BM_ConvertXmlToJson", "UTF-16")]
SIZES = [(10 << 10, "10 KB"), (1 << 20, "1 MB"), (50 << 20, "50 MB")]


def run_once(program, cpu, entry, size):
    name = f"{entry}/{size}"
    done = subprocess.run(
        ["taskset", "-c", str(cpu), program, f"--benchmark_filter=^{name}$",
         "--benchmark_format=json"],
        capture_output=True, check=True, text=True)
    for benchmark in json.loads(done.stdout)["benchmarks"]:
        if benchmark["name"].startswith(name):
            return {
                "mb_s": benchmark["bytes_per_second"] / 1e6,
                "faults": benchmark["faults_per_call"],
                "result_faults": benchmark["result_faults"],
                "peak_mb": benchmark["peak_rss_mb"],
            }
    raise RuntimeError(f"{program} reported no {name}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cpu", type=int, default=0, help="the CPU every run is pinned to")
    parser.add_argument("--runs", type=int, default=5, help="repetitions; the median counts")
    parser.add_argument("builds", nargs="+", metavar="NAME=PATH")
    args = parser.parse_args()
    builds = [build.split("=", 1) for build in args.builds]
    if any(len(build) != 2 for build in builds):
        sys.exit("each build is NAME=PATH")

    results = {}
    for run in range(args.runs):
        for entry, _ in ENTRIES:
            for size, _ in SIZES:
                for name, program in builds:
                    key = (name, entry, size)
                    results.setdefault(key, []).append(run_once(program, args.cpu, entry, size))
        print(f"repetition {run + 1} of {args.runs} done", file=sys.stderr)

    print("| entry | size | " + " | ".join(
        f"{name} MB/s | {name} faults/call | {name} peak MB" for name, _ in builds) + " |")
    print("|---|---|" + "---|---|---|" * len(builds))
    for entry, entry_label in ENTRIES:
        for size, size_label in SIZES:
            cells = []
            for name, _ in builds:
                runs = results[(name, entry, size)]
                median = {field: statistics.median(run[field] for run in runs) for field in runs[0]}
                faults = f"{median['faults']:.0f}"
                if median["result_faults"]:
                    faults += f" ({median['result_faults']:.0f} the result's)"
                cells += [f"{median['mb_s']:.0f}", faults, f"{median['peak_mb']:.0f}"]
            print(f"| {entry_label} | {size_label} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
