#!/usr/bin/env python3
"""Nothing an eh4 command reads or writes is lost.

- A write that cannot finish: under a file size limit (`ulimit -f`) and on a full small file
  system (a tmpfs mounted here, when this runs as root), `eh4 gen --force` over a recording,
  `eh4 plot -o --force`, `eh4 survey --html --force` and `eh4 export --out --force` each fail
  with one line and exit 2, the file they would have replaced keeps its bytes, and no temporary
  file is left beside it.
- `--force` over a file the command reads: each command with each kind of file it reads as the
  target (an input by any spelling, a file of a folder it reads, --coil, --coil-hx, --coil-hy,
  --metadata) is refused and the file keeps its bytes.
- Two `eh4 mth5` runs to one new output, neither with --force: the one that finishes first
  writes it, the other says the file appeared while it wrote, replaces nothing and exits 2.
- `eh4 export` into a folder holding another run's item files refuses without --force.
- A run stopped by SIGINT, SIGTERM or SIGHUP in the middle of its write leaves no temporary
  file and ends by the signal; a temporary file a killed run left is removed by the next run
  that writes that target, which says so.

Under wine (--emulator, the Windows tree's eh4.exe), where the platform differs: files read
refused by their Windows identity, two runs to one output (MoveFileExW without replacing), a
run stopped by Ctrl-C (wine makes the SIGINT sent to its process the console's Ctrl-C event)
and one killed outright, whose temporary file (named by the Windows process id) the next run
clears.

usage: check_safe_outputs.py [--emulator WINE_RUN] EH4 WORKDIR
"""
import os
import shutil
import signal
import subprocess
import sys
import time

ARGS = sys.argv[1:]
EMULATOR = []
if ARGS[:1] == ["--emulator"]:
    EMULATOR, ARGS = [os.path.abspath(ARGS[1])], ARGS[2:]
EH4 = os.path.abspath(ARGS[0])
WORK = os.path.abspath(ARGS[1])
T = 1714564800
failures = []
METADATA = ["--survey", "S1", "--station", "B01", "--latitude", "47.5", "--longitude", "8.25", "--elevation", "420",
            "--declination", "2.5"]


def check(case, ok, detail=""):
    if not ok:
        failures.append(f"{case}: {detail}")


def started(folder, prefix):
    """Waits until a run has written into a temporary file whose name begins with `prefix` in
    `folder`. An empty one does not count: eh4 mth5 makes and removes an empty one first, to see
    that the folder takes files, before it reads its inputs."""
    def written(name):
        try:
            return os.path.getsize(os.path.join(folder, name)) > 0
        except OSError:
            return False
    for _ in range(6000):
        if os.path.isdir(folder) and any(f.startswith(prefix) and f.endswith(".tmp") and written(f)
                                         for f in os.listdir(folder)):
            return True
        time.sleep(0.005)
    return False


