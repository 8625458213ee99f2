#!/usr/bin/env python3
"""Runs the eh4 tool on recordings it generates and checks what it reports against values
worked out here from the file format: record offsets, start times, gains, rate groups and the
end of the usable part.

usage: check_eh4_tool.py [--emulator RUNNER] [--native NATIVE_EH4] EH4 WORKDIR

With --emulator, EH4 is a Windows program started through RUNNER (cmake/wine-run): every file
is named to it as a Windows path (drive letter, backslashes), so a WORKDIR with a blank in it
covers folders with spaces too. With --native as well, every command is also run by the
native tool on a copy of the work folder made just before, and the two must agree: exit code,
stdout and stderr, with the paths named on the command line read as the same files.
"""
import argparse
import csv
import datetime
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

cli = argparse.ArgumentParser()
cli.add_argument("--emulator")
cli.add_argument("--native")
cli.add_argument("eh4")
cli.add_argument("workdir")
options = cli.parse_args()
EH4 = os.path.abspath(options.eh4)
WORK = os.path.abspath(options.workdir)
EMULATOR = [os.path.abspath(options.emulator)] if options.emulator else []
NATIVE = os.path.abspath(options.native) if options.native else None
MIRROR = WORK + "-native"
# The caller's wine prefix where the caller keeps a server in it for the whole run
# (ORV_WINE_SERVER_KEPT, as scripts/test does); else the tool's own, beside the caller's
# (cmake/wine-run's default when none is set), of the same arch when WINEARCH is set.
SERVER_KEPT = os.environ.get("ORV_WINE_SERVER_KEPT") == "1"
PREFIX = (os.environ.get("WINEPREFIX") or
          os.path.normpath(os.path.join(os.path.dirname(EMULATOR[0]), "..", "build", "wineprefix"))) + \
    ("" if SERVER_KEPT else "-eh4-tool") if EMULATOR else None
# A Windows program is given names as text in the ANSI code page: names of arbitrary bytes,
# which these tests make, cannot reach it.
posix_byte_name_tests = {"test_plot_renders_for_any_name", "test_names_not_in_utf8_give_valid_json_and_svg"}
# Windows drops trailing blanks and dots from a name ("Yb.001 " is "Yb.001", "Y0001." is
# "Y0001") and has no /dev/null: these cases are POSIX names only.
posix_only_tests = posix_byte_name_tests | {"test_time_of_the_exact_path"}
posix_only_cases = {"info on a device", "Y0001."}
failures = []
compared = 0


def check(case, ok, detail=""):
    if not ok:
        failures.append(f"{case}: {detail}")


def windows_path(posix_path):
    """The path as a Windows program names it: wine's drive Z: is the root of the file system."""
    return "Z:" + posix_path.replace("/", "\\")


class ToolPath(str):
    """A file in WORK: this program opens it by its POSIX path; the tool is given the path in
    its own form, and the native tool of a comparison the same file in MIRROR."""

    def for_tool(self):
        return windows_path(self) if EMULATOR else str(self)

    def for_native(self):
        return MIRROR + self[len(WORK):]


def tool_arg(a):
    if isinstance(a, ToolPath):
        return a.for_tool()
    return a if isinstance(a, bytes) else str(a)


def run_tool(command, args, cwd):
    p = subprocess.run([*command, *args], capture_output=True, cwd=cwd, stdin=subprocess.DEVNULL)
    # Windows text mode ends lines with CR LF.
    return p.returncode, p.stdout.decode("utf-8", "surrogateescape").replace("\r\n", "\n"), p.stderr.decode("utf-8", "surrogateescape").replace("\r\n", "\n")


def same_as_native(args, mirror_made, result, relative=()):
    """Runs the native tool on the copy of WORK made before the tool ran and compares its
    answer with `result`. `relative`: names below a folder named that the tool gives relative to
    it ("site A/Y0001.001"), which Windows writes with backslashes."""
    global compared
    native = run_tool([NATIVE], [a.for_native() if isinstance(a, ToolPath) else tool_arg(a) for a in args], mirror_made)
    translated = list(result)
    for name in relative:
        for form in (lambda t: t, lambda t: json.dumps(t)[1:-1]):
            for stream in (1, 2):
                translated[stream] = translated[stream].replace(form(name.replace("/", "\\")), form(name))
    for a in args:
        if isinstance(a, ToolPath):
            for form in (lambda t: t, lambda t: json.dumps(t)[1:-1]):
                # A path named, and the paths of files the tool found below it (Windows joins
                # them with backslashes), read as the native tool's; a word after a blank that
                # holds a colon (another path's drive) is no longer part of it.
                windows, native_form = re.escape(form(a.for_tool())), form(a.for_native())
                below = re.escape(form("\\")) if EMULATOR else "/"
                for stream in (1, 2):
                    translated[stream] = re.sub(
                        windows + f"((?:{below}[^\\\\/\\s\",]+(?: [^\\\\/\\s\",:]+)*)*)",
                        lambda m: native_form + m.group(1).replace(form("\\"), "/"), translated[stream])
    check(f"same as native: eh4 {' '.join(map(str, args))}", tuple(translated) == native,
          f"windows {tuple(translated)!r:.600}, native {native!r:.600}")
    compared += 1


def keep_wineserver():
    """Gives the tool its own wine prefix whose server outlives each program until main() stops
    it: otherwise every run would start and stop the server, about 3 s a run. The server and
    the prefix's services start with no output of ours open, so no run waits on them."""
    os.environ["WINEPREFIX"] = PREFIX
    if SERVER_KEPT:
        return
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["wineserver", "-k"], **quiet)  # one left by a run that was stopped
    subprocess.run(EMULATOR + [EH4, "--help"], **quiet)  # makes the prefix on first use
    subprocess.run(["wineserver", "-w"], **quiet)
    subprocess.run(["wineserver", "-p", "30"], **quiet)
    subprocess.run(EMULATOR + [EH4, "--help"], **quiet)


def run(*args, relative=()):
    # Any text naming something in WORK is a file of it, also when built by os.path.join.
    args = [ToolPath(a) if type(a) is str and (a == WORK or a.startswith(WORK + "/")) else a for a in args]
    if NATIVE:
        shutil.rmtree(MIRROR, ignore_errors=True)
        subprocess.run(["cp", "-a", WORK, MIRROR], check=True)  # keeps hard and symbolic links, times
    result = run_tool(EMULATOR + [EH4], [tool_arg(a) for a in args], WORK)
    if NATIVE:
        same_as_native(args, MIRROR, result, relative)
    return result


def path(name):
    return ToolPath(os.path.join(WORK, name))


def gen(name, *args):
    rc, out, err = run("gen", path(name), "--force", *args)
    if rc != 0:
        raise SystemExit(f"eh4 gen {name} {' '.join(map(str, args))} failed ({rc}): {err}")
    return out


def info_json(name):
    rc, out, err = run("info", "--json", path(name))
    doc = json.loads(out)
    return rc, doc["files"][0], err


# ---- what a recording should hold, from the format alone

def rate(code):
    return 192000.0 / 2 ** code


def decode_gains(flags):
    """(e_gain, e_factor), (h_gain, h_factor) from the gain flag word."""
    e = (1, 2, 4, 8)[flags & 3] * (10 if flags & 4 else 1) * (4 if flags & 16 else 1)
    h = (1, 2, 4, 8)[(flags >> 9) & 3] * (10 if flags & 0x800 else 1)
    return [e, 10 if flags & 8 else 1], [h, 10 if flags & 0x1000 else 1]


def expected_blocks(schedule, cycles, file_time):
    """(offset, code, samples, channels, start, duration) of each record, in file order."""
    blocks, offset, start = [], 0, file_time
    for i in range(cycles * len(schedule)):
        code, samples, channels = schedule[i % len(schedule)]
        duration = samples / rate(code)
        blocks.append((offset, code, samples, channels, start, duration))
        offset += 14 + 2 * samples * channels
        start = int(math.ceil(start + duration)) + 1
    return blocks


def record_headers(name):
    """The seven little-endian uint16 words of every record header, walked by their sizes."""
    data = open(path(name), "rb").read()
    headers, p = [], 0
    while p + 14 <= len(data):
        h = struct.unpack_from("<7H", data, p)
        headers.append((p, h))
        p += 14 + 2 * h[5] * h[6]
    return data, headers


# ---- info agrees with what gen wrote

def test_info_matches_generated_content():
    schedule = [(2, 4096, 4), (4, 4096, 4), (6, 8192, 4)]
    rows = [
        # name, gains, ex, ey, --time, expected Unix time
        ("E gains x20 x10, H gains x20 x10, ISO time", 0x1A0D, 5000, 4850, "2024-05-01T12:00:00Z", 1714564800),
        ("E x16 (bits 1, 4), H x4 (bit 10), Unix time", 0x0412, 12345, 0, "1000000000", 1000000000),
        ("no gain bits, largest dipoles, late time", 0x0000, 65535, 65535, "2038-01-19T03:13:00Z", 2147483580),
        ("ignored bits 5..8 and 13..15 only", 0xE1E0, 1, 2, "1970-01-01T00:00:01", 1),
    ]
    for name, gains, ex, ey, when, unix in rows:
        cycles = 2
        gen("Yknown.001", "--records-of", ",".join(f"{c}:{s}:{n}" for c, s, n in schedule), "--cycles", cycles,
            "--gains", hex(gains), "--ex-dipole", ex, "--ey-dipole", ey, "--time", when, "--seed", 7)
        rc, f, err = info_json("Yknown.001")
        check(name, rc == 0 and err == "", f"exit {rc}, stderr {err!r}")
        check(name, os.stat(path("Yknown.001")).st_mtime == unix, "last-write time of the file")
        want = expected_blocks(schedule, cycles, unix)
        e_pair, h_pair = decode_gains(gains)
        check(name, f["block_count"] == len(want) and len(f["blocks"]) == len(want), f"block count {f['block_count']}")
        check(name, f["file_time"] == unix and f["dataset_channels"] == 4 and f["max_samples"] == 8192, "item fields")
        for b, (offset, code, samples, channels, start, duration) in zip(f["blocks"], want):
            got = (b["offset"], b["rate_code"], b["samples"], b["channels"], b["start_time"])
            check(name, got == (offset, code, samples, channels, start), f"block {b['index']}: {got}")
            check(name, math.isclose(b["duration"], duration, rel_tol=1e-12) and b["rate"] == rate(code),
                  f"block {b['index']} duration/rate")
            check(name, b["e_gain"] == e_pair and b["h_gain"] == h_pair and b["gain_flags"] == gains,
                  f"block {b['index']} gains {b['e_gain']} {b['h_gain']}, want {e_pair} {h_pair}")
            check(name, (b["ex_dipole"], b["ey_dipole"]) == (ex, ey) and not b["passed_over"], "dipoles")
        span = want[-1][4] - want[0][4] + want[-1][5]
        check(name, math.isclose(f["time_span"], span, rel_tol=1e-12), f"span {f['time_span']} want {span}")
        check(name, math.isclose(f["item_rate"], 2.0 / span, rel_tol=1e-12), "item rate")
        groups = [(g["name"], g["rate"], g["blocks"]) for g in f["groups"]]
        check(name, groups == [("NULL", f["item_rate"], 6), ("dec6", 3000, 2), ("dec4", 12000, 2), ("dec2", 48000, 2)],
              f"groups {groups}")
        check(name, f["end"]["kind"] == "clean" and f["end"]["ignored_bytes"] == 0 and f["passed_over"] == [],
              f"end {f['end']}")
        # The bytes on disk say the same as the report.
        data, headers = record_headers("Yknown.001")
        check(name, [p for p, _ in headers] == [b["offset"] for b in f["blocks"]], "header offsets on disk")
        check(name, all(h[2] == gains and h[3] == ex and h[4] == ey for _, h in headers), "header words on disk")
        check(name, headers[-1][0] + 14 + 2 * 8192 * 4 == len(data), "file ends with the last record")


