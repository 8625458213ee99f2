#!/usr/bin/env python3
"""eh4 gen --earth and eh4 tf against the analytic truth of a layered earth: recordings of a
half-space of 100 and of 10 ohm-m and of a three-layer earth, through gains, dipoles and a coil
table with a phase, estimated again band by band. rho_a within 5 % and the phase within 2
degrees wherever the error bars are under 5 %, the off-diagonal terms dominant, at least two
bands each; with noise, the error bars cover the truth at most periods. Also the outputs: JSON,
CSV and text agree, the SVG plot parses and draws every trusted period and lays out in headless
Chromium at 1400 and 500 px, too few windows are said,
a missing coil table is said, clipping and a damaged tail are counted, -o is refused over an
existing file, an input and the coil table; eh4 survey --html with coil tables shows each
site's curves under its timeline.

usage: check_tf.py EH4 WORKDIR
"""
import cmath
import csv
import io
import json
import math
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

EH4, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
MU0 = 4e-7 * math.pi
failures = []


def check(case, ok, detail=""):
    if not ok:
        failures.append(f"{case}: {detail}")


def run(*args):
    p = subprocess.run([EH4, *args], capture_output=True, text=True, cwd=WORK)
    return p.returncode, p.stdout, p.stderr


def impedance(layers, f):
    """Zxy in (mV/km)/nT of layers [(rho, h), ..., (rho, 0)], exp(+i omega t), written out here."""
    w = 2 * math.pi * f
    z = None
    for rho, h in reversed(layers):
        zeta = cmath.sqrt(1j * w * MU0 * rho)
        if z is None:
            z = zeta
            continue
        t = cmath.tanh(cmath.sqrt(1j * w * MU0 / rho) * h)
        z = zeta * (z + zeta * t) / (zeta + z * t)
    return z * 1e-3 / MU0


def truth(layers, period):
    z = impedance(layers, 1 / period)
    return 0.2 * period * abs(z) ** 2, math.degrees(cmath.phase(z))


# A coil whose response varies in amplitude and phase across the bands (mV/nT, degrees).
COIL = "# frequency amplitude phase\n1 0.2 85\n100 5 60\n3000 120 10\n10000 300 -30\n100000 100 -80\n"
MODELS = [
    ("half-space 100", "100", [(100, 0)], []),
    ("half-space 10", "10", [(10, 0)], ["--gains", "0x060E", "--ex-dipole", "4800", "--ey-dipole", "5300"]),
    ("three layers", "100:200,10:800,1000", [(100, 200), (10, 800), (1000, 0)], ["--gains", "0x0A05"]),
]


made = []


def estimate(name, model, extra, coil, noise=None, cycles="12"):
    made.append(name)
    path = f"Y{len(made):04d}.001"
    args = ["gen", path, "--earth", model, "--cycles", cycles, "--force", *extra]
    if coil:
        args += ["--coil", "coil.txt"]
    if noise:
        args += ["--noise", noise]
    code, out, err = run(*args)
    check(name, code == 0, f"gen: {code} {err}")
    tf = [path, "--json"] + (["--coil", "coil.txt"] if coil else [])
    code, out, err = run("tf", *tf)
    check(name, code == 0, f"tf: {code} {err}")
    return path, json.loads(out) if code == 0 else {"bands": []}


def test_known_earths():
    for name, model, layers, extra in MODELS:
        for coil in (False, True):
            case = f"{name}{' with a coil table' if coil else ''}"
            _, e = estimate(case, model, extra, coil)
            check(case, e.get("physical") == coil, "physical")
            bands_checked = 0
            for band in e["bands"]:
                checked = 0
                for p in band["periods"]:
                    if p["quality"] != "ok":
                        continue
                    rho, phi = truth(layers, p["period_s"])
                    for c in ("xy", "yx"):
                        if p[f"rho_{c}_error"] >= 0.05 * p[f"rho_{c}"]:
                            continue
                        checked += 1
                        where = f"{case} {band['group']} {p['period_s']:.4g} s {c}"
                        check(where, abs(p[f"rho_{c}"] / rho - 1) < 0.05, f"rho {p[f'rho_{c}']:.4g}, truth {rho:.4g}")
                        check(where, abs(p[f"phi_{c}"] - phi) < 2, f"phi {p[f'phi_{c}']:.2f}, truth {phi:.2f}")
                    zxy, zxx = complex(*p["zxy"]), complex(*p["zxx"])
                    zyx, zyy = complex(*p["zyx"]), complex(*p["zyy"])
                    check(f"{case} {band['group']} {p['period_s']:.4g} s", abs(zxx) < 0.1 * abs(zxy) and abs(zyy) < 0.1 * abs(zyx),
                          "the off-diagonal terms do not dominate")
                bands_checked += checked >= 6
            check(case, bands_checked >= 2, f"only {bands_checked} bands with periods checked")


