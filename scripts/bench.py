#!/usr/bin/env python3
"""Runs every benchmark and prints each figure as a ratio against its anchor.

A benchmark named `X_Anchor` (with the same arguments) is the anchor of `X`: the same work done by
a standard tool or a bare library, so the ratio says what our own layer costs. A benchmark that
asks its anchor in turns itself reports the counter `rate_ratio` (the anchor's rate over ours),
printed as the same kind of ratio. Benchmarks without an anchor are printed with their time alone.

Each executable runs its benchmarks VELMARI_BENCH_RUNS times (default 5; a benchmark that fixes
its own repetitions keeps them); a figure is the median of the runs' ratios, printed with their
range. Benchmarks that are not Google Benchmark executables (the tool server's, which needs Node,
and the window's launch to the posts list, which starts Xvfb, a keyring and the stand-in) are
scripts listed in SCRIPTS: each prints one JSON object per line with "name", "ratio",
"anchor" and "runs" (the ratio of every run).

Every figure also goes into <folder>/ratios.json: an array of {"name", "ratio", "anchor", "runs"},
the ratio being our time over the anchor's (the median of "runs").

A benchmark is failed, and has no figure, when one of its runs (or of its anchor's) stopped with
an error (Google Benchmark's `error_occurred`, its `error_message` printed), when a ratio of a run
is not a finite number above 0, or when a script ends without reporting a figure; the runner then
exits with 1. Before each executable and script the runner waits until what the one before wrote
is on disk (sync) and then VELMARI_BENCH_SETTLE seconds more (default 2; 0 skips both), so that no
figure pays for the writes of the benchmark before it.
"""
import json
import math
import os
import statistics
import subprocess
import sys
import time

