"""What pages of other origins can and cannot do, and how the application's own
origin answers: a foreign frame cannot invoke, a web address never replaces
the main page but goes to the browser, and assets are answered with the
lookup's fallbacks."""

import http.server
import os
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq, wait_until  # noqa: E402

FOREIGN_FRAME = b"""<!doctype html><html><body><script>
const tried = [];
// Every way in that a page can reach: the interface object, the message
// handlers, and a call posted to the top window in the bridge's own shape.
tried.push("global:" + (typeof window.__DESKTOP_SHELL__));
const handlers = window.webkit && window.webkit.messageHandlers;
tried.push("handlers:" + (handlers ? Object.keys(handlers).join(",") : "none"));
// (In the GTK build every frame reaches the handler; a message counts only
// behind the window's key, which this frame cannot know.)
try {
  const call = '{"id":1,"cmd":"consume_pending_deep_link","args":{}}';
  handlers.desktopShellBridge.postMessage(call);
  handlers.desktopShellBridge.postMessage("0".repeat(32) + call);
  tried.push("posted-handler");
} catch (e) { tried.push("no-handler"); }
for (const target of [parent, top]) {
  target.postMessage({__desktopShellCall: {id: 7, cmd: "consume_pending_deep_link", args: "{}"}}, "*");
}
tried.push("posted-parent");
fetch("/report?" + encodeURIComponent(tried.join(";")));
</script></body></html>"""


class ForeignSite:
    """A small web site on loopback that records what its pages report."""

    def __init__(self, frame_body=FOREIGN_FRAME):
        self.reports = []
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                if self.path.startswith("/report?"):
                    site.reports.append(urllib.parse.unquote(self.path[len("/report?"):]))
                body = frame_body if self.path.startswith("/frame") else b"<p>ailleurs</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


site_for_case = {}


def prepare_site():
    site = ForeignSite()
    site_for_case["site"] = site
    return {"args": ["telvanor://invite/secret"], "cleanup": site.stop}


def case_a_foreign_frame_cannot_invoke(app):
    site = site_for_case["site"]
    app.wait_for_page("main")
    app.eval(
        "main",
        f"""
        const frame = document.createElement("iframe");
        frame.src = {site.base + "/frame.html"!r};
        document.body.appendChild(frame);
        return true;
        """,
    )
    report = wait_until(lambda: site.reports, timeout=15, what="the foreign frame's report")[0]
    check("global:undefined" in report, f"the foreign frame sees the interface: {report}")
    time.sleep(0.5)
    # Nothing consumed the pending link on the frame's behalf.
    check_eq(
        app.invoke("main", "consume_pending_deep_link"),
        {"ok": True, "value": "telvanor://invite/secret"},
        "the pending link after the foreign frame's attempts",
    )


case_a_foreign_frame_cannot_invoke.prepare = prepare_site


def case_a_web_address_goes_to_the_browser(app):
    site = site_for_case["site"]
    seen = os.path.join(app.root, "browser-seen.txt")
    browser = os.path.join(app.root, "browser")
    with open(browser, "w") as out:
        out.write(f"#!/bin/sh\nprintf '%s' \"$1\" > '{seen}'\n")
    os.chmod(browser, 0o700)
    applications = os.path.join(app.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "recorder.desktop"), "w") as out:
        out.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={browser} %u\nMimeType=x-scheme-handler/http;\n")
    subprocess.run(["xdg-mime", "default", "recorder.desktop", "x-scheme-handler/http"], env=app.env, check=True)

    app.wait_for_page("main")
    target = site.base + "/ailleurs"
    app.eval("main", f"setTimeout(() => {{ location.href = {target!r}; }}, 0); return true;")
    opened = wait_until(lambda: os.path.exists(seen) and open(seen).read(), timeout=15, what="the browser")
    check_eq(opened, target, "the address handed to the browser")
    time.sleep(0.3)
    check_eq(app.eval("main", "return location.href;"), "app://localhost/index.html", "the main page after navigating")


case_a_web_address_goes_to_the_browser.prepare = prepare_site


def case_assets_answer_with_their_fallbacks(app):
    app.wait_for_page("main")
    answers = app.eval(
        "main",
        """
        const paths = ["/", "/app", "/splash", "/%73plash.html", "/Splash.html", "/assets", "/voice/deepfilternet3/.gitkeep", "/splash.css"];
        const found = {};
        for (const path of paths) {
          const response = await fetch(path);
          const text = await response.text();
          found[path] = {
            status: response.status,
            type: response.headers.get("content-type"),
            page: text.includes("splash.js") ? "splash" : text.includes("/assets/index.js") ? "index" : text.length === 0 ? "empty" : "other",
          };
        }
        return found;
        """,
    )
    expected_pages = {
        "/": "index", "/app": "index", "/splash": "splash", "/%73plash.html": "splash", "/Splash.html": "index",
        "/assets": "index", "/voice/deepfilternet3/.gitkeep": "empty", "/splash.css": "other",
    }
    for path, page in expected_pages.items():
        check_eq(answers[path]["status"], 200, f"status of {path}")
        check_eq(answers[path]["page"], page, f"what {path} answers")
    check(answers["/app"]["type"].startswith("text/html"), f"type of /app: {answers['/app']}")
    check(answers["/splash.css"]["type"].startswith("text/css"), f"type of /splash.css: {answers['/splash.css']}")