def under_wine():
    """The checks of the Windows build under wine; eh4.exe is given Windows paths (drive Z:)."""
    def w(path):
        return "Z:" + path.replace("/", "\\")

    def tool(args, **kw):
        return subprocess.Popen([*EMULATOR, EH4, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                cwd=WORK, **kw)

    def run_tool(args):
        p = tool(args)
        out, err = p.communicate(timeout=600)
        return p.returncode, out, err

    def windows_process(marker):
        """The process of wine that runs eh4.exe with `marker` among its words."""
        for _ in range(2000):
            for pid in os.listdir("/proc"):
                try:
                    words = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")
                except OSError:
                    continue
                if any(b"eh4.exe" in x for x in words) and marker.encode() in words and b"bash" not in words[0]:
                    return int(pid)
            time.sleep(0.005)
        return None

    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "site"))
    site = os.path.join(WORK, "site")
    rc, _, err = run_tool(["gen", w(os.path.join(site, "Y0001.001")), "--records-of", "4:64:4", "--cycles", "1",
                           "--time", str(T)])
    big = os.path.join(WORK, "Y0002.001")
    rc2, _, err2 = run_tool(["gen", w(big), "--size-mib", "400", "--time", str(T)])
    if rc != 0 or rc2 != 0:
        raise SystemExit(f"eh4.exe gen failed: {err} {err2}")
    coil = os.path.join(WORK, "coil.txt")
    open(coil, "w").write("0.1 0.5 90\n1 5 45\n10 20 5\n")
    notes = os.path.join(site, "notes.txt")
    open(notes, "w").write("field notes\n")
    recording = os.path.join(site, "Y0001.001")
    for name, args, target in [
        ("mth5 -o its --coil", ["mth5", w(site), "-o", w(coil), "--coil", w(coil), *METADATA], coil),
        ("mth5 -o a file of the folder it reads", ["mth5", w(site), "-o", w(notes), *METADATA], notes),
        ("survey --html a file of the folder it surveys", ["survey", w(site), "--html", w(notes)], notes),
        ("plot -o its input by another spelling", ["plot", w(recording), "-o", w(site) + "\\.\\Y0001.001"], recording),
    ]:
        before = open(target, "rb").read()
        rc, _, err = run_tool([*args, "--force"])
        check(f"{name} (wine)", rc == 2 and "refusing to write over it" in err, f"exit {rc}, {err!r}")
        check(f"{name} (wine)", open(target, "rb").read() == before, "written over")

    # Two runs to one new output: the first to finish has it, the other replaces nothing.
    target = os.path.join(WORK, "race.h5")
    slow = tool(["mth5", w(big), "-o", w(target), *METADATA])
    check("two runs to one output (wine)", started(WORK, "race.h5."), "the first run made no temporary file")
    rc, out, err = run_tool(["mth5", w(recording), "-o", w(target), *METADATA, "--station", "B02"])
    slow_out, slow_err = slow.communicate(timeout=600)
    check("two runs to one output (wine): the first to finish", rc == 0 and "wrote " in out, f"exit {rc}, {err!r}")
    check("two runs to one output (wine): the other", slow.returncode == 2 and
          "appeared while this run was writing it" in slow_err and "wrote " not in slow_out,
          f"exit {slow.returncode}, {slow_err!r}")
    check("two runs to one output (wine)", not [f for f in os.listdir(WORK) if f.endswith(".tmp")],
          "a temporary file was left")

    # Ctrl-C: wine gives the program the console's Ctrl-C event for the SIGINT sent to it.
    for name, args, prefix in [
        ("eh4.exe mth5, Ctrl-C", ["mth5", w(big), "-o", w(os.path.join(WORK, "stop.h5")), *METADATA], "stop.h5."),
        ("eh4.exe gen, Ctrl-C", ["gen", w(os.path.join(WORK, "Y0003.001")), "--size-mib", "600"], "Y0003.001."),
    ]:
        p = tool(args)
        check(name, started(WORK, prefix), "no temporary file was made")
        pid = windows_process(args[-1] if args[0] == "gen" else "--declination")
        check(name, pid is not None, "wine's process not found")
        time.sleep(0.2)
        if pid:
            os.kill(pid, signal.SIGINT)
        out, err = p.communicate(timeout=120)
        check(name, p.returncode == 130 and "stopped (Ctrl-C" in err, f"exit {p.returncode}, {err!r}")
        left = [f for f in os.listdir(WORK) if f.endswith(".tmp")]
        check(name, not left, f"temporary files left: {left}")

    # Killed outright: the file is left, named by the Windows process id; the next run clears it.
    p = tool(["mth5", w(big), "-o", w(os.path.join(WORK, "K.h5")), *METADATA])
    check("a killed run (wine)", started(WORK, "K.h5."), "no temporary file was made")
    pid = windows_process("--declination")
    if pid:
        os.kill(pid, signal.SIGKILL)
    p.communicate(timeout=120)
    left = [f for f in os.listdir(WORK) if f.startswith("K.h5.") and f.endswith(".tmp")]
    check("a killed run leaves its temporary file (wine)", len(left) == 1, f"{left}")
    rc, _, err = run_tool(["mth5", w(recording), "-o", w(os.path.join(WORK, "K.h5")), *METADATA])
    check("the next run removes a killed run's temporary file (wine)", rc == 0 and left and
          f"removed {w(os.path.join(WORK, left[0]))}, the temporary file of a run that no longer runs" in err and
          not [f for f in os.listdir(WORK) if f.endswith(".tmp")], f"exit {rc}, {err!r}")

    if failures:
        print("check_safe_outputs (wine): " + "\n  ".join(failures))
        sys.exit(1)
    print("check_safe_outputs (wine): files read refused by identity, two runs to one output, Ctrl-C and a killed "
          "run's temporary file as natively")
    sys.exit(0)


if EMULATOR:
    under_wine()


def run(args, limit_kib=None):
    """Runs eh4 with `args`; with `limit_kib`, under that file size limit (SIGXFSZ left at its
    default: the tool itself must turn it into a failed write)."""
    command = [EH4, *args]
    if limit_kib is not None:
        command = ["bash", "-c", f'ulimit -f {limit_kib} && exec "$@"', "eh4", *command]
    p = subprocess.run(command, capture_output=True, text=True, cwd=WORK, timeout=300)
    return p.returncode, p.stdout, p.stderr


