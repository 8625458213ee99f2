#!/usr/bin/env python3
"""Runs `eh4 mth5` on recordings made by `eh4 gen` and reads the MTH5 files with readers this
project does not write: h5py for structure, attributes and values, and (for eh4.exe) jsfive, a
pure JavaScript reader. Every run must be a block the import sends to the host (as `eh4 export`
writes them), every value the recording's count, and the filters must turn the counts into
what `eh4 export --format f32` gives, divided by gain and dipole length.

usage: check_mth5.py [--oracle ORACLE_EH4] [--h5wasm NODE_MODULES] EH4 WORKDIR
       check_mth5.py --emulator RUNNER --native NATIVE_EH4 --jsfive NODE_MODULES EH4 WORKDIR

With --oracle, every file the native tool writes is written again by ORACLE_EH4, the tests'
build of eh4 that writes every object through the HDF5 library, and the two are compared
object by object: kinds, attributes (names, types, values, references by the path they reach),
datasets (types, shapes, values, filters and the layout class).

Every file the native tool writes is also dumped whole by h5dump (HDF5 1.10, as h5py), whose
channel summary must name each row's channel, run and station; and, with --h5wasm, read by
h5wasm at HDF5 1.14 and 2.0 (tests/mth5/h5wasm pins both) and compared with h5py's reading, then
appended to by each (a group, an attribute on the station and on a channel) and read again by
h5py: everything as before, and the additions.

With --emulator, EH4 is eh4.exe, run under wine (cmake/wine-run) in a folder with a space in its
name; its file is compared with the native tool's on a copy of the same recordings (groups,
attributes and values; file.access.time and file.access.platform excepted), and jsfive reads it.
"""
import argparse
import fractions
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import threading
import time

import h5py
import numpy as np

cli = argparse.ArgumentParser()
cli.add_argument("--emulator")
cli.add_argument("--native")
cli.add_argument("--jsfive")
cli.add_argument("--oracle")
cli.add_argument("--h5wasm")
cli.add_argument("eh4")
cli.add_argument("workdir")
o = cli.parse_args()
EH4 = os.path.abspath(o.eh4)
WORK = os.path.abspath(o.workdir)
EMULATOR = [os.path.abspath(o.emulator)] if o.emulator else []
failures = []
checked = 0
METADATA = ["--survey", "Alps 2024", "--station", "S01", "--latitude", "47.5", "--longitude", "8.25",
            "--elevation", "420", "--declination", "2.5"]
SCALE = np.float32(0.30517578125)


def check(case, ok, detail=""):
    global checked
    checked += 1
    if not ok:
        failures.append(f"{case}: {detail}")


def run(tool, args, cwd, env=None):
    p = subprocess.run([*tool, *args], capture_output=True, cwd=cwd, stdin=subprocess.DEVNULL, env=env)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), \
        p.stderr.decode("utf-8", "replace").replace("\r\n", "\n")


NATIVE = os.path.abspath(o.native) if o.native else EH4


def native_run(args, cwd):
    return run([NATIVE], args, cwd)


ORACLE = os.path.abspath(o.oracle) if o.oracle else None


def tool_run(args, cwd, h5wasm=True):
    out = os.path.join(cwd, args[args.index("-o") + 1]) if "-o" in args else None
    before = os.stat(out).st_mtime_ns if out and os.path.isfile(out) else None
    result = run([*EMULATOR, EH4], ["mth5", *args], cwd)
    # Every file written is written again by the oracle and compared.
    if not EMULATOR and out and os.path.isfile(out) and os.stat(out).st_mtime_ns != before:
        if ORACLE:
            against_oracle(args, cwd, out)
        other_readers(out, h5wasm)
    return result


H5WASM = os.path.abspath(o.h5wasm) if o.h5wasm else None
# The h5wasm packages of tests/mth5/h5wasm/package.json and the HDF5 each carries.
H5WASM_VERSIONS = [("h5wasm-hdf5-1.14", "1.14"), ("h5wasm-hdf5-2.0", "2.0")]
skipped = []


def reference_paths(f):
    """A function from an object reference to the path of the object it reaches. The library
    finds an object's name by walking the file from the root (h5py's .name of a dereferenced
    object), which takes the time of the file per reference; here the file is walked once."""
    by_address = {h5py.h5o.get_info(f.id).addr: "/"}
    f.visititems(lambda name, obj: by_address.setdefault(h5py.h5o.get_info(obj.id).addr, "/" + name) and None)

    def path(ref):
        return by_address.get(h5py.h5o.get_info(f[ref].id).addr) if ref else None
    return path


def summary_references_by_h5dump(path, case):
    """h5dump's reading of the channel summary: every row's three references must reach the
    row's channel, its run and the station."""
    p = subprocess.run(["h5dump", "-d", "/Experiment/channel_summary", path], capture_output=True, text=True)
    check(case + ": h5dump reads the channel summary", p.returncode == 0, p.stderr[-500:])
    # A reference is printed as the kind of its target, its address and its path.
    targets = [m.groups() for m in re.finditer(r'^\s*(DATASET|GROUP) \d+ "(.*)"', p.stdout, re.M)]
    with h5py.File(path, "r") as f:
        rows = f["Experiment/channel_summary"][()]
        wrong = []
        for i, row in enumerate(rows):
            station = f"/Experiment/Surveys/{row['survey'].decode()}/Stations/{row['station'].decode()}"
            run = f"{station}/{row['run'].decode()}"
            want = [("DATASET", f"{run}/{row['component'].decode()}"), ("GROUP", run), ("GROUP", station)]
            if targets[3 * i:3 * i + 3] != want:
                wrong.append((i, targets[3 * i:3 * i + 3], want))
        check(case + ": h5dump: every summary reference reaches its channel, run and station",
              not wrong and len(targets) == 3 * len(rows), wrong[:2])


def h5py_view(path):
    """h5py's reading in the form read_with_h5wasm.mjs prints."""
    out = {}
    with h5py.File(path, "r") as f:
        target = reference_paths(f)

        def plain(v):
            if isinstance(v, h5py.Reference):
                return {"ref": target(v)}
            if isinstance(v, np.ndarray):
                return [plain(x) for x in v.tolist()] if v.dtype != object else [plain(x) for x in v]
            if isinstance(v, (list, tuple)):
                return [plain(x) for x in v]
            if isinstance(v, (bytes, np.bytes_)):
                return bytes(v).decode()
            if isinstance(v, (bool, np.bool_)):
                return bool(v)
            return v.item() if hasattr(v, "item") else v

        def visit(name, obj):
            entry = {"kind": "dataset" if isinstance(obj, h5py.Dataset) else "group",
                     "attrs": {k: plain(obj.attrs[k]) for k in obj.attrs}}
            if isinstance(obj, h5py.Dataset):
                entry["shape"] = list(obj.shape)
                if obj.dtype.names:
                    names = [n for n in obj.dtype.names if obj.dtype[n].kind != "O"]
                    entry["rows"] = [{n: plain(row[n]) for n in names} for row in obj[()]] if obj.size else []
                else:
                    entry["values"] = plain(obj[()]) if obj.size else []
            out["/" + name if name != "/" else "/"] = entry
        visit("/", f)
        f.visititems(visit)
    return out


def other_readers(path, h5wasm=True):
    case = f"readers: {os.path.basename(path)}"
    dump = subprocess.run(["h5dump", path], capture_output=True, text=True)
    check(case + ": h5dump dumps the whole file", dump.returncode == 0 and not dump.stderr, dump.stderr[-500:])
    summary_references_by_h5dump(path, case)
    if not H5WASM or not h5wasm:
        return
    missing = [name for name, _ in H5WASM_VERSIONS if not os.path.isdir(os.path.join(H5WASM, name))]
    if missing:
        if "h5wasm" not in skipped:
            skipped.append("h5wasm")
            print(f"SKIP h5wasm: {', '.join(missing)} not in {H5WASM} (scripts/setup-debian installs them)")
        return
    reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_with_h5wasm.mjs")
    want = h5py_view(path)
    for package, version in H5WASM_VERSIONS:
        where = f"{case}: h5wasm (HDF5 {version})"
        copy = f"{path}.h5wasm-{version}"
        shutil.copyfile(path, copy)
        tag = f"h5wasm-{version}"
        p = subprocess.run(["node", reader, os.path.join(H5WASM, package), copy, tag], capture_output=True, text=True)
        check(where + ": reads the file and appends to it", p.returncode == 0, p.stderr[-1500:])
        if p.returncode != 0:
            continue
        got = json.loads(p.stdout)
        check(where + ": the same objects as h5py", sorted(got) == sorted(want), sorted(set(got) ^ set(want))[:5])
        differ = [k for k in want if k in got and got[k] != want[k]]
        check(where + ": the same attributes (references by the path they reach) and values as h5py", not differ,
              [(k, str(got[k])[:300], str(want[k])[:300]) for k in differ[:2]])
        # HDF5 1.10 reads the file that the newer library appended to.
        after = h5py_view(copy)
        report = f"/Experiment/Reports/{tag}"
        check(where + ": h5py reads what it appended", report in after and after[report]["attrs"] == {"written_by": tag},
              after.get(report))
        station = [k for k in want if k.count("/") == 5 and "/Stations/" in k]
        channel = [k for k in sorted(want) if k.startswith(station[0] + "/") and want[k]["kind"] == "dataset"]
        check(where + ": h5py reads the attributes it added to the station and a channel",
              after[station[0]]["attrs"].get(tag) == "appended to the station" and
              after[channel[0]]["attrs"].get(tag) == "appended to a channel", (station[:1], channel[:1]))
        for k in (station[0], channel[0]):
            after[k]["attrs"].pop(tag, None)
        after.pop(report, None)
        changed = [k for k in want if after.get(k) != want[k]]
        check(where + ": h5py reads everything else as before", not changed and sorted(after) == sorted(want), changed[:3])
        dump = subprocess.run(["h5dump", copy], capture_output=True, text=True)
        check(where + ": h5dump dumps the appended file", dump.returncode == 0 and not dump.stderr, dump.stderr[-500:])
        os.remove(copy)


