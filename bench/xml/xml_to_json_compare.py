#!/usr/bin/env python3
"""Compares Trellis's XML to JSON conversion with Debian's python3-xmltodict.

A tool, not a test. It has xml_to_json_tool write the benchmark's generated
documents (about 10 KB and 1 MB) to a temporary folder, converts each with our
converter (convertXmlToJson, timed inside the tool) and with xmltodict
(xmltodict.parse, then json.dumps, timed here), checks that both give the same
JSON where the two sets of rules agree, and prints the median times of the
runs and their ratio.

    bench/xml/xml_to_json_compare.py [--tool PATH] [--runs N]

Where the rules differ, and how the comparison deals with it:

- Member order. Ours puts "#text" before the attribute members of an element
  that has attributes and text; xmltodict puts the attributes first. Ours moves
  a repeated name's array to the end of the object (the last member taking the
  freed place); xmltodict keeps the list where the first one stood. Objects are
  therefore compared without regard to member order (arrays in order).
- White space around text. xmltodict strips it (strip_whitespace=True) and
  drops text that is only white space; ours keeps text as it stands and drops
  only white space alone between two tags. The inputs have none around text.
- Mixed content. xmltodict joins every piece of text of an element into one
  "#text"; ours gives an array of the pieces. Not in the inputs.
- CDATA. expat reports it as text, so xmltodict merges it with the text around
  it and an element holding only CDATA becomes a plain string; ours gives an
  object with a "#text" member. Not in the inputs.
- Several top-level elements. expat rejects the document; ours gives one
  member each (same names not merged). The inputs have one root.
- Line ends and attribute values. expat turns CR LF into LF, and tabs and line
  breaks in attribute values into blanks; rapidxml leaves them. Not in inputs.
- Well-formedness. rapidxml (no parse flags) accepts what expat refuses: a
  closing tag of another name, undefined entities (kept verbatim), repeated
  attributes. The inputs are well-formed XML.
- Duplicate keys. Our JSON may hold a key twice (top-level elements, repeated
  attributes); json.loads would keep only the last, so objects are read as
  lists of pairs here. The inputs produce no duplicate keys.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import xmltodict

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_TOOL = os.path.join(REPO, "build", "bench", "xml", "xml_to_json_tool")


class Pairs(list):
    """A JSON object read as its list of (key, value) pairs."""


def load(text):
    return json.loads(text, object_pairs_hook=Pairs)


def canonical(value):
    """Objects with members sorted by key (stable); arrays and strings as they are."""
    if isinstance(value, Pairs):
        members = sorted(value, key=lambda member: member[0])
        return ("object", [(key, canonical(item)) for key, item in members])
    if isinstance(value, list):
        return ("array", [canonical(item) for item in value])
    return value


def first_difference(ours, theirs, path="$"):
    if ours == theirs:
        return None
    if (isinstance(ours, tuple) and isinstance(theirs, tuple) and ours[0] == theirs[0]
            and len(ours[1]) == len(theirs[1])):
        for index, (a, b) in enumerate(zip(ours[1], theirs[1])):
            if ours[0] == "object":
                if a[0] != b[0]:
                    return f"{path}: member {a[0]!r} against {b[0]!r}"
                found = first_difference(a[1], b[1], f"{path}.{a[0]}")
            else:
                found = first_difference(a, b, f"{path}[{index}]")
            if found:
                return found
    return f"{path}: {str(ours)[:120]} against {str(theirs)[:120]}"


def run_ours(tool, path, runs):
    done = subprocess.run([tool, "convert", path, str(runs)], capture_output=True, check=True)
    seconds = float(done.stderr.decode().strip().rsplit("seconds=", 1)[1])
    return done.stdout.decode("utf-8"), seconds


def run_xmltodict(path, runs):
    with open(path, "rb") as source:
        data = source.read()
    times = []
    text = None
    for _ in range(runs):
        start = time.perf_counter()
        text = json.dumps(xmltodict.parse(data), ensure_ascii=False, separators=(",", ":"))
        times.append(time.perf_counter() - start)
    return text, statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default=DEFAULT_TOOL, help="path of xml_to_json_tool")
    parser.add_argument("--runs", type=int, default=5, help="conversions per input; the median counts")
    args = parser.parse_args()
    if not os.access(args.tool, os.X_OK):
        sys.exit(f"no tool at {args.tool}: build the xml_to_json_tool target or pass --tool")

    agreed = True
    with tempfile.TemporaryDirectory() as folder:
        listed = subprocess.run([args.tool, "write-inputs", folder], capture_output=True,
                                check=True, text=True)
        for path in listed.stdout.split():
            ours_text, ours_seconds = run_ours(args.tool, path, args.runs)
            theirs_text, theirs_seconds = run_xmltodict(path, args.runs)
            difference = first_difference(canonical(load(ours_text)), canonical(load(theirs_text)))
            megabytes = os.path.getsize(path) / 1e6
            print(f"{os.path.basename(path)} ({megabytes:.2f} MB): "
                  f"ours {ours_seconds * 1e3:.2f} ms ({megabytes / ours_seconds:.1f} MB/s), "
                  f"xmltodict {theirs_seconds * 1e3:.2f} ms ({megabytes / theirs_seconds:.1f} MB/s), "
                  f"ratio {theirs_seconds / ours_seconds:.1f}x; "
                  f"output {'agrees' if difference is None else 'differs at ' + difference}")
            agreed = agreed and difference is None
    return 0 if agreed else 1


if __name__ == "__main__":
    sys.exit(main())