def gen(path, *args):
    rc, _, err = run(["gen", path, "--force", "--time", str(T), *args])
    if rc != 0:
        raise SystemExit(f"eh4 gen {path} failed: {err}")


def snapshot(folder):
    """Every file below `folder` with its bytes."""
    files = {}
    for dirpath, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(dirpath, n)
            files[os.path.relpath(p, folder)] = open(p, "rb").read()
    return files


def cases(out):
    """(name, eh4 arguments, what the failure must say) of every command writing into `out`,
    where each target already holds an earlier file the command must not spoil."""
    gen(os.path.join(out, "Y0001.001"), "--cycles", "3")           # a good 393,342-byte recording
    open(os.path.join(out, "plot.svg"), "w").write("<svg>an earlier drawing</svg>")
    open(os.path.join(out, "page.html"), "w").write("an earlier page")
    return [
        ("eh4 gen --force over a recording", ["gen", os.path.join(out, "Y0001.001"), "--cycles", "6", "--force"]),
        ("eh4 plot -o --force", ["plot", os.path.join(WORK, "in", "Y0001.001"), "-o", os.path.join(out, "plot.svg"),
                                 "--width", "20000", "--force"]),
        ("eh4 survey --html --force", ["survey", os.path.join(WORK, "in"), "--html", os.path.join(out, "page.html"),
                                       "--force"]),
        ("eh4 export --out", ["export", os.path.join(WORK, "in", "Y0001.001"), "--out", os.path.join(out, "items"),
                              "--force"]),
    ]


def run_cases(where, out, says, commands, limit_kib=None):
    for name, args in commands:
        before = snapshot(out)
        rc, stdout, err = run(args, limit_kib)
        after = snapshot(out)
        case = f"{name} ({where})"
        check(case, rc == 2 and len(err.splitlines()) == 1 and says in err, f"exit {rc}, stderr {err!r}")
        spoiled = sorted(f for f in before if after.get(f) != before[f])
        check(case, not spoiled, f"files changed: {spoiled}")
        left = sorted(f for f in after if f.endswith(".tmp"))
        check(case, not left, f"temporary files left: {left}")


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(os.path.join(WORK, "in"))
gen(os.path.join(WORK, "in", "Y0001.001"), "--cycles", "6")
for i in range(2, 40):
    gen(os.path.join(WORK, "in", f"Y{i:04d}.001"), "--records-of", "4:64:4", "--cycles", "1")

# A size limit of 20 KiB: every output here is larger.
os.makedirs(os.path.join(WORK, "limited"))
limited = os.path.join(WORK, "limited")
run_cases("ulimit -f 20", limited, "File too large", cases(limited), limit_kib=20)

# A full file system: a 512 KiB tmpfs that holds the earlier files and has no room for more.
small = os.path.join(WORK, "small")
os.makedirs(small)
mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", small], capture_output=True).returncode == 0
if mounted:
    try:
        commands = cases(small)
        # Fill what is left, so that no output fits.
        free = shutil.disk_usage(small).free
        with open(os.path.join(small, "filler"), "wb") as f:
            f.write(bytes(max(0, free - 16384)))
        run_cases("a full tmpfs", small, "No space left on device", commands)
    finally:
        subprocess.run(["umount", small], check=False)
else:
    print("check_safe_outputs: cannot mount a tmpfs here (needs root): the full file system case is skipped")


# ---- nothing a command reads is written over, with --force either

reads = os.path.join(WORK, "reads")
os.makedirs(os.path.join(reads, "site"))
gen(os.path.join(reads, "site", "Y0001.001"), "--records-of", "4:64:4", "--cycles", "1")
coil = os.path.join(reads, "coil-2047.txt")
open(coil, "w").write("0.1 0.5 90\n1 5 45\n10 20 5\n")
metadata = os.path.join(reads, "site.txt")
open(metadata, "w").write("survey = S1\nstation = B01\nlatitude = 47.5\nlongitude = 8.25\nelevation = 420\n"
                          "declination = 2.5\n")
