#!/usr/bin/env python3
"""Opens the page of `eh4 survey --html` in headless Chromium over the DevTools protocol
(--remote-debugging-pipe) and checks that it loads with no console message, no script error and
no request outside the file, that its screenshot shows a drawing, and that the numbers on the
page are those of `eh4 survey --json`. A copy of the page with an outside image and a script
must be caught, so the checks are known to see such faults.

usage: check_survey_page.py EH4 CHROMIUM WORKDIR
"""
import base64
import html.parser
import json
import os
import pathlib
import select
import shutil
import struct
import subprocess
import sys
import time
import zlib
from urllib.parse import unquote

EH4, CHROMIUM, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
T = 1714564800
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


class Browser:
    """One headless Chromium driven over fds 3 and 4: JSON messages ended by a zero byte."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                 "--no-first-run", "--disable-sync", f"--user-data-dir={profile}", "--remote-debugging-pipe",
                 "--window-size=1280,1000", "about:blank"]
        if os.geteuid() == 0:
            flags.insert(1, "--no-sandbox")

        # Our own pipe ends are not inheritable; only the copies on 3 and 4 reach the browser.
        def wire():
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)  # neither can be 3 or 4 now
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen([CHROMIUM] + flags, preexec_fn=wire, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def receive(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise SystemExit("check_survey_page: the browser did not answer in time")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise SystemExit("check_survey_page: the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=60):
        wanted = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            m = self.receive(deadline)
            if m.get("id") == wanted:
                if "error" in m:
                    raise SystemExit(f"check_survey_page: {method}: {m['error']}")
                return m.get("result", {})
            self.events.append(m)

    def wait_for(self, method, timeout=60):
        deadline = time.monotonic() + timeout
        for m in self.events:
            if m.get("method") == method:
                return
        while True:
            m = self.receive(deadline)
            self.events.append(m)
            if m.get("method") == method:
                return

    def close(self):
        try:
            self.send("Browser.close")
            self.proc.wait(timeout=20)
        except Exception:
            self.proc.kill()
            self.proc.wait()


def load(page, profile):
    """-> (problems seen while loading, DOM text, PNG bytes of the viewport)"""
    b = Browser(profile)
    try:
        target = b.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = b.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            b.call(domain + ".enable", session=session)
        url = pathlib.Path(page).as_uri()
        b.call("Page.navigate", {"url": url}, session=session)
        b.wait_for("Page.loadEventFired")
        time.sleep(0.5)  # late reports (a refused load) arrive after the load event
        b.call("Runtime.evaluate", {"expression": "1"}, session=session)
        dom = b.call("Runtime.evaluate", {"expression": "document.documentElement.outerHTML", "returnByValue": True},
                     session=session)["result"]["value"]
        png = base64.b64decode(b.call("Page.captureScreenshot", {"format": "png"}, session=session)["data"])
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
        return problems, dom, png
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
        elif tag == "td" and self.files:
            for field in ("name", "size", "start", "channels", "verdict"):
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
    check([f["name"] for f in page.files] == [f["name"] for f in files], "page file rows in the JSON's order")
    for row, f in zip(page.files, files):
        what = f"page row {f['name']}"
        check(row["kind"] == f["verdict"]["kind"] and row.get("verdict") == f["verdict"]["text"], what + " verdict")
        check(row.get("size") == ("" if f["size"] is None else str(f["size"])), what + " size")
        if not f["converts"]:
            continue
        check(row.get("start") == f["start_iso"], what + " start")
        check(row.get("channels") == str(f["channels"]), what + " channels")
        check(row.get("span") == f["span"] and row.get("end") == f["end"], what + " span and end")
        check(row["bands"] == {b["rate_code"]: b["blocks"] for b in f["bands"]}, what + " blocks per band")


def drawn(png):
    """-> (share of pixels that are not the white page, whether the band colours appear)"""
    width, height, bpp, rows = png_pixels(png)
    ink = coloured = total = 0
    for y in range(0, height, 2):
        line = rows[y]
        for x in range(0, width * bpp, 2 * bpp):
            r, g, b = line[x], line[x + 1], line[x + 2]
            total += 1
            ink += (r, g, b) != (255, 255, 255)
            coloured += b > r + 60 or g > r + 60  # the blue and green bands of the timeline
    return ink / total, coloured


shutil.rmtree(WORK, ignore_errors=True)
campaign = os.path.join(WORK, "campaign")
os.makedirs(campaign)
for name, options in [("Y0001.001", ["--cycles", "2", "--time", str(T)]),
                      ("Y0002.002", ["--cycles", "2", "--cut-last", "5", "--time", str(T + 40)]),
                      ("Y0003.003", ["--records-of", "2:900,4:300:2,4:500", "--time", str(T + 30)]),
                      ("Y0004.004", ["--cycles", "1", "--gains", "0x0205", "--time", str(T + 4000)]),
                      ("Y0005.005", ["--cycles", "1", "--invalid-at", "1", "--time", str(T + 5000)]),
                      ("readme.txt", ["--cycles", "1"])]:
    subprocess.run([EH4, "gen", os.path.join(campaign, name)] + options, check=True, capture_output=True)
page = os.path.join(WORK, "survey & <report>.html")
run = subprocess.run([EH4, "survey", "--json", "--html", page, campaign], capture_output=True, text=True)
check(run.returncode == 2, f"survey exit status {run.returncode} (2: a file does not convert): {run.stderr}")
doc = json.loads(run.stdout)

problems, dom, png = load(page, os.path.join(WORK, "profile"))
check(problems == [], "the page: " + "; ".join(problems))
with open(os.path.join(WORK, "page.png"), "wb") as f:
    f.write(png)
ink, coloured = drawn(png)
check(ink > 0.02 and coloured > 20, f"the screenshot looks blank: {ink:.3f} of it drawn, {coloured} coloured pixels")
compare_numbers(dom, doc)

# The same page with an outside image and an inline script: both must be reported.
with open(page, encoding="utf-8") as f:
    tampered = f.read().replace("</h1>", "</h1><img src=\"http://192.0.2.1/x.png\"><script>console.log(1)</script>", 1)
bad = os.path.join(WORK, "tampered.html")
with open(bad, "w", encoding="utf-8") as f:
    f.write(tampered)
problems, _, _ = load(bad, os.path.join(WORK, "profile2"))
check(any("192.0.2.1" in p for p in problems), f"an outside image went unnoticed: {problems}")
check(any("script" in p.lower() for p in problems), f"a refused script went unnoticed: {problems}")

if failures:
    print("check_survey_page: " + "; ".join(failures))
    sys.exit(1)
print(f"check_survey_page: the page loads offline with no error, draws, and shows the JSON's numbers "
      f"({len(doc['files']) + len(doc['refused'])} files)")
