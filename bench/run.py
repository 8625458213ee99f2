"""Runs the import benchmark (see bench/README.md) and prints and writes its table.

    run.py --native <build dir> --win32 <build dir> [--quick] [--reps N] [--json path] [--cpu N|first|any]
           [--layout-reps N] [--layout-mib M] [--baseline-dll path]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LARGE_RECORD = 14 + 2 * 4 * 4096
WORK_ARRAYS = 4 * 4096 * 4 + 4 * 4096 * 2  # scaled_block + raw_block of the largest block
MIB = 1 << 20


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# The CPU every measured program runs on (None: wherever the system puts it). On a shared
# virtual machine the CPUs differ in speed by half or more from one to another and from minute
# to minute, so programs on different CPUs do not give comparable times.
PIN_CPU = None


def pin():
    if PIN_CPU is not None:
        os.sched_setaffinity(0, {PIN_CPU})


def run_json(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, preexec_fn=pin,
                         env=dict(os.environ, WINEDEBUG="-all")).stdout
    return json.loads(out.strip().splitlines()[-1])


def page_cache(path):
    with open(path, "rb") as f:
        while f.read(8 * MIB):
            pass


# Record layouts: (channels, samples of each band). Three bands are interleaved one record each
# in turn, the third of twice the samples, at rate codes 2, 4 and 6.
LAYOUT_SAMPLES = (256, 1024, 4096, 16384)
LAYOUTS = [(ch, bands) for bands_of in (lambda s: [s], lambda s: [s, s, 2 * s])
           for s in LAYOUT_SAMPLES for ch in (1, 4) for bands in [bands_of(s)]]
QUICK_LAYOUTS = [(4, [1024]), (4, [256, 256, 512])]


def layout_name(ch, bands):
    sizes = sorted({2 * ch * b for b in bands})
    kib = "-".join(f"{b / 1024:g}" for b in sizes)
    kind = "one band" if len(bands) == 1 else f"{len(bands)} bands"
    return f"{kind}, {ch} ch x {'/'.join(map(str, bands))} ({kib} KiB records)"


def target_text(met, quick):
    """How a target came out: a quick run (small files, one round) shows that the benchmark runs
    and measures nothing a target could be judged on."""
    if quick:
        return "not judged in a quick run"
    return "met" if met else "NOT met"


def layout_target(ch, bands):
    """The target set for the layout: (ratio name, bound), or None."""
    largest = max(2 * ch * b for b in bands)
    smallest = min(2 * ch * b for b in bands)
    if len(bands) == 1 and smallest >= 8192:
        return ("dll_to_onepass", 0.85)
    if len(bands) == 3 and 8192 <= smallest and largest <= 16384:
        return ("dll_to_onepass", 0.6)
    if len(bands) == 3 and 2048 <= smallest and largest <= 4096:
        return ("dll_to_onepass", 0.35)
    return None


def run_layouts(args, gen, native, host, limit, dll, wine):
    """Each layout's import through the DLL beside the one-pass reader and the limit program,
    the programs taking turns as in the main table; returns the layouts' figures."""
    layouts = QUICK_LAYOUTS if args.quick else LAYOUTS
    size = 2 * MIB if args.quick else args.layout_mib * MIB
    reps = 1 if args.quick else args.layout_reps
    folder_w = windows_path(args.data) + "\\"
    folder_n = os.path.abspath(args.data) + "/"
    baseline = windows_path(args.baseline_dll) if args.baseline_dll else None
    files = []
    for i, (ch, bands) in enumerate(layouts):
        name = f"Y{9 if args.quick else 1}{i:03d}.0{size // MIB % 100:02d}"
        path = os.path.join(args.data, name)
        subprocess.run([gen, "layout", path, str(size), str(ch), ",".join(map(str, bands))], check=True)
        page_cache(path)
        # The DLL and the native build hand over the same samples in the same order.
        dll_sum = run_json([wine, host, dll, folder_w, name, "1", "checksum"])
        native_sum = run_json([native, folder_n, name, "1", "checksum"])
        if dll_sum["checksum"] != native_sum["checksum"] or dll_sum["converted"] != 1:
            sys.exit(f"bench: {name}: the DLL and the native build disagree: {dll_sum} {native_sum}")
        commands = {
            "dll_import": [wine, host, dll, folder_w, name, "2", "import"],
            "onepass": [wine, limit, "onepass", windows_path(path), "2"],
            "limit": [wine, limit, "data", windows_path(path), "2"],
            "dll_scan": [wine, host, dll, folder_w, name, "2", "scan"],
        }
        if baseline:
            commands["baseline_import"] = [wine, host, baseline, folder_w, name, "2", "import"]
        files.append((ch, bands, name, path, commands))
    costs = []
    times = {name: {} for _, _, name, _, _ in files}
    for round_number in range(reps):
        print(f"layouts: round {round_number + 1} of {reps}", file=sys.stderr, flush=True)
        for ch, bands, name, path, commands in files:
            for k, cmd in commands.items():
                r = run_json(cmd)
                times[name].setdefault(k, []).extend(r["seconds"][1:] or r["seconds"])
        r = run_json([wine, limit, "costs", windows_path(files[0][3]), "3"])
        costs.append(r)

    out = []
    print()
    head = f"{'layout':<58} {'DLL/one-pass':>12} {'fastest':>8} {'DLL/limit':>9} {'scan share':>10}"
    if baseline:
        head += f" {'now/before':>10}"
    print(head)
    for ch, bands, name, path, commands in files:
        med = {k: statistics.median(v) for k, v in times[name].items()}
        fast = {k: min(v) for k, v in times[name].items()}
        entry = {"layout": layout_name(ch, bands), "file": name, "bytes": os.path.getsize(path),
                 "channels": ch, "bands": bands, "seconds": times[name], "median_s": med,
                 "dll_to_onepass": med["onepass"] / med["dll_import"],
                 "dll_to_onepass_fastest": fast["onepass"] / fast["dll_import"],
                 "dll_to_limit": med["limit"] / med["dll_import"],
                 "scan_share": med["dll_scan"] / med["dll_import"]}
        line = (f"{entry['layout']:<58} {entry['dll_to_onepass']:>12.2f} {entry['dll_to_onepass_fastest']:>8.2f} "
                f"{entry['dll_to_limit']:>9.2f} {100 * entry['scan_share']:>9.0f}%")
        if baseline:
            entry["now_to_before"] = med["baseline_import"] / med["dll_import"]
            line += f" {entry['now_to_before']:>10.2f}"
        target = layout_target(ch, bands)
        if target:
            met = None if args.quick else entry[target[0]] >= target[1]
            entry["target"] = {"ratio": target[0], "at_least": target[1], "met": met}
            line += f"  target >= {target[1]}: {target_text(met, args.quick)}"
        if 2 * ch * max(bands) == 32768:
            met = None if args.quick else entry["dll_to_limit"] >= 0.95
            entry["target_limit"] = {"at_least": 0.95, "met": met}
            line += f"  vs limit >= 0.95: {target_text(met, args.quick)}"
        print(line)
        out.append(entry)
    call_ns = statistics.median(c["call_ns"] for c in costs)
    byte_ns = statistics.median(c["byte_ns"] for c in costs)
    print(f"read costs (median of {len(costs)}): a call {call_ns / 1000:.2f} us, a copied byte {byte_ns:.4f} ns, "
          f"break-even {call_ns / byte_ns / 1024:.1f} KiB")
    return {"layouts": out, "read_costs": {"call_ns": call_ns, "byte_ns": byte_ns, "runs": costs}}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", required=True)
    ap.add_argument("--win32", required=True)
    ap.add_argument("--quick", action="store_true", help="small files, 1 repetition: checks that it runs")
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--layout-reps", type=int, default=5, help="rounds of the record layouts")
    ap.add_argument("--layout-mib", type=int, default=256, help="size of each layout's file")
    ap.add_argument("--baseline-dll", help="another build of the DLL, timed beside this one on the 1 GiB file and every layout")
    ap.add_argument("--json", default=os.path.join(ROOT, "build", "bench", "results.json"))
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "bench", "data"))
    ap.add_argument("--cpu", default="first",
                    help="CPU number to run every measured program on; 'first' (of those allowed) or 'any'")
    args = ap.parse_args()
    global PIN_CPU
    if args.cpu == "first":
        PIN_CPU = min(os.sched_getaffinity(0))
    elif args.cpu != "any":
        PIN_CPU = int(args.cpu)
    reps = 1 if args.quick else args.reps
    large_bytes = 8 * MIB if args.quick else 1 << 30
    tiny_count = 100_000 if args.quick else 10_000_000

    os.makedirs(args.data, exist_ok=True)
    wine = os.path.join(ROOT, "cmake", "wine-run")
    gen = os.path.join(args.native, "bench", "bench_generate")
    native = os.path.join(args.native, "bench", "bench_native")
    host = os.path.join(args.win32, "bench", "bench_host.exe")
    limit = os.path.join(args.win32, "bench", "bench_limit.exe")
    dll = windows_path(os.path.join(args.win32, "ORV.In.EH4.dll"))
    numpy_reader = os.path.join(ROOT, "bench", "numpy_reader.py")

    # The quick files have their own names, so a full run's files are kept.
    large_name = "Y0091.001" if args.quick else "Y0001.001"
    tiny_name = "Y0092.002" if args.quick else "Y0002.002"
    large = os.path.join(args.data, large_name)
    tiny = os.path.join(args.data, tiny_name)
    subprocess.run([gen, "large", large, str(large_bytes)], check=True)
    subprocess.run([gen, "tiny", tiny, str(tiny_count)], check=True)
    for f in (large, tiny):
        page_cache(f)
    folder_w = windows_path(args.data) + "\\"
    folder_n = os.path.abspath(args.data) + "/"

    # The same samples through the DLL and the native build (hash of every segment and value).
    dll_sum = run_json([wine, host, dll, folder_w, large_name, "1", "checksum"])
    native_sum = run_json([native, folder_n, large_name, "1", "checksum"])
    if dll_sum["checksum"] != native_sum["checksum"] or dll_sum["converted"] != 1:
        sys.exit(f"bench: the DLL and the native build disagree: {dll_sum} {native_sum}")

    # Each timed repetition is a process of its own, and the programs take turns: one round runs
    # each program once, so that a busy spell of the machine falls on all of them alike. Every
    # process does one warm-up repetition (dropped) before the timed one.
    rounds = reps
    n = "2"
    commands = {
        "dll_import": [wine, host, dll, folder_w, large_name, n, "import"],
        "limit_read_convert": [wine, limit, "data", windows_path(large), n],
        "native_import": [native, folder_n, large_name, n, "import"],
        "numpy_reader": ["/usr/bin/python3", numpy_reader, large, n],
        "dll_scan_tiny": [wine, host, dll, folder_w, tiny_name, n, "scan"],
        "plain_header_pass_tiny": [wine, limit, "headers", windows_path(tiny), n],
        "table_alone_tiny": [wine, limit, "table", windows_path(tiny), n],
        "native_scan_tiny": [native, folder_n, tiny_name, n, "scan"],
        "dll_scan_large": [wine, host, dll, folder_w, large_name, n, "scan"],
    }
    if args.baseline_dll:
        commands["baseline_dll_import"] = [wine, host, windows_path(args.baseline_dll), folder_w, large_name, n, "import"]
    runs = {}
    for _ in range(rounds):
        for k, cmd in commands.items():
            r = run_json(cmd)
            r["seconds"] = r["seconds"][1:] or r["seconds"]
            if "empty_peak_bytes" in r:
                r["above_empty_bytes"] = r["peak_bytes"] - r["empty_peak_bytes"]
            if k not in runs:
                runs[k] = r
            else:
                runs[k]["seconds"] += r["seconds"]
                for m in ("peak_bytes", "empty_peak_bytes", "peak_pagefile_bytes", "empty_peak_pagefile_bytes",
                          "above_empty_bytes"):
                    if m in r:
                        runs[k][m] = max(runs[k][m], r[m])
    sizes = {"large": os.path.getsize(large), "tiny": os.path.getsize(tiny)}
    inputs = {k: ("tiny" if k.endswith("_tiny") else "large") for k in runs}

    results = {}
    for k, r in runs.items():
        timed = r["seconds"]
        med = statistics.median(timed)
        entry = {"file": inputs[k], "input_bytes": sizes[inputs[k]], "median_s": med, "fastest_s": min(timed),
                 "seconds": timed,
                 "mb_per_s": sizes[inputs[k]] / med / 1e6, "peak_bytes": r.get("peak_bytes")}
        if "empty_peak_bytes" in r:
            entry["empty_batch_peak_bytes"] = r["empty_peak_bytes"]
            entry["peak_above_empty_bytes"] = r["above_empty_bytes"]  # the largest of any process
        for extra in ("peak_pagefile_bytes", "empty_peak_pagefile_bytes"):
            if extra in r:
                entry[extra] = r[extra]
        results[k] = entry

    allowance = WORK_ARRAYS + 2 * MIB

    def ratios_of(t):
        return {
            "dll_import_to_limit": t["limit_read_convert"] / t["dll_import"],
            "dll_import_to_numpy": t["numpy_reader"] / t["dll_import"],
            "native_import_to_numpy": t["numpy_reader"] / t["native_import"],
            "dll_scan_tiny_time_to_plain_pass": t["dll_scan_tiny"] / t["plain_header_pass_tiny"],
            # What the targets leave room for: the limit program against the NumPy reader, and
            # the block table alone (fresh memory, each entry written once) against the plain pass.
            "limit_to_numpy": t["numpy_reader"] / t["limit_read_convert"],
            "table_alone_tiny_time_to_plain_pass": t["table_alone_tiny"] / t["plain_header_pass_tiny"],
            "dll_import_peak_above_empty_to_allowance": results["dll_import"]["peak_above_empty_bytes"] / allowance,
            # With --baseline-dll: the other build's time over this one's, above 1 where this one is faster.
            **({"dll_import_now_to_before": t["baseline_dll_import"] / t["dll_import"]} if "baseline_dll_import" in t else {}),
        }

    # The targets are judged on the medians; the fastest runs, the least disturbed ones, are
    # shown beside them because a shared machine's noise reaches the medians too.
    ratios = ratios_of({k: v["median_s"] for k, v in results.items()})
    fastest_ratios = ratios_of({k: v["fastest_s"] for k, v in results.items()})
    targets = {
        "dll_import_to_limit": (">=", 0.85),
        "dll_import_to_numpy": (">=", 2.0),
        "dll_scan_tiny_time_to_plain_pass": ("<=", 2.0),
        "dll_import_peak_above_empty_to_allowance": ("<=", 1.0),
    }
    met = {k: None if args.quick else (ratios[k] >= v if op == ">=" else ratios[k] <= v)
           for k, (op, v) in targets.items()}

    print(f"{'measurement':<24} {'file':<6} {'median s':>9} {'input MB/s':>11} {'peak MiB':>9} {'above empty':>12}")
    for k, v in results.items():
        above = v.get("peak_above_empty_bytes")
        above_s = f"{above / MIB:.2f}" if above is not None else "-"
        print(f"{k:<24} {v['file']:<6} {v['median_s']:>9.4f} {v['mb_per_s']:>11.0f} "
              f"{v['peak_bytes'] / MIB:>9.1f} {above_s:>12}")
    print()
    print(f"{'ratio':<42} {'medians':>8} {'fastest':>8}")
    for k, r in ratios.items():
        target = targets.get(k)
        mark = f"  target {target[0]} {target[1]}: {target_text(met[k], args.quick)}" if target else ""
        print(f"{k:<42} {r:8.3f} {fastest_ratios[k]:8.3f}{mark}")
    print(f"checksum of the samples (DLL = native): {dll_sum['checksum']}")

    layouts = run_layouts(args, gen, native, host, limit, dll, wine)

    out = {"date": time.strftime("%Y-%m-%d %H:%M:%S %z"), "quick": args.quick, "repetitions": reps,
           "layouts": layouts,
           "cpu": PIN_CPU,
           "files": {"large": {"name": large_name, "bytes": sizes["large"], "records": "4 channels x 4096 samples"},
                     "tiny": {"name": tiny_name, "bytes": sizes["tiny"], "records": "1 channel x 1 sample"}},
           "results": results, "ratios": ratios, "fastest_run_ratios": fastest_ratios, "targets_met": met,
           "memory_allowance_bytes": allowance, "checksum": dll_sum["checksum"]}
    os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
    with open(args.json, "w") as f:
        json.dump(out, f, indent=2)
    print(f"written: {args.json}")


if __name__ == "__main__":
    main()