def test_samples_are_plausible_and_seeded():
    gen("Yseed1.001", "--records-of", "4:2048:4", "--cycles", 2, "--seed", 1)
    gen("Yseed1b.001", "--records-of", "4:2048:4", "--cycles", 2, "--seed", 1)
    gen("Yseed2.001", "--records-of", "4:2048:4", "--cycles", 2, "--seed", 2)
    a, b, c = (open(path(n), "rb").read() for n in ("Yseed1.001", "Yseed1b.001", "Yseed2.001"))
    check("same seed", a == b, "two runs with one seed differ")
    check("other seed", a != c and len(a) == len(c), "another seed gives the same samples")
    values = struct.unpack_from("<8192h", a, 14)
    for ch, label in enumerate(("Hy", "Ex", "Hx", "Ey")):
        v = values[ch::4]
        peak = max(abs(x) for x in v)
        check(f"{label} amplitude", 1000 <= peak <= 8000, f"peak {peak} counts")
        check(f"{label} varies", len(set(v)) > 500, "too few distinct values")
        check(f"{label} has both signs", min(v) < 0 < max(v), f"{min(v)} .. {max(v)}")
    check("channels differ", len({values[ch::4] for ch in range(4)}) == 4, "two channels carry the same series")


# ---- damage: the end of the usable part

def test_damage_ends_the_usable_part():
    schedule = [(3, 100, 4), (5, 60, 4), (7, 40, 4)]
    sizes = [14 + 2 * s * n for _, s, n in schedule]
    n = 6
    offsets = [sum(sizes[i % 3] for i in range(k)) for k in range(n + 1)]
    total = offsets[n]
    last = sizes[(n - 1) % 3]
    rows = [
        # name, damage options, end kind, record, reason, offset, ignored bytes, blocks
        ("undamaged", [], "clean", None, "valid", total, 0, n),
        ("last record one byte short", ["--cut-last", 1], "invalid_record", n, "past_end", offsets[n - 1], last - 1, n - 1),
        ("last record cut to a partial header", ["--cut-last", last - 5], "short_tail", None, "valid", offsets[n - 1], 5, n - 1),
        ("last record cut away", ["--cut-last", last], "clean", None, "valid", offsets[n - 1], 0, n - 1),
        ("5 stray bytes", ["--stray", 5], "short_tail", None, "valid", total, 5, n),
        ("13 stray bytes", ["--stray", 13], "short_tail", None, "valid", total, 13, n),
        ("record 3 has 17 channels", ["--invalid-at", 3], "invalid_record", 3, "too_many_channels", offsets[2], total - offsets[2], 2),
        ("record 2 has no samples", ["--invalid-at", "2:samples"], "invalid_record", 2, "no_samples", offsets[1], total - offsets[1], 1),
        ("record 4 has no channels", ["--invalid-at", "4:no-channels"], "invalid_record", 4, "no_channels", offsets[3], total - offsets[3], 3),
        ("record 6 has rate code 21", ["--invalid-at", "6:rate"], "invalid_record", 6, "bad_rate_code", offsets[5], total - offsets[5], 5),
        ("invalid record, cut last, stray", ["--invalid-at", 5, "--cut-last", 7, "--stray", 3], "invalid_record", 5,
         "too_many_channels", offsets[4], total - 7 + 3 - offsets[4], 4),
    ]
    spec = ",".join(f"{c}:{s}:{k}" for c, s, k in schedule)
    for name, damage, kind, record, reason, offset, ignored, blocks in rows:
        said = gen("Ydamaged.001", "--records-of", spec, "--cycles", 2, *damage)
        rc, f, err = info_json("Ydamaged.001")
        # gen says its damage as the import judges the file: clean where info finds it clean.
        if damage:
            want_said = "; damage: " if kind not in ("clean", "short_tail") else \
                "; clean" + (f", with {ignored} stray bytes ignored" if kind == "short_tail" else "")
            check(name, want_said in said and (kind not in ("clean", "short_tail") or "; damage" not in said),
                  f"gen says {said!r}, want {want_said!r}")
        end = f["end"]
        got = (end["kind"], end["record"], end["reason"], end["offset"], end["ignored_bytes"], f["block_count"])
        # Every block sent is clean (a short tail of fewer than 14 stray bytes loses nothing); a usable
        # part that ends early is damaged: exit 3, and the verdict on stderr says what was lost.
        whole = kind in ("clean", "short_tail")
        want_rc = 0 if whole else 3
        check(name, rc == want_rc and got == (kind, record, reason, offset, ignored, blocks),
              f"exit {rc} (want {want_rc}), got {got}, want {(kind, record, reason, offset, ignored, blocks)}")
        v = f.get("verdict") or {}
        check(name, f["clean"] == whole and v.get("kind") == ("clean" if whole else "damaged"), f"verdict {v}")
        if whole:
            want_text = "clean" if kind == "clean" else \
                f"clean; {ignored} stray bytes after the last record (fewer than a record header), ignored"
            check(name, err == "" and v.get("text") == want_text and v.get("stray_bytes") == (ignored if kind != "clean" else 0),
                  f"stderr {err!r}, verdict {v}")
        else:
            want_err = f"damaged: {100 * ignored / f['file_size']:.1f} % of the bytes and "
            check(name, len(err.splitlines()) == 1 and want_err in err and f"ends at record {record} (offset {offset}): " in err
                  and f"; {ignored} bytes ignored" in err, f"stderr {err!r}, want {want_err!r}")
            check(name, v.get("bytes_lost") == ignored and v.get("bytes_sent") == offset and v.get("stray_bytes") == 0,
                  f"verdict {v}")
        check(name, f["file_size"] == end["offset"] + end["ignored_bytes"], "offset + ignored is not the file size")
        rc, text, _ = run("info", path("Ydamaged.001"))
        if kind == "invalid_record":
            check(name, f"record {record} at offset {offset}" in text and f"{ignored} bytes ignored" in text,
                  "text report lacks the end record")
        if kind == "clean":
            check(name, "clean end" in text, "text report lacks 'clean end'")


def test_start_times_past_32_bits_end_the_list():
    schedule = [(2, 4096, 4), (4, 4096, 4), (6, 8192, 4)]
    file_time = 2147483640
    gen("Ylate.001", "--time", file_time)
    want = expected_blocks(schedule, 3, file_time)
    cut = next(i for i, b in enumerate(want) if b[4] > 2147483647)
    rc, f, _ = info_json("Ylate.001")
    end = f["end"]
    got = (rc, f["block_count"], end["kind"], end["record"], end["offset"], end["ignored_bytes"])
    want_end = (3, cut, "start_time_overflow", cut + 1, want[cut][0], f["file_size"] - want[cut][0])
    check("start times pass 2147483647", got == want_end, f"got {got}, want {want_end}")
    check("start times pass 2147483647", f["blocks"][-1]["start_time"] == want[cut - 1][4], "last start time")
    # The recording time lost is that of every record past the cut, all of which are whole.
    lost = sum(b[5] for b in want[cut:])
    v = f.get("verdict") or {}
    check("start times pass 2147483647", v.get("kind") == "damaged" and math.isclose(v.get("seconds_lost", 0), lost)
          and "it would start after 2038-01-19T03:14:07Z" in v.get("text", ""), f"verdict {v}, {lost} s lost")


def test_channel_count_changes_are_passed_over():
    gen("Ymixed.001", "--records-of", "4:64:4,4:64:2,5:32:4,5:16:6", "--cycles", 2)
    rc, f, _ = info_json("Ymixed.001")
    case = "2- and 6-channel blocks among 4-channel ones"
    check(case, rc == 3 and f["dataset_channels"] == 4 and not f["clean"], f"exit {rc}, dataset channels {f['dataset_channels']}")
    check(case, f["passed_over"] == [2, 4, 6, 8], f"passed over {f['passed_over']}")
    check(case, [b["index"] for b in f["blocks"] if b["passed_over"]] == [2, 4, 6, 8], "block flags")
    # A group counts the blocks the host receives in it; those passed over are counted apart.
    groups = [(g["name"], g.get("blocks"), g.get("passed_over")) for g in f["groups"]]
    check(case, groups == [("NULL", 4, 4), ("dec5", 2, 2), ("dec4", 2, 2)], f"groups {groups}")
    rc, text, err = run("info", path("Ymixed.001"))
    check(case, "dec4          12000 Hz       2 blocks (code 4), 2 passed over\n" in text, "groups in the text")
    check(case, rc == 3 and err.endswith(": 4 blocks of 2 or 6 channels passed over (the first record has 4)\n")
          and ": damaged: " in err, f"exit {rc}, stderr {err!r}")
    check(case, "passed over 4 blocks whose channel count is not 4: 2 (2 ch), 4 (6 ch), 6 (2 ch), 8 (6 ch)" in text,
          "text report of the passed-over blocks")

    # A band whose every block is passed over: the host receives its group with no segment.
    gen("Yemptied.001", "--records-of", "4:64:4,5:32:2", "--cycles", 3)
    rc, f, _ = info_json("Yemptied.001")
    groups = [(g["name"], g.get("blocks"), g.get("passed_over")) for g in f["groups"]]
    check("emptied band", groups == [("NULL", 3, 3), ("dec5", 0, 3), ("dec4", 3, 0)], f"groups {groups}")

    gen("Yfirst2.001", "--records-of", "4:64:2,4:64:4", "--cycles", 1)
    rc, f, _ = info_json("Yfirst2.001")
    check("first record has 2 channels", f["dataset_channels"] == 2 and f["passed_over"] == [2], f"{f['passed_over']}")


def test_text_listing_is_cut_unless_all():
    gen("Ymany.001", "--tiny", 40)
    rc, text, _ = run("info", path("Ymany.001"))
    lines = [l for l in text.splitlines() if l.strip().split(" ")[0].isdigit()]
    check("40 blocks, text", rc == 0 and [int(l.split()[0]) for l in lines] == list(range(1, 21)) + list(range(36, 41)),
          f"block lines {[l.split()[0] for l in lines]}")
    check("40 blocks, text", "15 blocks not shown" in text, "no ellipsis line")
    rc, text, _ = run("info", "--all", path("Ymany.001"))
    lines = [l for l in text.splitlines() if l.strip().split(" ")[0].isdigit()]
    check("40 blocks, --all", len(lines) == 40 and "not shown" not in text, f"{len(lines)} block lines")
    rc, f, _ = info_json("Ymany.001")
    check("40 blocks, --json", len(f["blocks"]) == 40 and all(b["samples"] == 1 for b in f["blocks"]), "json blocks")


# ---- plot

