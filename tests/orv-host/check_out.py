#!/usr/bin/python3
"""Reads what `orv-host import --out` wrote for the two-rate recording the way a user's numpy
script would: the JSON says dtype and shape, np.fromfile(...).reshape(shape) gives the frames.
Checks them against the counts the test wrote (expected-*.i16) and the recording's layout."""
import json
import pathlib
import sys

import numpy as np

base = pathlib.Path(sys.argv[1])
out = base / "out"
item = json.loads((out / "item-1.json").read_text())
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


T = 1714564800
check(item["file"].endswith("Y0001.001"), "file name")
check(item["item_text"] == "item 1 " + item["file"], "item text")
h = item["header"]
check(h["magic"] == "<ATTITM>" and h["channel_count"] == 4 and h["end_mark"] == "$$", "header magic/count/end")
check(h["start_time"] == T and h["start_time_utc"] == "2024-05-01T12:00:00Z", "header start time")
check(abs(h["item_rate"] - 2.0 / (6 + 3 / 48000)) < 1e-12, "item rate")
check([c["name"] for c in item["channels"]] == ["Hy", "Ex", "Hx", "Ey"], "channel names")
check([c["kind"] + c["axis"] for c in item["channels"]] == ["Hy", "Ex", "Hx", "Ey"], "channel kinds and axes")
check([c["gain"] for c in item["channels"]] == [[2, 1], [20, 1], [2, 1], [20, 1]], "gain pairs")
check([c["dipole_length"] for c in item["channels"]] == [0.0, 50.0, 0.0, 48.0], "dipole lengths")
check([(g["name"], g["rate_hz"]) for g in item["groups"][1:]] == [("dec4", 12000.0), ("dec2", 48000.0)], "groups")

# Segments in arrival order: whole file, then dec4 blocks 1 and 3, then dec2 blocks 2 and 4.
expected = [(1, 1, T, 2), (2, 1, T, 6), (2, 2, T + 4, 7), (3, 1, T + 2, 5), (3, 2, T + 6, 3)]
got = [(s["group"], s["segment"], s["start_time"], s["frames"]) for s in item["segments"]]
check(got == expected, f"segments {got}")

scale = np.float32(0.30517578125)
received = {c: [] for c in range(4)}
for s in item["segments"]:
    frames = np.fromfile(out / s["file"], dtype=np.dtype(s["dtype"])).reshape(s["shape"])
    check(frames.shape == (s["frames"], s["channels"]), f"{s['file']} shape")
    if s["group"] == 1:
        check((frames[0] == 0).all() and (frames[1] == 1).all(), "whole-file frames")
        continue
    counts = np.fromfile(base / ("expected-" + s["file"][:-4] + ".i16"), dtype="<i2").reshape(frames.shape)
    check(np.array_equal(frames, counts.astype(np.float32) * scale), f"{s['file']} values")
    for c in range(4):
        received[c].append(frames[:, c])

for st in item["statistics"]:
    v = np.concatenate(received[st["channel"] - 1]).astype(np.float64)
    check(st["samples"] == v.size and st["min"] == v.min() and st["max"] == v.max(), f"statistics {st['name']}")
    check(abs(st["mean"] - v.mean()) < 1e-9 * max(1.0, abs(v.mean())), f"mean {st['name']}")
check(item["converted"] is True, "converted")

if failures:
    print("check_out.py: " + "; ".join(failures))
    sys.exit(1)
print("check_out.py: JSON and float32 files agree with the recording")
