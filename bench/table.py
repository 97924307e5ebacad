#!/usr/bin/env python3
"""Prints the benchmark table from the raw results that bench/run.sh left in RUN."""

import glob
import os
import re
import sys

RUN = sys.argv[1]

rows = []  # (row, measured, floor, ratio, goal)
goals = []  # True for every goal met


def missed(row, why="not run"):
    """A row whose goal could not be measured: it counts as missed."""
    goals.append(False)
    rows.append((row, why, "-", "-", "MISSED"))


def add(row, measured, floor="-", ratio=None, goal="reported", limit=None, below=None):
    """limit: a ratio goal (ratio <= limit); below: a goal on the measured figure itself."""
    text = "-" if ratio is None else "%.3f" % ratio if limit is not None else "%.2f" % ratio
    if limit is not None and ratio is not None:
        met = ratio <= limit + 1e-9
        goals.append(met)
        goal = "%s: %s" % (goal, "met" if met else "MISSED")
    if below is not None:
        met = below[0] < below[1]
        goals.append(met)
        goal = "%s: %s" % (goal, "met" if met else "MISSED")
    rows.append((row, measured, floor, text, goal))


def fields(line):
    return dict(kv.split("=", 1) for kv in line.split()[1:] if "=" in kv)


def lines_of(path, prefix):
    if not os.path.exists(path):
        return []
    return [fields(line) for line in open(path) if line.startswith(prefix + " ")]


# --- instruction counts ---------------------------------------------------------------

ROWS = [  # id, label, limit
    ("pass", "1 pass: do_sample, 9 lines, its round (mode 1, 50 AI)", 1.2),
    ("round-mode1-novalues", "2 round without values, mode 1, 50 AI", 1.2),
    ("round-mode3-novalues", "2 round without values, mode 3", 1.2),
    ("round-mode5-novalues", "2 round without values, mode 5, 50 signals", 1.2),
    ("round-mode5-n100", "3 round mode 5, N=100, per signal", 1.3),
    ("round-mode5-n1000", "3 round mode 5, N=1000, per signal", 1.3),
    ("round-mode1-n100", "3 round mode 1, N=100, per signal", 1.3),
    ("round-mode1-n1000", "3 round mode 1, N=1000, per signal", 1.3),
    ("load", "4 signal-map load, 50 AI + 20 ALARM, per line", 1.3),
]
LABELS = {row_id: label for row_id, label, _ in ROWS}

counts = {}  # id -> {side: instructions per run per item}
for path in glob.glob(os.path.join(RUN, "count", "callgrind.out.*")):
    text = open(path, errors="replace").read()
    m = re.search(r"^desc: Trigger: Client Request: row=(\S+) side=(\S+) runs=(\d+) items=(\d+)", text, re.M)
    total = re.search(r"^summary: (\d+)", text, re.M)
    if not m or not total:
        continue
    counts.setdefault(m.group(1), {})[m.group(2)] = int(total.group(1)) / int(m.group(3)) / int(m.group(4))

checked = {f.get("row"): line.split()[2] for line, f in
           ((line, fields(line)) for line in open(os.path.join(RUN, "check.txt"))
            if line.startswith("check "))} if os.path.exists(os.path.join(RUN, "check.txt")) else {}

for row_id, label, limit in ROWS:
    sides = counts.get(row_id, {})
    if checked.get(row_id) != "same":
        missed(label + " (floor's lines and calls = plug-in's)", checked.get(row_id, "not checked"))
        continue
    if "measured" not in sides or "floor" not in sides:
        missed(label + " (instructions)")
        continue
    measured, floor = sides["measured"], sides["floor"]
    add(label + " (instructions)", "%.0f" % measured, "%.0f" % floor, measured / floor,
        "<= %.1fx" % limit, limit)
    # What the plug-in spends beyond the floor, beside the ratio.
    row = rows[-1]
    rows[-1] = row[:4] + ("%s (measured - floor: %+.0f)" % (row[4], measured - floor),)


# --- footprint ------------------------------------------------------------------------

sizes = {}
path = os.path.join(RUN, "sizes.txt")
if os.path.exists(path):
    for line in open(path):
        name, value = line.split()
        sizes[name] = int(value)
add("5 stripped morvak7.so, armhf", "%d B" % sizes["armhf"] if "armhf" in sizes else "not built")
if "x86_64" in sizes:
    add("5 stripped morvak7.so, x86-64", "%d B" % sizes["x86_64"], goal="info")

NEEDED = re.compile(r"^(get_providers|(typeinfo|typeinfo name|vtable|VTT) for "
                    r"(Provider|KVX\w+|VDeviceInterface|rule_value))$")
path = os.path.join(RUN, "exports.txt")
if os.path.exists(path):
    exported = [line.strip() for line in open(path) if line.strip()]
    needed = [name for name in exported if NEEDED.match(name)]
    add("5 exported dynamic symbols (floor: entry + host types)", "%d" % len(exported),
        "%d" % len(needed), len(exported) / max(len(needed), 1), "= floor", 1.0)


def footprint_rows(name, label):
    for f in lines_of(os.path.join(RUN, "footprint-" + name, "stderr.log"), "footprint"):
        n = int(f["devices"])
        address = (int(f["address_kb"]) - int(f["address_kb_before"])) / n
        resident = (int(f["resident_kb"]) - int(f["resident_kb_before"])) / n
        threads = (int(f["threads"]) - int(f["threads_before"])) / n
        add("5 %s, %d devices: address space per device" % (label, n), "%.0f KiB" % address)
        add("5 %s, %d devices: resident memory per device" % (label, n), "%.1f KiB" % resident)
        add("5 %s, %d devices: threads per device" % (label, n), "%.2f" % threads)