def test_plot_writes_bounded_svg():
    gen("Yplot.001", "--cycles", 12, "--records-of", "2:4096:4,4:4096:4,6:8192:4")
    width = 800
    rc, out, err = run("plot", path("Yplot.001"), "-o", path("plot.svg"), "--force", "--width", width)
    # One line says what was drawn: the bands, the channels and the time from first to last frame.
    span = info_json("Yplot.001")[1]["time_span"]
    said = f"wrote {tool_arg(path('plot.svg'))}: 3 bands, 4 channels, {span:.1f} s\n"
    check("plot", rc == 0 and err == "" and out == said, f"exit {rc}, stdout {out!r}, want {said!r}, stderr {err!r}")
    rc, out, err = run("plot", path("Yplot.001"), "-o", "-", "--band", "dec4", "--channels", "Ex")
    check("plot to standard output", rc == 0 and out.startswith("<svg") and out.rstrip().endswith("</svg>"),
          f"exit {rc}, {out[-80:]!r}")
    text = open(path("plot.svg")).read()
    check("plot", text.startswith("<svg"), "does not start with <svg")
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        check("plot", False, f"not well-formed: {e}")
        return
    ns = "{http://www.w3.org/2000/svg}"
    check("plot", root.tag == ns + "svg", f"root {root.tag}")
    labels = [t.text or "" for t in root.iter(ns + "text")]
    for name in ("Hy", "Ex", "Hx", "Ey"):
        check("plot", name in labels, f"no legend entry {name}")
    panels = [g for g in root.iter(ns + "g") if g.get("class") == "panel"]
    check("plot", len(panels) == 3, f"{len(panels)} panels for 3 rate groups")
    titles = [t for t in labels if t.startswith("dec")]
    check("plot", [t.split(":")[0] for t in titles] == ["dec6", "dec4", "dec2"], f"panel order {titles}")
    paths = [p for p in root.iter(ns + "path") if p.get("class") == "trace"]
    check("plot", len(paths) == 12, f"{len(paths)} traces")
    for p in paths:
        points = p.get("d").count("L") + p.get("d").count("M")
        check("plot", 0 < points <= 2 * width, f"trace of {points} points for {width} px")
    check("plot", len(text) < 300_000, f"{len(text)} bytes of SVG for a {os.path.getsize(path('Yplot.001'))}-byte file")

    rc, _, _ = run("plot", path("Yplot.001"), "-o", path("scaled.svg"), "--force", "--units", "scaled")
    check("plot --units scaled", rc == 0 and "(scaled)" in open(path("scaled.svg")).read(), "units label")


# ---- plot: what the drawing shows, read back from the SVG

NS = "{http://www.w3.org/2000/svg}"
PLOT_LEFT = 70  # the strips' left edge, px
PLOT_MARGINS = 84  # left and right margins together, px


def plot_svg(name, *args, out=None):
    """Plots `name` and returns the parsed SVG root, or None after recording why not."""
    out = out or name + ".svg"
    rc, _, err = run("plot", path(name), "-o", path(out), "--force", *args)
    if rc != 0:
        check(f"plot {name} {args}", False, f"exit {rc}: {err!r}")
        return None
    try:
        return ET.parse(path(out)).getroot()
    except ET.ParseError as e:
        check(f"plot {name} {args}", False, f"not well-formed: {e}")
        return None


def by_class(el, cls, tag=None):
    return [e for e in el.iter(NS + tag if tag else None) if e.get("class") == cls] if tag else \
        [e for e in el.iter() if e.get("class") == cls]


def panels_of(root):
    return by_class(root, "panel", "g")


def spectra_of(root):
    return {int(g.get("data-code")): g for g in by_class(root, "spectrum", "g")}


def clock_seconds(text):
    """'12:00:05' or '12:00:05.125' -> seconds of the day."""
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def trace_xs(panel):
    """The x of every column drawn by the panel's traces (whole pixels moved by half a pixel)."""
    xs = []
    for p in by_class(panel, "trace", "path"):
        d = p.get("d")
        for cmd in ("M", "L"):
            for part in d.split(cmd)[1:]:
                xs.append(float(part.split(" ")[0].split("V")[0].split("M")[0].split("L")[0]) + 0.5)
    return xs


def drawn_blocks(panel):
    return [int(d.get("data-block")) for d in panel.iter(NS + "desc")]


def test_plot_lays_out_every_band():
    gen("Ybands.001")                                      # 9 blocks of 85 ms .. 2.7 s, a second or more apart
    gen("Ylong.001", "--records-of", "9:30000:4", "--cycles", 3)  # 80 s blocks, 1 s apart
    width = 1000
    plot_width = width - PLOT_MARGINS
    rows = [
        # name, file, options, view of every panel
        ("gaps dominate: packed by default", "Ybands.001", [], "packed"),
        ("blocks dominate: time by default", "Ylong.001", [], "time"),
        ("time asked for", "Ybands.001", ["--view", "time"], "time"),
        ("packed asked for", "Ylong.001", ["--view", "packed"], "packed"),
    ]
    for name, f, options, view in rows:
        _, doc, _ = info_json(f)
        root = plot_svg(f, "--width", width, *options)
        if root is None:
            continue
        panels = panels_of(root)
        codes = [int(p.get("data-code")) for p in panels]
        want_codes = [int(g["name"][2:] if g["name"].startswith("de1") or g["name"].startswith("de2") else g["name"][3:])
                      for g in doc["groups"][1:]]
        check(name, codes == want_codes, f"panel codes {codes}, groups {want_codes}")
        t0 = min(b["start_time"] for b in doc["blocks"])
        t1 = max(b["start_time"] + b["duration"] for b in doc["blocks"])
        tick_lists = []
        for panel in panels:
            code = int(panel.get("data-code"))
            blocks = [b for b in doc["blocks"] if b["rate_code"] == code]
            case = f"{name}, code {code}"
            check(case, panel.get("data-view") == view, f"view {panel.get('data-view')}")
            check(case, int(panel.get("data-blocks")) == len(blocks), f"{panel.get('data-blocks')} blocks")
            labels = [t.text for t in by_class(panel, "channel", "text")]
            check(case, labels == ["Hy", "Ex", "Hx", "Ey"], f"strips {labels}")
            xs = trace_xs(panel)
            if view == "packed":
                # Every block of the band, in file order, from the left edge on.
                got = drawn_blocks(panel)
                check(case, got == [b["index"] for b in blocks], f"boundaries of blocks {got}")
                bx = [float(d.get("data-x")) for d in panel.iter(NS + "desc")]
                check(case, bx[0] == PLOT_LEFT and bx == sorted(bx) and len(set(bx)) == len(bx), f"boundary x {bx}")
                # Each block label gives the block's UTC start.
                texts = list(panel.iter(NS + "text"))
                for i, t in enumerate(texts):
                    if t.get("class") != "block-label":
                        continue
                    b = doc["blocks"][int(t.get("data-block")) - 1]
                    check(case, t.text == f"#{b['index']}" and texts[i + 1].text == clock_seconds_text(b["start_time"]),
                          f"label {t.text} {texts[i + 1].text}")
                check(case, min(xs) < PLOT_LEFT + 2 and max(xs) > PLOT_LEFT + plot_width - 3, "trace does not fill the panel")
            else:
                ticks = [t.text for t in panel.iter(NS + "text") if t.get("class") == "tick"]
                tick_lists.append(ticks)
                xs_ticks = [float(t.get("x")) for t in panel.iter(NS + "text") if t.get("class") == "tick"]
                day = t0 - t0 % 86400
                for text, x in zip(ticks, xs_ticks):
                    want_x = PLOT_LEFT + (day + clock_seconds(text) - t0) / (t1 - t0) * plot_width
                    check(case, abs(x - want_x) < 0.6, f"tick {text} at x {x}, want {want_x:.1f}")
                check(case, len(ticks) >= 3, f"ticks {ticks}")
                # Samples only where the band's blocks lie on the shared axis.
                spans = [(PLOT_LEFT + (b["start_time"] - t0) / (t1 - t0) * plot_width,
                          PLOT_LEFT + (b["start_time"] + b["duration"] - t0) / (t1 - t0) * plot_width) for b in blocks]
                stray = [x for x in xs if not any(a - 1 <= x <= e + 1 for a, e in spans)]
                check(case, xs and not stray, f"{len(stray)} columns outside the band's blocks, e.g. {stray[:3]}")
        check(name, all(t == tick_lists[0] for t in tick_lists), "the time panels do not share one axis")


def clock_seconds_text(unix):
    s = unix % 86400
    return f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}.000"


def test_plot_marks_what_the_import_leaves():
    gen("Ycut.001", "--records-of", "9:30000:4,9:20000:2,11:8000:4", "--cycles", 4, "--invalid-at", 11)
    gen("Ymixed6.001", "--records-of", "4:64:4,4:64:2,5:32:4,5:16:6", "--cycles", 2)
    gen("Ytrunc.001", "--cycles", 2, "--cut-last", 100)  # its last record, of 3 kHz, cut; the block before is 12 kHz
    rows = [
        # name, file, options
        ("2-channel blocks among 4-channel ones, invalid record 11", "Ycut.001", []),
        ("the same packed", "Ycut.001", ["--view", "packed"]),
        ("3 kHz block cut after a 12 kHz one", "Ytrunc.001", []),
        ("the same packed", "Ytrunc.001", ["--view", "packed"]),
        ("2- and 6-channel blocks, clean end", "Ymixed6.001", []),
        ("the same on time", "Ymixed6.001", ["--view", "time"]),
    ]
    for name, f, options in rows:
        _, doc, _ = info_json(f)
        root = plot_svg(f, *options)
        if root is None:
            continue
        marked = sorted(int(r.get("data-block")) + k for r in by_class(root, "passed-over", "rect")
                        for k in range(int(r.get("data-blocks"))))
        check(name, marked == doc["passed_over"], f"passed over marked {marked}, want {doc['passed_over']}")
        for panel in panels_of(root):
            code = int(panel.get("data-code"))
            want = [b for b in doc["blocks"] if b["rate_code"] == code and b["passed_over"]]
            check(name, int(panel.get("data-passed-over")) == len(want), f"code {code}: {panel.get('data-passed-over')}")
            labels = [t.text for t in by_class(panel, "channel", "text")]
            check(name, labels == ["Hy", "Ex", "Hx", "Ey"], f"code {code}: strips {labels}")
            # No sample of a passed-over block is drawn.
            for r in by_class(panel, "passed-over", "rect"):
                x0, w = float(r.get("x")), float(r.get("width"))
                inside = [x for x in trace_xs(panel) if x0 + 1 < x < x0 + w - 1]
                check(name, not inside, f"code {code}: {len(inside)} columns drawn inside block {r.get('data-block')}")
        ends = by_class(root, "damaged-end", "line")
        # The note under the title is the verdict, on as many lines as the width needs.
        damage = " ".join(t.text for t in by_class(root, "damage", "text"))
        verdict = doc["verdict"]["text"]
        check(name, damage == ("" if verdict == "clean" else verdict), f"damage note {damage!r}, verdict {verdict!r}")
        if doc["end"]["kind"] == "clean":
            check(name, not ends, "a file that ends cleanly has its end marked")
        else:
            # In the panel of the band whose record was lost: the rate code of the record at the usable end.
            with open(path(f), "rb") as fh:
                fh.seek(doc["end"]["offset"])
                lost_code = struct.unpack("<H", fh.read(2))[0]
            holders = [p.get("data-code") for p in panels_of(root) if by_class(p, "damaged-end", "line")]
            check(name, holders == [str(lost_code)], f"end marked in panels {holders}, want {lost_code}")


def test_plot_draws_single_samples():
    gen("Yones.001", "--tiny", 40)
    _, doc, _ = info_json("Yones.001")
    for options in ([], ["--view", "time"]):
        root = plot_svg("Yones.001", *options)
        if root is None:
            continue
        name = f"one-sample records {options}"
        for panel in panels_of(root):
            code = int(panel.get("data-code"))
            blocks = sum(1 for b in doc["blocks"] if b["rate_code"] == code)
            dots = len(by_class(panel, "single", "circle"))
            check(name, dots == 4 * blocks, f"code {code}: {dots} dots for {blocks} samples x 4 channels")
        for p in root.iter(NS + "path"):
            d = p.get("d") or ""
            check(name, any(c in d for c in "LVH"), f"a zero-length path {p.get('class')}: {d[:40]}")


