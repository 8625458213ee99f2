#!/usr/bin/env python3
"""Runs `eh4 survey` on campaigns written by `eh4 gen` and checks its verdicts, time order,
holes, overlaps and settings against values worked out here, the CSV against the JSON, and
its conduct on bad input: exit codes, empty and missing folders, a file gone before it is read,
odd bytes in names, a path too long for the import, thousands of files, progress on a terminal.

usage: check_survey.py EH4 WORKDIR
"""
import array
import csv
import ctypes
import ctypes.util
import io
import json
import os
import pty
import shutil
import struct
import subprocess
import sys
import time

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
    # Not "20:1", which a spreadsheet reads as a time of day.
    check("csv gains as text", (d["e_gain"], d["h_gain"]) == ("E(%d,%d)" % tuple(f["e_gain"]), "H(%d,%d)" % tuple(f["h_gain"])),
          str(d))
check("csv without a byte-order mark by default", not out.startswith(b"\xef\xbb\xbf"), repr(out[:8]))
rc, bom_out, _ = survey("--csv", "--bom", c)
check("csv --bom", rc == 0 and bom_out == b"\xef\xbb\xbf" + out, repr(bom_out[:8]))
rc, _, err = survey("--bom", c)
check("--bom without --csv", rc == 1 and "--bom goes with --csv" in err, f"{rc} {err}")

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
for name, options, when, *_ in ROWS:
    gen(f"{r}/{name}", *options, time=when)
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
# The file's time lies past 2038, in the future: a warning after the verdict, which it leaves alone.
verdict = row.split("; warning")[0]
check("text row past 2038", " damaged: " in row and "the 0.366211 Hz band emptied" in row and
      verdict.endswith("it would start after 2038-01-19T03:14:07Z; 131512 bytes ignored") and
      "; warning: last-write time looks copied: " in row and " in the future" in row, row)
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
check("subfolder told", dig(doc, "summary", "subfolders_skipped") == 1, f"{dig(doc, 'summary')}")
rc, text, err = survey(d)
check("subfolder told", "  not looked into: 1 subfolder (--recursive surveys them too)\n" in text.decode(),
      text.decode()[-800:])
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
gen(f"{formula}/Y0001.001", "--cycles", "1")  # a recording among them: a folder of none gives no table
rc, out, err = survey("--csv", formula)
names = sorted(r[0] for r in list(csv.reader(io.StringIO(out.decode())))[1:])
check("csv formula", names == ["'-3.txt", "'=HYPERLINK(1+1).txt", "'@SUM(2).txt", "Y0001.001"], str(names))
rc, out, err = survey(d)
check("text odd name", b"Y\\xFF\\x01,\"odd\".004" in out, "odd bytes shown as \\xNN, as every tool shows them")
# The name in JSON: valid JSON with U+FFFD, its exact bytes beside it.
odd_files = [f for f in doc["files"] if f["name"].endswith('"odd".004')]
check("json odd name", len(odd_files) == 1 and odd_files[0]["name"] == 'Y\ufffd\u0001,"odd".004' and
      bytes.fromhex(odd_files[0].get("path_hex", "")) == odd and
      bytes.fromhex(odd_files[0].get("name_hex", "")) == os.path.basename(odd), str(odd_files))

# ---- warnings: samples at the int16 limits per channel, and file times that look copied; the
# verdict and the exit status stay as they are
def clipped_per_channel(path):
    """Samples at -32768 or 32767 per channel of the blocks the import sends, read here."""
    data = open(path, "rb").read()
    pos, counts, frames = 0, None, 0
    while pos + 14 <= len(data):
        code, _, _, _, _, samples, channels = struct.unpack_from("<7H", data, pos)
        size = 2 * samples * channels
        if code > 20 or samples == 0 or not 1 <= channels <= 16 or pos + 14 + size > len(data):
            break
        counts = counts or [0] * channels
        if channels == len(counts):
            values = array.array("h", data[pos + 14:pos + 14 + size])
            for c in range(channels):
                lane = values[c::channels]
                counts[c] += lane.count(-32768) + lane.count(32767)
            frames += samples
        pos += 14 + size
    return counts, frames


