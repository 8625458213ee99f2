#!/usr/bin/env python3
"""Opens the page of `eh4 survey --html` in headless Chromium over the DevTools protocol
(--remote-debugging-pipe), 1400 and 500 px wide, and checks that it loads with no console
message, no script error and no request outside the file, that its screenshot shows the
timeline on the first screen, that at 500 px nothing but the timeline's own box scrolls sideways
and every verdict has room, and that the numbers on the page are those of `eh4 survey --json`;
then the title, a page of 2000 files, the timeline drawn to time with its cuts labelled and the
files that do not convert marked, and a page that grows with the number of files, not their
size. The timelines of three sites on days of their own, of 200 files in three sites and of 2000
in one, at both widths: no two labels overlap, every file's mark is 2 px wide at least and apart
from its neighbours, names the file and links to its row, each site's lane shows a mark on the
first screen or a link to where its files are, every day with a recording is dated, and where
the strip scrolls a note says so and the site names stay in view. A copy of the page with an
outside image and a script must be caught, so the checks are known to see such faults.

usage: check_survey_page.py EH4 CHROMIUM WORKDIR
"""
import base64
import html.parser
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib
from urllib.parse import unquote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from chromium import Browser  # noqa: E402

EH4, CHROMIUM, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
T = 1714564800
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


# What the page's layout shows, measured in the browser: sideways scrolling, where the timeline
# (the first drawing after its heading) lies, the box of every verdict cell of the file table.
LAYOUT_PROBE = """JSON.stringify({
  scroll_width: document.documentElement.scrollWidth, width: innerWidth, height: innerHeight,
  title: document.title,
  timeline: (h => (e => e ? (r => [r.left, r.top, r.right, r.bottom])(e.getBoundingClientRect()) : null)(
      h && (document.getElementById('timeline-svg') || {}).parentElement))(document.getElementById('timeline')),
  verdicts: [...document.querySelectorAll('#file-table td.verdict')].map(e => (r => [r.left, r.right])(
      e.getBoundingClientRect()))})"""


# The timeline as laid out: every label's box (the axis, the cuts, the files' names, the site
# names), each site's marks (box, link, tooltip) and where-link, the scroll box and its note, the
# site names' column before and after the box is scrolled to its end.
TIMELINE_PROBE = """(() => {
  const svg = document.getElementById('timeline-svg');
  if (!svg) return JSON.stringify(null);
  const wide = svg.parentElement, sites = document.getElementById('timeline-sites');
  const rect = e => (r => [r.left, r.top, r.right, r.bottom])(e.getBoundingClientRect());
  const out = {
    box: rect(wide), scroll_width: wide.scrollWidth, client_width: wide.clientWidth,
    note: (n => !!n && getComputedStyle(n).display != 'none' && n.getBoundingClientRect().height > 0)(
        document.getElementById('timeline-scrolls')),
    labels: [...document.querySelectorAll('#timeline-svg text, #timeline-sites text')].filter(
        t => t.getBoundingClientRect().width > 0).map(t => ({text: t.childNodes[t.childNodes.length - 1].textContent,
                                                            cls: t.getAttribute('class') || '', r: rect(t)})),
    lanes: [...svg.querySelectorAll('g.folder')].map(g => ({site: g.dataset.site, marks: [...g.querySelectorAll('a')].map(
        a => (m => ({id: a.id, row: (e => e ? e.tagName : null)(document.getElementById(a.getAttribute('href').slice(1))),
                     title: (m.querySelector('title') || {}).textContent || '', r: rect(m)}))(
        a.querySelector('g.file, path.not-converted')))})),
    sites: [...(sites ? sites.querySelectorAll('g.site') : [])].map(g => ({site: g.dataset.site, name: rect(g.querySelector('.site-name')),
        where: (a => a ? {href: a.getAttribute('href'), r: rect(a)} : null)(g.querySelector('a.where'))})),
    sites_box: sites && rect(sites)};
  wide.scrollLeft = wide.scrollWidth;
  out.sites_box_scrolled = sites && rect(sites);
  out.scrolled_by = wide.scrollLeft;
  wide.scrollLeft = 0;
  return JSON.stringify(out);
})()"""


