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
from run_e2e import check, check_eq, skip, wait_until  # noqa: E402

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
        # Pages by path besides the frame (bytes).
        self.pages = {}
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                if self.path.startswith("/report?"):
                    site.reports.append(urllib.parse.unquote(self.path[len("/report?"):]))
                self.answer()

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                site.requests.append(f"POST {self.path} {self.rfile.read(length).decode(errors='replace')}")
                self.answer()

            def answer(self):
                page = self.path.split("?")[0]
                body = site.pages.get(page, frame_body if page.startswith("/frame") else b"<p>ailleurs</p>")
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


def install_browser_recorder(app):
    """Makes a recorder the desktop's browser for http and https; returns a
    function giving the addresses it was handed so far, one a line."""
    seen = os.path.join(app.root, "browser-seen.txt")
    browser = os.path.join(app.root, "browser")
    with open(browser, "w") as out:
        out.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{seen}'\n")
    os.chmod(browser, 0o700)
    applications = os.path.join(app.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "recorder.desktop"), "w") as out:
        out.write(
            f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={browser} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
        )
    for scheme in ("http", "https"):
        subprocess.run(["xdg-mime", "default", "recorder.desktop", f"x-scheme-handler/{scheme}"], env=app.env, check=True)
    return lambda: open(seen).read().splitlines() if os.path.exists(seen) else []


def case_a_web_address_goes_to_the_browser(app):
    site = site_for_case["site"]
    browser_seen = install_browser_recorder(app)
    app.wait_for_page("main")
    target = site.base + "/ailleurs"
    app.eval("main", f"setTimeout(() => {{ location.href = {target!r}; }}, 0); return true;")
    opened = wait_until(browser_seen, timeout=15, what="the browser")
    check_eq(opened, [target], "the addresses handed to the browser")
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


# --- navigations that must leave the main page in place ------------------------

# What a frame of another site runs: it says so, then navigates the top
# window to the address in its query, without any user gesture.
TOP_NAVIGATOR = b"""<!doctype html><html><body><script>
const target = decodeURIComponent(location.search.slice(1));
fetch("/report?navigating").then(() => { top.location = target; });
</script></body></html>"""


def mark_main_page(app):
    """Leaves a mark in the main page's document: a page that was replaced,
    even by the same address, has lost it."""
    app.wait_for_page("main")
    token = os.urandom(8).hex()
    app.eval("main", f"window.__stays = {token!r}; return true;")
    return token


def check_main_page_stays(app, token, what):
    time.sleep(1.5)
    found = app.eval(
        "main",
        "return {mark: window.__stays || null, href: location.href, shell: !!window.__DESKTOP_SHELL__};",
    )
    check_eq(found, {"mark": token, "href": "app://localhost/index.html", "shell": True}, f"the main page after {what}")


# (name, script run in the main page, address the browser must get or None, paths the site must never see)
TOP_LEVEL_NAVIGATIONS = [
    (
        "an_unreachable_web_host",
        "location.href = 'https://telvanor-nowhere.invalid/invite/abc';",
        "https://telvanor-nowhere.invalid/invite/abc",
        [],
    ),
    ("a_loopback_web_page", "location.href = SITE + '/ailleurs?secret=hunter2';", "SITE/ailleurs?secret=hunter2", ["/ailleurs"]),
    (
        "a_form_post_to_the_web",
        """const form = document.createElement('form');
        form.method = 'POST';
        form.action = SITE + '/submit';
        const field = document.createElement('input');
        field.name = 'secret';
        field.value = 'hunter2';
        form.appendChild(field);
        document.body.appendChild(form);
        form.submit();""",
        "SITE/submit",
        ["/submit"],
    ),
    ("about_blank", "location.href = 'about:blank';", None, []),
    ("another_host_of_the_app_scheme", "location.href = 'app://evil/index.html';", None, []),
]