def test_plot_marks_int16_limits():
    for name, scale, file in (("clipped x10", 10, "Yclip.001"), ("unclipped", 1, "Ynoclip.001")):
        gen(file, "--records-of", "6:4096:4", "--cycles", 2, "--scale", scale)
        data, headers = record_headers(file)
        limits = 0
        for p, h in headers:
            values = struct.unpack_from(f"<{h[5] * h[6]}h", data, p + 14)
            limits += sum(1 for v in values if v in (-32768, 32767))
        root = plot_svg(file, "--no-spectrum")
        if root is None:
            continue
        notes = " ".join(t.text for t in by_class(root, "notes", "text"))
        marks = by_class(root, "saturated", "rect")
        if limits:
            check(name, f"{limits} samples at the int16 limits" in notes, f"{limits} at the limits, notes {notes!r}")
            check(name, len(marks) > 0, "no shading")
            # Thinned, the count is of the frames read, and says so.
            thinned = plot_svg(file, "--no-spectrum", "--max-frames", 2000, out=file + ".thin.svg")
            if thinned is not None:
                notes = " ".join(t.text for t in by_class(thinned, "notes", "text"))
                check(name + " thinned", re.search(r"\b\d+ samples? of those read at the int16 limits", notes) is not None,
                      f"notes {notes!r}")
        else:
            check(name, "int16" not in notes and not marks, f"marked without a clipped sample: {notes!r}")
    check("clipped x10", limits == 0, "the unclipped file holds clipped samples")


def test_info_counts_clipping_per_channel():
    # 4-channel blocks at ten times the signal clip; a 2-channel block between them is passed
    # over and its samples (clipped too) are not counted.
    gen("Yclip4.001", "--records-of", "6:4096:4,4:2048:2,2:4096:4", "--cycles", 2, "--scale", 10)
    data, headers = record_headers("Yclip4.001")
    counts, frames = [0] * 4, 0
    for p, h in headers:
        if h[6] != 4:
            continue
        values = struct.unpack_from(f"<{h[5] * 4}h", data, p + 14)
        for i, v in enumerate(values):
            counts[i % 4] += v in (-32768, 32767)
        frames += h[5]
    rc, f, _ = info_json("Yclip4.001")
    clipping = f.get("clipping") or {}
    got = [(c.get("name"), c.get("at_limits")) for c in clipping.get("channels", [])]
    check("clipping per channel", any(counts) and got == list(zip(["Hy", "Ex", "Hx", "Ey"], counts)) and
          clipping.get("samples_per_channel") == frames, f"{clipping}, counted {counts} of {frames}")
    # Clipping is told, never counted as damage: the verdict and the exit code are the file's.
    check("clipping per channel", rc == 3 and f["verdict"]["kind"] == "damaged", f"exit {rc}")
    rc, text, _ = run("info", path("Yclip4.001"))
    line = next((l for l in text.splitlines() if l.startswith("  clipping ")), "")
    told = ", ".join(f"{n} {c}" + (f" ({100 * c / frames:.1f} %)" if c else "")
                     for n, c in zip(["Hy", "Ex", "Hx", "Ey"], counts))
    check("clipping per channel", line == f"  clipping    at the int16 limits (-32768, 32767): {told} of {frames} samples "
          "per channel", line)