def describe_type(t):
    """An HDF5 datatype as the facts two writers must agree on."""
    if isinstance(t, h5py.h5t.TypeCompoundID):
        return ("compound", t.get_size(), tuple((t.get_member_name(i), t.get_member_offset(i),
                                                  describe_type(t.get_member_type(i))) for i in range(t.get_nmembers())))
    if isinstance(t, h5py.h5t.TypeStringID):
        return ("string", t.is_variable_str() or t.get_size(), t.get_cset(), t.get_strpad())
    if isinstance(t, h5py.h5t.TypeEnumID):
        return ("enum", t.get_size(), tuple((t.get_member_name(i), t.get_member_value(i)) for i in range(t.get_nmembers())))
    if isinstance(t, h5py.h5t.TypeReferenceID):
        return ("reference", t.get_size())
    return (type(t).__name__, t.get_size(), t.get_order(), getattr(t, "get_sign", lambda: None)())


def objects_of(path):
    """Every object of the file: kind, attributes with their types, and for a dataset its type,
    shape, layout, filters and values; references as the path they reach."""
    out = {}
    with h5py.File(path, "r") as f:
        target = reference_paths(f)

        def norm(v):
            if isinstance(v, h5py.Reference):
                return ("ref", target(v))
            if isinstance(v, np.ndarray):
                if v.dtype.names:
                    return [tuple(norm(x) for x in row) for row in v.tolist()]
                return [norm(x) for x in v.tolist()]
            if isinstance(v, (list, tuple)):
                return [norm(x) for x in v]
            return v.item() if hasattr(v, "item") else v

        def visit(name, obj):
            attrs = {}
            for k in obj.attrs:
                if k in ("file.access.time",):
                    continue
                a = obj.attrs.get_id(k)
                attrs[k] = (describe_type(a.get_type()), a.shape, norm(obj.attrs[k]))
            entry = {"kind": type(obj).__name__, "attrs": attrs}
            if isinstance(obj, h5py.Dataset):
                plist = obj.id.get_create_plist()
                entry.update(type=describe_type(obj.id.get_type()), shape=obj.shape, maxshape=obj.maxshape,
                             layout=plist.get_layout(), alloc_time=plist.get_alloc_time(), fill_time=plist.get_fill_time(), chunks=obj.chunks, compression=obj.compression,
                             compression_opts=obj.compression_opts, shuffle=obj.shuffle,
                             values=norm(obj[()]) if obj.size else [])
            out[name] = entry
        visit("/", f)
        f.visititems(visit)
    return out


def against_oracle(args, cwd, encoded):
    """Writes the file of `args` again with the oracle and compares the two object by object."""
    oracle_file = encoded + ".oracle"
    oargs = list(args)
    oargs[oargs.index("-o") + 1] = oracle_file
    if "--force" not in oargs:
        oargs.append("--force")
    rc, out, err = run([ORACLE], ["mth5", *oargs], cwd)
    case = f"oracle: {os.path.basename(encoded)}"
    check(case + ": the oracle writes the file", os.path.isfile(oracle_file), (rc, err))
    if not os.path.isfile(oracle_file):
        return
    a, b = objects_of(encoded), objects_of(oracle_file)
    os.remove(oracle_file)
    check(case + ": the same objects", sorted(a) == sorted(b), sorted(set(a) ^ set(b))[:5])
    for name in sorted(set(a) & set(b)):
        x, y = a[name], b[name]
        for key in sorted(set(x) | set(y)):
            if key == "attrs":
                check(f"{case}: {name}: the same attribute names", sorted(x["attrs"]) == sorted(y["attrs"]),
                      sorted(set(x["attrs"]) ^ set(y["attrs"])))
                wrong = [k for k in x["attrs"] if k in y["attrs"] and x["attrs"][k] != y["attrs"][k]]
                check(f"{case}: {name}: the same attribute types and values", not wrong,
                      [(k, x["attrs"][k], y["attrs"][k]) for k in wrong[:2]])
            else:
                check(f"{case}: {name}: the same {key}", x.get(key) == y.get(key), (str(x.get(key))[:200], str(y.get(key))[:200]))


def gen(folder, name, *args):
    os.makedirs(folder, exist_ok=True)
    rc, out, err = native_run(["gen", name, "--force", *args], folder)
    assert rc == 0, err


def make_campaign(folder):
    """Four recordings of one station and a notes file: clean with gains, cut short, with
    blocks of another channel count and samples at the int16 limits, and one that does not
    convert."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    gen(folder, "Y0001.001", "--cycles", "2", "--gains", "0x0205", "--ex-dipole", "5000", "--ey-dipole", "4801",
        "--time", "2024-05-01T12:00:00Z")
    gen(folder, "Y0002.001", "--cycles", "2", "--invalid-at", "5:samples", "--time", "2024-05-01T12:01:00Z")
    gen(folder, "Y0003.001", "--records-of", "4:4096:4,2:2048:2,6:8192:4", "--cycles", "2", "--stray", "7",
        "--scale", "10", "--time", "2024-05-01T12:02:00Z")
    with open(os.path.join(folder, "Y0004.001"), "wb") as f:
        f.write(b"\x00" * 40)
    os.utime(os.path.join(folder, "Y0004.001"), (1714565000, 1714565000))
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("site 3\n")


def survey_warning(path, kind):
    """The survey's warning of `kind` for the file at `path`, or None."""
    rc, out, err = native_run(["survey", "--json", path], os.path.dirname(path))
    found = [w["text"] for w in json.loads(out)["files"][0]["warnings"] if w["kind"] == kind]
    return found[0] if found else None


def percent_text(share):
    """A share as the tools write it: to a tenth of a percent, never 0.0 % for some nor 100.0 %
    for not all."""
    text = "%.1f %%" % (100 * share)
    if share > 0 and text == "0.0 %":
        return "under 0.1 %"
    if share < 1 and text == "100.0 %":
        return "over 99.9 %"
    return text


def info_of(path):
    rc, out, err = native_run(["info", "--json", "--all", path], os.path.dirname(path))
    return json.loads(out)["files"][0]


def export_segments(path, outdir):
    """The blocks the import sends for `path`, as eh4 export writes them: (start, rate, values)."""
    shutil.rmtree(outdir, ignore_errors=True)
    native_run(["export", path, "--out", outdir], os.path.dirname(path))
    item = json.load(open(os.path.join(outdir, "item-1.json")))
    rates = {g["number"]: g["rate_hz"] for g in item["groups"]}
    segments = []
    for s in item["segments"]:
        if s["group"] == 1:
            continue
        values = np.fromfile(os.path.join(outdir, s["file"]), dtype="<f4").reshape(s["frames"], s["channels"])
        segments.append((s["start_time"], rates[s["group"]], values))
    return sorted(segments, key=lambda s: s[0])


def iso(t, frac=fractions.Fraction(0)):
    import datetime
    text = datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    ns = round(frac * 10**9)
    if ns:
        text += (".%09d" % ns).rstrip("0")
    return text + "+00:00"


def last_sample(start, samples, code):
    """The time of the last sample, as MTH5 ends a time series: start + (n - 1) / rate, in
    nanoseconds since 1970 (rounded)."""
    return round(fractions.Fraction((start * 192000 + max(samples - 1, 0) * 2**code) * 10**9, 192000))