def test_error_bars_cover_the_truth_with_noise():
    # Noise at 5 % of every channel's signal; a single-station estimate is biased low by noise in
    # H (rho by about 2 x 0.05^2 = 0.5 %), well under these bars.
    for name, model, layers, extra in MODELS:
        case = f"{name} with noise"
        _, e = estimate(case, model, extra, False, noise="0.05", cycles="4")
        covered = total = 0
        for band in e["bands"]:
            for p in band["periods"]:
                if p["quality"] != "ok":
                    continue
                rho, phi = truth(layers, p["period_s"])
                for c in ("xy", "yx"):
                    total += 2
                    covered += abs(p[f"rho_{c}"] - rho) <= p[f"rho_{c}_error"]
                    covered += abs(p[f"phi_{c}"] - phi) <= p[f"phi_{c}_error"]
        check(case, total >= 40 and covered > 0.5 * total, f"the bars cover {covered} of {total}")


def test_outputs_agree_and_say_what_is_missing():
    path, e = estimate("forms", "100", [], False, cycles="3")
    code, text, err = run("tf", path)
    check("text", code == 0 and "no coil table: H is in mV" in text and "rho_a is not physical" in text, text[:200])
    check("text", "not enough windows" in text, "a period with too few windows is not said")
    check("json", any(p["quality"] == "too_few_windows" for b in e["bands"] for p in b["periods"]), "too_few_windows")
    code, out, err = run("tf", path, "--csv")
    rows = list(csv.DictReader(io.StringIO(out)))
    periods = [p for b in e["bands"] for p in b["periods"]]
    check("csv", code == 0 and len(rows) == len(periods), f"{len(rows)} rows for {len(periods)} periods")
    for row, p in zip(rows, periods):
        check("csv", float(row["rho_xy"]) == p["rho_xy"] and row["quality"] == p["quality"], str(row))
    for f in ("plot.svg",):
        if os.path.exists(os.path.join(WORK, f)):
            os.remove(os.path.join(WORK, f))
    code, out, err = run("tf", path, "-o", "plot.svg")
    check("svg", code == 0, err)
    root = ET.parse(os.path.join(WORK, "plot.svg")).getroot()
    ns = "{http://www.w3.org/2000/svg}"
    bands = root.findall(f".//{ns}g[@class='band']")
    check("svg", len(bands) == len(e["bands"]), f"{len(bands)} band groups")
    ok = sum(p["quality"] == "ok" for p in periods)
    flagged = len(periods) - ok
    check("svg", len(root.findall(f".//{ns}circle[@class='xy']")) == ok, "one xy point per trusted period")
    check("svg", len(root.findall(f".//{ns}rect[@class='yx']")) == ok, "one yx point per trusted period")
    check("svg", len(root.findall(f".//{ns}path[@class='flagged']")) == 2 * flagged, "a cross per untrusted period and panel")
    check("svg", "not physical" in ET.tostring(root, encoding="unicode"), "the missing coil table is not said")
    code, out, err = run("tf", path, "-o", "plot.svg")
    check("-o over an existing file", code == 2 and "exists" in err, f"{code} {err}")
    # A site's folder with its coil table beside the recordings: the table is listed apart.
    os.makedirs(os.path.join(WORK, "site"), exist_ok=True)
    shutil.copy(os.path.join(WORK, path), os.path.join(WORK, "site", path))
    shutil.copy(os.path.join(WORK, "coil.txt"), os.path.join(WORK, "site", "coil.txt"))
    code, out, err = run("tf", "site")
    check("a folder with a coil table", code == 0 and "not taken by name (1)" in out and "coil.txt" in out, f"{code} {err}")
    code, out, err = run("tf", path, "-o", "-")
    check("-o -", code == 1 and err.count("\n") == 1, f"{code} {err}")
    code, out, err = run("tf", path, "-o", path, "--force")
    check("-o over an input", code == 2, f"{code} {err}")
    code, out, err = run("tf", path, "--coil", "coil.txt", "-o", "coil.txt", "--force")
    check("-o over the coil table", code == 2 and "--coil table" in err, f"{code} {err}")
    # Both coils or none, for the estimate and for the survey page's curves: every other mix is
    # a usage error before any file is read.
    for mix in (["--coil", "coil.txt", "--coil-hx", "coil.txt"], ["--coil-hx", "coil.txt"], ["--coil-hy", "coil.txt"]):
        for cmd in (["tf", path], ["survey", path, "--html", "mix.html"]):
            code, out, err = run(*cmd, *mix)
            check(f"{cmd[0]} {' '.join(mix)}", code == 1 and "--coil" in err and out == "", f"{code} {err}")