notes = os.path.join(reads, "site", "notes.txt")
open(notes, "w").write("field notes: the Ex dipole was moved at noon\n")
recording = os.path.join(reads, "site", "Y0001.001")
held = os.path.join(reads, "item-3.json") # an input that has an item file's name
open(held, "w").write("an input of the export")
site = os.path.join(reads, "site")
read_cases = [
    # name, arguments, the file read that is the target
    ("mth5 -o its input", ["mth5", recording, "-o", os.path.join(site, "x", "..", "Y0001.001"), *METADATA], recording),
    ("mth5 -o a file of the folder it reads", ["mth5", site, "-o", notes, *METADATA], notes),
    ("mth5 -o its --coil", ["mth5", site, "-o", coil, "--coil", coil, *METADATA], coil),
    ("mth5 -o its --coil-hx", ["mth5", site, "-o", coil, "--coil-hx", coil, *METADATA], coil),
    ("mth5 -o its --coil-hy", ["mth5", site, "-o", coil, "--coil-hy", coil, *METADATA], coil),
    ("mth5 -o its --metadata", ["mth5", site, "-o", metadata, "--metadata", metadata], metadata),
    ("survey --html a file of the folder it surveys", ["survey", site, "--html", notes], notes),
    ("survey --html its input", ["survey", recording, "--html", recording], recording),
    ("plot -o its input", ["plot", recording, "-o", os.path.join(site, ".", "Y0001.001")], recording),
    ("export --out over its input", ["export", recording, held, "--out", reads], held),
]
os.makedirs(os.path.join(site, "x"))
for name, args, target in read_cases:
    before = open(target, "rb").read()
    rc, _, err = run([*args, "--force"])
    check(name, rc == 2 and "refusing to write over it" in err and len(err.splitlines()) == 1, f"exit {rc}, {err!r}")
    check(name, open(target, "rb").read() == before, f"{target} was written over")
    left = [f for d in (reads, site) for f in os.listdir(d) if f.endswith(".tmp")]
    check(name, not left, f"temporary files left: {left}")
# The page of an earlier survey in the folder is the survey's own, and --force replaces it.
page = os.path.join(site, "survey.html")
rc, _, err = run(["survey", site, "--html", page])
rc2, _, err2 = run(["survey", site, "--html", page, "--force"])
check("survey --html --force over its own earlier page", rc == 0 and rc2 == 0, f"exit {rc}, {rc2}: {err!r} {err2!r}")
os.remove(page)

# ---- two runs to one new output: the first to finish has it, the other replaces nothing

race = os.path.join(WORK, "race")
os.makedirs(race)
big = os.path.join(race, "big", "Y0001.001")
small = os.path.join(race, "small", "Y0002.001")
os.makedirs(os.path.dirname(big))
os.makedirs(os.path.dirname(small))
gen(big, "--size-mib", "160")
gen(small, "--records-of", "4:64:4", "--cycles", "1")
target = os.path.join(race, "race.h5")


slow = subprocess.Popen([EH4, "mth5", big, "-o", target, *METADATA], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                        text=True)
check("two runs to one output", started(race, "race.h5."), "the first run made no temporary file")
fast = subprocess.run([EH4, "mth5", small, "-o", target, *METADATA, "--station", "B02"], capture_output=True, text=True)
slow_out, slow_err = slow.communicate(timeout=300)
check("two runs to one output: the first to finish", fast.returncode == 0 and "wrote " in fast.stdout,
      f"exit {fast.returncode}, {fast.stderr!r}")
check("two runs to one output: the other", slow.returncode == 2 and "appeared while this run was writing it" in slow_err
      and "nothing was replaced" in slow_err and "wrote " not in slow_out, f"exit {slow.returncode}, {slow_err!r}")
try:
    import h5py
    with h5py.File(target, "r") as f:
        stations = list(f["Experiment/Surveys/S1/Stations"])
    check("two runs to one output: the file kept", stations == ["B02"], f"stations {stations}")
except ImportError:
    check("two runs to one output: the file kept", open(target, "rb").read(8) == b"\x89HDF\r\n\x1a\n", "not HDF5")
check("two runs to one output", not [f for f in os.listdir(race) if f.endswith(".tmp")], "a temporary file was left")

# ---- another run's item files are not removed without --force

items = os.path.join(WORK, "items")
rc, _, err = run(["export", small, "--out", items])
before = snapshot(items)
rc2, _, err2 = run(["export", os.path.join(WORK, "in", "Y0002.001"), "--out", items])
check("export over another run's items", rc == 0 and rc2 == 2 and "item files of an earlier run (item-1-g1-s1.f32, "
      "item-1-g2-s1.f32, item-1.json)" in err2 and snapshot(items) == before, f"exit {rc}, {rc2}, {err2!r}")