def iso_ns(ns):
    return iso(ns // 10**9, fractions.Fraction(ns % 10**9, 10**9))


def end_of(start, samples, code):
    return iso_ns(last_sample(start, samples, code))


def station_of(f, survey="Alps_2024", station="S01"):
    return f[f"Experiment/Surveys/{survey}/Stations/{station}"]


def runs_of(st):
    return {k: st[k] for k in st if k not in ("Transfer_Functions", "Fourier_Coefficients")}


def text_attributes_are_vlen_utf8(f, case):
    bad = []

    def visit(name, obj):
        for key in obj.attrs:
            t = obj.attrs.get_id(key).get_type()
            if isinstance(t, h5py.h5t.TypeStringID) and not (t.is_variable_str() and t.get_cset() == h5py.h5t.CSET_UTF8):
                bad.append(f"{name}:{key}")
    for key in f.attrs:
        t = f.attrs.get_id(key).get_type()
        if isinstance(t, h5py.h5t.TypeStringID) and not (t.is_variable_str() and t.get_cset() == h5py.h5t.CSET_UTF8):
            bad.append(f"/:{key}")
    f.visititems(visit)
    check(case + ": every text attribute is a variable-length UTF-8 string", not bad, bad[:5])


def chain_gain(survey, dataset):
    g = 1.0
    for name in dataset.attrs["filter.name"]:
        for kind in ("coefficient", "fap"):
            if name in survey["Filters"][kind]:
                g *= float(survey["Filters"][kind][name].attrs["gain"])
    return g


def check_campaign_file(h5, folder, case):
    f = h5py.File(h5, "r")
    check(case + ": root attributes",
          f.attrs["file.type"] == "MTH5" and f.attrs["file.version"] == "0.2.0" and f.attrs["data_level"] == 1,
          dict(f.attrs))
    for path in ["Experiment/Reports", "Experiment/Standards/summary", "Experiment/Surveys/Alps_2024/Filters/coefficient",
                 "Experiment/Surveys/Alps_2024/Filters/fap", "Experiment/Surveys/Alps_2024/Filters/zpk",
                 "Experiment/Surveys/Alps_2024/Reports", "Experiment/channel_summary", "Experiment/tf_summary"]:
        check(case + f": {path} exists", path in f)
    text_attributes_are_vlen_utf8(f, case)
    survey = f["Experiment/Surveys/Alps_2024"]
    st = station_of(f)
    runs = runs_of(st)
    # mth5 finds a group by the name its rule makes of the id: each blank "_", commas dropped.
    named = [(g.name, g.attrs["id"]) for g in [survey, st, *runs.values()]]
    check(case + ": every group is named by its id as mth5 names it",
          all(name.split("/")[-1] == id == id.replace(" ", "_").replace(",", "") for name, id in named), named[:3])
    check(case + ": the survey id as given is its name", survey.attrs["name"] == "Alps 2024", dict(survey.attrs))
    check(case + ": the layout as recorded: geographic, north",
          st.attrs["orientation.reference_frame"] == "geographic" and
          all((r["ex"].attrs["measurement_azimuth"], r["ey"].attrs["measurement_azimuth"]) == (0, 90) for r in runs.values()))
    check(case + ": run ids sort in time",
          sorted(runs) == sorted(runs, key=lambda r: (runs[r].attrs["time_period.start"], r)), sorted(runs)[:5])
    check(case + ": station position", st.attrs["location.latitude"] == 47.5 and st.attrs["location.declination.value"] == 2.5)
    comments = st.attrs["comments"]
    check(case + ": comments say what was left out of Y0002.001",
          "Y0002.001: only what the import sends" in comments and "sample count is 0" in comments, comments)
    check(case + ": comments say what was passed over in Y0003.001",
          "2 blocks of 2 channels passed over" in comments and "7 stray bytes after the last record" in comments
          and "Y0003.001: only what the import sends to the host: damaged: " in comments, comments)
    check(case + ": comments list the file that does not convert", "Y0004.001: left out" in comments, comments)
    by_file = {}
    for r in runs.values():
        by_file.setdefault(r.attrs["comments"].split(",")[0].replace("\\", "/").split("/")[-1], []).append(r)
    check(case + ": runs come from the three files that convert", sorted(by_file) == ["Y0001.001", "Y0002.001", "Y0003.001"],
          sorted(by_file))
    total_rows = 0
    last_samples = []
    for name, file_runs in sorted(by_file.items()):
        path = os.path.join(folder, name)
        info = info_of(path)
        segments = export_segments(path, os.path.join(WORK, "export-" + name))
        file_runs.sort(key=lambda r: r.attrs["time_period.start"])
        check(f"{case}: {name}: one run per block the import sends", len(file_runs) == len(segments),
              f"{len(file_runs)} runs, {len(segments)} segments")
        blocks = {b["start_time"]: b for b in info["blocks"] if not b["passed_over"]}
        clipped = [0, 0, 0, 0]
        for r, (start, rate, values) in zip(file_runs, segments):
            b = blocks[start]
            where = f"{case}: {name} run {r.name.split('/')[-1]}"
            check(where + ": start", r.attrs["time_period.start"] == iso(start), r.attrs["time_period.start"])
            check(where + ": end at the last sample", r.attrs["time_period.end"] == end_of(start, b["samples"], b["rate_code"]),
                  r.attrs["time_period.end"])
            last_samples.append(last_sample(start, b["samples"], b["rate_code"]))
            check(where + ": sample rate exact", r.attrs["sample_rate"] == 192000 / 2 ** b["rate_code"] == rate)
            check(where + ": timing from the file time", r.attrs["data_logger.timing_system.type"] == "file last-write time")
            components = ["hy", "ex", "hx", "ey"]
            for k, c in enumerate(components):
                d = r[c]
                counts = d[()]
                check(where + f" {c}: counts as stored", d.dtype == np.dtype("<i2") and len(counts) == values.shape[0])
                at_limits = int(np.count_nonzero((counts == -32768) | (counts == 32767)))
                clipped[k] += at_limits
                warning = d.attrs.get("data_quality.warnings")
                check(where + f" {c}: the data quality gives the samples at the int16 limits",
                      warning == f"clipped: {at_limits} of {len(counts)} samples ({percent_text(at_limits / len(counts))}) "
                                 "at the int16 limits (-32768, 32767)" if at_limits else warning is None,
                      (warning, at_limits))
                check(where + f" {c}: counts x 0.30517578125 = the host's values",
                      np.array_equal(counts.astype(np.float32) * SCALE, values[:, k]))
                check(where + f" {c}: sample_rate, times, number",
                      d.attrs["sample_rate"] == rate and d.attrs["channel_number"] == k + 1 and
                      d.attrs["time_period.start"] == r.attrs["time_period.start"])
                # With the filters applied: the host's values divided by gain and, for E, dipole in km.
                if c.startswith("e"):
                    gain = b["e_gain"][0] / b["e_gain"][1]
                    km = (b["ex_dipole"] if c == "ex" else b["ey_dipole"]) / 100000
                    check(where + f" {c}: dipole length", d.attrs["dipole_length"] == km * 1000)
                    expected = values[:, k].astype(np.float64) / gain / km
                    units = "millivolts per kilometer"
                else:
                    gain = b["h_gain"][0] / b["h_gain"][1]
                    expected = values[:, k].astype(np.float64) / gain
                    units = "millivolts"
                physical = counts / chain_gain(survey, d)
                check(where + f" {c}: filters applied give the export's values / gain (/ dipole)",
                      np.allclose(physical, expected, rtol=1e-6, atol=1e-9))
                first = d.attrs["filter.name"][0]
                kind = "coefficient"
                check(where + f" {c}: the chain starts in {units}",
                      survey["Filters"][kind][first].attrs["units_in"] == units)
                check(where + f" {c}: filters applied flags", list(d.attrs["filter.applied"]) == [True] * len(d.attrs["filter.name"]))
            total_rows += len(components)
        check(f"{case}: {name}: the clipping counted as eh4 info counts it",
              clipped == [ch["at_limits"] for ch in info["clipping"]["channels"]], (clipped, info["clipping"]))
        clipped_text = survey_warning(path, "clipped")
        check(f"{case}: {name}: the station's comments name the clipping as the survey does",
              (f"{name}: {clipped_text}" in comments) if clipped_text else f"{name}: clipped" not in comments,
              (clipped_text, comments))
    summary = f["Experiment/channel_summary"]
    check(case + ": a summary row per channel", len(summary) == total_rows, f"{len(summary)} rows, {total_rows} channels")
    follow_summary(f, case)
    wrong = [row["run"].decode() for row in summary
             if row["end"].decode() != st[row["run"].decode()].attrs["time_period.end"]]
    check(case + ": summary ends are the runs' last samples", not wrong, wrong[:3])
    last = iso_ns(max(last_samples))
    check(case + ": the station ends at its last sample", st.attrs["time_period.end"] == last,
          (st.attrs["time_period.end"], last))
    check(case + ": the survey ends on the day of its last sample", survey.attrs["time_period.end_date"] == last[:10],
          survey.attrs["time_period.end_date"])
    f.close()


def follow_summary(f, case):
    """Every reference of every channel summary row, followed: the channel's dataset, in the
    row's run, in the row's station, each named and described as the row says."""
    wrong = []
    target = reference_paths(f)
    for i, row in enumerate(f["Experiment/channel_summary"][()]):
        d, r, st = f[row["hdf5_reference"]], f[row["run_hdf5_reference"]], f[row["station_hdf5_reference"]]
        paths = [target(row[k]) for k in ("hdf5_reference", "run_hdf5_reference", "station_hdf5_reference")]
        station = f"/Experiment/Surveys/{row['survey'].decode()}/Stations/{row['station'].decode()}"
        run = f"{station}/{row['run'].decode()}"
        ok = (paths == [f"{run}/{row['component'].decode()}", run, station] and st.attrs["mth5_type"] == "Station" and
              r.attrs["mth5_type"] == "Run" and isinstance(d, h5py.Dataset) and
              len(d) == row["n_samples"] and d.attrs["sample_rate"] == row["sample_rate"] == r.attrs["sample_rate"] and
              d.attrs["type"] == row["measurement_type"].decode())
        if not ok:
            wrong.append((i, *paths))
    check(case + ": every summary row's references reach its channel, run and station", not wrong, wrong[:3])


def encoding_checks():
    """Rates that are no whole number of hertz (codes 10, 13, 20: 187.5, 23.4375 and
    0.18310546875 Hz) in a file of counts as stored and in deflated ones: the same counts, the
    export's, and every reference of the summary followed."""
    folder = os.path.join(WORK, "rates")
    shutil.rmtree(folder, ignore_errors=True)
    gen(folder, "Y0001.001", "--records-of", "10:700:4,13:90:4,20:5:4", "--cycles", "2", "--time", "2024-05-01T10:00:00Z")
    path = os.path.join(folder, "Y0001.001")
    segments = export_segments(path, os.path.join(WORK, "export-rates"))
    plain = None
    for level in [None, 1, 9]:
        name = "plain" if level is None else f"deflate {level}"
        h5 = os.path.join(WORK, f"rates-{'plain' if level is None else level}.h5")
        rc, out, err = tool_run([path, "-o", h5, *METADATA, "--force", *(["--compress", str(level)] if level else [])], WORK)
        check(f"rates: {name}: exit 0", rc == 0, (rc, out, err))
        if rc != 0:
            continue
        with h5py.File(h5, "r") as f:
            runs = sorted(runs_of(station_of(f)).values(), key=lambda r: r.attrs["time_period.start"])
            rates = [r.attrs["sample_rate"] for r in runs]
            check(f"rates: {name}: one run per block at 192000 / 2^code Hz",
                  rates == [187.5, 23.4375, 0.18310546875] * 2 == [rate for _, rate, _ in segments], rates)
            layouts = {(d.compression, d.shuffle, d.chunks is None) for r in runs for d in r.values()}
            check(f"rates: {name}: stored " + ("contiguous" if level is None else "in chunks, shuffled and deflated"),
                  layouts == ({(None, False, True)} if level is None else {("gzip", True, False)}), layouts)
            counts = {(r.name.split("/")[-1], c): r[c][()] for r in runs for c in r}
            wrong = [r.name for r, (_, _, values) in zip(runs, segments)
                     if not all(np.array_equal(r[c][()].astype(np.float32) * SCALE, values[:, k])
                                for k, c in enumerate(["hy", "ex", "hx", "ey"]))]
            check(f"rates: {name}: every channel holds its block's samples", not wrong, wrong[:3])
            follow_summary(f, f"rates: {name}")
        if plain is None:
            plain = counts
        else:
            differ = [k for k in plain if not np.array_equal(plain[k], counts.get(k))]
            check(f"rates: {name}: the same counts as the plain file", not differ and sorted(plain) == sorted(counts),
                  differ[:3])


def many_rows_checks():
    """A channel summary of 4,400 rows: chunks of 1024 rows written as the file stores them, in
    batches of 4096, the last chunk part full; every row read back and followed."""
    folder = os.path.join(WORK, "many")
    shutil.rmtree(folder, ignore_errors=True)
    gen(folder, "Y0001.001", "--records-of", "4:16:4", "--cycles", "1100", "--time", "2024-05-01T10:00:00Z")
    h5 = os.path.join(WORK, "many.h5")
    # h5wasm takes minutes over the attributes of 5,500 objects; the other readers have them.
    rc, out, err = tool_run([os.path.join(folder, "Y0001.001"), "-o", h5, *METADATA, "--force"], WORK, h5wasm=False)
    check("many rows: exit 0", rc == 0, (rc, out, err))
    if rc != 0:
        return
    with h5py.File(h5, "r") as f:
        summary = f["Experiment/channel_summary"]
        check("many rows: a row per channel", summary.shape == (4400,) and len(runs_of(station_of(f))) == 1100,
              summary.shape)
        follow_summary(f, "many rows")


def mounted(script):
    """Runs `script` in a mount namespace of its own (the tmpfs goes with it). -> rc, out, err or None"""
    if shutil.which("unshare") is None:
        return None
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        return None
    p = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def native_checks():
    folder = os.path.join(WORK, "campaign")
    make_campaign(folder)
    out_dir = os.path.join(WORK, "out")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    h5 = os.path.join(out_dir, "S01.h5")
    rc, out, err = tool_run([folder, "-o", h5, *METADATA], WORK)
    check("campaign: exit 2 for the damaged and the unconverted files", rc == 2, (rc, out, err))
    check("campaign: the damaged files are listed", "Y0002.001: " in out and "damaged" in out, out)
    check("campaign: the file that does not convert is listed", "Y0004.001: not converted" in err, err)
    check("campaign: the notes are listed apart", "not taken by name (1)" in out and "notes.txt" in out, out)
    clipped_text = survey_warning(os.path.join(folder, "Y0003.001"), "clipped")
    check("campaign: the clipped file is named as the survey names it",
          clipped_text and f"warning: {os.path.join(folder, 'Y0003.001')}: {clipped_text}\n" in err and
          err.count(": clipped: ") == 1, (clipped_text, err))
    check("campaign: the summary line", "wrote " in out and "runs from 3 files" in out, out)
    check("campaign: says which id became what", "survey id 'Alps 2024' is written Alps_2024, as mth5 names it" in out, out)
    if not os.path.exists(h5):
        return
    check_campaign_file(h5, folder, "campaign")
    check("campaign: no temporary file left", os.listdir(out_dir) == ["S01.h5"], os.listdir(out_dir))

    # The worked example of the guide: 1000 counts, gain 10, 50 m -> 610.3515625 mV/km.
    one = os.path.join(WORK, "one")
    shutil.rmtree(one, ignore_errors=True)
    gen(one, "Y0001.001", "--cycles", "1", "--gains", "0x0004", "--ex-dipole", "5000")
    with open(os.path.join(one, "coil.txt"), "w") as c:
        c.write("frequency amplitude phase\n1 0.2 90\n10 2 45\n100 20 0\n")
    h5 = os.path.join(WORK, "one.h5")
    rc, out, err = tool_run([os.path.join(one, "Y0001.001"), "-o", h5, *METADATA, "--coil", os.path.join(one, "coil.txt"),
                             "--compress", "6", "--force", "--azimuth", "-30"], WORK)
    check("one file: exit 0", rc == 0, (rc, out, err))
    with h5py.File(h5, "r") as f:
        st = station_of(f)
        run0 = next(iter(runs_of(st).values()))
        turned = {c: run0[c].attrs["measurement_azimuth"] for c in ("ex", "hx", "ey", "hy")}
        check("azimuth -30: ex, hx at 330, ey, hy at 60", turned == {"ex": 330, "hx": 330, "ey": 60, "hy": 60}, turned)
        rows = {r["component"].decode(): r["azimuth"] for r in f["Experiment/channel_summary"][()]}
        check("azimuth -30: the channel summary as the channels", rows == turned, rows)
        check("azimuth -30: the station's comments give the layout and its compass bearing",
              "layout turned 330 degrees east of geographic north" in st.attrs["comments"] and
              "a compass reads ex at 327.5 from magnetic north" in st.attrs["comments"], st.attrs["comments"])
        survey = f["Experiment/Surveys/Alps_2024"]
        run0 = next(iter(runs_of(station_of(f)).values()))
        check("worked example: 1000 counts are 610.3515625 mV/km", abs(1000 / chain_gain(survey, run0["ex"]) - 610.3515625) < 1e-9)
        check("coil: hx starts with its response table", list(run0["hx"].attrs["filter.name"])[0] == "coil_hx")
        fap = survey["Filters/fap/coil_hx"]
        table = fap["fap_table"][()]
        check("coil: the table in Hz, mV/nT and radians",
              list(table["frequency"]) == [1, 10, 100] and list(table["amplitude"]) == [0.2, 2, 20] and
              np.allclose(table["phase"], np.radians([90, 45, 0])) and fap.attrs["units_in"] == "nanotesla")
        check("compress: deflate with the shuffle", run0["ex"].compression == "gzip" and run0["ex"].shuffle)

    # Records close together come through a read-ahead window, long ones alone (24014 bytes):
    # every run still holds exactly its block's samples.
    small = os.path.join(WORK, "small")
    shutil.rmtree(small, ignore_errors=True)
    gen(small, "Y0001.001", "--records-of", "4:64:4,4:3000:4,4:64:4", "--cycles", "60")
    h5 = os.path.join(WORK, "small.h5")
    rc, out, err = tool_run([os.path.join(small, "Y0001.001"), "-o", h5, *METADATA, "--force"], WORK)
    check("small records: exit 0", rc == 0, (rc, out, err))
    segments = export_segments(os.path.join(small, "Y0001.001"), os.path.join(WORK, "export-small"))
    with h5py.File(h5, "r") as f:
        runs = sorted(runs_of(station_of(f)).values(), key=lambda r: r.attrs["time_period.start"])
        check("small records: one run per block", len(runs) == len(segments) == 180, f"{len(runs)} runs, {len(segments)} blocks")
        wrong = [r.name for r, (_, _, values) in zip(runs, segments)
                 if not all(np.array_equal(r[c][()].astype(np.float32) * SCALE, values[:, k])
                            for k, c in enumerate(["hy", "ex", "hx", "ey"]))]
        check("small records: every run holds its block's samples", not wrong, wrong[:3])

    repeat_checks()
    file_time_checks()
    slow_band_checks()
    progress_checks(folder)
    encoding_checks()
    many_rows_checks()
    campaign_form_checks()
    bad_input_checks(folder)


def file_time_checks():
    """The station's files are its site for the copied-time test: recordings of this morning
    pass; one dated 100 days after the others is named, once."""
    today = os.path.join(WORK, "times-today")
    shutil.rmtree(today, ignore_errors=True)
    now = int(time.time())
    for k in range(3):
        gen(today, f"Y000{k + 1}.001", "--cycles", "1", "--seed", str(k + 1), "--time", str(now - 5 * 3600 + 3600 * k))
    out = os.path.join(WORK, "times-today.h5")
    rc, _, err = tool_run([today, "-o", out, "--force", *METADATA], WORK)
    check("file times: a morning's recordings are not taken for copies", rc == 0 and "last-write time" not in err, err)
    late = os.path.join(WORK, "times-late")
    shutil.rmtree(late, ignore_errors=True)
    for k, t in enumerate([1714564800, 1714568400, 1714568400 + 100 * 86400]):
        gen(late, f"Y000{k + 1}.001", "--cycles", "1", "--seed", str(k + 1), "--time", str(t))
    rc, _, err = tool_run([late, "-o", os.path.join(WORK, "times-late.h5"), "--force", *METADATA], WORK)
    check("file times: the late file is named", rc == 0 and err.count("is 100 days after the median file time of its site") == 1
          and "Y0003.001: its last-write time" in err, err)


def repeat_checks():
    """A recording given twice (another spelling, a link) or copied to another folder is
    exported once; another recording whose blocks share start and band keeps its runs."""
    top = os.path.join(WORK, "twice")
    shutil.rmtree(top, ignore_errors=True)
    site, backup, other = (os.path.join(top, n) for n in ("site", "backup", "other"))
    gen(site, "Y0001.001", "--cycles", "2", "--seed", "1", "--time", "2024-05-01T12:00:00Z")
    gen(site, "Y0002.001", "--cycles", "2", "--seed", "2", "--time", "2024-05-01T13:00:00Z")
    os.makedirs(backup)
    shutil.copyfile(os.path.join(site, "Y0001.001"), os.path.join(backup, "Y0001.001"))  # a newer file time
    os.symlink(os.path.join("..", "site", "Y0002.001"), os.path.join(backup, "Y0005.001"))
    os.link(os.path.join(site, "Y0002.001"), os.path.join(backup, "Y0006.001"))
    h5 = os.path.join(top, "S.h5")
    rc, out, err = tool_run([site, backup, os.path.join(site, ".", "Y0001.001"), "-o", h5, *METADATA], top)
    check("given twice: exit 0", rc == 0, (rc, out, err))
    check("given twice: each recording once", "12 runs from 2 files" in out, out)
    check("given twice: the rest listed with their reason",
          "given twice (4): exported once, these left out" in out and out.count("the same file as") == 3 and
          "backup/Y0001.001: the same bytes as " in out, out)
    check("given twice: the plain spelling is the one kept",
          "Y0001.001: the same file as " + os.path.join(site, "Y0001.001") + "\n" in out, out)
    with h5py.File(h5, "r") as f:
        st = station_of(f)
        ids = sorted(runs_of(st))
        check("given twice: no run twice, none lettered", len(ids) == 12 and all(i[15] == "_" for i in ids), ids)
        check("given twice: the station's comments say what was left out",
              st.attrs["comments"].count("left out, the same") == 4, st.attrs["comments"])
    # Another recording (other bytes) with blocks of the same start and band: kept, lettered.
    gen(other, "Y0009.001", "--cycles", "2", "--seed", "9", "--time", "2024-05-01T12:00:00Z")
    rc, out, err = tool_run([site, other, "-o", h5, *METADATA, "--force"], top)
    check("same start and band: exit 0, all runs kept", rc == 0 and "18 runs from 3 files" in out, (rc, out, err))
    check("same start and band: warned", "6 of its runs start in the same second and band as runs of another recording" in err, err)
    with h5py.File(h5, "r") as f:
        ids = sorted(runs_of(station_of(f)))
        check("same start and band: the later ones lettered", sum(i[15] == "b" for i in ids) == 6, ids)


def progress_checks(folder):
    """Files and bytes done on stderr where it is a terminal, taken away for each message and at
    the end; nothing of it in a pipe."""
    h5 = os.path.join(WORK, "progress.h5")
    args = [EH4, "mth5", folder, "-o", h5, *METADATA, "--force"]
    plain = subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, cwd=WORK)
    check("progress: none in a pipe", b"\r" not in plain.stderr and b" files, " not in plain.stderr, plain.stderr[-300:])
    master, slave = pty.openpty()
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave, cwd=WORK)
    os.close(slave)
    shown = []

    def drain():
        try:
            while chunk := os.read(master, 65536):
                shown.append(chunk)
        except OSError:
            pass
    reader = threading.Thread(target=drain)
    reader.start()
    out = p.stdout.read()
    p.wait()
    reader.join()
    os.close(master)
    shown = b"".join(shown)
    inputs = sorted(os.listdir(folder))
    mib = "%.1f" % (sum(os.path.getsize(os.path.join(folder, n)) for n in inputs) / 1048576)
    last = f"\reh4 mth5: {len(inputs)} of {len(inputs)} files, {mib} of {mib} MiB".encode()
    check("progress: on a terminal, up to every file and byte", last in shown and b"\reh4 mth5: 0 of " in shown,
          shown[-300:])
    # The line is drawn again or blanked before anything else is written, and without it the
    # terminal shows what a pipe gets.
    after = set(re.findall(rb"MiB *(.|$)", shown, re.S))
    check("progress: nothing written after the line on its line", after == {b"\r"}, (after, shown[-300:]))
    rest = re.sub(rb"\reh4 mth5: \d+ of \d+ files, [0-9.]+ of [0-9.]+ MiB *", b"", shown)
    rest = re.sub(rb"\r +\r", b"", rest).replace(b"\r\n", b"\n")
    check("progress: every message on a line of its own, the line gone at the end",
          rest == plain.stderr and out == plain.stdout and p.returncode == plain.returncode,
          (rest[-300:], plain.stderr[-300:]))