def test_plot_lays_out_in_a_browser():
    """Headless Chromium lays the plot out in pages 1400 and 500 px wide: every text inside the
    drawing, no text on another, none on a point."""
    browser = shutil.which("chromium")
    check("browser", browser is not None, "chromium not found")
    if browser is None:
        return
    path, _ = estimate("browser", "100:200,10:800,1000", ["--gains", "0x0A05"], True, cycles="3")
    for width in ("900", "400"):
        svg = os.path.join(WORK, f"browser{width}.svg")
        code, out, err = run("tf", path, "--coil", "coil.txt", "--width", width, "-o", svg, "--force")
        check(f"plot {width}", code == 0, err)
        for window in (1400, 500):
            page = svg + f".{window}.html"
            with open(page, "w") as f:
                f.write("<!DOCTYPE html><html><body style='margin:0'>" + open(svg).read() + """
<pre id="result"></pre><script>
const svg = document.querySelector('svg'), out = [], frame = svg.getBoundingClientRect();
const texts = [...svg.querySelectorAll('text')].map(t => [t.textContent, t.getBoundingClientRect()]);
const points = [...svg.querySelectorAll('circle, rect.yx')].map(p => p.getBoundingClientRect());
const meets = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
if (frame.width > window.innerWidth + 0.5) out.push('wider than the page');
for (const [i, [text, b]] of texts.entries()) {
  if (b.x < frame.x - 0.5 || b.right > frame.right + 0.5 || b.y < frame.y - 0.5 || b.bottom > frame.bottom + 0.5) out.push('outside: ' + text);
  for (const [other, c] of texts.slice(i + 1)) if (meets(b, c)) out.push('on another text: ' + text + ' / ' + other);
  for (const p of points) if (meets(b, p)) { out.push('on a point: ' + text); break; }
}
document.getElementById('result').textContent = 'checked ' + texts.length + '\\n' + out.join('\\n');
</script></body></html>""")
            args = [browser, "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                    "--no-first-run", "--disable-sync", f"--user-data-dir={os.path.join(WORK, 'chromium-profile')}",
                    f"--window-size={window},900", "--dump-dom", "file://" + page]
            if os.geteuid() == 0:
                args.insert(2, "--no-sandbox")
            p = subprocess.run(args, capture_output=True, text=True, timeout=120)
            start = p.stdout.find('<pre id="result">')
            lines = (p.stdout[start:p.stdout.find("</pre>", start)] if start >= 0 else "").split("\n")
            where = f"browser: --width {width} in {window} px"
            check(where, lines[0].startswith('<pre id="result">checked ') and int(lines[0].split()[-1]) > 20,
                  f"no result: {p.stderr[-300:]!r}")
            check(where, len(lines) == 2 and lines[1] == "", f"{len(lines) - 1} findings: {lines[1:6]}")


def dump_dom(page, window):
    """The page as headless Chromium lays it out in a window `window` px wide, with its scripts run."""
    args = [shutil.which("chromium"), "--headless", "--disable-gpu", "--disable-background-networking",
            "--disable-component-update", "--no-first-run", "--disable-sync",
            f"--user-data-dir={os.path.join(WORK, 'chromium-profile')}", f"--window-size={window},900", "--dump-dom",
            "file://" + page]
    if os.geteuid() == 0:
        args.insert(2, "--no-sandbox")
    return subprocess.run(args, capture_output=True, text=True, timeout=120)


