#!/usr/bin/env python3
"""Unpacks the release zip into WORK (a path with spaces) and checks it as a user would use it:
the files it must hold and nothing else, SHA256SUMS, the version in the zip's name, README.txt
(CR LF) and the DLL's version resource, no import of a DLL outside Windows, no debug section in
any program, and an import of a recording written by the unpacked eh4.exe through the unpacked
orv-host.exe and DLL under wine. The symbols: every program's .gnu_debuglink names a file in
SYMBOLS with its CRC, that file holds the program's debug sections, and the symbols zip holds
exactly those files and their SHA256SUMS.

usage: check_package.py --zip ZIP --version X.Y.Z.W --objdump OBJDUMP --objcopy OBJCOPY
                        --emulator RUNNER --work WORK --symbols DIR --symbols-zip ZIP
"""
import argparse
import binascii
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

cli = argparse.ArgumentParser()
for option in ("--zip", "--version", "--objdump", "--objcopy", "--emulator", "--work", "--symbols", "--symbols-zip"):
    cli.add_argument(option, required=True)
o = cli.parse_args()
failures = []

# The DLLs every 32-bit Windows has; a program of the package may import these alone.
windows_dlls = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "shell32.dll", "ole32.dll",
                "gdi32.dll", "ws2_32.dll", "bcrypt.dll", "ntdll.dll"}


def check(case, ok, detail=""):
    if not ok:
        failures.append(f"{case}: {detail}")


def windows_path(posix_path):
    return "Z:" + posix_path.replace("/", "\\")


def run(program, *args, cwd):
    p = subprocess.run([o.emulator, program, *args], capture_output=True, cwd=cwd, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), p.stderr.decode("utf-8", "replace")


def file_version(dll_bytes):
    """FILEVERSION of the version resource: the VS_FIXEDFILEINFO after its signature."""
    at = dll_bytes.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", dll_bytes, at + 8)
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def section_names(path):
    """The section names objdump -h lists for a program."""
    dump = subprocess.run([o.objdump, "-h", path], capture_output=True, text=True).stdout
    return [line.split()[1] for line in dump.splitlines() if line.split()[:1] and line.split()[0].isdigit()]