def slow_band_checks():
    """Rates that are no whole number of hertz (codes 13 and 20: 23.4375 Hz and 0.18310546875
    Hz, 5.46 s a sample) end at their last sample, here 10.9 s before midnight, where the end of
    the block (one sample more) is the next day."""
    slow = os.path.join(WORK, "slow")
    shutil.rmtree(slow, ignore_errors=True)
    gen(slow, "Y0001.001", "--records-of", "13:100:4,20:3:4", "--cycles", "1", "--time", "2024-05-01T23:59:40Z")
    h5 = os.path.join(WORK, "slow.h5")
    rc, out, err = tool_run([os.path.join(slow, "Y0001.001"), "-o", h5, *METADATA, "--force"], WORK)
    check("slow bands: exit 0", rc == 0, (rc, out, err))
    if rc != 0:
        return
    blocks = info_of(os.path.join(slow, "Y0001.001"))["blocks"]
    with h5py.File(h5, "r") as f:
        st = station_of(f)
        runs = sorted(runs_of(st).values(), key=lambda r: r.attrs["time_period.start"])
        check("slow bands: one run per block", len(runs) == len(blocks) == 2, (len(runs), len(blocks)))
        for r, b in zip(runs, blocks):
            end = end_of(b["start_time"], b["samples"], b["rate_code"])
            check(f"slow bands: code {b['rate_code']}: run and channels end at the last sample",
                  r.attrs["time_period.end"] == end and all(r[c].attrs["time_period.end"] == end for c in r),
                  (r.attrs["time_period.end"], end))
        summary = f["Experiment/channel_summary"][()]
        check("slow bands: the summary's ends", sorted({row["end"].decode() for row in summary}) ==
              sorted(end_of(b["start_time"], b["samples"], b["rate_code"]) for b in blocks), summary["end"])
        last = blocks[-1]
        check("slow bands: the last sample is before midnight, the block's end after it",
              end_of(last["start_time"], last["samples"], last["rate_code"]) < "2024-05-02" <=
              end_of(last["start_time"], last["samples"] + 1, last["rate_code"]))
        check("slow bands: station and survey end with the last sample",
              st.attrs["time_period.end"] == end_of(last["start_time"], last["samples"], last["rate_code"]) and
              f["Experiment/Surveys/Alps_2024"].attrs["time_period.end_date"] == "2024-05-01",
              (st.attrs["time_period.end"], f["Experiment/Surveys/Alps_2024"].attrs["time_period.end_date"]))


