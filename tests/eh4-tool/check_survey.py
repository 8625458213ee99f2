#!/usr/bin/env python3
"""Runs `eh4 survey` on campaigns written by `eh4 gen` and checks its verdicts, time order,
holes, overlaps and settings against values worked out here, the CSV against the JSON, and
its conduct on bad input: exit codes, empty and missing folders, a file gone before it is read,
odd bytes in names, a path too long for the import, thousands of files, progress on a terminal.

usage: check_survey.py EH4 WORKDIR
"""
import csv
import io
import json
import os
import pty
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import dig  # noqa: E402

EH4 = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
T = 1714564800  # 2024-05-01T12:00:00Z
failures = []


def check(case, ok, detail=""):
    if not ok:
        failures.append(f"{case}: {detail}")


def kind(f):
    return dig(f, "verdict", "kind")


def survey(*args, stderr=subprocess.PIPE):
    p = subprocess.run([EH4, "survey", *map(str, args)], stdout=subprocess.PIPE, stderr=stderr, cwd=WORK, timeout=120)
    return p.returncode, p.stdout, (p.stderr or b"").decode("utf-8", "replace")


def survey_json(*args):
    rc, out, err = survey("--json", *args)
    return rc, json.loads(out.decode("utf-8")), err  # valid UTF-8 whatever the bytes of a name


def gen(path, *args, time=T):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    p = subprocess.run([EH4, "gen", path, "--time", str(time), *map(str, args)], capture_output=True, text=True,
                       errors="replace")
    if p.returncode != 0:
        raise SystemExit(f"eh4 gen {path} failed: {p.stderr}")


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

# ---- time order, holes, overlaps and the usual settings
# Names run against time, so that order by name and order by time differ. Three files have gains
# 0x0205 and three 0x0000: the tie goes to the earliest file's value.
c = os.path.join(WORK, "campaign")
gen(f"{c}/Y0006.006", "--cycles", "1", "--gains", "0x0205", time=T)
gen(f"{c}/Y0005.005", "--cycles", "1", time=T + 30)
gen(f"{c}/Y0004.004", "--cycles", "1", "--gains", "0x0205", "--ey-dipole", "4000", time=T + 60)
gen(f"{c}/Y0003.003", "--cycles", "5", time=T + 90)                 # about 37 s long
gen(f"{c}/Y0002.002", "--cycles", "1", "--gains", "0x0205", time=T + 100)               # inside the one before
gen(f"{c}/Y0001.001", "--records-of", "4:4096:2", "--cycles", "2", time=T + 3600)  # after an hour's hole
rc, doc, err = survey_json(c)
files = doc["files"]
check("campaign", rc == 0, f"exit {rc}, 0 expected: {err}")
check("campaign", [f["name"] for f in files] ==
      ["Y0006.006", "Y0005.005", "Y0004.004", "Y0003.003", "Y0002.002", "Y0001.001"], "time order")
check("campaign", all(kind(f) == "clean" for f in files), f"every file clean: {[kind(f) for f in files]}")
by = {f["name"]: f for f in files}
check("usual gains", doc["summary"]["usual"]["gains"] == 0x0205, f"tie: {doc['summary']['usual']}")
check("odd settings", {n: f["odd_settings"] for n, f in by.items() if f["odd_settings"]} ==
      {"Y0005.005": ["gains"], "Y0004.004": ["ey_dipole"], "Y0003.003": ["gains"],
       "Y0001.001": ["channels", "gains"]}, str({n: f["odd_settings"] for n, f in by.items()}))
holes = [(os.path.basename(h["before"]), os.path.basename(h["after"]), h["seconds"]) for h in doc["summary"]["holes"]]
overlaps = [(os.path.basename(h["before"]), os.path.basename(h["after"]), h["seconds"])
            for h in doc["summary"]["overlaps"]]
gap = lambda a, b: by[b]["start"] - by[a]["end"]
expected_holes = [(a, b, gap(a, b)) for a, b in [("Y0006.006", "Y0005.005"), ("Y0005.005", "Y0004.004"),
                                                 ("Y0004.004", "Y0003.003"), ("Y0003.003", "Y0001.001")]]
check("holes", holes == expected_holes, f"{holes}, expected {expected_holes}")
# The file inside the long one overlaps it; the next hole is measured from the long one's end.
check("overlaps", overlaps == [("Y0003.003", "Y0002.002", -gap("Y0003.003", "Y0002.002"))], str(overlaps))
bands = {b["rate"]: b for b in doc["summary"]["bands"]}
check("bands", sorted(bands) == [3000, 12000, 48000], str(sorted(bands)))
check("bands", bands[12000]["blocks"] == 5 * 1 + 4 * 1 + 2 and bands[12000]["files"] == 6, str(bands[12000]))
check("bands", bands[48000]["seconds"] == sum(b["seconds"] for f in files for b in f["bands"] if b["rate"] == 48000),
      "recorded time")