w = os.path.join(WORK, "warnings")
now = int(time.time())
gen(f"{w}/Y0001.001", "--cycles", "1", "--scale", "10", time=T)  # clipped
gen(f"{w}/Y0002.001", "--cycles", "1", time=T + 60)
gen(f"{w}/Y0003.001", "--cycles", "1", time=T + 120)
gen(f"{w}/Y0004.001", "--cycles", "1", time=now - 3600)  # copied an hour ago, far from the site
gen(f"{w}/Y0005.001", "--cycles", "1", time=now + 3 * 86400)  # in the future
rc, doc, err = survey_json(w)
by = {f["name"]: f for f in doc["files"]}
check("warnings", rc == 0 and all(kind(f) == "clean" for f in doc["files"]) and dig(doc, "summary", "warned") == 3,
      f"exit {rc}, warnings leave the verdict and the status alone: {[kind(f) for f in doc['files']]} {err}")
counts, frames = clipped_per_channel(f"{w}/Y0001.001")
clipping = dig(by, "Y0001.001", "clipping") or {}
check("clipping per channel", any(counts) and [c.get("at_limits") for c in clipping.get("channels", [])] == counts and
      clipping.get("samples_per_channel") == frames and
      [c.get("name") for c in clipping.get("channels", [])] == ["Hy", "Ex", "Hx", "Ey"], f"{clipping}, counted {counts}")
check("clipping per channel", [w_["kind"] for w_ in dig(by, "Y0001.001", "warnings") or []] == ["clipped"] and
      [c["at_limits"] for c in dig(by, "Y0002.001", "clipping", "channels") or [1]] == [0, 0, 0, 0] and
      dig(by, "Y0002.001", "warnings") == [], f"{dig(by, 'Y0001.001', 'warnings')} {dig(by, 'Y0002.001', 'warnings')}")
for name, issues in [("Y0004.001", ["far_from_site"]), ("Y0005.001", ["in_future", "far_from_site"])]:
    got = [w_.get("issues") for w_ in dig(by, name, "warnings") or [] if w_.get("kind") == "file_time"]
    check(f"copied time {name}", got == [issues], f"{dig(by, name, 'warnings')}")
rc, text, err = survey(w)
text = text.decode()
row = next((l for l in text.splitlines() if l.startswith("Y0001.001")), "")
names = ["Hy", "Ex", "Hx", "Ey"]
# "Ex 733 samples (4.5 %), Ey 289 (1.8 %)": the channels that have any, each with its share.
told = row.split("; warning: clipped: ")[-1]
parts = [f"{names[c]} {n}" + (" samples" if k == 0 else "") + f" ({100 * n / frames:.1f} %)"
         for k, (c, n) in enumerate((c, n) for c, n in enumerate(counts) if n)]
check("text warnings", " clean; warning: clipped: " in row and told == ", ".join(parts) + " at the int16 limits",
      f"{row!r}, counted {counts}")
check("text warnings", "  warnings (they leave the exit status alone): 3 files\n" in text and
      "  file times: a recording is placed in time by its file's last-write time" in text, text[-1200:])
rc, out, err = survey("--csv", w)
rows = {r["name"]: r for r in csv.DictReader(io.StringIO(out.decode()))}
check("csv warnings", dig(rows, "Y0001.001", "clipped") == " ".join(f"{names[c]}:{n}" for c, n in enumerate(counts) if n)
      and (dig(rows, "Y0005.001", "warnings") or "").startswith("last-write time looks copied: "), str(rows.get("Y0001.001")))

# ---- with --recursive, each folder apart: the same name in two folders gives two rows, named
# relative to the folder surveyed, and holes and overlaps lie between files of one folder only
sites = os.path.join(WORK, "sites")
gen(f"{sites}/site A/Y0001.001", "--cycles", "1", time=T)
gen(f"{sites}/site A/Y0002.001", "--cycles", "1", time=T + 100)  # a hole after the one before
gen(f"{sites}/site B/Y0001.001", "--cycles", "1", time=T + 50)  # another unit, between them in time
rc, doc, err = survey_json("--recursive", sites)
check("folders apart", [f.get("shown") for f in doc["files"]] == ["site A/Y0001.001", "site A/Y0002.001",
                                                                   "site B/Y0001.001"], str([f.get("shown") for f in doc["files"]]))
