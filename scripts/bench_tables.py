#!/usr/bin/env python3
"""Writes the tables of one benchmark folder's README.md from one run of scripts/bench.

    bench_tables.py FOLDER STAMP CORES REPETITIONS NAME=RESULTS.json [NAME=RESULTS.json ...]

Each program NAME gets one block between the marks <!-- bench NAME --> and <!-- /bench NAME -->
(appended at the end of the README the first time); blocks of programs this run did not run are left
as they are. Every block says which run wrote it (STAMP), so a README whose blocks carry one stamp holds
figures of one run only.

The programs ran with --benchmark_repetitions and random interleaving: each repetition is a round in
which every benchmark of the program ran once, in a random order, so ours and the peer alternate in
time and a load that comes and goes on a shared machine falls on both sides alike. A time is the
median of its rounds; a ratio is the median of the per-round ratios (our round's time over the peer's
round's time), with its spread, the lowest and highest per-round ratio; the same for CPU time. A counter
that is a ratio (its name holds "ratio" or "_to_", as a load's time over its allowance) is shown as its
median with the lowest and highest of its rounds.

peers.txt in the folder pairs benchmarks, one pair a line: "ours peer" (run names as Google Benchmark
prints them); '#' starts a comment.

A folder may write its own tables: bench/FOLDER/tables.py defining
    blocks(programs, run) -> {NAME: block text without the marks}
where programs maps each NAME to a Program (below) and run is a Run. The helpers of this module
(time_table, ratio_table, header, read_peers) are there for it to use; a folder without tables.py gets
default_block for each program."""
import importlib.util
import json
import os
import re
import statistics
import sys


class Program:
    """One program's results: rounds[run name] = list of (real time, CPU time) by repetition index,
    unit[run name], counters[run name] = median of each counter (of a ratio counter: median, lowest,
    highest), order = run names as the program registers them."""

    def __init__(self, name, path):
        self.name = name
        with open(path) as f:
            data = json.load(f)
        self.context = data.get("context", {})
        self.rounds, self.unit, self.order, raw = {}, {}, [], {}
        # the program's own order: interleaved rounds wrote them shuffled
        entries = sorted(data["benchmarks"], key=lambda b: (b.get("family_index", 0),
                                                             b.get("per_family_instance_index", 0)))
        for b in entries:
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            run = b["run_name"]
            if run not in self.rounds:
                self.rounds[run], raw[run] = {}, []
                self.order.append(run)
            self.rounds[run][b.get("repetition_index", 0)] = (b["real_time"], b["cpu_time"])
            self.unit[run] = b.get("time_unit", "ns")
            raw[run].append(b)
        self.counters = {run: median_counters(raw[run]) for run in self.order}

    def time(self, run):
        return statistics.median(t for t, _ in self.rounds[run].values())

    def cpu(self, run):
        return statistics.median(c for _, c in self.rounds[run].values())

    def ratio(self, ours, peer, which=0):
        """(median, lowest, highest) of the per-round ratios of real time (which 0) or CPU time (1), or
        None."""
        if ours not in self.rounds or peer not in self.rounds:
            return None
        shared = sorted(set(self.rounds[ours]) & set(self.rounds[peer]))
        values = [self.rounds[ours][k][which] / self.rounds[peer][k][which] for k in shared
                  if self.rounds[peer][k][which] > 0]
        if not values:
            return None
        return statistics.median(values), min(values), max(values)


class Run:
    def __init__(self, folder, stamp, cores, repetitions):
        self.folder, self.stamp, self.cores, self.repetitions = folder, stamp, cores, repetitions


SKIP = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions", "threads",
        "aggregate_name", "aggregate_unit", "iterations", "real_time", "cpu_time", "time_unit", "repetition_index",
        "error_occurred", "error_message"}


def is_ratio(counter):
    """Counters that are ratios (a time over an allowance, one side over another) carry their spread."""
    return "ratio" in counter or "_to_" in counter


def median_counters(entries):
    """Median of each counter over the rounds; a ratio counter's value is (median, lowest, highest)."""
    values, labels = {}, []
    for b in entries:
        for k, v in b.items():
            if k in SKIP:
                continue
            if k == "label":
                if v not in labels:
                    labels.append(v)
            elif isinstance(v, (int, float)):
                values.setdefault(k, []).append(v)
    out = {k: (statistics.median(v), min(v), max(v)) if is_ratio(k) else statistics.median(v)
           for k, v in values.items()}
    if labels:
        out["label"] = " / ".join(str(l) for l in labels)
    return out