def test_plot_spectrum_shows_the_mains_line():
    import numpy as np
    gen("Ymains.001", "--records-of", "6:8192:6", "--cycles", 2)
    root = plot_svg("Ymains.001")
    if root is None:
        return
    g = spectra_of(root).get(6)
    check("spectrum", g is not None, "no spectrum for code 6")
    if g is None:
        return
    n, segments = int(g.get("data-length")), int(g.get("data-segments"))
    check("spectrum", (n, segments) == (4096, 4), f"{segments} segments of {n}")
    # The same from the file: every 4096-frame segment of both blocks, Hann window, mean removed.
    data, headers = record_headers("Ymains.001")
    frames = np.concatenate([np.frombuffer(data, "<i2", h[5] * h[6], p + 14).reshape(h[5], h[6]) for p, h in headers])
    rate = 3000.0
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
    f_min, f_max = float(g.get("data-f-min")), float(g.get("data-f-max"))
    x0, x1 = float(g.get("data-x0")), float(g.get("data-x1"))
    lines = {int(l.get("data-channel")): l for l in by_class(g, "spectrum-line", "polyline")}
    for t in by_class(g, "mains", "text"):
        ch = int(t.get("data-channel"))
        case = f"spectrum of channel {ch}"
        seg = frames[:, ch - 1].astype(float).reshape(-1, n)
        seg = (seg - seg.mean(axis=1, keepdims=True)) * window
        amp = 2 * np.sqrt((np.abs(np.fft.rfft(seg, axis=1)) ** 2).mean(axis=0)) / window.sum()
        amp[-1] /= 2  # the Nyquist bin has no mirror image
        floor = np.sort(amp[1:])[len(amp[1:]) // 2]
        peak_hz, peak = float(t.get("data-peak-hz")), float(t.get("data-peak"))
        k = round(peak_hz * n / rate)
        check(case, math.isclose(peak, amp[k], rel_tol=1e-5), f"peak {peak}, numpy {amp[k]}")
        check(case, math.isclose(float(t.get("data-floor")), floor, rel_tol=1e-5), f"floor {t.get('data-floor')} numpy {floor}")
        if ch <= 4:  # Hy, Ex, Hx, Ey carry mains pick-up
            check(case, abs(peak_hz - 50) <= rate / n and peak > 30 * floor, f"{peak} at {peak_hz} Hz, floor {floor}")
            # Above the low-frequency signal, the line's highest point is at 50 Hz.
            pts = [tuple(map(float, p.split(","))) for p in lines[ch].get("points").split()]
            hz = [(f_min * (f_max / f_min) ** ((x - x0) / (x1 - x0)), y) for x, y in pts]
            top = min((y, f) for f, y in hz if f > 20)
            check(case, abs(top[1] / 50 - 1) < 0.02, f"highest point above 20 Hz at {top[1]:.2f} Hz")
        else:
            check(case, peak < 3 * floor, f"a 50 Hz line where none was written: {peak}, floor {floor}")


def test_plot_reads_a_bounded_spread_when_asked():
    gen("Ylong4.001", "--records-of", "4:4096:4", "--cycles", 40)
    gen("Ymany1.001", "--tiny", 3000)
    rows = [
        # name, file, --max-frames, frames a panel may read
        ("40 blocks, 10000 frames", "Ylong4.001", 10000, 10000),
        ("3000 one-sample blocks, 100 frames", "Ymany1.001", 100, 100),
        ("40 blocks, every frame", "Ylong4.001", None, None),
    ]
    for name, f, budget, most in rows:
        root = plot_svg(f, *(["--max-frames", budget] if budget else []))
        if root is None:
            continue
        for panel in panels_of(root):
            read, frames = int(panel.get("data-frames-read")), int(panel.get("data-frames"))
            notes = " ".join(t.text for t in by_class(panel, "notes", "text"))
            xs = trace_xs(panel) + [float(c.get("cx")) for c in by_class(panel, "single", "circle")]
            right = float(root.get("width")) - 14
            check(name, min(xs) < PLOT_LEFT + 20 and max(xs) > right - 20, f"samples from {min(xs)} to {max(xs)} only")
            if most is None:
                check(name, read >= frames and "thinned" not in notes, f"{read} of {frames} read, notes {notes!r}")
            else:
                check(name, most / 2 <= read <= most and f"thinned: {read} of {frames} frames read" in notes,
                      f"{read} of {frames} read for a budget of {most}, notes {notes!r}")


def test_plot_selects_band_channel_time_and_block():
    gen("Ysel.001")
    _, doc, _ = info_json("Ysel.001")
    b = doc["blocks"]
    iso = lambda t: time_text(t)
    rows = [
        # name, options, panel codes, blocks drawn per panel, channel labels
        ("one band by name", ["--band", "dec4"], [4], [[2, 5, 8]], ["Hy", "Ex", "Hx", "Ey"]),
        ("two bands by code", ["--band", "2,6"], [6, 2], [[3, 6, 9], [1, 4, 7]], ["Hy", "Ex", "Hx", "Ey"]),
        ("channels by name and number", ["--channels", "Ex,3"], [6, 4, 2], [[3, 6, 9], [2, 5, 8], [1, 4, 7]], ["Ex", "Hx"]),
        ("blocks 4 to 6", ["--blocks", "4..6"], [6, 4, 2], [[6], [5], [4]], ["Hy", "Ex", "Hx", "Ey"]),
        ("block 8 on", ["--blocks", "8.."], [6, 4], [[9], [8]], ["Hy", "Ex", "Hx", "Ey"]),
        ("one block", ["--blocks", "5", "--channels", "Ey"], [4], [[5]], ["Ey"]),
        ("time window", ["--from", iso(b[3]["start_time"]), "--to", iso(b[6]["start_time"])], [6, 4, 2],
         [[6], [5], [4]], ["Hy", "Ex", "Hx", "Ey"]),
    ]
    for name, options, codes, blocks, channels in rows:
        root = plot_svg("Ysel.001", *options)
        if root is None:
            continue
        panels = panels_of(root)
        check(name, [int(p.get("data-code")) for p in panels] == codes, f"codes {[p.get('data-code') for p in panels]}")
        check(name, [drawn_blocks(p) for p in panels] == blocks, f"blocks {[drawn_blocks(p) for p in panels]}")
        for p in panels:
            check(name, [t.text for t in by_class(p, "channel", "text")] == channels, "channels")
        lines = sorted({l.get("data-channel") for l in by_class(root, "spectrum-line", "polyline")})
        want = sorted(str(["Hy", "Ex", "Hx", "Ey"].index(c) + 1) for c in channels)
        check(name, lines == want, f"spectrum channels {lines}")
    # A window that starts inside block 9 (3000 Hz) keeps its frames from that second on.
    root = plot_svg("Ysel.001", "--from", b[8]["start_time"] + 1)
    if root is not None:
        panels = panels_of(root)
        check("window inside block 9", [(p.get("data-code"), p.get("data-frames")) for p in panels] == [("6", str(8192 - 3000))],
              f"{[(p.get('data-code'), p.get('data-frames')) for p in panels]}")
    # --to keeps the frames before it: at 3000 Hz the second after a block's start ends on a frame
    # boundary (frame 3000 is the first left out); at 375/64 Hz it falls between frames 5 and 6,
    # and frame 5, before it, is kept.
    gen("Yslow.001", "--records-of", "15:64:4", "--cycles", 1)
    _, slow, _ = info_json("Yslow.001")
    rows = [
        # name, file, code, block start, --to after the start (s), frames drawn
        ("--to on a frame boundary", "Ysel.001", 6, b[8]["start_time"], 1, 3000),
        ("--to two seconds on", "Ysel.001", 6, b[8]["start_time"], 2, 6000),
        ("--to between two frames", "Yslow.001", 15, slow["blocks"][0]["start_time"], 1, 6),
        ("--to between two frames, later", "Yslow.001", 15, slow["blocks"][0]["start_time"], 2, 12),
    ]
    for name, f, code, start, after, frames in rows:
        root = plot_svg(f, "--band", code, "--from", start, "--to", start + after, out="to.svg")
        if root is not None:
            got = [(p.get("data-code"), p.get("data-frames")) for p in panels_of(root)]
            check(name, got == [(str(code), str(frames))], f"panels {got}, want {frames} frames of code {code}")


def time_text(unix):
    import datetime
    return datetime.datetime.fromtimestamp(unix, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def test_plot_text_fits_and_colours_differ():
    gen("Ywide16.001", "--records-of", "4:4096:16,6:2048:16", "--cycles", 2)
    root = plot_svg("Ywide16.001", "--width", 400, out="narrow16.svg")
    if root is not None:
        for panel in panels_of(root):
            colours = [p.get("stroke") for p in by_class(panel, "trace", "path")]
            check("16 channels", len(colours) == 16 and len(set(colours)) == 16, f"colours {colours}")
    plot_svg("Ysel.001", "--width", 400, out="narrow.svg")
    # A real browser lays the text out: nothing runs past the drawing's edges, and no label
    # sits on a trace.
    browser = shutil.which("chromium")
    check("browser", browser is not None, "chromium not found")
    if browser is None:
        return
    for svg in ("narrow16.svg", "narrow.svg", "Ysel.001.svg"):
        page = path(svg + ".html")
        with open(page, "w") as f:
            f.write("<!DOCTYPE html><html><body style='margin:0'>" + open(path(svg)).read() + """
<pre id="result"></pre><script>
const svg = document.querySelector('svg'), w = svg.width.baseVal.value, out = [];
const traces = [...svg.querySelectorAll('path.trace')].map(p => p.getBBox());
for (const t of svg.querySelectorAll('text')) {
  const b = t.getBBox();
  if (b.x < -0.5 || b.x + b.width > w + 0.5) out.push('outside: ' + t.textContent + ' ' + b.x.toFixed(1) + '+' + b.width.toFixed(1));
  for (const r of traces)
    if (b.x < r.x + r.width && r.x < b.x + b.width && b.y < r.y + r.height && r.y < b.y + b.height)
      out.push('on a trace: ' + t.textContent);
}
document.getElementById('result').textContent = 'checked ' + svg.querySelectorAll('text').length + '\\n' + out.join('\\n');
</script></body></html>""")
        args = [browser, "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                "--no-first-run", "--disable-sync", f"--user-data-dir={path('chromium-profile')}", "--dump-dom",
                "file://" + page]
        if os.geteuid() == 0:
            args.insert(2, "--no-sandbox")
        p = subprocess.run(args, capture_output=True, text=True, timeout=120)
        start = p.stdout.find('<pre id="result">')
        result = p.stdout[start:p.stdout.find("</pre>", start)] if start >= 0 else ""
        lines = result.split("\n")
        check(f"browser {svg}", lines[0].startswith('<pre id="result">checked ') and int(lines[0].split()[-1]) > 20,
              f"no result: {p.stderr[-300:]!r}")
        check(f"browser {svg}", len(lines) == 2 and lines[1] == "", f"{len(lines) - 1} findings: {lines[1:6]}")


def test_plot_renders_for_any_name():
    rsvg = shutil.which("rsvg-convert")
    check("rsvg-convert", rsvg is not None, "rsvg-convert not found")
    if rsvg is None:
        return
    odd = os.path.join(os.fsencode(WORK), b"Y\xff\xfe01 <&>.001")
    p = subprocess.run([EH4, "gen", odd], capture_output=True)
    check("odd name", p.returncode == 0, p.stderr)
    p = subprocess.run([EH4, "plot", odd, "-o", path("odd.svg")], capture_output=True)
    check("odd name", p.returncode == 0, p.stderr)
    for svg in ("odd.svg", "Ybands.001.svg", "Ycut.001.svg", "Yones.001.svg", "narrow16.svg", "Ymains.001.svg"):
        try:
            ET.parse(path(svg))
        except (ET.ParseError, OSError) as e:
            check(f"{svg} well-formed", False, str(e))
        p = subprocess.run([rsvg, path(svg), "-o", path(svg + ".png")], capture_output=True)
        check(f"{svg} renders", p.returncode == 0 and open(path(svg + ".png"), "rb").read(8) == b"\x89PNG\r\n\x1a\n",
              p.stderr[-300:])


# ---- errors: one line, the right exit code

def test_errors_are_one_line():
    with open(path("Ytiny13.001"), "wb") as f:
        f.write(bytes(13))
    os.utime(path("Ytiny13.001"), (1714564800, 1714564800))
    gen("Ybadfirst.001", "--records-of", "4:16:4", "--cycles", 2, "--invalid-at", 1)
    gen("Ynotime.001", "--records-of", "4:16:4", "--time", 0)
    gen("Ylate.001", "--records-of", "4:16:4", "--time", "2040-01-01T00:00:00Z")
    os.makedirs(path("Ydir.001"), exist_ok=True)
    if not EMULATOR and not os.path.lexists(path("Ydevice.001")):
        os.symlink("/dev/null", path("Ydevice.001"))
    os.makedirs(path("locked"), exist_ok=True)
    os.chmod(path("locked"), 0o555)
    gen("Yok.001", "--records-of", "4:16:4")
    gen("notes.txt", "--records-of", "4:16:4")
    rows = [
        # name, arguments, exit code, text the line must contain
        ("no command", [], 1, "missing command"),
        ("unknown command", ["frob"], 1, "unknown command"),
        ("info without a file", ["info"], 1, "missing FILE"),
        ("info unknown option", ["info", "--jsn", path("Yok.001")], 1, "unknown option --jsn"),
        ("info flag with a value", ["info", "--json=yes", path("Yok.001")], 1, "takes no value"),
        ("gen without OUT", ["gen"], 1, "missing OUT"),
        ("gen two outputs", ["gen", path("Ya.001"), path("Yb.001")], 1, "more than one OUT"),
        ("gen gains not a number", ["gen", path("Yx.001"), "--gains", "lots"], 1, "--gains"),
        ("gen gains above 16 bits", ["gen", path("Yx.001"), "--gains", "0x10000"], 1, "--gains"),
        ("gen negative dipole", ["gen", path("Yx.001"), "--ex-dipole", "-1"], 1, "--ex-dipole"),
        ("gen month 13", ["gen", path("Yx.001"), "--time", "2024-13-01T00:00:00Z"], 1, "--time"),
        ("gen February 30", ["gen", path("Yx.001"), "--time", "2023-02-29"], 1, "--time"),
        ("gen rate code 21", ["gen", path("Yx.001"), "--records-of", "21:10:4"], 1, "--records-of"),
        ("gen 17 channels", ["gen", path("Yx.001"), "--records-of", "4:10:17"], 1, "--records-of"),
        ("gen no samples", ["gen", path("Yx.001"), "--records-of", "4:0:4"], 1, "--records-of"),
        ("gen schedule garbage", ["gen", path("Yx.001"), "--records-of", "4:10:4,,"], 1, "--records-of"),
        ("gen zero cycles", ["gen", path("Yx.001"), "--cycles", "0"], 1, "--cycles"),
        ("gen cycles and tiny", ["gen", path("Yx.001"), "--cycles", "2", "--tiny", "5"], 1, "exclude"),
        ("gen invalid record past the end", ["gen", path("Yx.001"), "--invalid-at", "10"], 1, "--invalid-at"),
        ("gen invalid kind unknown", ["gen", path("Yx.001"), "--invalid-at", "2:colour"], 1, "--invalid-at"),
        ("gen cut more than the last record", ["gen", path("Yx.001"), "--records-of", "4:16:4", "--cut-last", "143"], 1,
         "--cut-last"),
        ("gen option without its value", ["gen", path("Yx.001"), "--seed"], 1, "needs a value"),
        ("plot without -o", ["plot", path("Yok.001")], 1, "missing -o"),
        ("plot narrow", ["plot", path("Yok.001"), "-o", path("x.svg"), "--width", "10"], 1, "--width"),
        ("plot unknown units", ["plot", path("Yok.001"), "-o", path("x.svg"), "--units", "volts"], 1, "--units"),
        ("plot band unknown", ["plot", path("Yok.001"), "-o", path("x.svg"), "--band", "dec99"], 1, "--band"),
        ("plot band code 21", ["plot", path("Yok.001"), "-o", path("x.svg"), "--band", "4,21"], 1, "--band"),
        ("plot band list ends in a comma", ["plot", path("Yok.001"), "-o", path("x.svg"), "--band", "4,"], 1, "--band"),
        ("plot channel 0", ["plot", path("Yok.001"), "-o", path("x.svg"), "--channels", "0"], 1, "--channels"),
        ("plot channel 17", ["plot", path("Yok.001"), "-o", path("x.svg"), "--channels", "Hy,17"], 1, "--channels"),
        ("plot blocks reversed", ["plot", path("Yok.001"), "-o", path("x.svg"), "--blocks", "3..2"], 1, "--blocks"),
        ("plot block 0", ["plot", path("Yok.001"), "-o", path("x.svg"), "--blocks", "0"], 1, "--blocks"),
        ("plot from not before to", ["plot", path("Yok.001"), "-o", path("x.svg"), "--from", "2024-05-01T12:00:05Z",
                                     "--to", "2024-05-01T12:00:05Z"], 1, "is not before --to"),
        ("plot bad time", ["plot", path("Yok.001"), "-o", path("x.svg"), "--to", "noon"], 1, "--to"),
        ("plot unknown view", ["plot", path("Yok.001"), "-o", path("x.svg"), "--view", "wide"], 1, "--view"),
        ("plot no frames", ["plot", path("Yok.001"), "-o", path("x.svg"), "--max-frames", "0"], 1, "--max-frames"),
        ("plot a band not in the file", ["plot", path("Yok.001"), "-o", path("x.svg"), "--band", "dec5"], 1,
         "no band dec5 (code 5) in the file; it holds dec4"),
        ("plot a channel not in the file", ["plot", path("Yok.001"), "-o", path("x.svg"), "--channels", "5"], 1,
         "hold 4 channels"),
        ("plot a block past the end", ["plot", path("Yok.001"), "-o", path("x.svg"), "--blocks", "2..4"], 1,
         "holds 3 blocks"),
        ("plot a window after the data", ["plot", path("Yok.001"), "-o", path("x.svg"), "--from", "2030-01-01"], 1,
         "no samples"),
        ("gen scale 0", ["gen", path("Yx.001"), "--scale", "0"], 1, "--scale"),
        ("gen scale not a number", ["gen", path("Yx.001"), "--scale", "lots"], 1, "--scale"),
        ("info missing file", ["info", path("Yabsent.001")], 2, "no such file"),
        ("info on a folder", ["info", path("Ydir.001")], 2, "not converted: is a folder, not a file"),
        ("info on a folder of any name", ["info", path("locked")], 2, "locked: not converted: is a folder, not a file"),
        ("info on a name the import turns away", ["info", path("notes.txt")], 2, "notes.txt: name refused: not an EH4 name"),
        ("info 13-byte file", ["info", path("Ytiny13.001")], 2, "too small: 13 bytes"),
        ("info first record invalid", ["info", path("Ybadfirst.001")], 2, "no valid first record: channel count above 16"),
        ("info time 0", ["info", path("Ynotime.001")], 2, "no usable last-write time"),
        ("info time after 2038", ["info", path("Ylate.001")], 2, "no usable last-write time"),
        ("info one good, one missing", ["info", path("Yok.001"), path("Yabsent.001")], 2,
         "Yabsent.001: not converted: no such file"),
        ("info --json, one missing", ["info", "--json", path("Yabsent.001")], 2, "no such file"),
        ("gen into a missing folder", ["gen", path("nowhere/Yx.001")], 2,
         "cannot create the file: No such file or directory"),
        ("gen into a read-only folder", ["gen", path("locked/Yx.001")], 2,
         "cannot create the file: " + ("Permission denied" if os.geteuid() != 0 else "")),
        ("gen to standard output", ["gen", "-"], 1, "OUT '-' is no file"),
        ("gen damage given twice", ["gen", path("Yx.001"), "--invalid-at", "2", "--invalid-at", "3"], 1,
         "--invalid-at given more than once"),
        ("info on a device", ["info", path("Ydevice.001")], 2, "Ydevice.001: not converted: not a regular file"),
        ("export without --out", ["export", path("Yok.001")], 1, "missing --out DIR"),
        ("export unknown format", ["export", path("Yok.001"), "--out", path("ex"), "--format", "wav"], 1, "--format"),
        ("export into a file", ["export", path("Yok.001"), "--out", path("Yok.001")], 2, "exists and is not a folder"),
        ("export a missing file", ["export", path("Yabsent.001"), "--out", path("ex")], 2,
         "Yabsent.001: not converted: no such file"),
        ("export a name the import turns away", ["export", path("notes.txt"), "--out", path("ex")], 2,
         "notes.txt: name refused"),
        ("plot missing file", ["plot", path("Yabsent.001"), "-o", path("x.svg")], 2, "no such file"),
        ("plot into a missing folder", ["plot", path("Yok.001"), "-o", path("nowhere/x.svg")], 2,
         "cannot create the file: No such file or directory"),
    ]
    for name, args, code, needle in rows:
        if name == "gen into a read-only folder" and os.geteuid() == 0:
            continue  # root writes anywhere
        if EMULATOR and name in posix_only_cases:
            continue
        rc, out, err = run(*args)
        lines = err.splitlines()
        check(name, rc == code, f"exit {rc}, want {code}")
        check(name, len(lines) == 1 and lines[0].startswith("eh4") and needle in lines[0], f"stderr {err!r}")
        check(name, "Traceback" not in err and "terminate" not in err, "crash text")
    rc, out, _ = run("info", "--json", path("Yok.001"), path("Yabsent.001"))
    files = json.loads(out)["files"]
    check("json keeps going after a bad file", [f["usable"] for f in files] == [True, False], f"{files}")

    for args in (["--help"], ["info", "--help"], ["gen", "--help"], ["plot", "-h"]):
        rc, out, err = run(*args)
        check(f"{' '.join(args)}", rc == 0 and out.startswith("usage: eh4") and err == "", f"exit {rc}, {err!r}")


# ---- Windows paths

def test_windows_path_forms():
    """The same recording named the ways a Windows user may name it gives the same report."""
    if not EMULATOR:
        return
    os.makedirs(path("with space/sub"), exist_ok=True)
    gen("with space/sub/Y0001.001", "--records-of", "4:64:4,5:32:4", "--cycles", 2)
    full = path("with space/sub/Y0001.001").for_tool()
    rows = [
        ("drive letter and backslashes", full, WORK),
        ("lower-case drive letter", "z" + full[1:], WORK),
        ("forward slashes", full.replace("\\", "/"), WORK),
        ("relative with backslashes", "with space\\sub\\Y0001.001", WORK),
        ("dot and dot-dot", ".\\with space\\sub\\..\\sub\\Y0001.001", WORK),
        ("bare name in its own folder", "Y0001.001", path("with space/sub")),
    ]
    rc, reference, _ = run_tool(EMULATOR + [EH4], ["info", full], WORK)
    check("info by the full path", rc == 0 and reference.startswith(full + "\n"), f"exit {rc}, {reference[:80]!r}")
    for name, given, cwd in rows:
        rc, text, err = run_tool(EMULATOR + [EH4], ["info", given], cwd)
        check(name, rc == 0 and err == "" and text == given + reference[len(full):], f"exit {rc}, {err!r}, {text[:80]!r}")
        rc, text, err = run_tool(EMULATOR + [EH4], ["info", "--json", given], cwd)
        check(name, rc == 0 and json.loads(text)["files"][0]["path"] == given, f"json path of {given!r}")
        rc, _, err = run_tool(EMULATOR + [EH4], ["plot", given, "-o", given + ".svg"], cwd)
        check(name, rc == 0 and os.path.getsize(path("with space/sub/Y0001.001.svg")) > 0, f"plot: exit {rc}, {err!r}")
        os.remove(path("with space/sub/Y0001.001.svg"))
    # Wildcards reach a Windows program unexpanded; it expands them itself, as a POSIX shell would.
    rc, text, err = run_tool(EMULATOR + [EH4], ["info", "with space\\sub\\Y*.0?1"], WORK)
    given = "with space\\sub\\Y0001.001"
    check("wildcard in a folder with a space", rc == 0 and text == given + reference[len(full):], f"exit {rc}, {err!r}")
    rc, _, err = run_tool(EMULATOR + [EH4], ["info", "Q:\\no such drive\\Y0001.001"], WORK)
    check("a drive that does not exist", rc == 2 and "no such file" in err, f"exit {rc}, {err!r}")
def run_in_cmd(*lines):
    """Runs lines through cmd from a batch file, EH4 standing for eh4.exe: cmd hands the program
    each line as it is typed, with no quoting of ours in between."""
    bat = path("typed.bat")
    with open(bat, "w", newline="\r\n") as f:
        f.write("@echo off\n")
        for line in lines:
            f.write(line.replace("EH4", f'"{windows_path(EH4)}"') + "\n")
    return run_tool(EMULATOR + ["cmd", "/c", windows_path(bat)], [], WORK)


def test_folder_typed_the_cmd_way():
    """In cmd, "D:\\site 3\\" ends in a backslash and a quote, which the C runtime's rules read
    as a quote inside the word: each such word is the folder it names."""
    if not EMULATOR:
        return
    shutil.rmtree(path("MT 2024"), ignore_errors=True)
    os.makedirs(path("MT 2024/site 3"))
    gen("MT 2024/site 3/Y0001.001", "--records-of", "4:64:4", "--time", "2024-05-01T12:00:00Z")
    folder = windows_path(path("MT 2024/site 3")) + "\\"
    rows = [
        # name, line, exit code, text in stdout
        ("survey, the folder last on the line", f'EH4 survey "{folder}"', 0, "Y0001.001"),
        ("survey, words after the folder", f'EH4 survey "{folder}" --recursive --csv', 0, "Y0001.001"),
        ("export into a folder typed so", f'EH4 export "{folder}Y0001.001" --out "{folder}exp 1\\"', 0, "exported 1 item"),
        ("info on the folder says it is one", f'EH4 info "{folder}"', 2, "not converted: is a folder"),
    ]
    for name, line, code, needle in rows:
        rc, out, err = run_in_cmd(line)
        check(name, rc == code and needle in out and '"' not in err, f"exit {rc}, stdout {out[:200]!r}, stderr {err!r}")
    check("export into a folder typed so", os.path.isfile(path("MT 2024/site 3/exp 1/item-1.json")), "no item file")


def test_names_in_utf8_and_outside_the_code_page():
    """Names come from the system in UTF-16 and go out as UTF-8 in every form; a name the code
    page cannot hold is still read, and its verdict says why the plug-in cannot have it."""
    if not EMULATOR:
        return
    shutil.rmtree(path("names"), ignore_errors=True)
    os.makedirs(path("names/\u00dcbung"))
    gen("Ynames.001", "--records-of", "4:64:4", "--cycles", 1, "--time", "2024-05-01T12:00:00Z")
    for name in ("\u00dcbung/Y_M\u00fcller.001", "Y\u6d4b.001"):
        shutil.copy2(path("Ynames.001"), path("names/" + name))
    latin = windows_path(path("names/\u00dcbung/Y_M\u00fcller.001"))
    cjk = windows_path(path("names/Y\u6d4b.001"))
    rc, out, err = run_tool(EMULATOR + [EH4], ["info", latin], WORK)
    check("Latin-1 name, text", rc == 0 and out.startswith(latin + "\n") and err == "", f"exit {rc}, {out[:120]!r}, {err!r}")
    rc, out, err = run_tool(EMULATOR + [EH4], ["info", "--json", latin], WORK)
    f = json.loads(out)["files"][0]
    check("Latin-1 name, JSON", f["path"] == latin and "path_hex" not in f, f"{f['path']!r}")
    page = path("names/page.html")
    rc, out, err = run_tool(EMULATOR + [EH4], ["survey", "--json", windows_path(path("names")), "--recursive",
                                                "--html", windows_path(page)], WORK)
    doc = json.loads(out)
    names = sorted(x["name"] for x in doc["files"])
    check("survey names", names == ["Y_M\u00fcller.001", "Y\u6d4b.001"] and not doc["notes"], f"{names}, {doc['notes']}")
    html = open(page, "rb").read().decode("utf-8", "surrogateescape")
    check("survey page", "Y_M\u00fcller.001" in html and "\u00dcbung" in html and "\\x" not in html, "names on the page")
    rc, out, err = run_tool(EMULATOR + [EH4], ["info", cjk], WORK)
    check("a name outside the code page", rc == 2 and "blocks      1," in out and "code page (1252)" in err and
          "the file itself is clean" in err, f"exit {rc}, {out[:300]!r}, {err!r}")
    csv_name = next((x for x in doc["files"] if x["name"] == "Y\u6d4b.001"), {})
    check("survey of a name outside the code page", csv_name.get("verdict", {}).get("content_kind") == "clean",
          f"{csv_name.get('verdict')}")


def test_paths_past_260_characters():
    """A campaign deep in folders: the tools read, list and write it; its verdict says the path
    is too long for the plug-in, whose 8-bit calls stop at 259 characters."""
    if not EMULATOR:
        return
    top = path("deep")
    shutil.rmtree(top, ignore_errors=True)
    deep = os.path.join(top, *(["d" * 60] * 4))
    os.makedirs(deep)
    gen("Ydeep.001", "--records-of", "4:64:4,2:32:4", "--cycles", 1, "--time", "2024-05-01T12:00:00Z")
    shutil.copy2(path("Ydeep.001"), os.path.join(deep, "Y0001.001"))
    target = windows_path(os.path.join(deep, "Y0001.001"))
    check("the path is long", len(target) > 260, f"{len(target)} characters")
    rc, out, err = run_tool(EMULATOR + [EH4], ["info", target], WORK)
    check("info", rc == 2 and "blocks      2," in out and "too long for the plug-in" in err and
          "the file itself is clean" in err, f"exit {rc}, {out[-300:]!r}, {err!r}")
    rc, out, err = run_tool(EMULATOR + [EH4], ["survey", "--json", windows_path(top), "--recursive"], WORK)
    doc = json.loads(out) if out.startswith("{") else {"files": []}
    kinds = [(x["name"], x["verdict"]["kind"], x["verdict"].get("content_kind")) for x in doc["files"]]
    check("survey --recursive", kinds == [("Y0001.001", "not_converted", "clean")], f"exit {rc}, {kinds}, {err!r}")
    # export, plot and mth5 leave it out: test_commands_leave_out_what_info_does_not_convert.


def test_commands_leave_out_what_info_does_not_convert():
    """export, plot and mth5 take a file as eh4 info judges it: one in a folder of characters
    the code page cannot hold (under wine, code page 1252) or at a path too long for the
    plug-in (259 characters under wine, 1022 bytes natively) is not exported, drawn or written
    to the MTH5 file, and is named with info's verdict; at a path the plug-in takes, the same
    file goes through all of them."""
    top = path("verdict paths")
    shutil.rmtree(top, ignore_errors=True)
    gen("Ywhole.001", "--records-of", "4:64:4,2:32:4", "--cycles", 1, "--time", "2024-05-01T12:00:00Z")
    deep = os.path.join(top, *(["d" * 60] * 4 if EMULATOR else ["d" * 220] * 5))
    places = {"plain": os.path.join(top, "plain"), "Ort \u00fc \u6771\u4eac": os.path.join(top, "Ort \u00fc \u6771\u4eac"),
              "deep": deep}
    for folder in places.values():
        os.makedirs(folder)
        shutil.copy2(path("Ywhole.001"), os.path.join(folder, "Y0001.001"))
    form = windows_path if EMULATOR else str
    # Another recording, exported beside each (a copy of the same would be left out as one).
    os.makedirs(os.path.join(top, "control"))
    gen("verdict paths/control/Y0002.001", "--records-of", "4:64:4,2:32:4", "--cycles", 1,
        "--time", "2024-05-01T13:00:00Z", "--seed", 2)
    control = form(os.path.join(top, "control", "Y0002.001"))
    metadata = ["--survey", "S", "--station", "A", "--latitude", "0", "--longitude", "0", "--elevation", "0",
                "--declination", "0"]
    left_out = set()
    for case, folder in places.items():
        target = form(os.path.join(folder, "Y0001.001"))
        rc, out, err = run_tool(EMULATOR + [EH4], ["info", "--json", target], WORK)
        verdict = json.loads(out)["files"][0]["verdict"]
        converts = verdict["kind"] == "clean"
        if converts:
            check(f"{case}: info", rc == 0 and verdict["text"] == "clean", f"exit {rc}, {verdict}")
        else:
            left_out.add(case)
            check(f"{case}: info", rc == 2 and verdict["kind"] == "not_converted" and
                  verdict.get("content_kind") == "clean", f"exit {rc}, {verdict}")
        said = f"{target}: {verdict['text']}"
        out_dir = os.path.join(folder, "exported")
        rc, out, err = run_tool(EMULATOR + [EH4], ["export", target, "--out", form(out_dir)], WORK)
        if converts:
            check(f"{case}: export", rc == 0 and "exported 1 item, 3 segments" in out and err == "" and
                  os.path.isfile(os.path.join(out_dir, "item-1-g3-s1.f32")), f"exit {rc}, {out[-200:]!r}, {err!r}")
        else:
            check(f"{case}: export", rc == 2 and out == "" and err == f"eh4 export: {said}\n" and
                  not os.path.exists(out_dir), f"exit {rc}, {out[-200:]!r}, {err!r}")
        svg = os.path.join(folder, "Y0001.svg")
        rc, out, err = run_tool(EMULATOR + [EH4], ["plot", target, "-o", form(svg)], WORK)
        if converts:
            check(f"{case}: plot", rc == 0 and os.path.getsize(svg) > 0 and err == "", f"exit {rc}, {err!r}")
        else:
            check(f"{case}: plot", rc == 2 and err == f"eh4 plot: {said}\n" and not os.path.exists(svg),
                  f"exit {rc}, {err!r}")
        # With a file that converts beside it, and alone in its folder (nothing to write).
        h5 = os.path.join(top, f"{case[:4]}.h5")
        rc, out, err = run_tool(EMULATOR + [EH4], ["mth5", target, control, "-o", form(h5), *metadata], WORK)
        if converts:
            check(f"{case}: mth5", rc == 0 and "4 runs from 2 files," in out and err == "", f"exit {rc}, {out!r}, {err!r}")
        else:
            check(f"{case}: mth5", rc == 2 and "2 runs from 1 file," in out and
                  err == f"eh4 mth5: {target}: not converted, left out: {verdict['reason']}\n",
                  f"exit {rc}, {out!r}, {err!r}")
        rc, out, err = run_tool(EMULATOR + [EH4], ["mth5", form(folder), "-o", form(h5), "--force", *metadata], WORK)
        if not converts:
            check(f"{case}: mth5 of its folder", rc == 2 and "no file converts: nothing written" in err and
                  f"{target}: not converted, left out: " in err, f"exit {rc}, {out!r}, {err!r}")
    # What the plug-in cannot open differs between Windows and POSIX.
    want = {"Ort \u00fc \u6771\u4eac", "deep"} if EMULATOR else {"deep"}
    check("left out", left_out == want, f"{sorted(left_out)}, want {sorted(want)}")
    # Copies of one recording, those the plug-in cannot open first (by path): the copy it can
    # open is exported, not left out as a copy of one that is not.
    copies = [form(os.path.join(places[c], "Y0001.001")) for c in sorted(left_out) + ["plain"]]
    h5 = os.path.join(top, "copies.h5")
    rc, out, err = run_tool(EMULATOR + [EH4], ["mth5", *copies, "-o", form(h5), *metadata], WORK)
    check("copies: mth5 exports the copy it can", rc == 2 and f"{copies[-1]}: 2 runs\n" in out and
          "2 runs from 1 file," in out and "given twice" not in out and
          all(f"{c}: not converted, left out: " in err for c in copies[:-1]), f"exit {rc}, {out!r}, {err!r}")


# ---- the small things users expect

def test_help_and_version_as_users_ask():
    cmake = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")).read()
    version = re.search(r"project\(\S+ VERSION (\S+)", cmake).group(1)
    rc, out, err = run("--version")
    check("--version", rc == 0 and out == f"eh4 (ORV.In.EH4) {version}\n" and err == "", f"exit {rc}, {out!r}, {err!r}")
    gen("Yhelp.001", "--records-of", "4:16:4")
    for args in (["/?"], ["info", "/?"], ["export", path("Yhelp.001"), "/?", "--out", path("help out")],
                 ["survey", "/?"], ["plot", path("Yhelp.001"), "/?"]):
        rc, out, err = run(*args)
        check(f"{' '.join(map(str, args))}", rc == 0 and out.startswith("usage: eh4") and err == "",
              f"exit {rc}, {out[:60]!r}, {err!r}")
    check("help writes nothing", not os.path.exists(path("help out")), "export /? made its folder")


def test_export_says_what_it_wrote_and_makes_nothing_for_nothing():
    gen("Ysum.001", "--records-of", "4:64:4,2:32:4", "--cycles", 2)
    out = path("summary out")
    shutil.rmtree(out, ignore_errors=True)
    rc, text, err = run("export", path("Ysum.001"), "--out", out)
    samples = [f for f in os.listdir(out) if f.endswith(".f32")]
    segments = len(samples)
    total = sum(os.path.getsize(os.path.join(out, f)) for f in samples)
    last = text.splitlines()[-1] if text else ""
    want = f"exported 1 item, {segments} segments, {total} bytes of samples to {tool_arg(out)}"
    check("export summary", rc == 0 and segments == 5 and last == want, f"exit {rc}, {last!r}, want {want!r}")
    never = path("never made")
    shutil.rmtree(never, ignore_errors=True)
    for args in ([path("Yabsent.001")], [path("Yabsent.001"), path("notes.txt")]):
        rc, text, err = run("export", *args, "--out", never)
        check(f"export of nothing readable {len(args)}", rc == 2 and not os.path.exists(never) and "exported" not in text,
              f"exit {rc}, {text!r}, folder made: {os.path.exists(never)}")


def test_csv_export_gives_each_frame_its_time():
    gen("Ycsv.001", "--records-of", "2:5:4,6:3:4,20:2:4", "--cycles", 1, "--time", "2024-05-01T12:00:00Z")
    out = path("csv out")
    shutil.rmtree(out, ignore_errors=True)
    rc, text, err = run("export", path("Ycsv.001"), "--out", out, "--format", "csv")
    check("csv export", rc == 0, f"exit {rc}, {err!r}")
    item = json.load(open(os.path.join(out, "item-1.json")))
    rates = {g["number"]: g["rate_hz"] for g in item["groups"]}
    for s in item["segments"]:
        with open(os.path.join(out, s["file"]), newline="") as f:
            rows = list(csv.reader(f))
        check(s["file"], rows[0][:2] == ["frame", "time_utc"] and len(rows) == s["frames"] + 1, f"{rows[0]}, {len(rows)} rows")
        if rows[0][:2] != ["frame", "time_utc"]:
            continue
        for r in rows[1:]:
            try:
                when = datetime.datetime.strptime(r[1], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
            except ValueError as e:
                check(f"{s['file']} frame {r[0]}", False, str(e))
                continue
            want = s["start_time"] + int(r[0]) / rates[s["group"]]
            check(f"{s['file']} frame {r[0]}", abs(when.timestamp() - want) <= 0.5e-6 + 1e-9, f"{r[1]}, want {want}")


# ---- outputs never harm a recording

def test_survey_of_a_folder_with_spaces():
    """The survey of a campaign folder, in every output form; under wine each run is compared
    with the native tool's, folder and file names as Windows names them."""
    folder = path("campaign 1/site A")
    shutil.rmtree(path("campaign 1"), ignore_errors=True)
    os.makedirs(folder)
    for i, (time, damage) in enumerate([("2024-05-01T12:00:00Z", []), ("2024-05-01T12:01:00Z", ["--cut-last", 9]),
                                        ("2024-05-01T12:05:00Z", [])]):
        gen(f"campaign 1/site A/Y000{i + 1}.001", "--records-of", "4:64:4,2:32:4", "--cycles", 2, "--time", time, *damage)
    open(os.path.join(folder, "notes.txt"), "w").write("field notes")
    # The files are named relative to the folder surveyed, with the system's separator.
    relative = [f"site A/{n}" for n in ("Y0001.001", "Y0002.001", "Y0003.001", "notes.txt")]
    sep = "\\" if EMULATOR else "/"
    for form in ([], ["--json"], ["--csv"], ["--html", path("campaign 1/survey.html")]):
        rc, out, err = run("survey", *form, path("campaign 1"), "--recursive", relative=relative)
        # Exit 3: the usable part of Y0002.001 ends early: damaged.
        check(f"survey {form}", rc == 3 and all(f"Y000{i}.001" in out for i in (1, 2, 3)) and "notes.txt" in out,
              f"exit {rc}, {err!r}, {out[:300]!r}")
        if not form:
            check("survey names", all(f"\nsite A{sep}Y000{i}.001 " in out for i in (1, 2, 3)), out[:600])
    check("survey --html", os.path.getsize(path("campaign 1/survey.html")) > 0, "no page")


def test_tf_of_a_site_in_a_folder_with_spaces():
    """A known earth recorded through a coil table and estimated again from its folder; under
    wine gen's bytes and tf's text are compared with the native tool's (the JSON and CSV give
    every digit, where the two systems' maths libraries differ in the last)."""
    folder = path("campaign 2/site B")
    shutil.rmtree(path("campaign 2"), ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "coil 1.txt"), "w") as f:
        f.write("1 0.2 85\n100 5 60\n10000 300 -30\n100000 100 -80\n")
    coil = path("campaign 2/site B/coil 1.txt")
    for k in (1, 2):
        gen(f"campaign 2/site B/Y000{k}.001", "--earth", "100:200,10:800,1000", "--cycles", 4, "--seed", k,
            "--coil", coil, "--gains", "0x0A05")
    rc, out, err = run("tf", path("campaign 2/site B/Y0001.001"), path("campaign 2/site B/Y0002.001"), "--coil", coil,
                       "-o", path("campaign 2/site B.svg"), "--force")
    check("tf", rc == 0 and "H in nT through the coil tables" in out and out.count("band dec") == 3, f"{rc} {err} {out[:300]}")
    rows = [line.split() for line in out.splitlines() if line.startswith("  ") and "±" in line]
    check("tf rows", len(rows) > 20 and all(40 < float(r[5]) < 70 for r in rows), str(rows[:3]))
    check("tf plot", os.path.getsize(path("campaign 2/site B.svg")) > 2000, "no plot")
    rc, out, err = run("tf", path("campaign 2/site B/Y0001.001"), "--coil", coil, "-o", coil, "--force")
    check("tf -o over its coil table", rc == 2 and out == "" and "the --coil table" in err, f"{rc} {err}")


def test_no_command_writes_over_its_input():
    gen("Y0001.001", "--records-of", "4:64:4")
    original = open(path("Y0001.001"), "rb").read()
    os.makedirs(path("sub"), exist_ok=True)
    if os.path.lexists(path("hard.001")):
        os.remove(path("hard.001"))
    os.link(path("Y0001.001"), path("hard.001"))
    if os.path.lexists(path("soft.001")):
        os.remove(path("soft.001"))
    os.symlink("Y0001.001", path("soft.001"))
    gen("Y0002.001", "--records-of", "4:32:4")
    other = open(path("Y0002.001"), "rb").read()
    campaign = path("outputs campaign")
    shutil.rmtree(campaign, ignore_errors=True)
    os.makedirs(campaign)
    shutil.copy2(path("Y0001.001"), os.path.join(campaign, "Y0001.001"))
    read = os.path.join(campaign, "Y0001.001")
    inputs = [
        # name, the target as given (the input is always Y0001.001 by its full path)
        ("the same spelling", path("Y0001.001")),
        ("another spelling", os.path.join(path("sub"), "..", "Y0001.001")),
        ("relative to the working folder", "Y0001.001"),
        ("a hard link to it", path("hard.001")),
        ("a symbolic link to it", path("soft.001")),
    ]
    # Every kind of target for every command that writes a file it did not read: with and
    # without --force, an input (by any spelling), a file the survey read, a recording's name.
    rows = []
    for force in ([], ["--force"]):
        for name, target in inputs:
            rows.append((f"plot -o {name} {force}", ["plot", path("Y0001.001"), "-o", target, *force],
                         "refusing to write over it", path("Y0001.001"), original))
            rows.append((f"survey --html {name} {force}", ["survey", path("Y0001.001"), "--html", target, *force],
                         "refusing to write over it", path("Y0001.001"), original))
        rows += [
            (f"survey --html a file it read {force}", ["survey", campaign, "--html", read, *force],
             "refusing to write over it", read, original),
            (f"plot -o another recording {force}", ["plot", path("Y0001.001"), "-o", path("Y0002.001"), *force],
             "a name the import takes for a recording", path("Y0002.001"), other),
            (f"survey --html another recording {force}", ["survey", campaign, "--html", path("Y0002.001"), *force],
             "a name the import takes for a recording", path("Y0002.001"), other),
            (f"plot -o a new recording's name {force}", ["plot", path("Y0001.001"), "-o", path("Y0003.003"), *force],
             "a name the import takes for a recording", path("Y0003.003"), None),
        ]
    for name, args, says, target, before in rows:
        rc, out, err = run(*args)
        check(name, rc == 2 and says in err and len(err.splitlines()) == 1, f"exit {rc}, stderr {err!r}")
        now = open(target, "rb").read() if os.path.exists(target) else None
        check(name, now == before, f"{target} was changed")
        folder = os.path.dirname(os.path.join(WORK, target))
        check(name, not [f for f in os.listdir(folder) if f.endswith(".tmp")], "a temporary file was left")
    # An existing file that is none of these is replaced only when asked.
    for command, args in (("plot", ["plot", path("Y0001.001"), "-o"]), ("survey", ["survey", campaign, "--html"])):
        target = path(f"existing {command}.out")
        open(target, "w").write("notes")
        rc, out, err = run(*args, target)
        check(f"{command} over an existing file", rc == 2 and "already exists" in err and open(target).read() == "notes",
              f"exit {rc}, {err!r}")
        rc, out, err = run(*args, target, "--force")
        check(f"{command} --force over an existing file", rc == 0 and open(target, "rb").read(5) in (b"<svg ", b"<!DOC"),
              f"exit {rc}, {err!r}")

    # gen keeps an existing file unless --force.
    rc, out, err = run("gen", path("Y0001.001"), "--records-of", "2:8:4")
    check("gen over an existing file", rc == 2 and "already exists" in err and out == "", f"exit {rc}, {err!r}")
    check("gen over an existing file", open(path("Y0001.001"), "rb").read() == original, "the file was replaced")
    rc, out, err = run("gen", path("hard.001"), "--records-of", "2:8:4")
    check("gen over a link to a recording", rc == 2 and open(path("Y0001.001"), "rb").read() == original, f"exit {rc}")
    rc, out, err = run("gen", path("Y0001.001"), "--records-of", "2:8:4", "--cycles", 1, "--force")
    check("gen --force", rc == 0 and os.path.getsize(path("Y0001.001")) == 14 + 2 * 8 * 4, f"exit {rc}, {err!r}")


def test_summary_counts_what_the_file_holds():
    rows = [
        # name, options, records in the file, words in the damage text
        ("a cut inside the last record", ["--cut-last", 5], "9 records", "last record cut by 5 bytes"),
        ("the last record cut away", ["--cut-last", 14 + 2 * 8192 * 4], "8 records", "last record cut away"),
        ("one record", ["--records-of", "2:10:4", "--cycles", 1], "1 record ", ""),
    ]
    for name, options, records, damage in rows:
        out = gen("Ycount.001", *options)
        check(name, f": {records}" in out and damage in out, out)
        if "cut away" in damage:
            rc, f, _ = info_json("Ycount.001")
            check(name, f["block_count"] == 8 and f["clean"], f"{f['block_count']} blocks")


def test_export_replaces_only_its_own_earlier_files():
    out = path("exported")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    stale = ["item-1.json", "item-7.json", "item-7-g2-s3.f32", "item-7-g2-s3.csv"]
    kept = ["notes.txt", "item-7.json.bak", "item-a.json"]
    for f in stale + kept:
        open(os.path.join(out, f), "w").write("x")
    gen("Y0001.001", "--records-of", "4:64:4,2:32:4", "--cycles", 1)
    # Another run's item files are named and kept unless --force.
    rc, text, err = run("export", path("Y0001.001"), "--out", out)
    check("export into a used folder without --force", rc == 2 and "holds 4 item files of an earlier run" in err and
          "--force replaces them" in err and sorted(os.listdir(out)) == sorted(stale + kept), f"exit {rc}, {err!r}")
    rc, text, err = run("export", path("Y0001.001"), "--out", out, "--force")
    got = sorted(os.listdir(out))
    want = sorted(kept + ["item-1.json", "item-1-g2-s1.f32", "item-1-g3-s1.f32", "item-1-g1-s1.f32"])
    check("export into a used folder", rc == 0 and err == "" and got == want, f"exit {rc}, {err!r}, files {got}")
    check("export into a used folder", "item 1: " + tool_arg(path("Y0001.001")) in text, "summary")
    # An input among the item files of the folder is never removed or replaced (the folder is
    # made ready for the first file that converts).
    shutil.copy(path("Y0001.001"), os.path.join(out, "item-3.json"))
    rc, _, err = run("export", path("Y0001.001"), os.path.join(out, "item-3.json"), "--out", out, "--force")
    check("export of a file in the folder", rc == 2 and "refusing to write over it" in err and
          os.path.getsize(os.path.join(out, "item-3.json")) == os.path.getsize(path("Y0001.001")), f"exit {rc}, {err!r}")


# ---- names in any bytes

def test_names_not_in_utf8_give_valid_json_and_svg():
    rows = [
        # name, bytes of the name
        ("GBK bytes", b"Y\xff\xfe01.001"),
        ("Latin-1 e with diaeresis", b"Y_M\xebss.002"),
        ("a cut UTF-8 sequence", b"Y\xe4\xb8.003"),
        ("an encoded surrogate", b"Y\xed\xa0\x80.004"),
        ("valid UTF-8 kept", "Y_Möss_測.005".encode()),
        ("markup and quotes", b"Y<&\"'>.006"),
    ]
    for name, raw in rows:
        file = os.path.join(os.fsencode(WORK), raw)
        rc, _, err = run("gen", file, "--records-of", "4:32:4", "--force")
        check(name, rc == 0, f"gen: {err!r}")
        rc, out, err = run("info", "--json", file)
        check(name, not any(0xDC80 <= ord(c) <= 0xDCFF for c in out), "info --json wrote bytes that are not UTF-8")
        try:
            f = json.loads(out)["files"][0]
        except ValueError as e:
            check(name, False, f"info --json is not valid JSON: {e}")
            continue
        exact = bytes.fromhex(f["path_hex"]) if "path_hex" in f else f["path"].encode()
        check(name, rc == 0 and exact == file, f"exit {rc}, path {f['path']!r} {f.get('path_hex')}")
        check(name, ("path_hex" in f) == (raw != raw.decode("utf-8", "replace").encode()), "path_hex only when needed")
        check(name, f["name_accepted"], "the name passes the name rule")
        svg = os.path.join(WORK, "name.svg")
        rc, _, err = run("plot", file, "-o", svg, "--force")
        try:
            root = ET.parse(svg).getroot()
        except ET.ParseError as e:
            check(name, False, f"SVG not well-formed: {e}")
            continue
        # The title is the path, on as many lines as the width needs.
        title = "".join(t.text for t in root.iter("{http://www.w3.org/2000/svg}text") if t.get("class") == "title")
        shown = raw.decode("utf-8", "surrogateescape")
        want = "".join(c if not 0xDC80 <= ord(c) <= 0xDCFF else "\\x%02X" % (ord(c) - 0xDC00) for c in shown)
        check(name, title == os.path.join(WORK, want), f"title {title!r}, want {want!r}")
        if shutil.which("rsvg-convert"):
            p = subprocess.run(["rsvg-convert", svg, "-o", os.path.join(WORK, "name.png")], capture_output=True)
            check(name, p.returncode == 0, f"rsvg-convert: {p.stderr!r}")
        else:
            check(name, False, "rsvg-convert is not installed (scripts/setup-debian installs librsvg2-bin)")


def test_time_of_the_exact_path():
    # "Yb.001 " (a trailing blank) and "Yb.001" are two files with two times.
    gen("Yb.001 ", "--records-of", "4:16:4", "--time", "2024-05-01T12:00:00Z")
    gen("Yb.001", "--records-of", "4:16:4", "--time", "2001-01-01T00:00:00Z")
    rc, f, _ = info_json("Yb.001 ")
    check("trailing blank", rc == 0 and f["file_time"] == 1714564800, f"exit {rc}, time {f.get('file_time')}")


def test_name_rule_is_told():
    rows = [
        # name, accepted by the import
        ("Y0001.001", True), ("y12.3", True), ("Yabc.0999", True),
        ("X0001.001", False), ("Y0001.00a", False), ("Y0001.", False), ("big.001", False), ("Y0001", False),
    ]
    for name, accepted in rows:
        if EMULATOR and name in posix_only_cases:
            continue
        gen(name, "--records-of", "4:16:4")
        rc, f, _ = info_json(name)
        check(name, f["name_accepted"] == accepted, f"name_accepted {f['name_accepted']}")
        rc, text, _ = run("info", path(name))
        verdict = next((l for l in text.splitlines() if l.startswith("  verdict ")), "")
        check(name, verdict.split()[1:3] == (["name", "refused:"] if not accepted else ["clean"]), f"verdict {verdict!r}")
        check(name, rc == (0 if accepted else 2), f"exit {rc}")


def native_tool_problem(native):
    """Why the native eh4 at `native` cannot stand for the sources of this checkout, or None: it
    is missing, or older than a source file it is built from."""
    if not os.path.isfile(native):
        return f"{native} is not built (build the native tree first: cmake --build --preset native)"
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    built = os.stat(native).st_mtime
    newer = []
    for folder in ("common", "eh4", "header", "interface", "platform", "tools/eh4", "tools/lib", "tools/fixture"):
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for n in names:
                f = os.path.join(dirpath, n)
                if n.endswith((".cpp", ".h", ".txt")) and os.stat(f).st_mtime > built:
                    newer.append(os.path.relpath(f, root))
    if newer:
        return f"{native} is older than {len(newer)} of its sources ({', '.join(sorted(newer)[:3])}): rebuild the native tree"
    return None


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    if NATIVE:
        # A comparison with no native tool, or with one built before its sources last changed,
        # proves nothing: both fail the run.
        stale = native_tool_problem(NATIVE)
        if stale:
            print(f"FAIL native tool: {stale}")
            print("0 test groups, 1 failures")
            return 1
    if EMULATOR:
        keep_wineserver()
    tests = [v for k, v in globals().items()
             if k.startswith("test_") and not (EMULATOR and k in posix_only_tests)]
    try:
        for t in tests:
            t()
    finally:
        if EMULATOR and not SERVER_KEPT:
            subprocess.run(["wineserver", "-k"], check=False)
    for f in failures:
        print("FAIL", f)
    shutil.rmtree(MIRROR, ignore_errors=True)
    where = f", {compared} runs compared with the native tool" if NATIVE else ""
    print(f"{len(tests)} test groups{where}, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
