#!/usr/bin/python3
"""Survey against the DLL: a campaign written by `eh4 gen` (a clean file, a cut file, stray bytes,
an invalid record, a block of another channel count, times past 2038, a file too small, no
valid record, a last-write time the import cannot use, a name that is not an EH4 name) is
surveyed natively with `eh4 survey --json` and imported by `orv-host import --out` through the
real DLL under wine. File by file, the survey's verdict must be what the DLL did, and for every
converted file its start, channel count, span, end and blocks per band must be what the host
received.

    survey_import_check.py NATIVE_BUILD WIN32_BUILD WORK_DIR
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import dig  # noqa: E402

native, win32, work = (pathlib.Path(p).resolve() for p in sys.argv[1:4])
root = pathlib.Path(__file__).resolve().parents[2]
eh4 = native / "eh4"
wine = root / "cmake" / "wine-run"
host = win32 / "orv-host.exe"
dll = win32 / "ORV.In.EH4.dll"
T = 1714564800  # 2024-05-01T12:00:00Z

# name, gen options, the survey's verdict
CAMPAIGN = [
    ("Y0001.001", ["--cycles", "2", "--gains", "0x0205", "--ex-dipole", "5000", "--ey-dipole", "4800"], "clean"),
    ("Y0002.002", ["--cycles", "2", "--cut-last", "7", "--time", str(T + 60)], "damaged"),
    # Fewer stray bytes than a record header after the last record: every block is sent.
    ("Y0003.003", ["--records-of", "5:333,3:64", "--stray", "9", "--time", str(T + 120)], "clean"),
    ("Y0004.004", ["--cycles", "2", "--invalid-at", "4:rate", "--time", str(T + 180)], "damaged"),
    ("Y0005.005", ["--records-of", "4:300,2:200,4:100:2,2:50,6:700", "--cycles", "1", "--time", str(T + 240)], "damaged"),
    # One 0.18 Hz block of 65535 samples lasts about four days: the second would start after 2038.
    ("Y0006.006", ["--records-of", "20:65535:1,19:100:1", "--cycles", "2", "--time", "2147400000"], "damaged"),
    ("Y0007.007", ["--records-of", "2:1:1", "--cycles", "1", "--cut-last", "6", "--time", str(T + 300)], "not_converted"),
    ("Y0008.008", ["--cycles", "1", "--invalid-at", "1:channels", "--time", str(T + 360)], "not_converted"),
    ("Y0009.009", ["--cycles", "1", "--time", "2147483647"], "not_converted"),
    ("y0010.99999", ["--records-of", "0:500,20:3", "--time", str(T + 420)], "clean"),
    ("notes.txt", ["--cycles", "1", "--time", str(T + 480)], "name_refused"),
    ("Y0011.dat", ["--cycles", "1", "--time", str(T + 540)], "name_refused"),
]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def close(a, b, tolerance=1e-9):
    return abs(a - b) <= tolerance * max(1.0, abs(a), abs(b))


shutil.rmtree(work, ignore_errors=True)
campaign = work / "campaign"
campaign.mkdir(parents=True)
for name, options, _ in CAMPAIGN:
    time = [] if "--time" in options else ["--time", str(T)]
    subprocess.run([eh4, "gen", campaign / name] + time + options, check=True, capture_output=True)

run = subprocess.run([eh4, "survey", "--json", campaign], capture_output=True, text=True)
check(run.returncode == 2, f"survey exit status {run.returncode}, 2 expected (files not converted): {run.stderr.strip()}")
survey = json.loads(run.stdout)
by_name = {f["name"]: f for f in survey["files"] + survey["refused"]}
check(sorted(by_name) == sorted(c[0] for c in CAMPAIGN), f"surveyed files {sorted(by_name)}")
check(sorted(f["name"] for f in survey["refused"]) == ["Y0011.dat", "notes.txt"], "refused files listed apart")
starts = [f["start"] for f in survey["files"] if f["converts"]]
check(starts == sorted(starts), "converting files in time order")

out = work / "out"
names = [c[0] for c in CAMPAIGN]
imp = subprocess.run([wine, host, "import", dll, "--quiet", "--out", out] + names, cwd=campaign,
                     capture_output=True, text=True, env=dict(os.environ, WINEDEBUG="-all"))
check(imp.returncode in (0, 2), f"orv-host exit {imp.returncode}: {imp.stderr.strip()}")
items = {}
for path in out.glob("item-*.json"):
    item = json.loads(path.read_text())
    if item["converted"]:
        items[item["file"]] = item

for name, _, expected in CAMPAIGN:
    f = by_name.get(name)
    if f is None:
        continue
    check(dig(f, "verdict", "kind") == expected, f"{name}: survey verdict {dig(f, 'verdict')}, {expected} expected")
    check(f["converts"] == (name in items), f"{name}: survey says converts={f['converts']}, the DLL "
          f"{'converted' if name in items else 'skipped'} it")
    if name not in items or not f["converts"]:
        continue
    item = items[name]
    header = item["header"]
    check(f["start"] == header["start_time"], f"{name}: start {f['start']}, the DLL {header['start_time']}")
    check(f["channels"] == header["channel_count"], f"{name}: channels")
    check(close(2.0 / f["span"] if f["span"] >= 0.001 else 2.0, header["item_rate"]), f"{name}: span and item rate")
    rates = {g["number"]: g["rate_hz"] for g in item["groups"] if not g["whole_file"]}
    sent = {}
    end = 0.0
    for s in item["segments"]:
        if s["group"] in rates:
            rate = rates[s["group"]]
            sent.setdefault(rate, []).append(s["frames"] / rate)
            end = max(end, s["start_time"] + s["frames"] / rate)
    check(close(end, f["end"], 1e-12), f"{name}: end {f['end']}, the DLL's last block ends at {end}")
    bands = {b["rate"]: b for b in f["bands"] if b["blocks"] > 0}
    check(sorted(bands) == sorted(sent), f"{name}: bands {sorted(bands)}, the DLL {sorted(sent)}")
    for rate, durations in sent.items():
        b = bands.get(rate)
        if b is None:
            continue
        check(b["blocks"] == len(durations), f"{name}: {rate} Hz blocks {b['blocks']}, the DLL {len(durations)}")
        check(close(b["seconds"], sum(durations)), f"{name}: {rate} Hz recorded time")

# What the survey says of the damage, from the generator's options.
v = {name: dig(by_name, name, "verdict") or {} for name, _, _ in CAMPAIGN}
check(dig(v, "Y0002.002", "end", "rule") == "past_end", f"cut file: rule {v['Y0002.002']}")
check((dig(v, "Y0003.003", "end", "kind"), dig(v, "Y0003.003", "stray_bytes")) == ("short_tail", 9),
      f"stray bytes: 9, the file clean {v['Y0003.003']}")
check((dig(v, "Y0004.004", "end", "record"), dig(v, "Y0004.004", "end", "rule")) == (4, "bad_rate_code"),
      f"invalid record: record 4, its rate code {v['Y0004.004']}")
check((dig(v, "Y0005.005", "blocks_passed_over"), dig(v, "Y0005.005", "passed_over_channels")) == (1, [2]),
      f"another channel count: one block of 2 {v['Y0005.005']}")
check(dig(v, "Y0006.006", "end", "kind") == "start_time_overflow", f"past 2038: the list ends {v['Y0006.006']}")
check("no usable last-write time" in (dig(v, "Y0009.009", "reason") or ""), "time after 2038: no usable file time")
check(dig(by_name, "Y0001.001", "odd_settings") == ["gains", "ey_dipole"], "first file's gains and Ey dipole are odd")
# Every damaged file is named by orv-host with the same verdict, and no other file.
partial = {line.split(": imported only in part: ")[0].split("orv-host: ")[-1]: line.split(": imported only in part: ")[1]
           for line in imp.stderr.splitlines() if ": imported only in part: " in line}
want = {name: v[name].get("text") for name, _, kind in CAMPAIGN if kind == "damaged"}
check(partial == want, f"orv-host's partial imports {partial}, the survey's damaged files {want}")

summary = survey["summary"]
counts = tuple(summary.get(k) for k in ("clean", "damaged", "not_converted", "name_refused"))
check(counts == (3, 4, 3, 2), f"summary counts {summary}")
for band in summary["bands"]:
    total = sum(b["blocks"] for f in survey["files"] if f["converts"] for b in f["bands"] if b["rate"] == band["rate"])
    check(band["blocks"] == total, f"summary band {band['rate']} Hz blocks")

if failures:
    print("survey_import_check: " + "; ".join(failures))
    sys.exit(1)
print(f"survey_import_check: {len(CAMPAIGN)} files: the survey's verdicts, starts, spans and bands are the DLL's")