holes = [(os.path.relpath(dig(h, "before") or "", sites), os.path.relpath(dig(h, "after") or "", sites))
         for h in dig(doc, "summary", "holes") or []]
check("holes within a folder", holes == [("site A/Y0001.001", "site A/Y0002.001")] and
      dig(doc, "summary", "overlaps") == [], f"holes {holes}, overlaps {dig(doc, 'summary', 'overlaps')}")
check("folders apart", [(g.get("folder"), g.get("files")) for g in dig(doc, "summary", "folders") or []] ==
      [("site A", 2), ("site B", 1)],
      str(dig(doc, "summary", "folders")))
rc, text, err = survey("--recursive", sites)
text = text.decode()
check("folders apart", "    site A/Y0001.001 .. site A/Y0002.001: " in text and "\nsite B: 1 file\n" in text and
      "Y0001.001 .. Y0001.001" not in text, text)

# ---- each folder is a site with its own usual settings: its files are starred against it
# only, and the summary tells each site's usual values once where they differ
camp = os.path.join(WORK, "sites-settings")
for k in range(4):
    ey = "7000" if k == 2 else "7500"  # one Ey dipole of 70 m where the site's are 75 m
    gen(f"{camp}/Nord Wald 1/Y000{k + 1}.001", "--cycles", "1", "--gains", "0x0A05", "--ex-dipole", "8000",
        "--ey-dipole", ey, time=T + 3600 * k)
for k in range(5):
    gen(f"{camp}/Süd-Hang 3/Y000{k + 1}.001", "--cycles", "1", "--gains", "0x0205", time=T + 3600 * k)
rc, doc, err = survey_json("--recursive", camp)
starred = {f["shown"]: f["odd_settings"] for f in doc["files"] if f["odd_settings"]}
check("settings per site", starred == {"Nord Wald 1/Y0003.001": ["ey_dipole"]}, str(starred))
check("settings per site", dig(doc, "summary", "site_differences") == ["gains", "ex_dipole", "ey_dipole"] and
      dig(doc, "summary", "folders", 0, "usual", "ey_dipole") == 7500, str(dig(doc, "summary")))
rc, text, err = survey("--recursive", camp)
text = text.decode()
check("settings per site", "  sites differ in their usual settings (each file is compared with its own folder's):\n"
      "    Nord Wald 1: gains 0x0A05 E(20,1) H(20,1), ex_dipole 80.00, ey_dipole 75.00\n"
      "    Süd-Hang 3: gains 0x0205 E(20,1) H(2,1), ex_dipole 50.00, ey_dipole 50.00\n"
      "  settings that differ from their folder's usual value (marked *):\n"
      "    Nord Wald 1/Y0003.001: ey_dipole 70.00, usual 75.00\n" in text, text[-1500:])

# ---- copied times from what a copy leaves: a day's recordings checked that evening are left
# alone; a folder copied without its times (each file dated seconds after the one before, each
# recording minutes long) is flagged
ev = os.path.join(WORK, "evening")
for k in range(3):
    gen(f"{ev}/Y000{k + 1}.001", "--cycles", "12", time=now - 5 * 3600 + 3600 * k)  # 90 s each
rc, doc, err = survey_json(ev)
check("evening check", dig(doc, "summary", "warned") == 0, str([f["warnings"] for f in doc["files"]]))
cp = os.path.join(WORK, "copied")
for k in range(3):
    gen(f"{cp}/Y000{k + 1}.001", "--cycles", "12", time=now - 600 + 3 * k)
rc, doc, err = survey_json(cp)
got = [[w_.get("issues") for w_ in f["warnings"]] for f in doc["files"]]
check("copied in one go", got == [[["copied_at_once"]]] * 3, str(got))

# A POSIX name may begin with a backslash: it is part of the name, not a separator.
lead = os.path.join(WORK, "lead")
gen(f"{lead}/\\Y0001.001", "--cycles", "1", time=T)
rc, doc, err = survey_json(lead)
check("backslash in a name", rc == 0 and [f.get("shown") for f in doc["files"]] == ["\\Y0001.001"] and
      [f.get("name") for f in doc["files"]] == ["\\Y0001.001"], f"{rc} {[f.get('shown') for f in doc['files']]} {err}")

