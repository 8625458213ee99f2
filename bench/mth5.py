"""The MTH5 export benchmark (see bench/README.md): eh4 mth5 against eh4 export --format f32 on
the same recording, as they run and again with their syncs to the disk skipped (eatmydata, when
installed), the peak memory of eh4 mth5 on a 4.5 GiB recording, and a campaign of 200
recordings: the export's time and the time h5py takes to open the file and list its runs, and
`eh4 export` of the same campaign against reading its files and writing the same files, and
the same recordings as a survey of 20 stations in one file (--stations) against each station
exported on its own.

    mth5.py --eh4 <native eh4> [--quick] [--reps N] [--data DIR] [--json PATH] [--campaign-export-only]
            [--survey-only] [--baseline-eh4 <another build's eh4>]
"""
import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20
METADATA = ["--survey", "bench", "--station", "B01", "--latitude", "47.5", "--longitude", "8.25", "--elevation", "420",
            "--declination", "2.5"]


def timed(cmd, cwd=None):
    """Seconds and peak resident MiB of one run of `cmd`."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode not in (0,):
        raise SystemExit(f"bench mth5: {' '.join(cmd)} exited {p.returncode}: {err}")
    return seconds, usage.ru_maxrss / 1024


def page_cache(path):
    with open(path, "rb") as f:
        while f.read(8 * MIB):
            pass


def sparse_recording(path, size):
    """A recording of `size` bytes whose records of 65535 samples x 4 channels at code 4 hold
    zeros: only the record headers are written, the rest are holes."""
    record = 14 + 2 * 4 * 65535
    count = size // record
    with open(path, "wb") as f:
        for i in range(count):
            f.seek(i * record)
            f.write(struct.pack("<7H", 4, 0, 0, 5000, 5000, 65535, 4))
        f.truncate(count * record)
    os.utime(path, (1714564800, 1714564800))
    return count


def read_and_write(inputs, outputs, folder):
    """Seconds to read every file of `inputs` and to write files of the names and sizes of
    `outputs` (name, bytes) into `folder` as the export writes them: each beside its name first,
    then renamed, the JSON files synced."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    largest = max(n for _, n in outputs)
    zeros = bytes(largest)
    start = time.perf_counter()
    for path in inputs:
        with open(path, "rb") as f:
            while f.read(8 * MIB):
                pass
    for name, n in outputs:
        target = os.path.join(folder, name)
        temporary = f"{target}.{os.getpid()}-0.tmp"
        with open(temporary, "xb") as f:
            f.write(zeros[:n])
            if name.endswith(".json"):
                f.flush()
                os.fsync(f.fileno())
        os.rename(temporary, target)
    return time.perf_counter() - start


def campaign_export(eh4, campaign, out, reps):
    """`eh4 export` of every recording of `campaign` into one folder, against reading and
    writing the same files; medians of `reps` rounds, taking turns."""
    inputs = sorted(os.path.join(campaign, f) for f in os.listdir(campaign))
    items = os.path.join(out, "items")
    plain = os.path.join(out, "plain")
    exports, baselines = [], []
    outputs = None
    for _ in range(reps):
        shutil.rmtree(items, ignore_errors=True)
        seconds, _ = timed([eh4, "export", *inputs, "--out", items])
        exports.append(seconds)
        if outputs is None:
            outputs = [(f, os.path.getsize(os.path.join(items, f))) for f in sorted(os.listdir(items))]
        baselines.append(read_and_write(inputs, outputs, plain))
    shutil.rmtree(items, ignore_errors=True)
    shutil.rmtree(plain, ignore_errors=True)
    export_s, baseline_s = statistics.median(exports), statistics.median(baselines)
    return {"files": len(inputs), "output_files": len(outputs), "output_bytes": sum(n for _, n in outputs),
            "export_s": export_s, "read_and_write_s": baseline_s, "ratio": export_s / baseline_s}