def make_navigation_case(script, browser_address, unseen_paths):
    def case(app):
        site = site_for_case["site"]
        browser_seen = install_browser_recorder(app)
        token = mark_main_page(app)
        body = f"const SITE = {site.base!r}; setTimeout(() => {{ {script} }}, 0); return true;"
        app.eval("main", body)
        if browser_address is not None:
            expected = browser_address.replace("SITE", site.base)
            wait_until(browser_seen, timeout=15, what="the browser")
            check_eq(browser_seen(), [expected], "the addresses handed to the browser")
        if browser_address is None and app.backend == "qt" and script.startswith("location.href = 'about:"):
            # Qt's Chromium commits such a document without asking first: the
            # window gets the application's page back instead of keeping it.
            def back():
                return app.eval("main", "return location.href === 'app://localhost/index.html' && !!window.__DESKTOP_SHELL__;")

            wait_until(back, timeout=20, what="the application's page back")
        else:
            check_main_page_stays(app, token, "the navigation")
        if browser_address is None:
            check_eq(browser_seen(), [], "the addresses handed to the browser")
        reached = [path for path in site.requests if any(unseen in path for unseen in unseen_paths)]
        check_eq(reached, [], "requests that reached the web server")

    case.prepare = prepare_site
    return case


for _name, _script, _browser, _unseen in TOP_LEVEL_NAVIGATIONS:
    globals()[f"case_the_main_page_stays_on_{_name}"] = make_navigation_case(_script, _browser, _unseen)


def make_foreign_frame_case(target):
    def case(app):
        site = site_for_case["site"]
        site.pages["/navigator"] = TOP_NAVIGATOR
        install_browser_recorder(app)
        token = mark_main_page(app)
        address = target.replace("SITE", site.base)
        app.eval(
            "main",
            f"""
            const frame = document.createElement("iframe");
            frame.src = {site.base!r} + "/navigator?" + encodeURIComponent({address!r});
            document.body.appendChild(frame);
            return true;
            """,
        )
        wait_until(lambda: "navigating" in site.reports, timeout=15, what="the foreign frame")
        check_main_page_stays(app, token, "the foreign frame's navigation")
        check_eq([path for path in site.requests if path.startswith("/ailleurs")], [], "requests for the frame's target")

    case.prepare = prepare_site
    return case


case_a_foreign_frame_cannot_reload_the_main_page = make_foreign_frame_case("app://localhost/index.html?x")
case_a_foreign_frame_cannot_navigate_the_main_page_away = make_foreign_frame_case("SITE/ailleurs")


# A frame of another site that is handed what the main page's script saw and
# replays it to the native message handler as a call of its own.
REPLAYING_FRAME = b"""<!doctype html><html><body><script>
window.addEventListener("message", (event) => {
  const seen = event.data;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.desktopShellBridge;
  for (const text of seen) {
    if (handler) handler.postMessage(text.replace('"plugin:app|version"', '"consume_pending_deep_link"'));
  }
  fetch("/report?replayed-" + seen.length);
});
fetch("/report?ready");
</script></body></html>"""


def case_a_page_script_cannot_take_the_bridge_key(app):
    if app.backend != "gtk":
        skip("only the GTK build posts calls through the page's message handler")
    site = site_for_case["site"]
    site.pages["/replay"] = REPLAYING_FRAME
    app.wait_for_page("main")
    app.eval(
        "main",
        f"""
        const frame = document.createElement("iframe");
        frame.src = {site.base!r} + "/replay";
        document.body.appendChild(frame);
        window.__replayFrame = frame;
        return true;
        """,
    )
    wait_until(lambda: "ready" in site.reports, timeout=15, what="the foreign frame")
    # Any script of the page may replace the handler's method after the
    # interface has started: it must see nothing of the calls.
    outcome = app.eval(
        "main",
        """
        const seen = [];
        UserMessageHandler.prototype.postMessage = function (text) { seen.push(String(text)); };
        const answer = await Promise.race([
          window.__DESKTOP_SHELL__.core.invoke("plugin:app|version"),
          new Promise((resolve) => setTimeout(() => resolve("no answer"), 5000)),
        ]);
        window.__replayFrame.contentWindow.postMessage(seen, "*");
        return {answer, seen: seen.length};
        """,
    )
    wait_until(lambda: any(report.startswith("replayed-") for report in site.reports), timeout=15, what="the replay")
    time.sleep(0.5)
    check_eq(outcome, {"answer": "1.6.3", "seen": 0}, "the call and what the replaced method saw")
    check_eq(
        app.invoke("main", "consume_pending_deep_link"),
        {"ok": True, "value": "telvanor://invite/secret"},
        "the pending link after the frame's replay",
    )


case_a_page_script_cannot_take_the_bridge_key.prepare = prepare_site
