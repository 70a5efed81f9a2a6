#!/usr/bin/env python3
"""Writes one benchmark program's medians into its folder's README.md, between the marks
<!-- bench NAME --> and <!-- /bench NAME -->, appended at the end the first time.

peers.txt in the same folder pairs benchmarks, one pair a line: "ours peer" (run names as Google Benchmark
prints them, without the _median suffix); '#' starts a comment. Each pair whose two sides this program ran
gets a row of the ratio table: our time over the peer's, above 1 when we are slower."""
import datetime
import json
import os
import re
import sys


def fmt_time(value, unit):
    return f"{value:.3g} {unit}"


def main():
    results, folder, name, cores, repetitions = sys.argv[1:6]
    with open(results) as f:
        data = json.load(f)
    medians = {}
    order = []
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        run = b["run_name"]
        medians[run] = b
        order.append(run)
    ctx = data.get("context", {})
    date = datetime.date.today().isoformat()
    lines = [f"<!-- bench {name} -->",
             f"`{name}`: medians of {repetitions} repetitions, Release, pinned to cores {cores}; "
             f"{ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz, written {date} by scripts/bench.",
             "",
             "| benchmark | time | CPU | counters |",
             "|---|---|---|---|"]
    skip = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
            "threads", "aggregate_name", "aggregate_unit", "iterations", "real_time", "cpu_time", "time_unit",
            "repetition_index", "error_occurred", "error_message"}
    for run in order:
        b = medians[run]
        counters = []
        for k, v in b.items():
            if k in skip:
                continue
            if k == "label":
                counters.append(str(v))
            elif k == "bytes_per_second":
                counters.append(f"{v / 1048576:.1f} MiB/s")
            elif k == "items_per_second":
                counters.append(f"{v:.3g} items/s")
            elif isinstance(v, (int, float)):
                counters.append(f"{k} {v:.4g}")
        unit = b.get("time_unit", "ns")
        lines.append(f"| {run} | {fmt_time(b['real_time'], unit)} | {fmt_time(b['cpu_time'], unit)} | {', '.join(counters)} |")
    peers = os.path.join(folder, "peers.txt")
    rows = []
    if os.path.exists(peers):
        with open(peers) as f:
            for line in f:
                line = line.split("#", 1)[0].split()
                if len(line) < 2:
                    continue
                ours, peer = line[0], line[1]
                if ours in medians and peer in medians:
                    a, p = medians[ours], medians[peer]
                    rows.append(f"| {ours} | {peer} | {a['real_time'] / p['real_time']:.2f} |")
    if rows:
        lines += ["", "| ours | peer | our time / peer's |", "|---|---|---|"] + rows
    lines.append(f"<!-- /bench {name} -->")
    block = "\n".join(lines)

    readme = os.path.join(folder, "README.md")
    text = open(readme).read() if os.path.exists(readme) else f"# {os.path.basename(folder)} benchmarks\n"
    pattern = re.compile(rf"<!-- bench {re.escape(name)} -->.*?<!-- /bench {re.escape(name)} -->", re.S)
    if pattern.search(text):
        text = pattern.sub(lambda m: block, text)
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    with open(readme, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
