#!/usr/bin/python3
"""Generator to host, end to end: recordings written by `eh4 gen` (clean, multi-band, with a
block of another channel count, and damaged) are listed by `eh4 info --json` and imported by
`orv-host import --out` through the real DLL under wine. Both must agree with what this script
reads from the file's bytes itself, and every sample must arrive as its count times
0.30517578125 in single precision. `eh4 export` (native, no host) must write the very same
files, byte for byte, and its CSV the same values.

    gen_import_check.py NATIVE_BUILD WIN32_BUILD WORK_DIR
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np

native, win32, work = (pathlib.Path(p).resolve() for p in sys.argv[1:4])
root = pathlib.Path(__file__).resolve().parents[2]
eh4 = native / "eh4"
wine = root / "cmake" / "wine-run"
host = win32 / "orv-host.exe"
dll = win32 / "ORV.In.EH4.dll"
SCALE = np.float32(0.30517578125)
T = 1714564800  # 2024-05-01T12:00:00Z

# name, eh4 gen options, whether the import uses every byte of the file
CASES = [
    ("clean three bands", ["--cycles", "2", "--gains", "0x1E0D", "--ex-dipole", "5000", "--ey-dipole", "4800"], True),
    ("another channel count inside", ["--records-of", "4:300,2:200,4:100:2,2:50,6:700"], False),
    ("last record cut short", ["--cycles", "2", "--cut-last", "7"], False),
    # Fewer stray bytes than a record header: every block is sent, the file is clean.
    ("stray bytes", ["--records-of", "5:333,3:64", "--stray", "9"], True),
    ("invalid record inside", ["--cycles", "2", "--invalid-at", "4:rate"], False),
]


def records_of(data):
    """Valid records in file order: the rules a reader of this format applies."""
    out, p = [], 0
    while p + 14 <= len(data):
        w = np.frombuffer(data, "<u2", 7, p)
        code, samples, channels = int(w[0]), int(w[5]), int(w[6])
        if samples == 0 or channels == 0 or channels > 16 or code > 20:
            break
        size = 2 * samples * channels
        if p + 14 + size > len(data):
            break
        counts = np.frombuffer(data, "<i2", samples * channels, p + 14).reshape(samples, channels)
        out.append({"offset": p, "code": code, "samples": samples, "channels": channels, "gains": int(w[2]),
                    "counts": counts})
        p += 14 + size
    return out


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
for n, (name, options, whole) in enumerate(CASES, start=1):
    path = work / f"Y{n:04d}.00{n}"
    subprocess.run([eh4, "gen", path, "--time", str(T)] + options, check=True, capture_output=True)
    recs = records_of(path.read_bytes())
    first_channels = recs[0]["channels"]

    scan = subprocess.run([eh4, "info", "--json", path], capture_output=True, text=True)
    check(scan.returncode == (0 if whole else 3), f"{name}: eh4 info exit {scan.returncode}")
    info = json.loads(scan.stdout)["files"][0]
    check(info["block_count"] == len(recs), f"{name}: eh4 info block count")
    check([(b["offset"], b["rate_code"], b["samples"], b["channels"]) for b in info["blocks"]] ==
          [(r["offset"], r["code"], r["samples"], r["channels"]) for r in recs], f"{name}: eh4 info blocks")
    check([b["index"] for b in info["blocks"] if b["passed_over"]] ==
          [i + 1 for i, r in enumerate(recs) if r["channels"] != first_channels], f"{name}: passed-over blocks")

    out = work / f"out{n}"
    run = subprocess.run([wine, host, "import", dll, "--quiet", "--out", out, path.relative_to(root)], cwd=root,
                         capture_output=True, text=True, env=dict(os.environ, WINEDEBUG="-all"))
    # A file the import uses only in part converts, and the host says so.
    check(run.returncode == (0 if whole else 2), f"{name}: orv-host exit {run.returncode}: {run.stderr.strip()}")
    check(whole == ("imported only in part" not in run.stderr), f"{name}: orv-host stderr {run.stderr.strip()!r}")
    if not (out / "item-1.json").exists():
        continue
    # The native export writes what the host wrote, file for file and byte for byte.
    native_out = work / f"export{n}"
    exported = subprocess.run([eh4, "export", path.relative_to(root), "--out", native_out], cwd=root,
                              capture_output=True, text=True)
    check(exported.returncode == (0 if whole else 3), f"{name}: eh4 export exit {exported.returncode}: {exported.stderr}")
    # eh4 export and orv-host name a file imported in part with one and the same verdict.
    said = [l.split(": ", 2)[2] for l in exported.stderr.splitlines() if l.startswith("eh4 export: ")]
    told = [l.split(": imported only in part: ")[1] for l in run.stderr.splitlines() if ": imported only in part: " in l]
    check(said == told and len(said) == (0 if whole else 1), f"{name}: export says {said}, orv-host {told}")
    host_files = sorted(p.name for p in out.iterdir())
    check(sorted(p.name for p in native_out.iterdir()) == host_files, f"{name}: export files differ from the host's")
    for f in host_files:
        if (native_out / f).exists():
            check((native_out / f).read_bytes() == (out / f).read_bytes(), f"{name}: export {f} differs from the host's")
    csv_out = work / f"csv{n}"
    subprocess.run([eh4, "export", path.relative_to(root), "--out", csv_out, "--format", "csv"], cwd=root,
                   capture_output=True)
    csv_item = json.loads((csv_out / "item-1.json").read_text())
    for s in csv_item["segments"]:
        values = np.loadtxt(csv_out / s["file"], delimiter=",", skiprows=1, ndmin=2)
        f32 = np.fromfile(out / s["file"].replace(".csv", ".f32"), dtype="<f4").reshape(s["shape"])
        check(values.shape == (s["frames"], s["channels"] + 1) and (values[:, 0] == np.arange(s["frames"])).all() and
              np.array_equal(values[:, 1:].astype(np.float32), f32), f"{name}: CSV {s['file']} values")

    item = json.loads((out / "item-1.json").read_text())
    check(item["header"]["start_time"] == T and item["header"]["channel_count"] == first_channels,
          f"{name}: item start time and channel count")
    codes = sorted({r["code"] for r in recs}, reverse=True)  # lowest rate first
    check([g["name"] for g in item["groups"]] == ["NULL"] + [f"dec{c}" if c < 10 else f"de{c}" for c in codes],
          f"{name}: group names")
    # Blocks as the host must receive them: by group, lowest rate first, file order within it.
    expected = [r for c in codes for r in recs if r["code"] == c and r["channels"] == first_channels]
    segments = [s for s in item["segments"] if s["group"] > 1]
    check(len(segments) == len(expected), f"{name}: {len(segments)} segments, {len(expected)} expected")
    for s, r in zip(segments, expected):
        frames = np.fromfile(out / s["file"], dtype=np.dtype(s["dtype"])).reshape(s["shape"])
        check(np.array_equal(frames, r["counts"].astype(np.float32) * SCALE),
              f"{name}: samples of the block at offset {r['offset']}")

if failures:
    print("gen_import_check: " + "; ".join(failures))
    sys.exit(1)
print(f"gen_import_check: {len(CASES)} recordings: eh4 info and the samples through the DLL agree with the files; "
      "eh4 export writes the host's files byte for byte and the same values as CSV")
