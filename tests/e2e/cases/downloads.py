"""Saving an attachment as a user does: the page asks for the download, the
desktop's save dialog opens, the user types where the file goes and confirms
it (or presses Escape), and the file arrives with the server's bytes.

The dialog is driven with xdotool only: find the program's new window by its
process id, give it the keyboard, select the name field's text, type a path,
check with xclip that the field holds it (selected text is the X primary
selection), press Return or Escape. Any toolkit dialog whose name field has
the focus when it opens, that offers its selected text as the primary
selection, and that accepts on Return and cancels on Escape works the same."""

import http.server
import json
import os
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import CaseFailure, check, check_eq, wait_until  # noqa: E402

SECRET = "Bearer jeton-e2e-5ec2e7"
BODY = os.urandom(3 << 20)


class AttachmentServer:
    """Serves one attachment on loopback and records the requests' headers."""

    def __init__(self):
        self.requests = []
        self.stopping = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append({"path": self.path, "headers": dict(self.headers.items())})
                if self.path == "/pieces/lent.bin":
                    # A third of the body, then nothing until the server stops.
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(BODY)))
                    self.end_headers()
                    self.wfile.write(BODY[: len(BODY) // 3])
                    self.wfile.flush()
                    server.stopping.wait(60)
                    return
                if self.path != "/pieces/rapport.bin":
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(BODY)))
                self.end_headers()
                self.wfile.write(BODY)

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.http.server_address[1]}/pieces/rapport.bin"
        self.slow_url = f"http://127.0.0.1:{self.http.server_address[1]}/pieces/lent.bin"
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def stop(self):
        self.stopping.set()
        self.http.shutdown()
        self.http.server_close()


def start_download(app, url, file_name, authorization):
    """Calls download_file from the main page without waiting for its answer."""
    args = json.dumps({"url": url, "fileName": file_name, "authorization": authorization})
    app.eval(
        "main",
        "window.__e2eDownload = null;"
        f"window.__DESKTOP_SHELL__.core.invoke('download_file', {args})"
        ".then((value) => { window.__e2eDownload = {ok: true, value}; },"
        " (error) => { window.__e2eDownload = {ok: false, error}; });"
        "return true;",
    )


def download_answer(app):
    return app.eval("main", "return window.__e2eDownload;")


def xdotool(app, *args):
    return subprocess.run(
        ["xdotool", *args], env=app.env, capture_output=True, text=True, timeout=30, check=False
    ).stdout.split()


def find_dialog(app):
    """The program's visible window that is none of its webview windows."""
    own = {str(window["xid"]) for window in app.windows().values() if window.get("xid")}

    def new_window():
        shown = set(xdotool(app, "search", "--onlyvisible", "--pid", str(app.process.pid)))
        others = sorted(shown - own)
        return others[0] if others else None

    return wait_until(new_window, timeout=20, what="the save dialog")


def focus(app, window):
    xdotool(app, "windowfocus", "--sync", window)


def dialog_gone(app, window):
    return window not in xdotool(app, "search", "--onlyvisible", "--pid", str(app.process.pid))


def primary_selection(app):
    found = subprocess.run(
        ["xclip", "-o", "-selection", "primary"], env=app.env, capture_output=True, timeout=10, check=False
    )
    return found.stdout.decode(errors="replace") if found.returncode == 0 else None


def type_into_name_field(app, window, text):
    """Replaces the name field's text by `text`, again until the field holds it
    (a dialog that is still setting itself up may let keys pass)."""
    for _ in range(5):
        focus(app, window)
        xdotool(app, "key", "--clearmodifiers", "ctrl+a")
        xdotool(app, "type", "--delay", "25", text)
        xdotool(app, "key", "--clearmodifiers", "ctrl+a")
        if primary_selection(app) == text:
            return
    raise CaseFailure(f"the name field never held {text!r} (last seen: {primary_selection(app)!r})")