def test_survey_shows_each_sites_curves():
    """eh4 survey --html with coil tables: one plot per site (folder) under the timeline, the
    same points eh4 tf gives for that site's files, and the page laid out at 1400 and 500 px."""
    sites = {"S01": "100", "S02": "100:200,10:800,1000"}
    for site, model in sites.items():
        os.makedirs(os.path.join(WORK, "campaign", site), exist_ok=True)
        for k in (1, 2):
            code, out, err = run("gen", f"campaign/{site}/Y000{k}.001", "--earth", model, "--cycles", "4", "--seed", str(k),
                                 "--coil", "coil.txt", "--force")
            check(f"survey gen {site}", code == 0, err)
    code, out, err = run("survey", "campaign", "--recursive", "--coil", "coil.txt")
    check("survey --coil without --html", code == 1 and "--coil goes with --html" in err, f"{code} {err}")
    page = os.path.join(WORK, "survey.html")
    code, out, err = run("survey", "campaign", "--recursive", "--coil", "coil.txt", "--html", page, "--force")
    check("survey --html --coil", code == 0, f"{code} {err}")
    html = open(page, encoding="utf-8").read()
    check("survey curves", html.find("Quick-look curves") > html.find("Timeline") > 0, "not under the timeline")
    for site in sites:
        start = html.find(f'<figure style="margin:0;width:440px;max-width:100%" data-site="{site}">')
        check(f"survey curves {site}", start > 0, "no figure")
        svg = html[html.find("<svg", start):html.find("</svg>", start) + 6]
        root = ET.fromstring(svg)
        ns = "{http://www.w3.org/2000/svg}"
        code, out, err = run("tf", f"campaign/{site}", "--coil", "coil.txt", "--json")
        e = json.loads(out)
        ok = sum(p["quality"] == "ok" for b in e["bands"] for p in b["periods"])
        check(f"survey curves {site}", ok > 10 and len(root.findall(f".//{ns}circle[@class='xy']")) == ok,
              f"{len(root.findall(f'.//{ns}circle[@class=' + chr(39) + 'xy' + chr(39) + ']'))} points for {ok} periods")
    if shutil.which("chromium") is None:
        return
    probe = page + ".probe.html"
    with open(probe, "w", encoding="utf-8") as f:
        # The page forbids scripts (its Content-Security-Policy): the probe's copy does without.
        f.write(re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", html).replace("</body>", """<pre id="result"></pre><script>
const out = [];
for (const fig of document.querySelectorAll('figure[data-site]')) {
  const r = fig.getBoundingClientRect(), svg = fig.querySelector('svg').getBoundingClientRect();
  if (r.right > window.innerWidth + 0.5) out.push('wider than the page: ' + fig.dataset.site);
  if (svg.width > r.width + 0.5 || svg.width < 200) out.push('plot of ' + svg.width + ' px: ' + fig.dataset.site);
}
document.getElementById('result').textContent = 'checked ' + document.querySelectorAll('figure[data-site]').length + '\\n' + out.join('\\n');
</script></body>"""))
    for window in (1400, 500):
        p = dump_dom(probe, window)
        start = p.stdout.find('<pre id="result">')
        lines = (p.stdout[start:p.stdout.find("</pre>", start)] if start >= 0 else "").split("\n")
        check(f"survey page in {window} px", lines[0] == '<pre id="result">checked 2' and len(lines) == 2 and lines[1] == "",
              f"{lines[:5]} {p.stderr[-200:]!r}")


def test_clipping_and_damage_are_counted():
    code, out, err = run("gen", "Y0900.001", "--earth", "100", "--cycles", "4", "--scale", "8", "--force", "--cut-last", "100")
    check("clipped gen", code == 0, err)
    code, out, err = run("tf", "Y0900.001", "--json")
    check("damaged", code == 3, f"exit {code}: {err}")
    e = json.loads(out)
    check("damaged", any("its blocks sent are used" in n for n in e["notes"]), str(e["notes"]))
    check("damaged", e["files"][0]["verdict"]["kind"] == "damaged", str(e["files"][0]["verdict"])[:200])
    check("clipped", all(b["clipped_samples"] > 0 and b["windows_clipped"] > 0 for b in e["bands"]), "clipping not counted")


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    with open(os.path.join(WORK, "coil.txt"), "w") as f:
        f.write(COIL)
    tests = [test_known_earths, test_error_bars_cover_the_truth_with_noise, test_outputs_agree_and_say_what_is_missing,
             test_plot_lays_out_in_a_browser, test_survey_shows_each_sites_curves, test_clipping_and_damage_are_counted]
    for t in tests:
        before = len(failures)
        t()
        print(f"{t.__name__}: {'ok' if len(failures) == before else 'FAILED'}")
    for f in failures[:40]:
        print("  " + f)
    if len(failures) > 40:
        print(f"  ... and {len(failures) - 40} more")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