STATIONS = ("folder,station,latitude,longitude,elevation,declination,geographic_name,azimuth\n"
            "site 1,S01,46.8,9.8,1500,2.9,\"Davos, GR\",\n"
            "site 2,S 02,46.9,9.95,1600,2.9,Klosters,30\n"
            "site 3/,S03,46.7,9.7,1400,2.9,,\n")


def make_survey(top):
    """Three stations' folders (one with a folder of its own inside), a note and the table."""
    shutil.rmtree(top, ignore_errors=True)
    gen(os.path.join(top, "site 1"), "Y0001.001", "--cycles", "2", "--seed", "1", "--time", "2024-05-01T12:00:00Z")
    gen(os.path.join(top, "site 2"), "Y0001.001", "--cycles", "2", "--seed", "2", "--time", "2024-05-01T12:00:00Z")
    gen(os.path.join(top, "site 2", "day 2"), "Y0002.001", "--cycles", "1", "--seed", "3", "--time", "2024-05-02T12:00:00Z")
    gen(os.path.join(top, "site 3"), "Y0001.001", "--records-of", "4:4096:4", "--cycles", "3", "--seed", "4",
        "--time", "2024-05-01T12:00:00Z")
    with open(os.path.join(top, "site 3", "notes.txt"), "w") as f:
        f.write("cows\n")
    os.makedirs(os.path.join(top, "site 4"))
    with open(os.path.join(top, "site 4", "notes.txt"), "w") as f:
        f.write("no recording\n")
    with open(os.path.join(top, "stations.csv"), "w", encoding="utf-8") as f:
        f.write(STATIONS)


