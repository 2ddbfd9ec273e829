#!/usr/bin/env python3
"""Runs every benchmark executable in a folder and prints each figure as a ratio against its anchor.

A benchmark named `X_Anchor` (with the same arguments) is the anchor of `X`: the same work done by
a standard tool or a bare library, so the ratio says what our own layer costs. A benchmark that
asks its anchor in turns itself reports the counter `rate_ratio` (the anchor's time over ours),
printed as the same kind of ratio. Benchmarks without an anchor are printed with their time alone.
"""
import json
import os
import subprocess
import sys


def main() -> int:
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench"
    if not os.path.isdir(folder):
        print(f"bench: no benchmarks built in {folder}")
        return 0
    failed = False
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            continue
        proc = subprocess.run([path, "--benchmark_format=json"], capture_output=True, text=True)
        if proc.returncode != 0:
            print(f"{name}: failed ({proc.returncode})\n{proc.stderr}")
            failed = True
            continue
        runs = {b["name"]: b for b in json.loads(proc.stdout)["benchmarks"]
                if b.get("run_type", "iteration") == "iteration"}
        print(f"== {name}")
        for bname, b in runs.items():
            base, sep, rest = bname.partition("/")
            if base.endswith("_Anchor"):
                continue
            anchor = runs.get(base + "_Anchor" + (sep + rest if sep else ""))
            t, unit = b["real_time"], b["time_unit"]
            if anchor:
                ratio = t / anchor["real_time"] if anchor["real_time"] else float("inf")
                print(f"  {bname}: {t:.1f} {unit}  anchor {anchor['real_time']:.1f} {anchor['time_unit']}"
                      f"  ratio {ratio:.2f}")
            elif b.get("rate_ratio"):
                # Measured in turns with its anchor inside the one benchmark: the anchor's rate
                # over ours, reported by the benchmark itself.
                print(f"  {bname}: {t:.1f} {unit}  ratio {1 / b['rate_ratio']:.2f} (in turns with its anchor)")
            else:
                print(f"  {bname}: {t:.1f} {unit}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