rc, text, _ = survey(c)
lines = text.decode().splitlines()
check("text", lines[0].startswith("name") and [l.split()[0] for l in lines[1:7]] == [f["name"] for f in files],
      "one row per file in time order")
row = lines[1 + [f["name"] for f in files].index("Y0001.001")]
check("text", " 2* " in row and "0x0205" not in row and "48000:2" not in row and "12000:2" in row, row)

rc, out, _ = survey("--csv", c)
rows = list(csv.reader(io.StringIO(out.decode())))
check("csv", all(len(r) == len(rows[0]) for r in rows) and len(rows) == 7, f"{len(rows)} rows")
for r, f in zip(rows[1:], files):
    d = dict(zip(rows[0], r))
    check("csv", (d["name"], d["verdict"], d["start_utc"], int(d["channels"]), int(d["blocks"])) ==
          (f["name"], kind(f), f["start_iso"], f["channels"], f["block_count"]), str(d))

# ---- the verdict and the holes, row by row: what each file must be called and where the survey
# must see a hole (a gap above 2 s) between two files
r = os.path.join(WORK, "rows")
ROWS = [
    # name, gen options, time, verdict kind, end kind, words the verdict text must hold
    ("Y0001.001", ["--records-of", "4:6000", "--cycles", "1"], T, "clean", "clean", "clean"),      # 0.5 s long
    ("Y0002.002", ["--records-of", "4:6000", "--cycles", "1"], T + 3, "clean", "clean", "clean"),  # 2.5 s after it
    ("Y0003.003", ["--records-of", "4:6000", "--cycles", "1"], T + 5, "clean", "clean", "clean"),  # 1.5 s after that
    ("Y0004.004", ["--records-of", "4:6000", "--cycles", "1", "--stray", "5"], T + 100, "clean", "short_tail",
     "clean; 5 stray bytes after the last record (fewer than a record header), ignored"),
    ("Y0005.005", ["--records-of", "4:300,2:200:2", "--cycles", "2"], T + 200, "damaged", "clean",
     "the 48000 Hz band emptied; 2 blocks of 2 channels passed over (the first record has 4)"),
    # One 0.18 Hz block of 65535 samples lasts about four days: the second would start after 2038.
    ("Y0006.006", ["--records-of", "20:65535:1,19:100:1", "--cycles", "2"], 2147400000, "damaged",
     "start_time_overflow", "ends at record 2 (offset 131084): it would start after 2038-01-19T03:14:07Z"),
]
for name, options, time, *_ in ROWS:
    gen(f"{r}/{name}", *options, time=time)
rc, doc, err = survey_json(r)
check("rows", rc == 3, f"exit {rc}, 3 expected: damaged files and no worse")
by = {f["name"]: f for f in doc["files"]}
for name, _, _, want_kind, want_end, words in ROWS:
    f = by.get(name)
    text = dig(f, "verdict", "text") or ""
    check(f"row {name}", (kind(f), dig(f, "verdict", "end", "kind")) == (want_kind, want_end) and words in text
          and text.split(":")[0].split(";")[0] == want_kind, f"verdict {dig(f, 'verdict')}")
holes = [(os.path.basename(dig(h, "before") or ""), os.path.basename(dig(h, "after") or ""), dig(h, "seconds"))
         for h in dig(doc, "summary", "holes") or []]
check("hole of 2.5 s", ("Y0001.001", "Y0002.002", 2.5) in holes, f"holes {holes}")
check("gap of 1.5 s", not any(h[:2] == ("Y0002.002", "Y0003.003") for h in holes), f"holes {holes}")
check("stray bytes", dig(by, "Y0004.004", "verdict", "stray_bytes") == 5 and
      dig(by, "Y0004.004", "verdict", "bytes_lost") == 0, str(by.get("Y0004.004")))
check("band emptied", dig(by, "Y0005.005", "verdict", "bands_emptied") == [{"rate_code": 2, "rate": 48000}],
      str(dig(by, "Y0005.005", "verdict")))
rc, text, err = survey(r)
row = next((l for l in text.decode().splitlines() if l.startswith("Y0006.006")), "")
check("text row past 2038", " damaged: " in row and "the 0.366211 Hz band emptied" in row and
      row.endswith("it would start after 2038-01-19T03:14:07Z; 131512 bytes ignored"), row)
check("text holes", "Y0001.001 .. Y0002.002: 2.5 s" in text.decode() and
      "Y0002.002 .. Y0003.003" not in text.decode(), text.decode()[-600:])

