"""The survey benchmark (see bench/README.md): the page of `eh4 survey --html` for campaigns of 20,
200 and 2000 recordings (its size, and the time headless Chromium takes to load, lay out and
paint it, at 1400 px), and a campaign of 200 recordings of 16 MiB: the page's size and the
survey's time with and without the page (the files read from the page cache).

    survey.py --eh4 <native eh4> [--chromium PATH] [--quick] [--reps N] [--data DIR] [--json PATH]

--quick: campaigns of 20 and 200 small recordings and one round, to check that it runs.
"""
import argparse
import base64
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from chromium import Browser  # noqa: E402

MIB = 1 << 20
T = 1714564800


def campaign(eh4, folder, count, seed_options):
    """`count` copies of one generated recording in `folder`, ten minutes apart (kept between runs)."""
    marker = os.path.join(folder, ".complete")
    if os.path.exists(marker):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    seed = os.path.join(folder, "seed")
    subprocess.run([eh4, "gen", seed, *seed_options], check=True, capture_output=True)
    for i in range(count):
        path = os.path.join(folder, f"Y{i + 1:04d}.001")
        shutil.copyfile(seed, path)  # copies, not links: each has a time of its own
        os.utime(path, (T + 600 * i, T + 600 * i))
    os.remove(seed)
    open(marker, "w").close()


def survey_seconds(eh4, folder, page=None):
    """Seconds of one `eh4 survey` of `folder` (with its page when `page` is given)."""
    cmd = [eh4, "survey", folder] + (["--html", page, "--force"] if page else [])
    start = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if p.returncode != 0:
        raise SystemExit(f"bench survey: {' '.join(cmd)} exited {p.returncode}: {p.stderr.decode(errors='replace')}")
    return seconds


def render_seconds(chromium, page, profile):
    """Seconds from navigating to the page to its load event, and on to a laid out, painted first
    screen (a screenshot), at 1400 x 1000 px."""
    shutil.rmtree(profile, ignore_errors=True)
    b = Browser(chromium, profile)
    try:
        target = b.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = b.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        b.call("Page.enable", session=session)
        b.call("Emulation.setDeviceMetricsOverride", {"width": 1400, "height": 1000, "deviceScaleFactor": 1, "mobile": False},
               session=session)
        start = time.perf_counter()
        b.call("Page.navigate", {"url": pathlib.Path(page).as_uri()}, session=session)
        b.wait_for("Page.loadEventFired", timeout=300)
        loaded = time.perf_counter()
        b.call("Runtime.evaluate", {"expression": "document.documentElement.scrollHeight", "returnByValue": True},
               session=session, timeout=300)
        base64.b64decode(b.call("Page.captureScreenshot", {"format": "png"}, session=session, timeout=300)["data"])
        return loaded - start, time.perf_counter() - start
    finally:
        b.close()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--eh4", required=True)
    ap.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "bench", "survey"))
    ap.add_argument("--json", default=None)
    args = ap.parse_args()
    reps = 1 if args.quick else args.reps
    counts = (20, 200) if args.quick else (20, 200, 2000)
    out = {"date": time.strftime("%Y-%m-%d %H:%M:%S %z"), "quick": args.quick, "repetitions": reps, "pages": []}

    print("survey page: campaigns of recordings of 393342 bytes (3 cycles of 3 bands), 1400 x 1000 px")
    print(f"  {'files':>6} {'page bytes':>12} {'load s':>8} {'painted s':>10}")
    for count in counts:
        folder = os.path.join(args.data, f"small-{count}")
        campaign(args.eh4, folder, count, ["--cycles", "3"])
        page = os.path.join(args.data, f"small-{count}.html")
        survey_seconds(args.eh4, folder, page)
        times = [render_seconds(args.chromium, page, os.path.join(args.data, "profile")) for _ in range(reps)]
        entry = {"files": count, "page_bytes": os.path.getsize(page),
                 "load_seconds": statistics.median(t[0] for t in times),
                 "painted_seconds": statistics.median(t[1] for t in times)}
        out["pages"].append(entry)
        print(f"  {count:>6} {entry['page_bytes']:>12} {entry['load_seconds']:>8.2f} {entry['painted_seconds']:>10.2f}")

    if not args.quick:
        folder = os.path.join(args.data, "large-200")
        campaign(args.eh4, folder, 200, ["--size-mib", "16"])
        page = os.path.join(args.data, "large-200.html")
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                while f.read(8 * MIB):
                    pass
        text = statistics.median(survey_seconds(args.eh4, folder) for _ in range(reps))
        with_page = statistics.median(survey_seconds(args.eh4, folder, page) for _ in range(reps))
        load, painted = render_seconds(args.chromium, page, os.path.join(args.data, "profile"))
        out["large"] = {"files": 200, "file_bytes": os.path.getsize(os.path.join(folder, "Y0001.001")),
                        "survey_seconds": text, "survey_with_page_seconds": with_page,
                        "page_bytes": os.path.getsize(page), "load_seconds": load, "painted_seconds": painted}
        print(f"survey of 200 recordings of 16 MiB (page cache): {text:.2f} s; with the page {with_page:.2f} s, "
              f"page {out['large']['page_bytes']} bytes, painted in {painted:.2f} s")

    path = args.json or os.path.join(ROOT, "build", "bench", "survey-quick.json" if args.quick else "survey.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