rc, _, err = run(["export", os.path.join(WORK, "in", "Y0002.001"), "--out", items, "--force"])
check("export --force over another run's items", rc == 0 and snapshot(items) != before, f"exit {rc}, {err!r}")

# ---- a stopped run leaves nothing; a killed one's file is cleared by the next run

stops = os.path.join(WORK, "stops")
os.makedirs(stops)
stop_cases = [
    ("eh4 mth5, SIGINT", signal.SIGINT, ["mth5", big, "-o", os.path.join(stops, "B01.h5"), *METADATA], "B01.h5."),
    ("eh4 mth5, SIGTERM", signal.SIGTERM, ["mth5", big, "-o", os.path.join(stops, "B01.h5"), *METADATA], "B01.h5."),
    ("eh4 mth5, SIGHUP", signal.SIGHUP, ["mth5", big, "-o", os.path.join(stops, "B01.h5"), *METADATA], "B01.h5."),
    ("eh4 gen, SIGTERM", signal.SIGTERM, ["gen", os.path.join(stops, "Y0009.001"), "--size-mib", "400"], "Y0009.001."),
    ("eh4 export, SIGINT", signal.SIGINT, ["export", big, "--out", os.path.join(stops, "items")], "item-1"),
]
for name, stop, args, temporary in stop_cases:
    folder = os.path.join(stops, "items") if args[0] == "export" else stops
    p = subprocess.Popen([EH4, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(name, started(folder, temporary), "no temporary file was made")
    time.sleep(0.2) # well into the write
    p.send_signal(stop)
    out, err = p.communicate(timeout=60)
    check(name, p.returncode == -stop, f"exit {p.returncode}, {err!r}")
    left = [f for f in os.listdir(folder) if f.endswith(".tmp")]
    check(name, not left, f"temporary files left: {left}")
    check(name, not os.path.exists(os.path.join(stops, "B01.h5")), "the output was written")

# A run killed outright (SIGKILL, which no program can catch) leaves its temporary file; the next
# run that writes that target removes it and says so.
killed = subprocess.Popen([EH4, "mth5", big, "-o", os.path.join(stops, "K.h5"), *METADATA], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
check("a killed run", started(stops, "K.h5."), "no temporary file was made")
killed.kill()
killed.wait()
left = [f for f in os.listdir(stops) if f.startswith("K.h5.") and f.endswith(".tmp")]
check("a killed run leaves its temporary file", len(left) == 1, f"{left}")
rc, _, err = run(["mth5", small, "-o", os.path.join(stops, "K.h5"), *METADATA])
check("the next run removes a killed run's temporary file", rc == 0 and left and
      f"removed {os.path.join(stops, left[0])}, the temporary file of a run that no longer runs (process {killed.pid})"
      in err and not [f for f in os.listdir(stops) if f.endswith(".tmp")], f"exit {rc}, {err!r}")

# A temporary file of a run that no longer runs (here: a process that has ended) is removed by
# the next run that writes that target, and said; one of a run that still runs is left.
dead = subprocess.Popen(["true"])
dead.wait()
for name, args, target in [
    ("eh4 mth5", ["mth5", small, "-o", os.path.join(stops, "S.h5"), *METADATA], "S.h5"),
    ("eh4 plot", ["plot", small, "-o", os.path.join(stops, "S.svg")], "S.svg"),
    ("eh4 export", ["export", small, "--out", os.path.join(stops, "kept"), "--force"], "item-1.json"),
]:
    folder = os.path.join(stops, "kept") if args[0] == "export" else stops
    os.makedirs(folder, exist_ok=True)
    stale = os.path.join(folder, f"{target}.{dead.pid}-3.tmp")
    alive = os.path.join(folder, f"{target}.{os.getpid()}-3.tmp")
    for f in (stale, alive):
        open(f, "wb").write(b"\0" * 4096)
    rc, _, err = run(args)
    check(f"{name} after a killed run", rc == 0 and not os.path.exists(stale) and os.path.exists(alive) and
          f"removed {stale}, the temporary file of a run that no longer runs (process {dead.pid})" in err,
          f"exit {rc}, {err!r}")
    os.remove(alive)

if failures:
    print("check_safe_outputs: " + "\n  ".join(failures))
    sys.exit(1)
print("check_safe_outputs: gen, plot, survey, export and mth5 keep the file they would replace and every file they "
      "read, leave no temporary file when they fail or are stopped, and lose no other run's file"
      + ("" if mounted else " (the full file system case skipped)"))