# ---- settings that change inside a file: recordings of one unit written one after the other
# make one file whose later records carry other gains and dipoles
m = os.path.join(WORK, "inside")
gen(f"{m}/part1", "--cycles", "1")
gen(f"{m}/part2", "--records-of", "4:100:2", "--cycles", "1", "--gains", "0x1E0D")  # passed over: not sent
gen(f"{m}/part3", "--cycles", "1", "--gains", "0x0205", "--ey-dipole", "4000")
with open(f"{m}/Y0001.001", "wb") as out:
    for part in ("part1", "part2", "part3"):
        out.write(open(f"{m}/{part}", "rb").read())
        os.remove(f"{m}/{part}")
rc, doc, err = survey_json(m)
f = doc["files"][0]
check("changes inside", rc == 3 and kind(f) == "damaged" and dig(f, "verdict", "blocks_passed_over") == 1, str(f))
check("changes inside", f["changes"] == [{"setting": "gains", "block": 5, "value": 0x0205},
                                         {"setting": "ey_dipole", "block": 5, "value": 4000}], str(f["changes"]))
rc, out, err = survey("--csv", m)
row = dict(zip(*list(csv.reader(io.StringIO(out.decode())))))
check("changes inside", row["changes_inside"] == "gains from block 5: 0x0205 E(20,1) H(2,1); ey_dipole from block 5: 40.00",
      str(row))

# ---- damage, refusals and bad input in one folder
d = os.path.join(WORK, "damaged")
gen(f"{d}/Y0001.001", "--cycles", "1")
gen(f"{d}/Y0002.002", "--cycles", "1", "--invalid-at", "2:samples", time=T + 100)
gen(f"{d}/notes.txt", "--cycles", "1")
os.symlink("gone", f"{d}/Y0003.003")  # listed, then nowhere to be read
os.mkfifo(f"{d}/Y0007.007")  # opening it would wait for a writer
odd = os.fsencode(d) + b"/Y\xff\x01,\"odd\".004"
gen(os.fsdecode(odd), "--cycles", "1", time=T + 200)
os.makedirs(f"{d}/sub")
gen(f"{d}/sub/Y0005.005", "--cycles", "1", time=T + 300)
long_dir = os.path.join(d, "sub", *(["x" * 200] * 5))
gen(f"{long_dir}/Y0006.006", "--cycles", "1", time=T + 400)

rc, doc, err = survey_json(d)
check("damaged", rc == 2, f"exit {rc}, 2 expected (files that do not convert outweigh damaged ones)")
check("damaged", sorted(f["name"] for f in doc["refused"]) == ["notes.txt"], "notes.txt listed apart")
check("damaged", len(doc["files"]) == 5, "without --recursive the subfolder is left out")
v = {f["name"]: f for f in doc["files"]}
check("damaged", dig(v, "Y0002.002", "verdict", "end", "record") == 2 and kind(v.get("Y0002.002")) == "damaged",
      str(v.get("Y0002.002")))
check("gone", kind(v.get("Y0003.003")) == "not_converted" and dig(v, "Y0003.003", "verdict", "reason") == "no such file",
      str(v.get("Y0003.003")))
check("pipe", "not a regular file" in (dig(v, "Y0007.007", "verdict", "reason") or ""), str(v.get("Y0007.007")))
check("odd name", sum(kind(f) == "clean" for f in doc["files"]) == 2, "the odd name converts")

rc, doc, err = survey_json("--recursive", d)
v = {f["name"]: f for f in doc["files"]}
check("recursive", kind(v.get("Y0005.005")) == "clean", str(sorted(v)))
check("long path", "path longer than 1022 bytes" in (dig(v, "Y0006.006", "verdict", "reason") or ""),
      str(v.get("Y0006.006")))

rc, out, err = survey("--csv", d)
rows = list(csv.reader(io.StringIO(out.decode("utf-8", "surrogateescape"))))
odd_rows = [r for r in rows if r[0].endswith('"odd".004')]
check("csv quoting", len(odd_rows) == 1 and os.fsencode(odd_rows[0][1]) == odd and all(len(r) == len(rows[0]) for r in rows),
      str(odd_rows))
# a name a spreadsheet would take for a formula stays text
formula = os.path.join(WORK, "formula")
os.makedirs(formula)
for name in ["=HYPERLINK(1+1).txt", "@SUM(2).txt", "-3.txt"]:
    with open(os.path.join(formula, name), "w") as f:
        f.write("x")