for n in (1, 100, 1000):
    footprint_rows("armhf-%d" % n, "armhf")


def memory_rows(name, label):
    marks = {int(f["rounds"]): (int(f["devices"]), int(f["resident_kb"]))
             for f in lines_of(os.path.join(RUN, "footprint-" + name, "stderr.log"), "memory")}
    if len(marks) < 2:
        missed("6 %s: memory growth per device per round" % label)
        return
    early, late = min(marks), max(marks)
    n, early_kb = marks[early]
    _, late_kb = marks[late]
    add("6 %s, %d devices: resident after %d rounds of warm-up" % (label, n, early), "%d KiB" % early_kb)
    add("6 %s, %d devices: resident after %d rounds" % (label, n, late), "%d KiB" % late_kb)
    add("6 %s: resident at rounds %s" % (label, ", ".join(str(r) for r in sorted(marks))),
        "/".join("%+d" % (marks[r][1] - early_kb) for r in sorted(marks)) + " KiB", goal="reported")
    growth = (late_kb - early_kb) * 1024.0 / n / (late - early)
    if late_kb == early_kb:
        add("6 %s: pages grown, rounds %d-%d" % (label, early, late), "0", goal="0 pages", below=(0, 1))
    else:
        add("6 %s: growth per device per round, rounds %d-%d" % (label, early, late), "%.3f B" % growth,
            goal="0 pages, else < 0.1 B", below=(growth, 0.1))
    grown = grown_mappings(name, early, late)
    if grown:
        add("6 %s: what grew, rounds %d-%d" % (label, early, late), grown[0], goal=grown[1])


def mappings(name, rounds):
    """BEGIN-END -> (resident KiB, size KiB, name) from mappings-ROUNDS.txt."""
    path = os.path.join(RUN, "footprint-" + name, "mappings-%d.txt" % rounds)
    found = {}
    if os.path.exists(path):
        for line in open(path):
            parts = line.split(None, 3)
            if len(parts) < 3:
                continue
            begin, end = (int(x, 16) for x in parts[0].split("-"))
            found[parts[0]] = (int(parts[2]), (end - begin) // 1024, parts[3].strip() if len(parts) > 3 else "-")
    return found


def grown_mappings(name, early, late):
    """The mappings whose resident memory changed, largest change first."""
    before, after = mappings(name, early), mappings(name, late)
    if not before or not after:
        return None
    changes = []
    for key in set(before) | set(after):
        old = before.get(key, (0, 0, "-"))
        new = after.get(key, (0, 0, "-"))
        if new[0] != old[0]:
            size, what = (new if key in after else old)[1:]
            changes.append((new[0] - old[0], key, size, what))
    if not changes:
        return "nothing", "reported"
    changes.sort(key=lambda c: -abs(c[0]))
    where = ", ".join("%+d KiB in %s (%d KiB, %s)" % (kb, key, size, "anonymous" if what == "-" else what)
                      for kb, key, size, what in changes[:2])
    if len(changes) > 2:
        where += " and %d more" % (len(changes) - 2)
    return "%+d KiB" % sum(c[0] for c in changes), where


memory_rows("native-1000", "native")
memory_rows("armhf-1000", "armhf")


# --- times, information ---------------------------------------------------------------

for f in lines_of(os.path.join(RUN, "time.txt"), "time"):
    label = LABELS.get(f["row"], f["row"])
    measured, floor = float(f["measured_ns"]) / int(f["items"]), float(f["floor_ns"]) / int(f["items"])

    def ns(value):
        return "%.2f us" % (value / 1e3) if value >= 1e3 else "%.0f ns" % value

    add("7 time: " + label, ns(measured), ns(floor), measured / floor, "info")

for f in lines_of(os.path.join(RUN, "wire.txt"), "wire"):
    pass_us, floor_us = float(f["pass_median_us"]), float(f["floor_median_us"])
    add("7 time: pass over loopback, 7 exchanges (median)", "%.1f us" % pass_us, "%.1f us" % floor_us,
        pass_us / floor_us, "info")
    add("7 time: the stand-in's client alone, 7 exchanges", "%.1f us" % float(f["client_median_us"]),
        "%.1f us" % floor_us, float(f["client_median_us"]) / floor_us, "info")


def pooled_median(path, prefix):
    values = [float(f["pass_median_us"]) for f in lines_of(path, prefix)]
    if not values:
        return None
    values.sort()
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


devhost_us = pooled_median(os.path.join(RUN, "peer-devhost.txt"), "wire")
peer_us = pooled_median(os.path.join(RUN, "peer.txt"), "peer")
if devhost_us is not None and peer_us is not None:
    add("8 peer: devhost's pass vs @bacnet-js/client, 7 reads", "%.1f us" % devhost_us, "%.1f us" % peer_us,
        devhost_us / peer_us, "info")
else:
    add("8 peer: devhost's pass vs @bacnet-js/client, 7 reads", "not run", goal="info")


headers = ("row", "measured", "floor", "ratio", "goal")
widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(5)]


def line(cells):
    return "  ".join(str(c).ljust(w) if i in (0, 4) else str(c).rjust(w)
                     for i, (c, w) in enumerate(zip(cells, widths))).rstrip()


print("machine: %d cores (nproc), load average %s" % (len(os.sched_getaffinity(0)),
                                                       " ".join(open("/proc/loadavg").read().split()[:3])))
print(line(headers))
print(line(["-" * w for w in widths]))
for r in rows:
    print(line(r))
print("goals met: %d of %d" % (sum(goals), len(goals)))
