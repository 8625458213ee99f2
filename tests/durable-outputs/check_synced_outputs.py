#!/usr/bin/env python3
"""Every output of the eh4 commands reaches the disk before it takes its name: each command runs
with a library preloaded (sync_trace.c) that records, in order, the syncs of files and folders and
every move of a file to a new name (rename, renameat, renameat2, link, linkat, by name or through
syscall()). For `eh4 gen`, `plot -o`, `survey --html` and `mth5 -o`, writing a new file, again with
--force over an earlier one, and a new one where renameat2 is refused (so the file is moved
some other way), the file moved onto the target must be
  - closed (no descriptor of the tool still open on it),
  - synced after its last byte (a sync of the same file, at the size it is moved with), and
  - made durable under its new name: a sync of the target's folder after the move.
`eh4 export --out` writes its item files unsynced by design (thousands of segment files, made
again by running the command again); each must still be closed and whole when it is moved.
A move onto the target that the trace does not show fails too, so a tool that starts moving
files some other way is seen.

usage: check_synced_outputs.py EH4 SYNC_TRACE_LIBRARY WORKDIR
"""
import os
import shutil
import subprocess
import sys

EH4 = os.path.abspath(sys.argv[1])
LIBRARY = os.path.abspath(sys.argv[2])
WORK = os.path.abspath(sys.argv[3])
T = "2024-05-01T09:00:00Z"
METADATA = ["--survey", "Alps 2024", "--station", "S01", "--latitude", "47.5", "--longitude", "8.25",
            "--elevation", "420", "--declination", "2.5"]
failures = []
checked = 0


def check(case, ok, detail=""):
    global checked
    checked += 1
    if not ok:
        failures.append(f"{case}: {detail}")


def traced(args, ok_codes=(0,), no_renameat2=False):
    """Runs eh4 with the trace library (renameat2 refused with `no_renameat2`). -> the trace's
    lines, each split into its fields"""
    trace = os.path.join(WORK, "trace.log")
    if os.path.exists(trace):
        os.remove(trace)
    env = dict(os.environ, LD_PRELOAD=LIBRARY, ORV_SYNC_TRACE=trace)
    if no_renameat2:
        env["ORV_SYNC_TRACE_NO_RENAMEAT2"] = "1"
    p = subprocess.run([EH4, *args], capture_output=True, text=True, cwd=WORK, env=env, stdin=subprocess.DEVNULL,
                       timeout=300)
    if p.returncode not in ok_codes:
        raise SystemExit(f"eh4 {' '.join(args)} exited {p.returncode}: {p.stderr}")
    if not os.path.exists(trace):
        return []
    return [line.rstrip("\n").split("\t") for line in open(trace, encoding="utf-8", errors="replace")]


def moves_onto(trace, target):
    """(index, move fields) of the successful moves whose new name is `target`."""
    want = os.path.realpath(target)
    return [(i, f) for i, f in enumerate(trace)
            if f[0] == "move" and f[2] == "0" and os.path.realpath(os.path.join(WORK, f[10])) == want]


def check_move(case, trace, i, move, synced):
    _, call, _, dev, ino, size, open_count, folder_dev, folder_ino, source, _ = move
    check(f"{case}: {source} is closed when {call} moves it", open_count == "0", f"{open_count} descriptors open")
    if not synced:
        return
    syncs = [f for f in trace[:i] if f[0] == "sync" and f[1] == "f" and f[2:4] == [dev, ino]]
    check(f"{case}: {source} is synced before {call} moves it", bool(syncs), "no sync of the file seen")
    if syncs:
        check(f"{case}: {source} is synced after its last byte", syncs[-1][4] == size,
              f"synced at {syncs[-1][4]} bytes, moved at {size}")
    folder_synced = any(f[0] == "sync" and f[1] == "d" and f[2:4] == [folder_dev, folder_ino] for f in trace[i + 1:])
    check(f"{case}: the folder is synced after {call} gives {source} its name", folder_synced,
          "no sync of the folder after the move")


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    rec = os.path.join(WORK, "Y0001.001")
    campaign = os.path.join(WORK, "campaign")
    os.makedirs(campaign)
    # (case, eh4 arguments, the output, exit codes that are fine)
    writes = [
        ("eh4 gen", ["gen", rec, "--cycles", "3", "--time", T], rec, (0,)),
        ("eh4 plot -o", ["plot", rec, "-o", os.path.join(WORK, "plot.svg")], os.path.join(WORK, "plot.svg"), (0,)),
        ("eh4 survey --html", ["survey", campaign, "--html", os.path.join(WORK, "page.html")],
         os.path.join(WORK, "page.html"), (0, 3)),
        ("eh4 mth5 -o", ["mth5", rec, "-o", os.path.join(WORK, "S01.h5"), *METADATA], os.path.join(WORK, "S01.h5"),
         (0,)),
    ]
    for n, t in (("Y0001.001", "09:00:00"), ("Y0002.002", "09:01:00")):
        subprocess.run([EH4, "gen", os.path.join(campaign, n), "--cycles", "3", "--time", f"2024-05-01T{t}Z"],
                       check=True, capture_output=True)
    # Each new, over an earlier file, and new again where renameat2 is refused (the move made
    # another way, as on a file system without RENAME_NOREPLACE).
    for case, args, target, ok in writes:
        for again, no_renameat2 in ((False, False), (True, False), (False, True)):
            name = case + (" --force over an earlier file" if again else "") + \
                (", renameat2 refused" if no_renameat2 else "")
            if no_renameat2 and os.path.exists(target):
                os.remove(target)
            trace = traced(args + (["--force"] if again else []), ok, no_renameat2)
            moves = moves_onto(trace, target)
            check(f"{name}: the output is moved onto {target} once", len(moves) == 1,
                  f"{len(moves)} moves seen; trace: {trace}")
            for i, move in moves:
                check_move(name, trace, i, move, synced=True)

    items = os.path.join(WORK, "items")
    trace = traced(["export", rec, "--out", items])
    written = sorted(os.listdir(items))
    check("eh4 export --out: item files written", "item-1.json" in written and len(written) > 2, written)
    for n in written:
        path = os.path.join(items, n)
        moves = moves_onto(trace, path)
        check(f"eh4 export --out: {n} is moved into place once", len(moves) == 1, f"{len(moves)} moves seen")
        for i, move in moves:
            check_move("eh4 export --out", trace, i, move, synced=False)
            check(f"eh4 export --out: {n} is whole when moved", int(move[5]) == os.path.getsize(path),
                  f"moved at {move[5]} bytes, {os.path.getsize(path)} now")

    for f in failures[:40]:
        print("FAIL", f)
    print(f"check_synced_outputs: {checked - len(failures)} checks passed, {len(failures)} failed")
    return 1 if failures else 0


sys.exit(main())