def press_until_answered(app, window, key):
    """Presses `key` in the dialog, again if it is still open without an
    answer after a while (a dialog that is still reading its folder may let
    the first press pass, and a user would press again)."""
    for _ in range(3):
        focus(app, window)
        xdotool(app, "key", key)
        try:
            return wait_until(lambda: download_answer(app), timeout=10, what="the download's answer")
        except Exception:
            if dialog_gone(app, window):
                raise
    return wait_until(lambda: download_answer(app), timeout=10, what="the download's answer")


def case_the_typed_path_receives_the_file(app):
    server = AttachmentServer()
    try:
        app.wait_for_page("main")
        app.wait_for_hand_over()
        target_folder = os.path.join(app.env["HOME"], "Documents", "pieces jointes")
        os.makedirs(target_folder)
        target = os.path.join(target_folder, "rapport final.bin")

        start_download(app, server.url, "rapport: final?.bin", SECRET)
        dialog = find_dialog(app)
        # The dialog is open and nothing has been fetched yet; the main thread
        # still answers other commands.
        check_eq(server.requests, [], "requests before the dialog is answered")
        check_eq(app.invoke("main", "consume_pending_deep_link"), {"ok": True, "value": None}, "a command meanwhile")
        check_eq(download_answer(app), None, "the download's answer while the dialog is open")

        type_into_name_field(app, dialog, target)
        answer = press_until_answered(app, dialog, "Return")
        check_eq(answer, {"ok": True, "value": target}, "the answer")
        with open(target, "rb") as saved:
            check(saved.read() == BODY, "the saved file differs from the served bytes")
        check_eq(len(server.requests), 1, "requests")
        headers = server.requests[0]["headers"]
        check_eq(headers.get("Authorization"), SECRET, "the Authorization header")
        check_eq(headers.get("User-Agent"), "TelvanorDesktop/0.1", "the User-Agent header")
        check(sorted(os.listdir(target_folder)) == ["rapport final.bin"], "files left beside the download")
        wait_until(lambda: dialog_gone(app, dialog), what="the dialog to close")
        check("5ec2e7" not in app.output(), "the Authorization value appears in the program's output")
    finally:
        server.stop()


def case_escape_cancels_without_a_request(app):
    server = AttachmentServer()
    try:
        app.wait_for_page("main")
        app.wait_for_hand_over()
        # The program goes on after a cancel: the second download opens a new dialog.
        for file_name in ("rapport.bin", "encore.bin"):
            start_download(app, server.url, file_name, None)
            dialog = find_dialog(app)
            answer = press_until_answered(app, dialog, "Escape")
            check_eq(answer, {"ok": False, "error": "Téléchargement annulé."}, f"the answer for {file_name}")
            check_eq(server.requests, [], "requests after a cancel")
            wait_until(lambda: dialog_gone(app, dialog), what="the dialog to close")
    finally:
        server.stop()


def case_sigterm_mid_transfer_ends_cleanly_and_leaves_nothing(app):
    server = AttachmentServer()
    try:
        app.wait_for_page("main")
        app.wait_for_hand_over()
        target_folder = os.path.join(app.env["HOME"], "Documents")
        os.makedirs(target_folder)
        target = os.path.join(target_folder, "rapport.bin")
        start_download(app, server.slow_url, "rapport.bin", None)
        dialog = find_dialog(app)
        type_into_name_field(app, dialog, target)
        xdotool(app, "key", "--window", dialog, "Return")
        wait_until(lambda: len(server.requests) == 1, timeout=20, what="the request")
        # Asked to end while the body is arriving: the program ends by itself,
        # with status 0, and nothing of the download stays beside the file.
        app.process.send_signal(signal.SIGTERM)
        check_eq(app.wait_for_exit(timeout=20), 0, "the exit status after SIGTERM")
        check_eq(os.listdir(target_folder), [], "files left by the download")
    finally:
        server.stop()