# ---- a file that does not convert is placed in time by its last-write time, like the others
o = os.path.join(WORK, "order")
gen(f"{o}/Y0001.001", "--cycles", "1", time=T)
gen(f"{o}/Y0003.001", "--cycles", "1", time=T + 120)
with open(f"{o}/Y0002.001", "wb") as f:
    f.write(b"\0" * 5)
os.utime(f"{o}/Y0002.001", (T + 60, T + 60))
rc, doc, err = survey_json(o)
check("not converted in time order", [f["name"] for f in doc["files"]] == ["Y0001.001", "Y0002.001", "Y0003.001"] and
      dig(doc, "files", 1, "time_iso") == "2024-05-01T12:01:00Z" and kind(dig(doc, "files", 1)) == "not_converted",
      str([(f["name"], f.get("time_iso")) for f in doc["files"]]))
rc, text, err = survey(o)
row = next((l for l in text.decode().splitlines() if l.startswith("Y0002.001")), "")
check("not converted in time order", "2024-05-01T12:01:00Z" in row and "not converted: too small" in row, row)

# ---- the page draws from the recordings the survey loaded: each file is opened once
IN_OPEN, IN_NONBLOCK = 0x20, 0o4000
libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
watch = libc.inotify_init1(IN_NONBLOCK)
if watch < 0 or libc.inotify_add_watch(watch, os.fsencode(w), IN_OPEN) < 0:
    check("opened once", False, f"inotify: errno {ctypes.get_errno()}")
else:
    rc, out, err = survey("--html", f"{WORK}/warnings.html", w)
    opened = {}
    try:
        while chunk := os.read(watch, 65536):
            pos = 0
            while pos < len(chunk):
                _, mask, _, length = struct.unpack_from("iIII", chunk, pos)
                name = chunk[pos + 16:pos + 16 + length].rstrip(b"\0").decode()
                if name:  # not the folder itself, which the survey lists
                    opened[name] = opened.get(name, 0) + 1
                pos += 16 + length
    except BlockingIOError:
        pass
    os.close(watch)
    check("opened once", rc == 0 and opened == {f"Y000{i}.001": 1 for i in range(1, 6)}, f"exit {rc}, opens {opened}")

# ---- exit codes and one line for each bad path
os.makedirs(f"{WORK}/empty")
with open(f"{WORK}/notes.txt", "w") as f:
    f.write("line 3, 12:40 start\n")
os.makedirs(f"{WORK}/notes only")
shutil.copy(f"{WORK}/notes.txt", f"{WORK}/notes only/notes.txt")
# Where the survey finds no recording, or a path does not exist, it says so and prints no table.
for name, args in [("folder of notes only", [f"{WORK}/notes only"]), ("empty folder", [f"{WORK}/empty"]),
                   ("missing path", [f"{WORK}/missing"]), ("missing path among good ones", [c, f"{WORK}/missing"]),
                   ("missing path, --json", ["--json", c, f"{WORK}/missing"])]:
    rc, out, err = survey(*args)
    check(name, rc == 2 and out == b"", f"exit {rc}, stdout {out[:200]!r}")
for name, args, want, says in [
    ("folder of notes only", [f"{WORK}/notes only"], 2,
     "notes only: no recordings: 1 file, none with a name the import takes"),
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
sketches = page.count('class="sketch"')
check("many page", rc == 0 and sketches == 200 and page.count("no sketch: the page draws") == count - 200,
      f"exit {rc}, {sketches} sketches")
# Long lists show their first five entries and fold the rest: 2999 holes between 3000 files.
rc, text, err = survey(many)
holes = text.decode().split("  holes: ")[1].split("  overlaps:")[0].splitlines()
check("many: holes folded", holes[0].startswith("2999 ") and len(holes) == 1 + 5 + 1 and
      holes[-1].strip() == "... and 2994 more (--json lists every one)", "\n".join(holes[:8]))
holes_html = page.split('<ul id="holes">')[1].split("</ul>")[0] if '<ul id="holes">' in page else ""
check("many page: holes folded", holes_html.count("<li>") == 5 and "<summary>and 2994 more</summary>" in page,
      f"{holes_html.count('<li>')} holes shown")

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
