#!/usr/bin/env python3
"""Prints the benchmark table from the raw results that bench/run.sh left in RUN."""

import json
import os
import re
import sys

RUN = sys.argv[1]

rows = []  # (row, measured, floor, ratio, goal)


def add(row, measured, floor="-", ratio=None, goal="reported", limit=None):
    text = "-" if ratio is None else "%.2f" % ratio
    if limit is not None and ratio is not None:
        goal = "%s: %s" % (goal, "met" if ratio <= limit + 1e-9 else "MISSED")
    rows.append((row, measured, floor, text, goal))


def medians(path):
    """run name -> median real time in nanoseconds."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    found = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            raise SystemExit("bench: %s failed: %s" % (b["name"], b.get("error_message")))
        single = b.get("run_type") == "iteration" and b.get("repetitions", 1) == 1
        if single or b.get("aggregate_name") == "median":
            found[b["run_name"]] = b["real_time"] * scale[b["time_unit"]]
    return found


def ns(value):
    if value >= 1e6:
        return "%.2f ms" % (value / 1e6)
    if value >= 1e3:
        return "%.2f us" % (value / 1e3)
    return "%.0f ns" % value


def layer_rows(results, label, info):
    for mode, row in (("Mode5", "1"), ("Mode1", "2")):
        for n in (100, 1000, 10000):
            measured = results.get("BM_Round_%s/%d" % (mode, n))
            floor = results.get("BM_Floor_%s/%d" % (mode, n))
            if measured is None or floor is None:
                continue
            what = "%s round mode %s, N=%d, per signal%s" % (row, mode[-1], n, label)
            if info:
                add(what, ns(measured / n), ns(floor / n), measured / floor, "info")
            else:
                add(what, ns(measured / n), ns(floor / n), measured / floor, "<= 1.5x", 1.5)
    measured = results.get("BM_Load_InitSetting")
    floor = results.get("BM_Floor_ReadIni")
    if measured is not None and floor is not None:
        what = "3 signal-map load, 10000 AI + 10000 ALARM%s" % label
        if info:
            add(what, ns(measured), ns(floor), measured / floor, "info")
        else:
            add(what, ns(measured), ns(floor), measured / floor, "<= 1.3x", 1.3)


layer_rows(medians(os.path.join(RUN, "layer.json")), "", False)

# Row 4.
wire = {}
path = os.path.join(RUN, "wire.txt")
if os.path.exists(path):
    for line in open(path):
        if line.startswith("wire "):
            wire = dict(kv.split("=") for kv in line.split()[1:])
if wire:
    pass_us, floor_us = float(wire["pass_median_us"]), float(wire["floor_median_us"])
    add("4 pass over loopback, 7 exchanges (median)", "%.1f us" % pass_us, "%.1f us" % floor_us,
        pass_us / floor_us, "<= 1.2x", 1.2)
    cpu, floor_cpu = float(wire["pass_cpu_median_us"]), float(wire["floor_cpu_median_us"])
    add("4 CPU time of a pass (median)", "%.1f us" % cpu, "%.1f us" % floor_cpu, cpu / floor_cpu)
    client = float(wire["client_median_us"])
    add("4 info: host client alone, 7 exchanges", "%.1f us" % client, "%.1f us" % floor_us,
        client / floor_us, "info")
path = os.path.join(RUN, "devhost", "stderr.log")
if os.path.exists(path):
    for line in open(path):
        m = re.search(r"summary: (\d+) rounds?, .*pass time median ([0-9.]+) ms", line)
        if m:
            add("4 info: devhost --simulate, %s passes 5 s apart" % m.group(1),
                "%.1f us" % (float(m.group(2)) * 1e3), "-", None, "info")

# Row 5.
sizes = {}
path = os.path.join(RUN, "sizes.txt")
if os.path.exists(path):
    for line in open(path):
        name, value = line.split()
        sizes[name] = int(value)
if "x86_64" in sizes:
    add("5 stripped morvak7.so, x86-64", "%d B" % sizes["x86_64"])
if "armhf" in sizes:
    add("5 stripped morvak7.so, armhf", "%d B" % sizes["armhf"])
else:
    add("5 stripped morvak7.so, armhf", "not built")

NEEDED = re.compile(r"^(get_providers|(typeinfo|typeinfo name|vtable|VTT) for "
                    r"(Provider|KVX\w+|VDeviceInterface|rule_value))$")
path = os.path.join(RUN, "exports.txt")
if os.path.exists(path):
    exported = [line.strip() for line in open(path) if line.strip()]
    needed = [name for name in exported if NEEDED.match(name)]
    add("5 exported dynamic symbols (floor: entry + host types)", "%d" % len(exported),
        "%d" % len(needed), len(exported) / max(len(needed), 1), "= floor", 1.0)

path = os.path.join(RUN, "footprint.txt")
if os.path.exists(path):
    for line in open(path):
        if not line.startswith("footprint "):
            continue
        f = dict(kv.split("=") for kv in line.split()[1:])
        n = int(f["devices"])
        threads = (int(f["threads_after"]) - int(f["threads_before"])) / n
        rss = (int(f["rss_after_kb"]) - int(f["rss_before_kb"])) / n
        add("5 threads per device, %d devices" % n, "%.2f" % threads, "1", threads, "= 1", 1.0)
        add("5 resident memory per device, %d devices" % n, "%.1f KiB" % rss)

layer_rows(medians(os.path.join(RUN, "layer-devhost.json")), " (devhost's host)", True)

headers = ("row", "measured", "floor", "ratio", "goal")
widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(5)]


def line(cells):
    return "  ".join(str(c).ljust(w) if i in (0, 4) else str(c).rjust(w)
                     for i, (c, w) in enumerate(zip(cells, widths))).rstrip()


print("machine: %d cores (nproc)" % len(os.sched_getaffinity(0)))
print(line(headers))
print(line(["-" * w for w in widths]))
for r in rows:
    print(line(r))