def campaign_form_checks():
    """A whole campaign in one file from a table of its stations; every bad table writes nothing."""
    top = os.path.join(WORK, "survey")
    make_survey(top)
    h5 = os.path.join(WORK, "survey.h5")
    if os.path.exists(h5):
        os.remove(h5)
    rc, out, err = tool_run([".", "--recursive", "--stations", "stations.csv", "--survey", "Alps 2024", "-o", h5], top)
    check("survey: exit 0", rc == 0, (rc, out, err))
    check("survey: the summary line", "survey Alps_2024, 3 stations, " in out, out)
    check("survey: says which ids became what", "station id 'S 02' is written S_02" in out and
          "survey id 'Alps 2024' is written Alps_2024" in out, out)
    check("survey: the note is listed apart", "not taken by name (1)" in out and "notes.txt" in out, out)
    if rc != 0:
        return
    expected = {"S01": ["site 1/Y0001.001"], "S_02": ["site 2/Y0001.001", "site 2/day 2/Y0002.001"],
                "S03": ["site 3/Y0001.001"]}
    with h5py.File(h5, "r") as f:
        survey = f["Experiment/Surveys/Alps_2024"]
        check("survey: the station list", list(survey.attrs["station_list"]) == ["S01", "S_02", "S03"],
              survey.attrs["station_list"])
        check("survey: the corners span the stations",
              (survey.attrs["northwest_corner.latitude"], survey.attrs["northwest_corner.longitude"],
               survey.attrs["southeast_corner.latitude"], survey.attrs["southeast_corner.longitude"]) ==
              (46.9, 9.7, 46.7, 9.95), dict(survey.attrs))
        check("survey: its span over the stations",
              (survey.attrs["time_period.start_date"], survey.attrs["time_period.end_date"]) == ("2024-05-01", "2024-05-02"))
        stations = survey["Stations"]
        check("survey: every station and no other", sorted(stations) == sorted(expected), sorted(stations))
        summary = f["Experiment/channel_summary"][()]
        for sid, files in expected.items():
            if sid not in stations:
                continue
            st = stations[sid]
            runs = runs_of(st)
            blocks = sum(len([b for b in info_of(os.path.join(top, p))["blocks"] if not b["passed_over"]]) for p in files)
            check(f"survey: {sid}: one run per block of its files", len(runs) == blocks, (len(runs), blocks))
            sources = {r.attrs["comments"].split(",")[0].replace("\\", "/").split("./")[-1] for r in runs.values()}
            check(f"survey: {sid}: its runs come from its own files", sources == set(files), sources)
            check(f"survey: {sid}: the group is named by its id", st.name.split("/")[-1] == st.attrs["id"] == sid)
            rows = [r for r in summary if r["station"].decode() == sid]
            check(f"survey: {sid}: a summary row per channel, each reaching its station and run",
                  len(rows) == 4 * len(runs) and all(f[r["station_hdf5_reference"]] == st and
                                                     f[r["run_hdf5_reference"]].parent == st and
                                                     f[r["hdf5_reference"]].parent == f[r["run_hdf5_reference"]]
                                                     for r in rows), len(rows))
        check("survey: the row's texts", stations["S01"].attrs["geographic_name"] == "Davos, GR" and
              stations["S_02"].attrs["location.longitude"] == 9.95)
        turned = {r["component"].decode(): r["azimuth"] for r in summary if r["station"].decode() == "S_02"}
        check("survey: the azimuth column turns its station only", turned == {"hx": 30, "ex": 30, "hy": 120, "ey": 120} and
              {r["azimuth"] for r in summary if r["station"].decode() == "S01"} == {0, 90}, turned)

    # A station none of whose files converts is left out of the file and named.
    part = os.path.join(WORK, "survey-part")
    shutil.rmtree(part, ignore_errors=True)
    gen(os.path.join(part, "a"), "Y0001.001", "--cycles", "1", "--time", "2024-05-01T12:00:00Z")
    os.makedirs(os.path.join(part, "b"))
    with open(os.path.join(part, "b", "Y0001.001"), "wb") as f:
        f.write(b"\x00" * 40)
    with open(os.path.join(part, "stations.csv"), "w") as f:
        f.write("folder,station,latitude,longitude,elevation,declination\na,SA,1,2,3,0\nb,SB,1.5,2,3,0\n")
    rc, out, err = tool_run([".", "--stations", "stations.csv", "--survey", "P", "-o", "p.h5"], part)
    check("a station without a file that converts: exit 2, named", rc == 2 and
          "station SB (b): no file converts: left out of the survey" in err and "survey P, 1 station," in out, (rc, out, err))
    if os.path.exists(os.path.join(part, "p.h5")):
        with h5py.File(os.path.join(part, "p.h5"), "r") as f:
            sv = f["Experiment/Surveys/P"]
            check("a station without a file that converts: not in the file", sorted(sv["Stations"]) == ["SA"] and
                  list(sv.attrs["station_list"]) == ["SA"] and sv.attrs["southeast_corner.latitude"] == 1,
                  sorted(sv["Stations"]))

    # Every kind of bad table, and the options it rules out: exit 1, nothing written.
    header = "folder,station,latitude,longitude,elevation,declination\n"
    rows = "site 1,S01,46.8,9.8,1500,2.9\nsite 2,S02,46.9,9.9,1600,2.9\nsite 3,S03,46.7,9.7,1400,2.9\n"
    cases = [
        ("a folder of recordings no row names", header + rows.replace("site 3,S03,46.7,9.7,1400,2.9\n", ""), [],
         "a folder holds recordings that no row of bad.csv names: ./site 3"),
        ("a row whose folder does not exist", header + rows + "site 5,S05,1,1,1,1\n", [],
         "line 5 of bad.csv: the folder ./site 5 does not exist (station S05)"),
        ("a row whose folder holds no recordings", header + rows + "site 4,S04,1,1,1,1\n", [],
         "line 5 of bad.csv: the folder ./site 4 holds no recordings (station S04)"),
        ("a station named twice", header + rows.replace("S03", "S01"), [], "line 4 of bad.csv: the station S01 is named twice (also on line 2)"),
        ("a folder named twice", header + rows + "./site 1/,S04,1,1,1,1\n", [], "the folder './site 1/' is named twice"),
        ("a bad value", header + rows.replace("46.9", "north"), [], "bad value for the latitude column (line 3 of bad.csv)"),
        ("a row short of a field", header + rows.replace(",2.9\nsite 3", "\nsite 3"), [], "line 3 of bad.csv: 5 fields"),
        ("an id the rule cannot mend", header + rows.replace("S02", "S-02"), [], "the station id 'S-02' holds '-'"),
        ("an azimuth out of range", header.replace("\n", ",azimuth\n") + rows.replace("\n", ",-400\n"), [],
         "bad value for the azimuth column (line 2 of bad.csv): -400 is outside -360 .. 360"),
        ("a survey id the rule cannot mend", header + rows, ["--survey", "Alps/2024"], "give another with --survey"),
        ("a station's value on the command line", header + rows, ["--latitude", "46"],
         "--latitude is given per station with --stations"),
        ("files in place of the campaign's folder", header + rows, ["site 1/Y0001.001"], "--stations takes one FOLDER"),
    ]
    for name, table, extra, message in cases:
        with open(os.path.join(top, "bad.csv"), "w", encoding="utf-8") as f:
            f.write(table)
        if os.path.exists(h5):
            os.remove(h5)
        args = [".", "--stations", "bad.csv", "--survey", "Alps 2024", "-o", h5, *extra]
        rc, out, err = tool_run(args, top)
        check(f"bad table: {name}: exit 1", rc == 1, (rc, out, err))
        check(f"bad table: {name}: says why", message in err.replace("\\", "/").replace(".\\", "./"), err)
        check(f"bad table: {name}: nothing written", not os.path.exists(h5))
    rc, out, err = tool_run([".", "--stations", "stations.csv", "--survey", "A", "-o", "stations.csv", "--force"], top)
    check("the table is never the output, even with --force", rc == 2 and "is the --stations table" in err and
          open(os.path.join(top, "stations.csv")).read() == STATIONS, (rc, err))