def load(page, profile, width=1400, height=1000):
    """-> (problems seen while loading, DOM text, PNG bytes of the viewport, layout probe); the
    layout probe holds the timeline probe's findings under "tl"."""
    b = Browser(CHROMIUM, profile)
    try:
        target = b.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = b.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            b.call(domain + ".enable", session=session)
        b.call("Emulation.setDeviceMetricsOverride",
               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, session=session)
        url = pathlib.Path(page).as_uri()
        b.call("Page.navigate", {"url": url}, session=session)
        b.wait_for("Page.loadEventFired", timeout=120)
        time.sleep(0.5)  # late reports (a refused load) arrive after the load event
        b.call("Runtime.evaluate", {"expression": "1"}, session=session)
        dom = b.call("Runtime.evaluate", {"expression": "document.documentElement.outerHTML", "returnByValue": True},
                     session=session)["result"]["value"]
        layout = json.loads(b.call("Runtime.evaluate", {"expression": LAYOUT_PROBE, "returnByValue": True},
                                   session=session)["result"]["value"])
        png = base64.b64decode(b.call("Page.captureScreenshot", {"format": "png"}, session=session)["data"])
        layout["tl"] = json.loads(b.call("Runtime.evaluate", {"expression": TIMELINE_PROBE, "returnByValue": True},
                                         session=session, timeout=120)["result"]["value"])
        problems = []
        for m in b.events:
            method, p = m.get("method"), m.get("params", {})
            if method == "Runtime.consoleAPICalled":
                problems.append("console " + p.get("type", "") + ": " + json.dumps(p.get("args", []))[:200])
            elif method == "Runtime.exceptionThrown":
                problems.append("exception: " + p["exceptionDetails"].get("text", ""))
            elif method == "Log.entryAdded":
                problems.append("log " + p["entry"]["level"] + ": " + p["entry"]["text"][:200])
            elif method == "Network.requestWillBeSent" and unquote(p["request"]["url"]) != unquote(url):
                problems.append("request " + p["request"]["url"])
        return problems, dom, png, layout
    finally:
        b.close()


