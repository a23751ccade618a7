#!/usr/bin/env python3
"""Drives headless Chromium over --remote-debugging-pipe to send a page through the collector extension.

chromium_collect.py CHROMIUM EXTENSION_DIR USER_DATA_DIR URL MODE [SELECT_ID]

MODE is "page" or "selection"; for "selection" the element SELECT_ID is selected first. The browser's
menus cannot be clicked headless, so the extension's menu handler is called in its service worker, as a
click would call it. A click would also give the extension the page through "activeTab"; the copy of the
extension loaded here asks for the loopback address instead. Prints one JSON object: the handler's reply
and the notice the page shows.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Cdp:
    def __init__(self, args):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        hi_r = os.dup(to_browser_r)
        hi_w = os.dup(from_browser_w)

        def child():
            os.dup2(hi_r, 3)
            os.dup2(hi_w, 4)

        self.proc = subprocess.Popen(args, preexec_fn=child, pass_fds=(3, 4), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for fd in (to_browser_r, from_browser_w, hi_r, hi_w):
            os.close(fd)
        self.out = os.fdopen(to_browser_w, "wb", buffering=0)
        self.inp = os.fdopen(from_browser_r, "rb", buffering=0)
        self.buf = b""
        self.next_id = 0
        self.events = []

    def _read(self, deadline):
        import select
        while b"\0" not in self.buf:
            left = deadline - time.time()
            if left <= 0:
                raise TimeoutError("no message from the browser")
            ready, _, _ = select.select([self.inp], [], [], left)
            if ready:
                chunk = os.read(self.inp.fileno(), 1 << 20)
                if not chunk:
                    raise EOFError("the browser closed the pipe")
                self.buf += chunk
        msg, _, self.buf = self.buf.partition(b"\0")
        return json.loads(msg)

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self.out.write(json.dumps(msg).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            m = self._read(deadline)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def wait_event(self, pred, timeout=30):
        deadline = time.time() + timeout
        while True:
            for i, e in enumerate(self.events):
                if pred(e):
                    return self.events.pop(i)
            self.events.append(self._read(deadline))

    def evaluate(self, expression, session, timeout=60):
        r = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True, "returnByValue": True},
                      session, timeout)
        if "exceptionDetails" in r:
            raise RuntimeError(json.dumps(r["exceptionDetails"])[:2000])
        return r.get("result", {}).get("value")

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def extension_id(cdp, ext_dir, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for t in cdp.call("Target.getTargets")["targetInfos"]:
            if t["type"] == "service_worker" and t["url"].startswith("chrome-extension://"):
                return t
        time.sleep(0.2)
    return None


def main():
    chromium, ext_src, user_data, url, mode = sys.argv[1:6]
    select_id = sys.argv[6] if len(sys.argv) > 6 else ""
    work = tempfile.mkdtemp(prefix="zel-ext-")
    ext = os.path.join(work, "extension")
    shutil.copytree(ext_src, ext)
    with open(os.path.join(ext, "manifest.json")) as f:
        manifest = json.load(f)
    manifest["host_permissions"] = ["http://127.0.0.1/*"]
    with open(os.path.join(ext, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    args = [chromium, "--headless", "--remote-debugging-pipe", "--enable-unsafe-extension-debugging",
            "--user-data-dir=" + user_data, "--no-first-run", "--no-default-browser-check", "--disable-gpu",
            "--disable-features=DisableLoadExtensionCommandLineSwitch", "--load-extension=" + ext, "about:blank"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    cdp = Cdp(args)
    result = {}
    try:
        worker = extension_id(cdp, ext, 8)
        result["loaded_by"] = "command line"
        if not worker:
            cdp.call("Extensions.loadUnpacked", {"path": ext})
            result["loaded_by"] = "Extensions.loadUnpacked"
            worker = extension_id(cdp, ext, 15)
        if not worker:
            raise RuntimeError("the extension's service worker did not start")
        result["extension"] = worker["url"]
        sw = cdp.call("Target.attachToTarget", {"targetId": worker["targetId"], "flatten": True})["sessionId"]
        tab = cdp.call("Target.createTarget", {"url": url})["targetId"]
        page = cdp.call("Target.attachToTarget", {"targetId": tab, "flatten": True})["sessionId"]
        deadline = time.time() + 30
        while cdp.evaluate("location.href === %s && document.readyState" % json.dumps(url), page) != "complete":
            if time.time() > deadline:
                raise TimeoutError("the page did not load")
            time.sleep(0.1)
        result["stage"] = "select"
        if mode == "selection":
            cdp.evaluate("(() => { const r = document.createRange();"
                         " r.selectNodeContents(document.getElementById(%s));"
                         " const s = getSelection(); s.removeAllRanges(); s.addRange(r); return s.toString(); })()"
                         % json.dumps(select_id), page)
        result["stage"] = "tab id"
        tab_id = cdp.evaluate("chrome.tabs.query({}).then(ts => ts.filter(t => t.url === %s).map(t => t.id)[0])"
                              % json.dumps(url), sw)
        result["stage"] = "handler"
        menu = "zel-save-selection" if mode == "selection" else "zel-save-page"
        result["reply"] = cdp.evaluate("zelCollect({menuItemId: %s, frameId: 0}, {id: %d})"
                                       % (json.dumps(menu), tab_id), sw, timeout=120)
        result["stage"] = "notice"
        result["notice"] = cdp.evaluate(
            "(document.getElementById('zel-collect-notice') || {}).textContent || ''", page)
    except Exception as e:
        result["failure"] = "%s: %s" % (type(e).__name__, e)
    finally:
        cdp.close()
        shutil.rmtree(work, ignore_errors=True)
    print(json.dumps(result))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
