"""Pasting: the page reads the clipboard's text that another program holds,
and a program that holds the clipboard but never answers makes the call fail
in a bounded time while the program goes on answering."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import CaseFailure, check, check_eq, wait_until  # noqa: E402

FAILURE = "Impossible de lire le presse-papiers : "


class Owner:
    """Another program that holds the clipboard (tests/platform/desktop/clipboard_owner_tool)."""

    def __init__(self, app, mode, text):
        tool = os.environ.get("TELVANOR_CLIPBOARD_OWNER_TOOL")
        if not tool:
            raise CaseFailure("TELVANOR_CLIPBOARD_OWNER_TOOL is not set")
        self.process = subprocess.Popen(
            [tool, mode, text], env=app.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE
        )
        line = self.process.stdout.readline()
        if line != b"ready\n":
            self.close()
            raise CaseFailure(f"the clipboard owner did not start: {line!r}")

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


def case_text_of_another_program_is_pasted(app):
    app.wait_for_page("main")
    for mode, text in (("text", "Copié ailleurs « ok » 👋\ndeuxième ligne"), ("latin1", "caf\u00e9")):
        owner = Owner(app, mode, text)
        try:
            check_eq(app.invoke("main", "read_clipboard_text"), {"ok": True, "value": text}, f"the {mode} text")
        finally:
            owner.close()
    owner = Owner(app, "image", "\u0089PNG")
    try:
        refused = app.invoke("main", "read_clipboard_text")
    finally:
        owner.close()
    check_eq(refused, {"ok": False, "error": FAILURE + "aucun texte dans le presse-papiers"}, "an image alone")


def case_a_silent_owner_does_not_hold_the_program(app):
    app.wait_for_page("main")
    owner = Owner(app, "silent", "jamais")
    try:
        started = time.monotonic()
        answer = app.invoke("main", "read_clipboard_text")
        waited = time.monotonic() - started
    finally:
        owner.close()
    check(not answer["ok"] and answer["error"].startswith(FAILURE), f"the read: {answer}")
    check(waited < 20, f"the read took {waited:.1f} s")
    # The program goes on answering.
    check_eq(app.invoke("main", "consume_pending_deep_link"), {"ok": True, "value": None}, "the next call")


def case_text_copied_in_our_own_page_is_pasted(app):
    # The user copies in the main window (our own process then holds the
    # clipboard) and pastes: the read must not wait on itself.
    app.wait_for_page("main")
    text = "Message copié dans Telvanor 👋"
    main = wait_until(lambda: (lambda w: w if w["visible"] and w["xid"] else None)(app.windows()["main"]),
                      20, what="the main window shown")
    xid = main["xid"]
    app.eval(
        "main",
        f"""
        const area = document.createElement("textarea");
        area.value = {text!r};
        document.body.appendChild(area);
        area.focus();
        area.select();
        return true;
        """,
    )
    subprocess.run(["xdotool", "windowfocus", "--sync", str(xid)], env=app.env, check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+c"], env=app.env, check=True)
    # The key press reaches the page in its own time.
    answer = wait_until(
        lambda: (lambda a: a if a.get("ok") else None)(app.invoke("main", "read_clipboard_text")),
        20,
        interval=0.2,
        what="the copied text",
    )
    check_eq(answer, {"ok": True, "value": text}, "the text copied in our own page")