def fmt_time(value, unit):
    return f"{value:.3g} {unit}"


def fmt_counters(counters):
    parts = []
    for k, v in counters.items():
        if k == "label":
            parts.append(str(v))
        elif k == "bytes_per_second":
            parts.append(f"{v / 1048576:.1f} MiB/s")
        elif k == "items_per_second":
            parts.append(f"{v:.3g} items/s")
        elif isinstance(v, tuple):
            parts.append(f"{k} {v[0]:.4g} ({v[1]:.4g}-{v[2]:.4g})")
        else:
            parts.append(f"{k} {v:.4g}")
    return ", ".join(parts)


def header(program, run):
    ctx = program.context
    return (f"`{program.name}`: medians of {run.repetitions} interleaved rounds, Release, pinned to cores {run.cores}; "
            f"{ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz, run {run.stamp}, "
            f"written by scripts/bench.")


def time_table(program, runs=None):
    lines = ["| benchmark | time | CPU | counters |", "|---|---|---|---|"]
    for r in runs if runs is not None else program.order:
        if r not in program.rounds:
            continue
        u = program.unit[r]
        lines.append(f"| {r} | {fmt_time(program.time(r), u)} | {fmt_time(program.cpu(r), u)} | "
                     f"{fmt_counters(program.counters[r])} |")
    return lines


def read_peers(folder):
    pairs = []
    path = os.path.join(folder, "peers.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                words = line.split("#", 1)[0].split()
                if len(words) >= 2:
                    pairs.append((words[0], words[1]))
    return pairs


def ratio_table(program, pairs):
    """Real time and CPU time ratios, each with its spread: on a shared machine a benchmark's thread
    waits for a core now and then, which its real time counts and its CPU time does not (a benchmark
    that works on threads of its own counts only its main thread's CPU)."""
    rows = []
    for ours, peer in pairs:
        r, c = program.ratio(ours, peer, 0), program.ratio(ours, peer, 1)
        if r and c:
            rows.append(f"| {ours} | {peer} | {r[0]:.2f} | {r[1]:.2f}-{r[2]:.2f} | {c[0]:.2f} | {c[1]:.2f}-{c[2]:.2f} |")
    if not rows:
        return []
    return ["| ours | peer | our time / peer's | spread (rounds) | our CPU / peer's | spread (rounds) |",
            "|---|---|---|---|---|---|"] + rows


def default_block(program, run):
    lines = [header(program, run), ""] + time_table(program)
    ratios = ratio_table(program, read_peers(run.folder))
    if ratios:
        lines += [""] + ratios
    return "\n".join(lines)


def folder_writer(folder):
    path = os.path.join(folder, "tables.py")
    if not os.path.exists(path):
        return None
    spec = importlib.util.spec_from_file_location("folder_tables", path)
    module = importlib.util.module_from_spec(spec)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    spec.loader.exec_module(module)
    return module.blocks


def write_readme(folder, blocks):
    readme = os.path.join(folder, "README.md")
    text = open(readme).read() if os.path.exists(readme) else f"# {os.path.basename(folder)} benchmarks\n"
    for name, body in blocks.items():
        block = f"<!-- bench {name} -->\n{body}\n<!-- /bench {name} -->"
        pattern = re.compile(rf"<!-- bench {re.escape(name)} -->.*?<!-- /bench {re.escape(name)} -->", re.S)
        if pattern.search(text):
            text = pattern.sub(lambda m: block, text)
        else:
            text = text.rstrip("\n") + "\n\n" + block + "\n"
    with open(readme, "w") as f:
        f.write(text)


def main():
    folder, stamp, cores, repetitions = sys.argv[1:5]
    run = Run(folder, stamp, cores, repetitions)
    programs = {}
    for arg in sys.argv[5:]:
        name, path = arg.split("=", 1)
        programs[name] = Program(name, path)
    writer = folder_writer(folder)
    if writer:
        blocks = writer(programs, run)
    else:
        blocks = {name: default_block(p, run) for name, p in programs.items()}
    write_readme(folder, blocks)


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    main()