def debuglink(path):
    """(file name, CRC32) of a program's .gnu_debuglink, or None."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "link")
        p = subprocess.run([o.objcopy, "--dump-section", f".gnu_debuglink={out}", path, os.path.join(scratch, "copy")],
                           capture_output=True)
        if p.returncode != 0 or not os.path.exists(out):
            return None
        raw = open(out, "rb").read()
    name = raw.split(b"\0", 1)[0].decode("utf-8", "replace")
    return name, struct.unpack_from("<I", raw, len(raw) - 4)[0]


def check_symbols(folder):
    """The programs carry no debug section; each names its symbol file, which is in SYMBOLS and
    in the symbols zip, byte for byte."""
    symbol_files = {}
    for program in ("ORV.In.EH4.dll", "orv-host.exe", "eh4.exe"):
        path = os.path.join(folder, program)
        debug = [n for n in section_names(path) if n.startswith(".debug")]
        check(f"{program} has no debug sections", not debug, " ".join(debug))
        link = debuglink(path)
        check(f"{program} names its symbol file", link is not None and link[0] == program + ".debug", f"{link}")
        if link is None:
            continue
        symbols = os.path.join(o.symbols, link[0])
        if not os.path.exists(symbols):
            check(f"{link[0]} kept beside the build", False, f"no {symbols}")
            continue
        data = open(symbols, "rb").read()
        symbol_files[link[0]] = data
        check(f"{link[0]} matches the link's CRC", binascii.crc32(data) == link[1], f"{binascii.crc32(data):08x} != {link[1]:08x}")
        check(f"{link[0]} holds the debug sections", ".debug_info" in section_names(symbols), "no .debug_info")

    name = os.path.basename(o.symbols_zip)[:-len(".zip")]
    with zipfile.ZipFile(o.symbols_zip) as z:
        entries = {e.filename: e for e in z.infolist() if not e.is_dir()}
        want = {f"{name}/{n}" for n in symbol_files} | {f"{name}/SHA256SUMS"}
        check("symbols zip contents", set(entries) == want, f"{sorted(entries)}, want {sorted(want)}")
        for n, data in symbol_files.items():
            entry = f"{name}/{n}"
            if entry in entries:
                check(f"{n} in the symbols zip", z.read(entry) == data, "differs from the file beside the build")


def main():
    name = f"ORV.In.EH4-{o.version}-win32"
    check("zip name", os.path.basename(o.zip) == name + ".zip", o.zip)
    shutil.rmtree(o.work, ignore_errors=True)
    os.makedirs(o.work)
    with zipfile.ZipFile(o.zip) as z:
        z.extractall(o.work)
    folder = os.path.join(o.work, name)
    want = {"ORV.In.EH4.dll", "orv-host.exe", "eh4.exe", "user-guide.md", "README.txt", "SHA256SUMS"}
    got = set(os.listdir(folder)) if os.path.isdir(folder) else set()
    check("contents", got == want, f"{sorted(got)}, want {sorted(want)}")
    if not got:
        return

    sums = {}
    for line in open(os.path.join(folder, "SHA256SUMS"), "rb").read().decode("ascii").splitlines():
        digest, file_name = line.split("  ", 1)
        sums[file_name] = digest
    check("SHA256SUMS names every other file", set(sums) == want - {"SHA256SUMS"}, f"{sorted(sums)}")
    for file_name, digest in sums.items():
        actual = hashlib.sha256(open(os.path.join(folder, file_name), "rb").read()).hexdigest()
        check(f"sum of {file_name}", actual == digest, f"{actual} != {digest}")

    readme = open(os.path.join(folder, "README.txt"), "rb").read()
    check("README.txt has CR LF line ends", readme.count(b"\n") > 5 and readme.count(b"\n") == readme.count(b"\r\n"),
          "LF without CR")
    check("README.txt shows the version", readme.startswith(f"ORV.In.EH4 {o.version} ".encode()), readme[:60])
    dll = open(os.path.join(folder, "ORV.In.EH4.dll"), "rb").read()
    check("version resource", file_version(dll) == o.version, f"{file_version(dll)}, zip says {o.version}")

    for program in ("ORV.In.EH4.dll", "orv-host.exe", "eh4.exe"):
        dump = subprocess.run([o.objdump, "-p", os.path.join(folder, program)], capture_output=True, text=True).stdout
        imports = {line.split("DLL Name:")[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
        check(f"{program} imports", imports and imports <= windows_dlls, f"{sorted(imports - windows_dlls) or 'none'}")
    check_symbols(folder)

    # Used as the README says, from inside the unpacked folder and by its full Windows path.
    data = os.path.join(o.work, "recordings")
    os.makedirs(data)
    recording = windows_path(os.path.join(data, "Y0001.001"))
    rc, out, err = run("eh4.exe", "gen", recording, "--cycles", "2", "--time", "2024-05-01T12:00:00Z", cwd=folder)
    check("eh4 gen", rc == 0 and out.startswith("wrote "), f"exit {rc}, {err!r}")
    rc, out, err = run(os.path.join(folder, "orv-host.exe"), "import", windows_path(os.path.join(folder, "ORV.In.EH4.dll")),
                       recording, cwd=data)
    items = [line for line in out.splitlines() if line.startswith("item 1: ") and line.endswith("Y0001.001")]
    check("orv-host import", rc == 0 and len(items) == 1 and "start 2024-05-01T12:00:00Z" in out
          and "imported 1 of 1 files, 1 items" in out,
          f"exit {rc}, {out[:400]!r}, {err!r}")


if __name__ == "__main__":
    main()
    for f in failures:
        print("FAIL", f)
    print(f"package {os.path.basename(o.zip)}: {len(failures)} failures")
    sys.exit(1 if failures else 0)