def png_pixels(png):
    """-> (width, height, rows of RGB(A) bytes) of an 8-bit RGB or RGBA PNG."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and colour in (2, 6)
    bpp = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, bpp, rows


class PageNumbers(html.parser.HTMLParser):
    """The values the page shows: counts by id, band rows, and the cells of each file row."""

    def __init__(self):
        super().__init__()
        self.by_id, self.bands, self.files = {}, {}, []
        self.stack, self.text_of = [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = (a.get("class") or "").split()
        ident = a.get("id", "")
        key = None
        if tag == "tr" and "file" in cls:
            self.files.append({"kind": a["data-verdict"], "bands": {}})
        elif tag == "tr" and "data-code" in a:
            self.band = self.bands.setdefault(int(a["data-code"]), {})
        elif ident.startswith("count-") or ident.endswith("-count"):
            key = ("id", ident)
        elif tag == "td" and "blocks" in cls:
            key = ("band", "blocks")
        elif tag == "td" and "seconds" in cls:
            self.band["seconds"] = float(a["data-seconds"])
        elif tag == "span" and "band" in cls:
            key = ("fileband", int(a["data-code"]))
        elif tag == "span" and "verdict-text" in cls and self.files:
            key = ("file", "verdict")  # the verdict alone, without the warnings beneath it
        elif tag == "td" and self.files:
            for field in ("name", "size", "start", "channels"):
                if field in cls:
                    key = ("file", field)
            if "span" in cls:
                self.files[-1]["span"] = float(a["data-span"])
            if "end" in cls:
                self.files[-1]["end"] = float(a["data-end"])
        self.stack.append((tag, key, []))

    def handle_data(self, data):
        for _, key, parts in self.stack:
            if key:
                parts.append(data)

    def handle_endtag(self, tag):
        while self.stack:
            t, key, parts = self.stack.pop()
            text = "".join(parts).strip()
            if key and key[0] == "id":
                self.by_id[key[1]] = text
            elif key and key[0] == "band":
                self.band["blocks"] = int(text)
            elif key and key[0] == "fileband":
                self.files[-1]["bands"][key[1]] = int(text)
            elif key and key[0] == "file":
                self.files[-1][key[1]] = text
            if t == tag:
                break


def compare_numbers(dom, doc):
    page = PageNumbers()
    page.feed(dom)
    s = doc["summary"]
    for name in ("files", "clean", "damaged", "not_converted", "name_refused"):
        shown = page.by_id.get("count-" + name.replace("_", "-"))
        check(shown == str(s.get(name)), f"page count {name} {shown}, JSON {s.get(name)}")
    check(page.by_id.get("holes-count") == str(len(s["holes"])), "page holes count")
    check(page.by_id.get("overlaps-count") == str(len(s["overlaps"])), "page overlaps count")
    check(sorted(page.bands) == sorted(b["rate_code"] for b in s["bands"]), "page bands")
    for b in s["bands"]:
        shown = page.bands.get(b["rate_code"], {})
        check(shown.get("blocks") == b["blocks"] and shown.get("seconds") == b["seconds"],
              f"page band {b['rate_code']}: {shown}, JSON {b}")
    files = doc["files"] + doc["refused"]
    check([f.get("name") for f in page.files] == [f.get("shown") for f in files], "page file rows in the JSON's order")
    for row, f in zip(page.files, files):
        what = f"page row {f.get('shown')}"
        check(row["kind"] == f["verdict"]["kind"] and row.get("verdict") == f["verdict"]["text"], what + " verdict")
        check(row.get("size") == ("" if f["size"] is None else str(f["size"])), what + " size")
        if not f["converts"]:
            check(f["verdict"]["kind"] == "name_refused" or row.get("start") == (f.get("time_iso") or ""),
                  what + " last-write time")
            continue
        check(row.get("start") == f["start_iso"], what + " start")
        check(row.get("channels") == str(f["channels"]), what + " channels")
        check(row.get("span") == f["span"] and row.get("end") == f["end"], what + " span and end")
        check(row["bands"] == {b["rate_code"]: b["blocks"] for b in f["bands"]}, what + " blocks per band")


BAND_COLOURS = [(0x1F, 0x77, 0xB4), (0x2C, 0xA0, 0x2C), (0x94, 0x67, 0xBD)]  # the timeline's first three bands


def drawn(png, box=None):
    """-> (share of the pixels that are not the white page, pixels in the timeline's band colours),
    over the viewport or within `box` (left, top, right, bottom, in CSS px at scale 1)"""
    width, height, bpp, rows = png_pixels(png)
    left, top, right, bottom = (0, 0, width, height) if box is None else (int(max(0, v)) for v in box)
    right, bottom = min(right, width), min(bottom, height)
    ink = coloured = total = 0
    for y in range(top, bottom, 2):
        line = rows[y]
        for x in range(left * bpp, right * bpp, 2 * bpp):
            r, g, b = line[x], line[x + 1], line[x + 2]
            total += 1
            ink += (r, g, b) != (255, 255, 255)
            coloured += any(abs(r - R) <= 24 and abs(g - G) <= 24 and abs(b - B) <= 24 for R, G, B in BAND_COLOURS)
    return ink / max(total, 1), coloured


def gen(path, *options):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run([EH4, "gen", path, *map(str, options)], check=True, capture_output=True)


def copies(seed, folder, count, step):
    """`count` copies of the file `seed` in `folder`, Y00000.001 ..., `step` seconds apart from T."""
    os.makedirs(folder)
    for i in range(count):
        shutil.copyfile(seed, os.path.join(folder, f"Y{i:05d}.001"))
        os.utime(os.path.join(folder, f"Y{i:05d}.001"), (T + step * i, T + step * i))


def survey_page(folder, page, *options):
    """Surveys `folder` into `page`. -> (exit status, the JSON document, stderr)"""
    run = subprocess.run([EH4, "survey", "--json", "--html", page, "--force", *options, folder], capture_output=True,
                         text=True)
    return run.returncode, json.loads(run.stdout), run.stderr


def utc_dates():
    """Today's UTC date, and that of a second later, should the day turn during the survey."""
    return {time.strftime("%Y-%m-%d", time.gmtime(time.time() + d)) for d in (0, 1)}


def check_first_screen(name, layout, png):
    """The timeline starts on the first screen and its bands show in the screenshot; nothing but the
    timeline's own box scrolls sideways; every verdict lies inside the viewport, with room."""
    box = layout["timeline"]
    check(box is not None and box[1] < layout["height"], f"{name}: the timeline starts at {box} (viewport "
                                                         f"{layout['width']} x {layout['height']})")
    if box:
        _, coloured = drawn(png, box)
        check(coloured > 20, f"{name}: the screenshot shows {coloured} pixels of the bands in the timeline's box")
    check(layout["scroll_width"] <= layout["width"], f"{name}: the page is {layout['scroll_width']} px wide")
    cramped = [v for v in layout["verdicts"] if v[1] > layout["width"] or v[1] - v[0] < 200]
    check(layout["verdicts"] and not cramped,
          f"{name}: verdicts outside the viewport or narrower than 200 px: {cramped[:3]} of {len(layout['verdicts'])}")


def overlapping(boxes, slack=0.5):
    """-> pairs of (text, box) whose boxes overlap by more than `slack` px both ways."""
    boxes = sorted(boxes, key=lambda b: b[1][0])
    found = []
    for i, (ta, a) in enumerate(boxes):
        for tb, b in boxes[i + 1:]:
            if b[0] >= a[2] - slack:
                break
            if min(a[3], b[3]) - max(a[1], b[1]) > slack and min(a[2], b[2]) - max(a[0], b[0]) > slack:
                found.append((ta, tb))
    return found


def check_timeline(name, tl, doc, viewport):
    """The timeline at campaign scale: no two labels overlap; every file has a mark 2 px wide at least,
    apart from its neighbours, naming it on hover and linking to its row; each site's lane shows a
    mark on the first screen or its where-link, which leads to one of its marks; the axis dates every
    day a file starts on, the first labelled tick with a date; where the strip scrolls a note says so
    and the site names stay in view."""
    if tl is None:
        check(False, f"{name}: no timeline")
        return
    clash = overlapping([(t["text"], t["r"]) for t in tl["labels"]])
    check(not clash, f"{name}: {len(clash)} overlapping labels, as {clash[:3]}")
    files = [f for f in doc["files"] if f["converts"] or f.get("time") is not None]
    marks = [m for lane in tl["lanes"] for m in lane["marks"]]
    check(len(marks) == len(files), f"{name}: {len(marks)} marks for {len(files)} files")
    narrow = [m["title"][:30] for m in marks if m["r"][2] - m["r"][0] < 2 - 0.01]
    check(not narrow, f"{name}: {len(narrow)} marks narrower than 2 px, as {narrow[:3]}")
    unnamed = [m.get("id") for m in marks if not m["title"] or m["row"] != "TR"]
    check(not unnamed, f"{name}: marks without a name on hover or a link to a table row: {unnamed[:3]}")
    check(sorted(m["title"].split(": ")[0] for m in marks) == sorted(f["shown"] for f in files),
          f"{name}: the marks' tooltips name other files than the survey")
    hidden = []
    for lane in tl["lanes"]:
        rows = {}
        for m in lane["marks"]:
            rows.setdefault(round(m["r"][1]), []).append(m["r"])
        for row in rows.values():
            row.sort()
            hidden += [(a, b) for a, b in zip(row, row[1:]) if b[0] - a[0] < 2 - 0.01]
    check(not hidden, f"{name}: {len(hidden)} marks that start within 2 px of the one before, as {hidden[:2]}")
    box = tl["box"]
    left, right = max(box[0], 0), min(box[2], viewport[0])
    for lane in tl["lanes"]:
        site = next((s for s in tl["sites"] if s.get("site") == lane.get("site")), {"site": lane.get("site"), "where": None})
        shown = any(m["r"][2] > left and m["r"][0] < right and m["r"][1] < viewport[1] for m in lane["marks"])
        where = site["where"]
        led = where and where["href"].lstrip("#") in {m.get("id") for m in lane["marks"]}
        said = led and 0 <= where["r"][0] and where["r"][2] <= viewport[0] and where["r"][3] <= viewport[1]
        check(shown or said, f"{name}: site {site['site']}: no mark on the first screen and no link saying where its files are")
    dates = sorted((t["r"][0], t["text"]) for t in tl["labels"] if t["cls"] == "date")
    times = sorted((t["r"][0], t["text"], t["r"][2]) for t in tl["labels"] if t["cls"] == "tick")
    # A date starts at its tick, the tick's time is centred on it.
    check(dates and times and dates[0][0] <= (times[0][0] + times[0][2]) / 2 + 4,
          f"{name}: the first labelled tick {times[:1]} has no date (dates {dates[:2]})")
    check([d for _, d in dates] == sorted({d for _, d in dates}), f"{name}: dates out of order: {dates[:5]}")
    days = {f["start_iso"][:10] for f in doc["files"] if f["converts"]}
    check(days <= {d for _, d in dates}, f"{name}: days with recordings that the axis does not date: "
                                         f"{sorted(days - {d for _, d in dates})[:3]}")
    scrolls = tl["scroll_width"] > tl["client_width"] + 1
    check(tl["note"] == scrolls, f"{name}: the strip {'scrolls' if scrolls else 'fits'} and the note that it scrolls "
                                 f"{'shows' if tl['note'] else 'does not show'}")
    check(tl["sites_box"] and tl["sites_box"] == tl["sites_box_scrolled"] and 0 <= tl["sites_box"][0] and tl["sites_box"][2] <= viewport[0],
          f"{name}: the site names move or lie outside the window when the strip scrolls: {tl['sites_box']}, "
          f"{tl['sites_box_scrolled']}")


shutil.rmtree(WORK, ignore_errors=True)
campaign = os.path.join(WORK, "campaign")
os.makedirs(campaign)
for name, options in [("Y0001.001", ["--cycles", "2", "--time", str(T)]),
                      ("Y0002.002", ["--cycles", "2", "--cut-last", "5", "--time", str(T + 40)]),
                      ("Y0003.003", ["--records-of", "2:900,4:300:2,4:500", "--time", str(T + 30)]),
                      ("Y0004.004", ["--cycles", "1", "--gains", "0x0205", "--scale", "10", "--time", str(T + 4000)]),
                      ("Y0005.005", ["--cycles", "1", "--invalid-at", "1", "--time", str(T + 5000)]),
                      ("readme.txt", ["--cycles", "1"])]:
    gen(os.path.join(campaign, name), *options)
page = os.path.join(WORK, "survey & <report>.html")
rc, doc, err = survey_page(campaign, page)
check(rc == 2, f"survey exit status {rc} (2: a file does not convert): {err}")



def check_page(label, page, folder, doc):
    """The page of `folder` at either width, against the survey's JSON document `doc`."""
    for width in (1400, 500):
        problems, dom, png, layout = load(page, os.path.join(WORK, f"profile-{label}-{width}"), width)
        check(problems == [], f"{label} at {width} px: " + "; ".join(problems))
        with open(os.path.join(WORK, f"{label}-{width}.png"), "wb") as f:
            f.write(png)
        ink, _ = drawn(png)
        check(ink > 0.02, f"{label}: the screenshot at {width} px looks blank: {ink:.3f} of it drawn")
        check_first_screen(f"{label} at {width} px", layout, png)
        check(layout["title"] in {f"EH4 survey of {folder}, {d}" for d in utc_dates()},
              f"{label}: title {layout['title']!r}: the folder and the survey's date")
        compare_numbers(dom, doc)
        check_timeline(f"{label} at {width} px", layout["tl"], doc, (layout["width"], layout["height"]))


check_page("campaign", page, campaign, doc)

# One file is "1 file".
single = os.path.join(WORK, "single")
gen(os.path.join(single, "Y0001.001"), "--cycles", "1")
rc, doc1, err = survey_page(single, os.path.join(WORK, "single.html"))
single_page = open(os.path.join(WORK, "single.html"), encoding="utf-8").read()
check('<span id="count-files">1</span> file:' in single_page, "one file counted as '1 file'")

# A campaign of three sites, each a folder recorded on two days of its own, with damage: a file
# cut short, a clipped one, one that does not convert; and campaigns of 200 files in three sites
# and of 2000 in one, a file every ten minutes (small files: the layout is the same as for files
# of minutes).
sites = os.path.join(WORK, "sites")
n = 0
for site, days in (("Süd-Hang 3", (("2024-05-01", "08:10 09:30 11:05"), ("2024-05-02", "07:55 10:40 13:20"))),
                   ("Nord Wald 1", (("2024-05-03", "09:00 10:12 12:30"), ("2024-05-04", "08:20 09:44"))),
                   ("Étang Bréval 2", (("2024-05-05", "08:00 08:40 10:00"), ("2024-05-06", "09:10 11:30 14:00")))):
    for day, hours in days:
        for hour in hours.split():
            n += 1
            damage = {2: ["--cut-last", "100"], 3: ["--scale", "10"], 9: ["--invalid-at", "1"]}.get(n, [])
            gen(os.path.join(sites, site, f"Y{n:04d}.{n:03d}"), "--cycles", 2 + n % 5, "--seed", n,
                "--time", f"{day}T{hour}:00Z", *damage)
rc, sites_doc, err = survey_page(sites, os.path.join(WORK, "sites.html"), "--recursive")
check(len(sites_doc["files"]) == 17, f"sites: {len(sites_doc['files'])} files: {err[:200]}")
check_page("three sites", os.path.join(WORK, "sites.html"), sites, sites_doc)

gen(os.path.join(WORK, "seed.001"), "--records-of", "2:64", "--cycles", "1")
sites200 = os.path.join(WORK, "sites200")
for k, site in enumerate(("A 1", "B 2", "C 3")):
    copies(os.path.join(WORK, "seed.001"), os.path.join(sites200, site), 67 if k < 2 else 66, 600)
    for name in os.listdir(os.path.join(sites200, site)):  # each site days after the one before
        path = os.path.join(sites200, site, name)
        os.utime(path, (os.path.getmtime(path) + k * 3 * 86400,) * 2)
rc, doc200, err = survey_page(sites200, os.path.join(WORK, "sites200.html"), "--recursive")
check(len(doc200["files"]) == 200, f"200 files: {len(doc200['files'])}: {err[:200]}")
check_page("200 files", os.path.join(WORK, "sites200.html"), sites200, doc200)

# 2000 files: the timeline is still on the first screen, at either width.
many = os.path.join(WORK, "many")
copies(os.path.join(WORK, "seed.001"), many, 2000, 600)
many_page = os.path.join(WORK, "many.html")
rc, many_doc, err = survey_page(many, many_page)
check(rc == 0, f"2000 files: exit {rc}: {err[:200]}")
check_page("2000 files", many_page, many, many_doc)

# The timeline to time: a 63 s file and a 7 s one in one stretch drawn in proportion; a file that
# does not convert marked at its last-write time; a file 964 days later beyond a cut labelled
# with the time it skips.
drawing = os.path.join(WORK, "drawing")
gen(os.path.join(drawing, "Y0001.001"), "--cycles", "9", "--time", T)
gen(os.path.join(drawing, "Y0002.001"), "--cycles", "1", "--time", T + 70)
with open(os.path.join(drawing, "Y0003.001"), "wb") as f:
    f.write(b"\0" * 5)
os.utime(os.path.join(drawing, "Y0003.001"), (T + 100, T + 100))
gen(os.path.join(drawing, "Y0004.001"), "--cycles", "1", "--time", T + 100 + 964 * 86400)
rc, ddoc, err = survey_page(drawing, os.path.join(WORK, "drawing.html"))
text = open(os.path.join(WORK, "drawing.html"), encoding="utf-8").read()
svg = text.split('id="timeline-svg"')[1].split("</svg>")[0] if 'id="timeline-svg"' in text else ""


def extent(name):
    """(left, right) of what the timeline draws for the file `name`, in px."""
    if f"<title>{name}: " not in svg:
        return 0.0, 0.0
    group = svg.split(f"<title>{name}: ")[1].split("</g>")[0]
    xs = [(float(a), float(a) + float(w)) for a, w in re.findall(r"M([0-9.]+) [0-9.]+h([0-9.]+)", group)]
    return (min(a for a, _ in xs), max(b for _, b in xs)) if xs else (0.0, 0.0)


spans = {f["name"]: f.get("span", 1) for f in ddoc["files"]}
(a0, a1), (b0, b1) = extent("Y0001.001"), extent("Y0002.001")
ratio = (a1 - a0) / max(b1 - b0, 1e-9)
check(abs(ratio / (spans["Y0001.001"] / spans["Y0002.001"]) - 1) < 0.05,
      f"widths {a1 - a0:.1f} and {b1 - b0:.1f} px for spans {spans['Y0001.001']:.1f} and {spans['Y0002.001']:.1f} s")
cuts = re.findall(r'<text class="cut-label"[^>]*>([^<]*)</text>', svg)
check(cuts == ["964 d"], f"cut labels {cuts}: one cut, of 964 days")
marks = re.findall(r'<path class="not-converted" d="M([0-9.]+) [^"]*"[^>]*><title>Y0003.001: not converted', svg)
check(len(marks) == 1 and b1 <= float(marks[0]) + 4 <= b1 + 30 * (a1 - a0) / spans["Y0001.001"] + 1,
      f"the file that does not convert: marks {marks}, the file before it ends at {b1:.1f} px")

# The page grows with the number of files, not with their size: ten files of 130 KB and ten of
# 16 MiB give pages of about one size (a sketch's strokes are longer where its columns hold
# more of a wave), well within 50 kB a file (200 such files: under 10 MB).
sizes = []
for label, options in (("small", ["--cycles", "1"]), ("large", ["--size-mib", "16"])):
    folder = os.path.join(WORK, label)
    gen(os.path.join(WORK, f"{label}.seed"), *options)
    copies(os.path.join(WORK, f"{label}.seed"), folder, 10, 3600)
    survey_page(folder, os.path.join(WORK, f"{label}.html"))
    sizes.append(os.path.getsize(os.path.join(WORK, f"{label}.html")))
    shutil.rmtree(folder)
check(sizes[1] < 1.5 * sizes[0] and sizes[1] < 10 * 50_000,
      f"pages of {sizes[0]} and {sizes[1]} bytes for ten files of 130 KB and of 16 MiB")

# Three sites, a folder each, with settings of their own: the page states each site's usual
# values once, and stars the one file that differs from its own site, in the summary and in its row.
settings_sites = os.path.join(WORK, "site-settings")
SITES = [("Süd-Hang 3", ["--gains", "0x0205"]), ("Nord Wald 1", ["--gains", "0x0A05", "--ex-dipole", "8000"]),
         ("Étang Bréval 2", [])]
for s_name, options in SITES:
    for k in range(5):
        ey = ["--ey-dipole", "7000" if (s_name, k) == ("Nord Wald 1", 3) else "7500"] if s_name == "Nord Wald 1" else []
        gen(os.path.join(settings_sites, s_name, f"Y000{k + 1}.001"), "--cycles", "1", *options, *ey, "--time", T + 3600 * k)
sites_page = os.path.join(WORK, "sites.html")
run = subprocess.run([EH4, "survey", "--recursive", "--json", "--html", sites_page, "--force", settings_sites],
                     capture_output=True, text=True)
problems, dom, _, _ = load(sites_page, os.path.join(WORK, "profile-sites"))
check(problems == [], "sites: " + "; ".join(problems))
site_lines = [re.sub("<[^>]*>", "", li) for li in re.findall(r"<li>(.*?)</li>", dom.split('id="sites"')[1].split("</ul>")[0])] \
    if 'id="sites"' in dom else []
check(site_lines == ["Nord Wald 1: gains 0x0A05 E(20,1) H(20,1), ex_dipole 80.00, ey_dipole 75.00",
                     "Süd-Hang 3: gains 0x0205 E(20,1) H(2,1), ex_dipole 50.00, ey_dipole 50.00",
                     "Étang Bréval 2: gains 0x0000 E(1,1) H(1,1), ex_dipole 50.00, ey_dipole 50.00"],
      f"sites: one line per site: {site_lines}")
odd_items = [re.sub("<[^>]*>", "", li) for li in re.findall(r"<li>(.*?)</li>", dom.split('id="odd"')[1].split("</ul>")[0])] \
    if 'id="odd"' in dom else []
check(odd_items == ["Nord Wald 1/Y0004.001: ey_dipole 70.00, usual 75.00"], f"sites: starred against their own site: {odd_items}")
starred_rows = re.findall(r'<tr class="file[^"]*"[^>]*>(?:(?!</tr>).)*?class="detail [^"]* odd"', dom, re.S)
check(len(starred_rows) == 1 and "Y0004.001" in starred_rows[0], f"sites: {len(starred_rows)} rows with a starred cell")

# The same page with an outside image and an inline script: both must be reported.
with open(page, encoding="utf-8") as f:
    tampered = f.read().replace("</h1>", "</h1><img src=\"http://192.0.2.1/x.png\"><script>console.log(1)</script>", 1)
bad = os.path.join(WORK, "tampered.html")
with open(bad, "w", encoding="utf-8") as f:
    f.write(tampered)
problems, _, _, _ = load(bad, os.path.join(WORK, "profile2"))
check(any("192.0.2.1" in p for p in problems), f"an outside image went unnoticed: {problems}")
check(any("script" in p.lower() for p in problems), f"a refused script went unnoticed: {problems}")

if failures:
    print("check_survey_page: " + "; ".join(failures))
    sys.exit(1)
print(f"check_survey_page: the page loads offline with no error at 1400 and 500 px, its timeline on the first "
      f"screen (also of 2000 files), to time, readable at campaign scale (three sites, 200 and 2000 files), and shows "
      f"the JSON's numbers ({len(doc['files']) + len(doc['refused'])} files)")