# The figures that have names of their own in ratios.json (benchmark executable, benchmark).
NAMED = {
    ("backup_bench", "BM_Merge/0"): "backup_merge_5000_into_empty",
    ("store_drafts_bench", "BM_DraftsList"): "drafts_list_5000",
    ("eds_calendar_bench", "BM_Sync2000/0"): "calendar_sync_2000_into_empty",
}

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Scripts run after the executables: (label, command relative to the checkout, needs a network
# namespace of its own because it listens on fixed ports).
SCRIPTS = [
    ("tool_call", ["node", "assistant-server/bench/tool-call.bench.mjs"], True),
    ("launch_to_posts_list", ["node", "platform/gtk/bench/launch.bench.mjs"], True),
]


def split_runs(benchmarks):
    """Per-repetition entries by benchmark name, in the order they ran."""
    runs = {}
    for b in benchmarks:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b.get("run_name", b["name"])
        runs.setdefault(name, []).append(b)
    return runs


def plain_name(bname):
    """The benchmark's name without the settings Google Benchmark appends ("iterations:3")."""
    return "/".join(p for p in bname.split("/") if ":" not in p)


def fmt_range(values):
    return f"{min(values):.2f}–{max(values):.2f}" if len(values) > 1 else f"{values[0]:.2f}"


def unmeasured(ratios):
    """Why these ratios of the runs are no figure, or None when every one is a measured ratio."""
    if not isinstance(ratios, list) or not ratios:
        return "no runs"
    bad = [r for r in ratios
           if isinstance(r, bool) or not isinstance(r, (int, float)) or not math.isfinite(r) or r <= 0]
    return f"ratio {bad[0]} in {len(bad)} of {len(ratios)} runs" if bad else None


def errors_of(entries):
    """The distinct error messages of the runs that stopped with an error, in the order they came."""
    messages = [e.get("error_message") or "(no message)" for e in entries if e.get("error_occurred")]
    return list(dict.fromkeys(messages)), len(messages)


def settle():
    """Waits until what ran before is on disk and a moment more, so the next figure starts quiet."""
    seconds = float(os.environ.get("VELMARI_BENCH_SETTLE", "2"))
    if seconds > 0:
        os.sync()
        time.sleep(seconds)


def run_executable(folder, name, repetitions, figures):
    """Runs one Google Benchmark executable and appends its figures; False when any failed."""
    path = os.path.join(folder, name)
    proc = subprocess.run([path, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}"],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        print(f"{name}: failed ({proc.returncode})\n{proc.stderr}")
        return False
    try:
        runs = split_runs(json.loads(proc.stdout)["benchmarks"])
    except (ValueError, KeyError, TypeError) as e:
        print(f"{name}: failed: its output is no benchmark report ({e})\n{proc.stderr}")
        return False
    print(f"== {name}")
    ok = True
    for bname, entries in runs.items():
        messages, count = errors_of(entries)
        if messages:
            print(f"  {bname}: failed in {count} of {len(entries)} runs: {'; '.join(messages)}")
            ok = False
            continue
        base, sep, rest = bname.partition("/")
        if base.endswith("_Anchor"):
            continue
        anchor_name = base + "_Anchor" + (sep + rest if sep else "")
        anchor = runs.get(anchor_name)
        times = [e["real_time"] for e in entries]
        t, unit = statistics.median(times), entries[0]["time_unit"]
        ratios = None
        if anchor:
            if errors_of(anchor)[0]:
                print(f"  {bname}: {t:.1f} {unit}  failed: its anchor {anchor_name} failed")
                ok = False
                continue
            # The i-th run of each against the i-th of the other: both ran in the same process,
            # one after the other.
            ratios = [e["real_time"] / a["real_time"] if a["real_time"] > 0 else math.inf
                      for e, a in zip(entries, anchor)]
            at = statistics.median(x["real_time"] for x in anchor)
            line = f"  {bname}: {t:.1f} {unit}  anchor {at:.1f} {anchor[0]['time_unit']}"
            detail = ""
        elif all(e.get("rate_ratio") for e in entries):
            # Measured in turns with its anchor inside the one benchmark: the anchor's rate over
            # ours, reported by the benchmark itself.
            ratios = [1 / e["rate_ratio"] for e in entries]
            anchor_name = bname + " (its anchor, in turns)"
            line = f"  {bname}: {t:.1f} {unit}"
            detail = ", in turns with its anchor"
        else:
            print(f"  {bname}: {t:.1f} {unit}")
            continue
        problem = unmeasured(ratios)
        if problem:
            print(f"{line}  failed: {problem}")
            ok = False
            continue
        print(f"{line}  ratio {statistics.median(ratios):.2f}"
              f" ({fmt_range(ratios)}, {len(ratios)} runs{detail})")
        figures.append({
            "name": NAMED.get((name, plain_name(bname)), f"{name}/{bname}"),
            "ratio": statistics.median(ratios),
            "anchor": anchor_name,
            "runs": ratios,
        })
    return ok


def run_script(label, command, netns, figures):
    if netns:
        command = ["bash", os.path.join(ROOT, "scripts", "in-netns.sh")] + command
    proc = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    if proc.returncode != 0:
        print(f"{label}: failed ({proc.returncode})\n{proc.stdout}{proc.stderr}")
        return False
    print(f"== {label}")
    ok = True
    reported = 0
    for line in proc.stdout.splitlines():
        if not line.startswith("{"):
            continue
        try:
            figure = json.loads(line)
            figure = {k: figure[k] for k in ("name", "ratio", "anchor", "runs", "detail") if k in figure}
            name, _ = figure["name"], figure["anchor"]
        except (ValueError, KeyError, TypeError):
            print(f"  failed: a line that is no figure: {line[:200]}")
            ok = False
            continue
        reported += 1
        problem = unmeasured(figure.get("runs")) or unmeasured([figure.get("ratio")])
        if problem:
            print(f"  {name}: failed: {problem}")
            ok = False
            continue
        figures.append({k: figure[k] for k in ("name", "ratio", "anchor", "runs")})
        print(f"  {name}: {figure.get('detail', '')}  ratio {figure['ratio']:.2f}"
              f" ({fmt_range(figure['runs'])}, {len(figure['runs'])} runs)")
    if not reported:
        print(f"  failed: {label} reported no figure\n{proc.stdout}{proc.stderr}")
        ok = False
    return ok


def main() -> int:
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench"
    if not os.path.isdir(folder):
        print(f"bench: no benchmarks built in {folder}")
        return 0
    repetitions = int(os.environ.get("VELMARI_BENCH_RUNS", "5"))
    only = os.environ.get("VELMARI_BENCH_ONLY")  # one executable or script label, for a quick look
    executables = sorted(n for n in os.listdir(folder)
                         if os.path.isfile(os.path.join(folder, n)) and os.access(os.path.join(folder, n), os.X_OK))
    if only:
        # A figure's own name in ratios.json selects what prints it.
        only = {v: k[0] for k, v in NAMED.items()}.get(only, only)
        only = "tool_call" if only == "tool_call_list_drafts" else only
        labels = [label for label, _, _ in SCRIPTS]
        if only not in executables and only not in labels:
            print(f"bench: VELMARI_BENCH_ONLY={only} names no benchmark; choose one of: "
                  + ", ".join(executables + labels))
            return 2
    figures = []
    failed = False
    for name in executables:
        if only and name != only:
            continue
        settle()
        failed |= not run_executable(folder, name, repetitions, figures)
    env_build = os.path.dirname(os.path.abspath(folder))
    for label, command, netns in SCRIPTS:
        if only and label != only:
            continue
        os.environ.setdefault("VELMARI_BUILD_DIR", env_build)
        os.environ.setdefault("VELMARI_BENCH_RUNS", str(repetitions))
        settle()
        failed |= not run_script(label, command, netns, figures)
    with open(os.path.join(folder, "ratios.json"), "w") as out:
        json.dump(figures, out, indent=1, allow_nan=False)
        out.write("\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
