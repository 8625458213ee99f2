"""The transfer-function benchmark (see bench/README.md): eh4 tf on the bench's 512 MiB
recording (as bench/mth5.py makes it) on one core, in input MB/s, and its peak memory there and
on a recording a quarter of the size, which must be the same: the estimate keeps bounded sums.

    tf.py --eh4 <native eh4> [--quick] [--reps N] [--cpu N] [--data DIR] [--json PATH]
"""
import argparse
import json
import os
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(cmd):
    """Seconds and peak resident MiB of one run of `cmd`."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"bench tf: {' '.join(cmd)} failed: {err}")
    return seconds, usage.ru_maxrss / 1024


def main():
    cli = argparse.ArgumentParser()
    cli.add_argument("--eh4", required=True)
    cli.add_argument("--quick", action="store_true")
    cli.add_argument("--reps", type=int, default=3)
    cli.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    cli.add_argument("--data", default=os.path.join(ROOT, "build", "bench", "data"))
    cli.add_argument("--json", help="where the figures go (build/bench/tf.json, tf-quick.json with --quick)")
    a, _ = cli.parse_known_args()
    eh4 = os.path.abspath(a.eh4)
    reps = 1 if a.quick else a.reps
    # A quick run's figures do not take the place of the full run's.
    json_path = a.json or os.path.join(ROOT, "build", "bench", "tf-quick.json" if a.quick else "tf.json")
    data = a.data + ("-quick" if a.quick else "")
    os.makedirs(data, exist_ok=True)
    results = {}
    for size_mib in ((4, 16) if a.quick else (128, 512)):
        rec = os.path.join(data, f"Y{size_mib:04d}.001")
        if not os.path.exists(rec):
            subprocess.run([eh4, "gen", rec, "--size-mib", str(size_mib)], check=True, capture_output=True)
        with open(rec, "rb") as f:
            while f.read(8 << 20):
                pass
        runs = [timed(["taskset", "-c", str(a.cpu), eh4, "tf", rec]) for _ in range(reps)]
        size = os.path.getsize(rec)
        median = statistics.median(s for s, _ in runs)
        results[f"tf of {size_mib} MiB on one core"] = {"file_bytes": size, "median_s": median,
                                                         "mb_per_s": size / median / 1e6,
                                                         "peak_mib": max(p for _, p in runs)}
    print("eh4 tf (one core)      median s   input MB/s   peak MiB")
    for name, r in results.items():
        print(f"{name:24s} {r['median_s']:8.3f} {r['mb_per_s']:12.1f} {r['peak_mib']:10.1f}")
    os.makedirs(os.path.dirname(json_path), exist_ok=True)
    with open(json_path, "w") as f:
        json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
