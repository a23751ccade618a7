#!/usr/bin/env python3
"""Drives headless Firefox over WebDriver BiDi to send a page through the collector extension.

firefox_collect.py FIREFOX EXTENSION_DIR PROFILE_DIR URL MODE [SELECT_ID]

MODE is "page" or "selection"; for "selection" the element SELECT_ID is selected first. The extension
is installed as a temporary add-on (webExtension.install), which needs no signature. The browser's menus
cannot be clicked headless, and BiDi reaches no extension background, so the copy of the extension
loaded here carries a small hook: when the page's address ends in "#zel-collect-page" or
"#zel-collect-selection", the background calls the menu handler for that tab, as a click would, and
writes the handler's reply into the page. That copy also asks for the loopback address, which a click
would give through "activeTab". Prints one JSON object: the handler's reply and the notice the page
shows.
"""
import base64
import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HOOK = r"""
// Test hook: the page's address asks for the menu handler, as a click on the menu would call it.
api.tabs.onUpdated.addListener(async (tabId, change) => {
  const ping = /#zel-collect-ping-(\d+)$/.exec(change.url || '');
  if (ping) {
    await api.scripting.executeScript({ target: { tabId }, args: [ping[1]],
                                        func: (n) => { document.documentElement.dataset.zelPing = n; } });
    return;
  }
  const m = /#zel-collect-(page|selection)$/.exec(change.url || '');
  if (!m) return;
  const reply = await zelCollect({ menuItemId: m[1] === 'selection' ? 'zel-save-selection' : 'zel-save-page',
                                   frameId: 0 }, { id: tabId });
  await api.scripting.executeScript({ target: { tabId }, args: [JSON.stringify(reply)],
                                      func: (r) => { document.documentElement.dataset.zelReply = r; } });
});
"""

PREFS = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "extensions.autoDisableScopes": 0,
    "browser.aboutwelcome.enabled": False,
}