def bad_input_checks(folder):
    out_dir = os.path.join(WORK, "bad")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    y1 = os.path.join(folder, "Y0001.001")
    old = os.path.join(out_dir, "old.h5")
    with open(old, "wb") as f:
        f.write(b"earlier")
    os.link(y1, os.path.join(out_dir, "link.h5"))
    cases = [
        ("existing output without --force", [y1, "-o", old, *METADATA], 2, "already exists"),
        ("an input, even with --force", [y1, "-o", y1, *METADATA, "--force"], 2, "is the input file"),
        ("an EH4 name, even with --force", [y1, "-o", os.path.join(out_dir, "Y0009.001"), *METADATA, "--force"], 2,
         "a name the import takes for a recording"),
        ("another name of an input, even with --force", [y1, "-o", os.path.join(out_dir, "link.h5"), *METADATA, "--force"],
         2, "is the input file"),
        ("missing metadata", [y1, "-o", os.path.join(out_dir, "m.h5"), *METADATA[:-2]], 1, "missing --declination"),
        ("an id the rule cannot mend", [y1, "-o", os.path.join(out_dir, "m.h5"), *METADATA, "--station", "MT-01"], 1,
         "the station id 'MT-01' holds '-'"),
        ("an id outside ASCII", [y1, "-o", os.path.join(out_dir, "m.h5"), *METADATA, "--survey", "\u00dcbung"], 1,
         "give another with --survey"),
        ("an azimuth out of range", [y1, "-o", os.path.join(out_dir, "m.h5"), *METADATA, "--azimuth", "400"], 1,
         "bad value for --azimuth (or azimuth = ... in the --metadata file): 400 is outside -360 .. 360"),
        ("a folder of no recordings", [os.path.join(WORK, "notes-only"), "-o", os.path.join(out_dir, "n.h5"), *METADATA], 2,
         "no file converts: nothing written"),
        ("an empty folder", [os.path.join(WORK, "empty"), "-o", os.path.join(out_dir, "e.h5"), *METADATA], 2,
         "no files to export"),
        ("a folder that does not exist", [y1, "-o", os.path.join(out_dir, "none", "x.h5"), *METADATA], 2, "nothing written"),
    ]
    os.makedirs(os.path.join(WORK, "notes-only"), exist_ok=True)
    with open(os.path.join(WORK, "notes-only", "notes.txt"), "w") as f:
        f.write("x")
    shutil.rmtree(os.path.join(WORK, "empty"), ignore_errors=True)
    os.makedirs(os.path.join(WORK, "empty"))
    for name, args, want_rc, message in cases:
        rc, out, err = tool_run(args, WORK)
        check(f"bad input: {name}: exit {want_rc}", rc == want_rc, (rc, out, err))
        check(f"bad input: {name}: says why", message in err, err)
    check("bad input: the existing file is untouched", open(old, "rb").read() == b"earlier")
    check("bad input: the recording is untouched", open(y1, "rb").read()[:14] == open(os.path.join(out_dir, "link.h5"), "rb").read()[:14])
    check("bad input: nothing else written", sorted(os.listdir(out_dir)) == ["link.h5", "old.h5"], os.listdir(out_dir))
    rc, out, err = tool_run([y1, "-o", old, *METADATA, "--force"], WORK)
    check("--force replaces an earlier output", rc == 0 and h5py.is_hdf5(old), (rc, err))
    # An output it cannot write is said first, before any file is read or listed.
    for name, target in [("a folder that does not exist", os.path.join(out_dir, "none", "x.h5")),
                         ("a file for a folder", os.path.join(out_dir, "old.h5", "x.h5"))]:
        rc, out, err = tool_run([folder, "-o", target, *METADATA], WORK)
        check(f"bad output: {name}: said first", rc == 2 and " runs" not in out and err.count("\n") == 1 and
              "cannot create" in err and "nothing written" in err, (rc, out, err))
    # A metadata file saved in a Windows code page: the line, and what to do.
    with open(os.path.join(WORK, "meta-1252.txt"), "wb") as f:
        f.write(b"survey = Alps 2024\nstation = S01\nlatitude = 47.5\nlongitude = 8.25\nelevation = 420\n"
                b"declination = 2.5\ngeographic_name = Z\xfcrich\n")
    rc, out, err = tool_run([y1, "-o", os.path.join(out_dir, "m.h5"), "--metadata", os.path.join(WORK, "meta-1252.txt")], WORK)
    check("metadata not UTF-8: the line and save it as UTF-8", rc == 1 and "line 7: not UTF-8" in err and
          "save it as UTF-8" in err and not os.path.exists(os.path.join(out_dir, "m.h5")), (rc, err))

    # Non-ASCII: a folder and a station outside ASCII, as UTF-8.
    uebung = os.path.join(WORK, "\u00dcbung")
    shutil.rmtree(uebung, ignore_errors=True)
    gen(uebung, "Y0001.001", "--cycles", "1")
    with open(os.path.join(WORK, "meta.txt"), "w", encoding="utf-8") as f:
        f.write("survey = Alps 2024\nstation = S 01,\nlatitude = 47.5\nlongitude = 8.25\nelevation = 420\n"
                "declination = 2.5\ngeographic_name = Z\u00fcrich\n")
    h5 = os.path.join(uebung, "M\u00fcller.h5")
    rc, out, err = tool_run([uebung, "-o", h5, "--metadata", os.path.join(WORK, "meta.txt")], WORK)
    check("non-ASCII: exit 0", rc == 0, (rc, out, err))
    if rc == 0:
        with h5py.File(h5, "r") as f:
            st = station_of(f, station="S_01")
            check("non-ASCII: the station as mth5 names it, names in UTF-8",
                  st.attrs["id"] == "S_01" and "station id given as 'S 01,', written S_01" in st.attrs["comments"] and
                  st.attrs["geographic_name"] == "Z\u00fcrich" and
                  "\u00dcbung" in next(iter(runs_of(st).values())).attrs["comments"])
    if not EMULATOR:
        rc, out, err = run([EH4], ["mth5", y1, "-o", os.path.join(out_dir, "x.h5"), *METADATA[:2], "--station", b"M\xfcller",
                                   *METADATA[4:]], WORK)
        check("a station of bytes outside UTF-8 is refused", rc == 1 and "the station id '(not UTF-8)' holds a character outside ASCII" in err, (rc, err))

    # An unwritable folder and a full disk, on a tmpfs of a mount namespace of our own.
    if EMULATOR:
        return
    target = os.path.join(WORK, "small")
    os.makedirs(target, exist_ok=True)
    common = f"'{EH4}' mth5 '{y1}' " + " ".join(f"'{a}'" for a in METADATA)
    ro = mounted(f"mount -t tmpfs -o ro,size=1m tmpfs '{target}' && {common} -o '{target}/S.h5'; echo rc=$?; ls -A '{target}'")
    full = mounted(f"mount -t tmpfs -o size=96k tmpfs '{target}' && printf earlier > '{target}/S.h5' && "
                   f"{common} -o '{target}/S.h5' --force; echo rc=$?; ls -A '{target}'; cat '{target}/S.h5'")
    if ro is None or full is None:
        # No mount namespace (a chroot, a container): a file size limit stands in for the full
        # disk, in a folder of its own (the one above holds an earlier check's recording).
        target = os.path.join(WORK, "size-limit")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        limit = subprocess.run(["sh", "-c", f"ulimit -f 64; trap '' XFSZ; printf earlier > '{target}/S.h5'; "
                                f"{common} -o '{target}/S.h5' --force; echo rc=$?; ls -A '{target}'; cat '{target}/S.h5'"],
                               capture_output=True, text=True)
        full = (0, limit.stdout, limit.stderr)
    else:
        check("unwritable folder: exit 2, nothing left", "rc=2" in ro[1] and ro[1].strip().endswith("rc=2"), ro)
        check("unwritable folder: says why", "Read-only file system" in ro[2] or "ermission" in ro[2], ro[2])
        check("unwritable folder: said before any file is read", " runs" not in ro[1], ro)
    check("full disk: exit 2", "rc=2" in full[1], full)
    check("full disk: the earlier file stands, no temporary file", full[1].strip().endswith("S.h5\nearlier"), full[1])
    check("full disk: says why", "No space left on device" in full[2] or "File too large" in full[2], full[2])


