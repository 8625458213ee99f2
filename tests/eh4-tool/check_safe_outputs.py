#!/usr/bin/env python3
"""Every file the eh4 commands write survives a write that cannot finish: under a file size limit
(`ulimit -f`) and on a full small file system (a tmpfs mounted here, when this runs as root),
`eh4 gen --force` over a recording, `eh4 plot -o --force`, `eh4 survey --html --force` and
`eh4 export --out` each fail with one line and exit 2, the file they would have replaced keeps
its bytes, and no temporary file is left beside it.

usage: check_safe_outputs.py EH4 WORKDIR
"""
import os
import shutil
import subprocess
import sys

EH4 = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
T = 1714564800
failures = []


def check(case, ok, detail=""):
    if not ok:
        failures.append(f"{case}: {detail}")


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
        ("eh4 export --out", ["export", os.path.join(WORK, "in", "Y0001.001"), "--out", os.path.join(out, "items")]),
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

if failures:
    print("check_safe_outputs: " + "\n  ".join(failures))
    sys.exit(1)
print("check_safe_outputs: gen, plot, survey and export keep the file they would replace and leave no temporary file"
      + ("" if mounted else " (size limit only)"))
