"""Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe), for
the checks and benchmarks that open a page in a real browser. Offline: no network service, no
first-run or update traffic, a fresh profile each time; --no-sandbox only as root, where
Chromium needs it."""
import json
import os
import select
import subprocess
import time


class Browser:
    """One headless Chromium driven over fds 3 and 4: JSON messages ended by a zero byte."""

    def __init__(self, chromium, profile):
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

        self.proc = subprocess.Popen([chromium] + flags, preexec_fn=wire, stdout=subprocess.DEVNULL,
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
                raise SystemExit("chromium: the browser did not answer in time")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise SystemExit("chromium: the browser closed its pipe")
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
                    raise SystemExit(f"chromium: {method}: {m['error']}")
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