rc, out, err = survey("--csv", formula)
names = sorted(r[0] for r in list(csv.reader(io.StringIO(out.decode())))[1:])
check("csv formula", names == ["'-3.txt", "'=HYPERLINK(1+1).txt", "'@SUM(2).txt"], str(names))
rc, out, err = survey(d)
check("text odd name", b"Y\\xFF\\x01,\"odd\".004" in out, "odd bytes shown as \\xNN, as every tool shows them")
# The name in JSON: valid JSON with U+FFFD, its exact bytes beside it.
odd_files = [f for f in doc["files"] if f["name"].endswith('"odd".004')]
check("json odd name", len(odd_files) == 1 and odd_files[0]["name"] == 'Y\ufffd\u0001,"odd".004' and
      bytes.fromhex(odd_files[0].get("path_hex", "")) == odd and
      bytes.fromhex(odd_files[0].get("name_hex", "")) == os.path.basename(odd), str(odd_files))

# ---- exit codes and one line for each bad path
os.makedirs(f"{WORK}/empty")
with open(f"{WORK}/notes.txt", "w") as f:
    f.write("line 3, 12:40 start\n")
for name, args, want, says in [
    ("clean file", [f"{c}/Y0001.001"], 0, ""),
    ("a name turned away beside a clean file", [f"{c}/Y0001.001", f"{WORK}/notes.txt"], 0, ""),
    ("empty folder", [f"{WORK}/empty"], 2, "empty: no files"),
    ("missing path", [f"{WORK}/missing"], 2, "missing: no such file or folder"),
    ("missing path among good ones", [c, f"{WORK}/missing"], 2, "no such file or folder"),
    ("no path", [], 1, "missing PATH"),
    ("json and csv", ["--json", "--csv", c], 1, "exclude each other"),
    ("unknown option", ["--fast", c], 1, "--fast"),
    ("html without a name", [c, "--html"], 1, "html"),
]:
    rc, out, err = survey(*args)
    check(name, rc == want, f"exit {rc}, {want} expected: {err}")
    check(name, says in err and (not says or len(err.strip().splitlines()) == 1), err)

# ---- the page is never written over a surveyed file, and an earlier page is not surveyed
before = open(f"{c}/Y0001.001", "rb").read()
rc, out, err = survey("--html", f"{c}/Y0001.001", f"{c}/Y0001.001")
check("html over input", rc == 2 and open(f"{c}/Y0001.001", "rb").read() == before, err)
if os.path.exists(f"{c}/report.html"):
    os.remove(f"{c}/report.html")
for attempt in range(2):
    # The page of the first run is replaced only with --force, and is never part of the campaign.
    rc, doc, err = survey_json("--html", f"{c}/report.html", c, *(["--force"] if attempt else []))
    check("page in the folder", rc == 0 and doc["refused"] == [] and os.path.getsize(f"{c}/report.html") > 0,
          f"run {attempt + 1}: exit {rc}, refused {doc['refused']}, {err}")
rc, out, err = survey("--html", f"{c}/report.html", c)
check("page in the folder", rc == 2 and "already exists" in err and out == b"", f"a third run without --force: {rc} {err}")

# ---- thousands of files, and progress only on a terminal
many = os.path.join(WORK, "many")
os.makedirs(many)
gen(f"{many}/Y0000.000", "--records-of", "2:64", "--cycles", "1")
seed = open(f"{many}/Y0000.000", "rb").read()
os.remove(f"{many}/Y0000.000")
count = 3000
for i in range(count):
    p = f"{many}/Y{i:05d}.{i % 1000:03d}"
    with open(p, "wb") as f:
        f.write(seed)
    os.utime(p, (T + 10 * (count - i), T + 10 * (count - i)))
rc, out, err = survey("--csv", many)
rows = list(csv.reader(io.StringIO(out.decode())))[1:]
check("many", rc == 0 and len(rows) == count and err == "", f"exit {rc}, {len(rows)} rows: {err[:200]}")
check("many", [r[0] for r in rows[:2]] == [f"Y{count - 1:05d}.999", f"Y{count - 2:05d}.998"], "time order")

rc, out, err = survey("--html", f"{WORK}/many.html", many)
page = open(f"{WORK}/many.html", encoding="utf-8").read()
check("many page", rc == 0 and page.count("<svg") == 1 + 200 and page.count("no plot: the page draws") == count - 200,
      f"exit {rc}, {page.count('<svg')} drawings")

master, slave = pty.openpty()
rc, out, _ = survey("--json", many, stderr=slave)
os.close(slave)
shown = b""
try:
    while chunk := os.read(master, 65536):
        shown += chunk
except OSError:
    pass
os.close(master)
check("progress", rc == 0 and f"{count} of {count} files".encode() in shown, shown[-200:])
check("progress", json.loads(out)["summary"]["clean"] == count, "stdout holds the JSON alone")

if failures:
    print("check_survey: " + "\n  ".join(failures))
    sys.exit(1)
print("check_survey: verdicts, order, holes, overlaps, settings, CSV and bad input all as expected")
