#!/usr/bin/env python3
"""Self and inclusive instruction counts per function of callgrind dumps.

    bench/profile.py DUMP [TOP]

DUMP is one file that bench_rows count left (callgrind.out.PID.N); the run must
use --compress-strings=no, as bench/run.sh does."""

import collections
import sys


def functions(path):
    own = collections.Counter()
    calls = collections.Counter()
    fn = None
    after_call = False
    for raw in open(path, errors="replace"):
        line = raw.rstrip("\n")
        if line.startswith("fn="):
            fn = line[3:]
            after_call = False
        elif line.startswith("calls="):
            after_call = True
        elif line and (line[0].isdigit() or line[0] in "+-*") and fn is not None:
            parts = line.split()
            cost = int(parts[1]) if len(parts) > 1 else 0
            if after_call:
                calls[fn] += cost
                after_call = False
            else:
                own[fn] += cost
    return own, calls


def main():
    path = sys.argv[1]
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    own, calls = functions(path)
    total = sum(own.values())
    print("total %d instructions (self costs)" % total)
    for fn, cost in own.most_common(top):
        print("%10d %5.1f%%  %10d incl  %s" % (cost, 100.0 * cost / max(total, 1), cost + calls[fn], fn[:150]))


if __name__ == "__main__":
    main()