def dump(path):
    """Every group, attribute and dataset value, for a comparison; texts with / for \\."""
    out = {}
    with h5py.File(path, "r") as f:
        def norm(v):
            if isinstance(v, str):
                return v.replace("\\", "/")
            if isinstance(v, h5py.Reference):
                return f[v].name if v else None
            if isinstance(v, np.ndarray):
                if v.dtype.names:
                    return [tuple(norm(x) for x in row) for row in v.tolist()]
                return [norm(x) for x in v.tolist()]
            if isinstance(v, (bytes, np.bytes_)):
                return bytes(v)
            if isinstance(v, (list, tuple)):
                return [norm(x) for x in v]
            return v.item() if hasattr(v, "item") else v

        def visit(name, obj):
            attrs = {k: norm(obj.attrs[k]) for k in obj.attrs if k not in ("file.access.time", "file.access.platform")}
            entry = {"attrs": attrs}
            if isinstance(obj, h5py.Dataset):
                data = obj[()]
                if obj.dtype.names:
                    entry["rows"] = [tuple(norm(x) for x in row) for row in data.tolist()]
                else:
                    entry["values"] = data.tolist()
            out[name] = entry
        visit("/", f)
        f.visititems(visit)
    return out


def windows_checks():
    # The same campaign under a folder with a space, for eh4.exe, and a copy for the native tool.
    folder = os.path.join(WORK, "campaign")
    make_campaign(folder)
    mirror = WORK + "-native"
    shutil.rmtree(mirror, ignore_errors=True)
    shutil.copytree(folder, os.path.join(mirror, "campaign"), copy_function=shutil.copy2)
    args = [".", "-o", "S01.h5", *METADATA]
    rc, out, err = tool_run(args, folder)
    nrc, nout, nerr = native_run(["mth5", *args], os.path.join(mirror, "campaign"))
    check("eh4.exe: exit and messages as the native tool's",
          (rc, out.replace("\\", "/"), err.replace("\\", "/")) == (nrc, nout, nerr), ((rc, out, err), (nrc, nout, nerr)))
    exe_file = os.path.join(folder, "S01.h5")
    native_file = os.path.join(mirror, "campaign", "S01.h5")
    check_campaign_file(exe_file, folder, "eh4.exe")
    a, b = dump(exe_file), dump(native_file)
    check("eh4.exe: the same groups and datasets as the native tool's", sorted(a) == sorted(b),
          sorted(set(a) ^ set(b))[:5])
    differ = [k for k in a if k in b and a[k] != b[k]]
    check("eh4.exe: the same attributes and values as the native tool's", not differ, differ[:5])

    # jsfive reads the file eh4.exe wrote, without libhdf5.
    reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_with_jsfive.js")
    env = dict(os.environ, NODE_PATH=os.path.abspath(o.jsfive))
    p = subprocess.run(["node", reader, exe_file], capture_output=True, text=True, env=env)
    check("jsfive: reads the file", p.returncode == 0, p.stderr[-2000:])
    if p.returncode != 0:
        return
    js = json.loads(p.stdout)
    with h5py.File(exe_file, "r") as f:
        compared = 0
        for name, entry in js.items():
            obj = f[name]
            if "error" in entry:
                # jsfive reads no compound tables; h5py has checked those.
                check(f"jsfive: {name}: only compound tables are beyond it",
                      isinstance(obj, h5py.Dataset) and obj.dtype.names is not None, entry["error"])
                continue
            for key, value in entry["attrs"].items():
                want = obj.attrs[key]
                if isinstance(want, h5py.Reference):
                    continue
                want = want.tolist() if isinstance(want, np.ndarray) else want
                want = want.item() if hasattr(want, "item") else want
                check(f"jsfive: {name}: {key}", value == want or (isinstance(want, list) and value == [bool(x) if isinstance(x, bool) else x for x in want]),
                      (value, want))
            if "values" in entry:
                check(f"jsfive: {name}: values", entry["values"] == obj[()].tolist())
                compared += name.split("/")[-1] in ("ex", "ey", "hx", "hy")
        check("jsfive: every channel read", compared == sum(
            1 for k in js if js[k].get("kind") == "dataset" and k.split("/")[-1] in ("ex", "ey", "hx", "hy")), compared)

    # A campaign in one file from a table: the same answers and file as the native tool's.
    top = os.path.join(WORK, "survey")
    make_survey(top)
    shutil.copytree(top, os.path.join(mirror, "survey"), copy_function=shutil.copy2)
    args = [".", "--recursive", "--stations", "stations.csv", "--survey", "Alps 2024", "-o", "survey.h5"]
    rc, out, err = tool_run(args, top)
    nrc, nout, nerr = native_run(["mth5", *args], os.path.join(mirror, "survey"))
    check("eh4.exe survey: exit and messages as the native tool's",
          (rc, out.replace("\\", "/"), err.replace("\\", "/")) == (nrc, nout, nerr), ((rc, out, err), (nrc, nout, nerr)))
    if rc == 0 and nrc == 0:
        a, b = dump(os.path.join(top, "survey.h5")), dump(os.path.join(mirror, "survey", "survey.h5"))
        check("eh4.exe survey: the same groups, attributes and values as the native tool's",
              sorted(a) == sorted(b) and not [k for k in a if a[k] != b[k]], sorted(set(a) ^ set(b))[:5])

    # Bad input on Windows paths: the same answers as the native tool's.
    for name, extra in [("existing output", ["-o", "S01.h5"]), ("EH4 name", ["-o", "Y0009.001", "--force"]),
                        ("missing metadata", ["-o", "x.h5", "--survey", "A"])]:
        margs = [".", *extra] if name == "missing metadata" else [".", *extra, *METADATA]
        rc, out, err = tool_run(margs, folder)
        nrc, nout, nerr = native_run(["mth5", *margs], os.path.join(mirror, "campaign"))
        check(f"eh4.exe bad input: {name}: as the native tool", (rc, err.replace("\\", "/")) == (nrc, nerr),
              ((rc, err), (nrc, nerr)))
    bad_input_checks(folder)


def main():
    os.makedirs(WORK, exist_ok=True)
    if EMULATOR:
        if not o.native or not os.path.exists(NATIVE):
            print(f"check_mth5: the native eh4 to compare with is missing: {o.native}", file=sys.stderr)
            return 1
        # The caller's prefix where the caller keeps its server for the whole run
        # (ORV_WINE_SERVER_KEPT, as scripts/test does); else a prefix of its own beside the
        # caller's: stopping its server at the end must not stop the programs other tests run
        # at the same time in the caller's prefix.
        kept = os.environ.get("ORV_WINE_SERVER_KEPT") == "1"
        if not kept:
            os.environ["WINEPREFIX"] = (os.environ.get("WINEPREFIX") or os.path.join(WORK, "wineprefix")) + "-mth5"
        try:
            windows_checks()
        finally:
            if not kept:
                subprocess.run(["wineserver", "-k"], capture_output=True)
    else:
        native_checks()
    for f in failures[:60]:
        print("FAIL", f)
    print(f"check_mth5: {checked - len(failures)} checks passed, {len(failures)} failed"
          + (f", skipped: {', '.join(skipped)}" if skipped else ""))
    return 1 if failures else 0


sys.exit(main())