def campaign_of(eh4, data, files):
    """A campaign of `files` recordings of 150 blocks each, made once, read into the page cache."""
    campaign = os.path.join(data, f"campaign-{files}")
    if not os.path.isdir(campaign) or len(os.listdir(campaign)) != files:
        shutil.rmtree(campaign, ignore_errors=True)
        os.makedirs(campaign)
        t = 1714564800
        for i in range(files):
            name = os.path.join(campaign, f"Y{i + 1:04d}.001")
            subprocess.run([eh4, "gen", name, "--records-of", "2:1024:4,4:1024:4,6:2048:4", "--cycles", "50",
                            "--time", str(t), "--seed", str(i + 1)], check=True, capture_output=True)
            t += 3600
    for f in os.listdir(campaign):
        page_cache(os.path.join(campaign, f))
    return campaign


def print_campaign_export(e, quick):
    verdict = "not judged in a quick run" if quick else "met" if e["ratio"] <= 3 else "NOT met"
    print(f"export of the campaign of {e['files']} recordings ({e['output_files']} files, "
          f"{e['output_bytes'] / 1e6:.0f} MB): {e['export_s']:.2f} s against {e['read_and_write_s']:.2f} s to read "
          f"and write the same files: {e['ratio']:.2f} times (target <= 3: {verdict})")


def survey_in_one_file(eh4, baseline, campaign, data, out, reps):
    """The campaign's recordings as a survey of stations of 10 (folders of hard links): each
    station exported on its own with the one-station form (the times summed), by this eh4 and
    by `baseline` when given, against the whole survey in one file from a --stations table; the
    runs take turns, `reps` rounds, medians."""
    names = sorted(os.listdir(campaign))
    per_station = 10
    stations = len(names) // per_station
    top = os.path.join(data, f"survey-{len(names)}")
    shutil.rmtree(top, ignore_errors=True)
    rows = ["folder,station,latitude,longitude,elevation,declination"]
    for k in range(stations):
        folder = os.path.join(top, f"site{k + 1:02d}")
        os.makedirs(folder)
        for name in names[k * per_station:(k + 1) * per_station]:
            os.link(os.path.join(campaign, name), os.path.join(folder, name))
        rows.append(f"site{k + 1:02d},B{k + 1:02d},{47 + k / 100:.2f},8.25,420,2.5")
    table = os.path.join(top, "stations.csv")
    with open(table, "w") as f:
        f.write("\n".join(rows) + "\n")

    def per_station_exports(program):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        seconds, peak, size = 0.0, 0.0, 0
        for k in range(stations):
            target = os.path.join(out, f"B{k + 1:02d}.h5")
            metadata = list(METADATA)
            metadata[3] = f"B{k + 1:02d}"
            t, p = timed([program, "mth5", os.path.join(top, f"site{k + 1:02d}"), "-o", target, *metadata])
            seconds, peak, size = seconds + t, max(peak, p), size + os.path.getsize(target)
        return seconds, peak, size

    def one_file():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        target = os.path.join(out, "survey.h5")
        t, p = timed([eh4, "mth5", top, "--stations", table, "--survey", "bench", "-o", target])
        return t, p, os.path.getsize(target)

    kinds = {"survey": one_file, "per_station": lambda: per_station_exports(eh4)}
    if baseline:
        kinds["baseline_per_station"] = lambda: per_station_exports(baseline)
    runs = {k: [] for k in kinds}
    for _ in range(reps):
        for k, run in kinds.items():
            runs[k].append(run())
    shutil.rmtree(out, ignore_errors=True)
    r = {"files": len(names), "stations": stations,
         "recording_bytes": sum(os.path.getsize(os.path.join(campaign, n)) for n in names)}
    for k, v in runs.items():
        r[k + "_s"] = statistics.median(t for t, _, _ in v)
        r[k + "_peak_mib"] = max(p for _, p, _ in v)
        r[k + "_file_bytes"] = v[-1][2]
    r["ratio"] = r["survey_s"] / r["per_station_s"]
    if baseline:
        r["ratio_to_baseline"] = r["survey_s"] / r["baseline_per_station_s"]
    return r