class BiDi:
    """A WebSocket client of the browser's BiDi endpoint (standard library only)."""

    def __init__(self, url, timeout=30):
        m = re.match(r"ws://([^:/]+):(\d+)(/.*)?$", url)
        host, port = m.group(1), int(m.group(2))
        self.sock = socket.create_connection((host, port), timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /session HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (host, port, key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("the browser closed the connection")
            self.buf += chunk
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no WebSocket: %r" % head[:200])
        self.next_id = 0
        self.events = []

    def _exactly(self, n, deadline):
        while len(self.buf) < n:
            left = deadline - time.time()
            if left <= 0:
                raise TimeoutError("no message from the browser")
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                chunk = self.sock.recv(1 << 20)
                if not chunk:
                    raise EOFError("the browser closed the connection")
                self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = b"\x81" + (bytes([0x80 | n]) if n < 126 else
                          b"\xfe" + struct.pack(">H", n) if n < 65536 else b"\xff" + struct.pack(">Q", n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _receive(self, deadline):
        message = b""
        while True:
            b0, b1 = self._exactly(2, deadline)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exactly(2, deadline))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exactly(8, deadline))[0]
            payload = self._exactly(n, deadline)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise EOFError("the browser closed the session")
            if opcode in (9, 10):
                continue
            message += payload
            if b0 & 0x80:
                return json.loads(message)

    def call(self, method, params=None, timeout=30):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        deadline = time.time() + timeout
        while True:
            m = self._receive(deadline)
            if m.get("id") == self.next_id:
                if m.get("type") == "error":
                    raise RuntimeError("%s: %s %s" % (method, m.get("error"), m.get("message")))
                return m.get("result", {})
            self.events.append(m)

    def evaluate(self, context, expression, timeout=30):
        r = self.call("script.evaluate", {"expression": expression, "target": {"context": context},
                                          "awaitPromise": True}, timeout)
        if r.get("type") == "exception":
            raise RuntimeError(json.dumps(r.get("exceptionDetails"))[:2000])
        return r.get("result", {}).get("value")


def start_firefox(firefox, profile):
    os.makedirs(profile, exist_ok=True)
    with open(os.path.join(profile, "user.js"), "w") as f:
        for k, v in PREFS.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(k), json.dumps(v)))
    proc = subprocess.Popen([firefox, "--headless", "--no-remote", "--profile", profile,
                             "--remote-debugging-port", "0", "about:blank"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 60
    seen = b""
    while time.time() < deadline:
        ready, _, _ = select.select([proc.stderr], [], [], deadline - time.time())
        if not ready:
            break
        line = proc.stderr.readline()
        if not line:
            break
        seen += line
        m = re.search(rb"WebDriver BiDi listening on (ws://\S+)", line)
        if m:
            return proc, m.group(1).decode()
    proc.kill()
    proc.wait()
    raise RuntimeError("Firefox offered no BiDi endpoint: %r" % seen[-2000:])


def main():
    firefox, ext_src, profile, url, mode = sys.argv[1:6]
    select_id = sys.argv[6] if len(sys.argv) > 6 else ""
    work = tempfile.mkdtemp(prefix="zel-ext-")
    ext = os.path.join(work, "extension")
    shutil.copytree(ext_src, ext)
    with open(os.path.join(ext, "manifest.json")) as f:
        manifest = json.load(f)
    manifest["host_permissions"] = ["http://127.0.0.1/*"]
    manifest["background"] = {"scripts": ["background.js", "test-hook.js"]}
    with open(os.path.join(ext, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(ext, "test-hook.js"), "w") as f:
        f.write(HOOK)
    result = {}
    proc = None
    bidi = None
    try:
        result["stage"] = "start"
        proc, endpoint = start_firefox(firefox, profile)
        bidi = BiDi(endpoint)
        bidi.call("session.new", {"capabilities": {}})
        result["stage"] = "install"
        result["extension"] = bidi.call("webExtension.install",
                                        {"extensionData": {"type": "path", "path": ext}}).get("extension")
        tab = bidi.call("browsingContext.getTree")["contexts"][0]["context"]
        result["stage"] = "load"
        bidi.call("browsingContext.navigate", {"context": tab, "url": url, "wait": "complete"}, 60)
        result["stage"] = "select"
        if mode == "selection":
            bidi.evaluate(tab, "(() => { const r = document.createRange();"
                               " r.selectNodeContents(document.getElementById(%s));"
                               " const s = getSelection(); s.removeAllRanges(); s.addRange(r); return s.toString(); })()"
                          % json.dumps(select_id))
        result["stage"] = "handler"
        # The background may still be starting: it answers a ping before the handler is asked, once.
        deadline = time.time() + 60
        ping = 0
        while bidi.evaluate(tab, "document.documentElement.dataset.zelPing || ''") != str(ping):
            if time.time() > deadline:
                raise TimeoutError("the extension's background did not answer")
            ping += 1
            bidi.evaluate(tab, "location.hash = 'zel-collect-ping-%d'" % ping)
            time.sleep(0.5)
        bidi.evaluate(tab, "location.hash = 'zel-collect-%s'" % mode)
        deadline = time.time() + 120
        reply = ""
        while not reply:
            if time.time() > deadline:
                raise TimeoutError("the extension wrote no reply")
            time.sleep(0.2)
            reply = bidi.evaluate(tab, "document.documentElement.dataset.zelReply || ''")
        result["reply"] = json.loads(reply)
        result["stage"] = "notice"
        result["notice"] = bidi.evaluate(tab, "(document.getElementById('zel-collect-notice') || {}).textContent || ''")
    except Exception as e:
        result["failure"] = "%s: %s" % (type(e).__name__, e)
    finally:
        if bidi:
            try:
                bidi.call("browser.close", timeout=10)
            except Exception:
                pass
        if proc:
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(json.dumps(result))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