def print_survey(v, quick):
    verdict = lambda r: "not judged in a quick run" if quick else "met" if r <= 1.5 else "NOT met"
    print(f"survey of {v['stations']} stations, {v['files']} recordings in one file: {v['survey_s']:.2f} s, peak "
          f"{v['survey_peak_mib']:.1f} MiB, {v['survey_file_bytes'] / 1e6:.0f} MB; each station on its own: "
          f"{v['per_station_s']:.2f} s in all, peak {v['per_station_peak_mib']:.1f} MiB, "
          f"{v['per_station_file_bytes'] / 1e6:.0f} MB; ratio {v['ratio']:.2f} (target <= 1.5: {verdict(v['ratio'])}); "
          f"recordings {v['recording_bytes'] / 1e6:.0f} MB")
    if "ratio_to_baseline" in v:
        print(f"  the baseline's per-station exports: {v['baseline_per_station_s']:.2f} s, peak "
              f"{v['baseline_per_station_peak_mib']:.1f} MiB, {v['baseline_per_station_file_bytes'] / 1e6:.0f} MB; "
              f"ratio {v['ratio_to_baseline']:.2f} (target <= 1.5: {verdict(v['ratio_to_baseline'])})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--eh4", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "bench", "mth5"))
    ap.add_argument("--json", default=os.path.join(ROOT, "build", "bench", "mth5.json"))
    ap.add_argument("--campaign-export-only", action="store_true",
                    help="only the export of the campaign against reading and writing its files")
    ap.add_argument("--survey-only", action="store_true",
                    help="only the survey of 20 stations in one file against each station on its own")
    ap.add_argument("--baseline-eh4", help="another build whose per-station exports are timed beside")
    a = ap.parse_args()
    eh4 = os.path.abspath(a.eh4)
    reps = 1 if a.quick else a.reps
    if a.quick:
        a.data += "-quick"
    os.makedirs(a.data, exist_ok=True)
    out = os.path.join(a.data, "out")
    results = {}
    baseline = os.path.abspath(a.baseline_eh4) if a.baseline_eh4 else None
    if a.survey_only:
        v = survey_in_one_file(eh4, baseline, campaign_of(eh4, a.data, 20 if a.quick else 200), a.data, out, reps)
        print_survey(v, a.quick)
        return 0
    if a.campaign_export_only:
        e = campaign_export(eh4, campaign_of(eh4, a.data, 20 if a.quick else 200), out, reps)
        print_campaign_export(e, a.quick)
        return 0

    # Throughput: the same recording into float32 segment files and into MTH5.
    size_mib = 16 if a.quick else 512
    rec = os.path.join(a.data, f"Y{size_mib:04d}.001")
    if not os.path.exists(rec):
        subprocess.run([eh4, "gen", rec, "--size-mib", str(size_mib)], check=True, capture_output=True)
    page_cache(rec)
    size = os.path.getsize(rec)
    # Both exports sync what they write before they end: export each segment file, mth5 its
    # one file. With eatmydata the syncs do nothing, which leaves the work of each.
    unsynced = shutil.which("eatmydata")
    names = ["export f32", "mth5", "mth5 --compress 1"]
    if unsynced:
        names += ["export f32, syncs skipped", "mth5, syncs skipped"]
    times = {name: [] for name in names}
    for _ in range(reps):
        for name in times:
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            if name.startswith("export f32"):
                cmd = [eh4, "export", rec, "--out", out, "--format", "f32"]
            else:
                cmd = [eh4, "mth5", rec, "-o", os.path.join(out, "B01.h5"), *METADATA]
                if "compress" in name:
                    cmd += ["--compress", "1"]
            if "syncs skipped" in name:
                cmd = [unsynced, *cmd]
            seconds, peak = timed(cmd)
            times[name].append((seconds, peak))
    for name, runs in times.items():
        median = statistics.median(s for s, _ in runs)
        results[name] = {"file_bytes": size, "median_s": median, "mb_per_s": size / median / 1e6,
                         "peak_mib": max(p for _, p in runs)}
    ratio = results["mth5"]["mb_per_s"] / results["export f32"]["mb_per_s"]
    results["ratio mth5 / export f32"] = ratio
    ratio_unsynced = None
    if unsynced:
        ratio_unsynced = results["mth5, syncs skipped"]["mb_per_s"] / results["export f32, syncs skipped"]["mb_per_s"]
        results["ratio mth5 / export f32, syncs skipped"] = ratio_unsynced

    # Memory: a 4.5 GiB recording (sparse: its samples are holes of zeros), compressed output.
    big_mib = 64 if a.quick else 4608
    big = os.path.join(a.data, f"Y{big_mib:04d}.001")
    big_size = big_mib * MIB
    if not os.path.exists(big):
        sparse_recording(big, big_size)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    seconds, peak = timed([eh4, "mth5", big, "-o", os.path.join(out, "big.h5"), *METADATA, "--compress", "1"])
    results["mth5 of a 4.5 GiB recording" if not a.quick else "mth5 of a 64 MiB sparse recording"] = {
        "file_bytes": os.path.getsize(big), "seconds": seconds, "peak_mib": peak}

    # A campaign of 200 recordings (20 in quick mode), 150 blocks each.
    files = 20 if a.quick else 200
    campaign = campaign_of(eh4, a.data, files)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    h5 = os.path.join(out, "campaign.h5")
    seconds, peak = timed([eh4, "mth5", campaign, "-o", h5, *METADATA])
    lister = ("import h5py, sys, time\n"
              "t = time.perf_counter()\n"
              "f = h5py.File(sys.argv[1], 'r')\n"
              "st = f['Experiment/Surveys/bench/Stations/B01']\n"
              "runs = [k for k in st if k not in ('Transfer_Functions', 'Fourier_Coefficients')]\n"
              "listed = time.perf_counter() - t\n"
              "rows = len(f['Experiment/channel_summary'][()])\n"
              "print(len(runs), listed, time.perf_counter() - t, rows)\n")
    listing = subprocess.run(["/usr/bin/python3", "-c", lister, h5], check=True, capture_output=True, text=True).stdout.split()
    results["campaign"] = {"files": files, "runs": int(listing[0]), "export_s": seconds, "peak_mib": peak,
                           "file_bytes": os.path.getsize(h5), "h5py_open_and_list_s": float(listing[1]),
                           "h5py_with_channel_summary_s": float(listing[2]), "summary_rows": int(listing[3])}

    results["survey in one file"] = survey_in_one_file(eh4, baseline, campaign, a.data, out, reps)
    shutil.rmtree(out, ignore_errors=True)
    # The same campaign through eh4 export: each of its thousands of output files is checked
    # against every input, which must cost a look-up, not a pass over the inputs.
    results["campaign export"] = campaign_export(eh4, campaign, out, reps)

    print()
    print(f"{'mth5 benchmark':<34} {'median s':>9} {'input MB/s':>11} {'peak MiB':>9}")
    for name in times:
        r = results[name]
        print(f"{name:<34} {r['median_s']:>9.3f} {r['mb_per_s']:>11.0f} {r['peak_mib']:>9.1f}")
    def judged(r):
        # Files of 16 MiB and one round say nothing about the target.
        return "not judged in a quick run" if a.quick else "met" if r >= 0.5 else "NOT met"
    print(f"ratio mth5 / export f32: {ratio:.2f} (target >= 0.5: {judged(ratio)})")
    if ratio_unsynced is not None:
        print(f"ratio mth5 / export f32, syncs skipped: {ratio_unsynced:.2f} (target >= 0.5: {judged(ratio_unsynced)})")
    big_key = [k for k in results if k.startswith("mth5 of a")][0]
    b = results[big_key]
    print(f"{big_key}: {b['seconds']:.1f} s, peak {b['peak_mib']:.1f} MiB")
    c = results["campaign"]
    print(f"campaign of {c['files']} recordings: {c['runs']} runs in {c['export_s']:.1f} s, peak {c['peak_mib']:.1f} MiB, "
          f"{c['file_bytes'] / 1e6:.0f} MB; h5py opens it and lists its runs in {c['h5py_open_and_list_s']:.2f} s "
          f"({c['h5py_with_channel_summary_s']:.2f} s with the channel summary of {c['summary_rows']} rows)")
    print_campaign_export(results["campaign export"], a.quick)
    print_survey(results["survey in one file"], a.quick)
    os.makedirs(os.path.dirname(a.json), exist_ok=True)
    with open(a.json, "w") as f:
        json.dump(results, f, indent=2)
    print(f"written: {a.json}")


if __name__ == "__main__":
    sys.exit(main())
