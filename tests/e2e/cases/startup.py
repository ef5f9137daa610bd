"""Start-up as the user sees it: the splash on screen, the main window hidden,
commands answered from the pages, and the splash page's refused subscription.

The main page reports that it is ready soon after start-up and the splash then
closes within a second or so, so cases about the splash look at it first; when
it has gone before a case could look (a loaded machine), the case starts the
program again."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import CaseFailure, ScriptError, check, check_eq, retry, wait_until  # noqa: E402


def splash_handed_over(found):
    return "splashscreen" not in found and found.get("main", {}).get("mapped")


def case_splash_on_screen_and_main_hidden(app):
    def splash_on_screen(found):
        if splash_handed_over(found):
            retry("the splash handed over before the case saw it")
        return found if found.get("splashscreen", {}).get("mapped") and "main" in found else None

    windows = wait_until(lambda: splash_on_screen(app.windows()), what="the splash window on screen")
    splash = windows["splashscreen"]
    check_eq((splash["width"], splash["height"]), (520, 760), "splash size")
    check(splash["rgbaVisual"] and splash["appPaintable"], "the splash window is not set up for transparency")
    check(not splash["decorated"] and not splash["resizable"], "the splash window has a frame or can be resized")
    check(splash["skipTaskbar"], "the splash window is in the taskbar")
    x_splash = app.x_window(splash["xid"])
    check_eq(x_splash["map_state"], "IsViewable", "splash map state on the X server")
    check_eq((x_splash["width"], x_splash["height"]), (520, 760), "splash size on the X server")
    check_eq(x_splash["depth"], 32, "splash visual depth on the X server")

    main = windows["main"]
    check(not main["visible"] and not main["mapped"], f"the main window is on screen at start: {main}")
    check_eq((main["width"], main["height"]), (1600, 950), "main window size")
    if main["xid"] is not None:
        check(app.x_window(main["xid"])["map_state"] != "IsViewable", "the main window is viewable at start")


def case_commands_answer_from_the_page(app):
    app.wait_for_page("main")
    check_eq(app.invoke("main", "consume_pending_deep_link"), {"ok": True, "value": None}, "consume_pending_deep_link")
    check_eq(app.invoke("main", "x"), {"ok": False, "error": "Command x not found"}, "an unknown command")
    check_eq(
        app.invoke("main", "Consume_Pending_Deep_Link"),
        {"ok": False, "error": "Command Consume_Pending_Deep_Link not found"},
        "a command name in the wrong case",
    )


def case_splash_page_may_not_listen(app):
    try:
        app.wait_for_page("splashscreen")
        refused = app.invoke("splashscreen", "plugin:event|listen", {"event": "telvanor://loading-status"})
    except (CaseFailure, ScriptError):
        if "splashscreen" not in app.windows():
            retry("the splash handed over before its page could be asked")
        raise
    if not refused["ok"] and "splashscreen" not in app.windows():
        retry(f"the splash handed over while its page was asked: {refused}")
    check(not refused["ok"], f"the splash page could listen: {refused}")
    check(isinstance(refused["error"], str) and "plugin:event|listen" in refused["error"], f"refusal text: {refused}")
    # On a loaded machine the main page may still be loading when the splash has answered.
    app.wait_for_page("main")
    admitted = app.invoke("main", "plugin:event|listen", {"event": "telvanor://loading-status"})
    check(admitted["ok"] and isinstance(admitted["value"], int), f"the main page could not listen: {admitted}")


case_splash_on_screen_and_main_hidden.attempts = 3
case_splash_page_may_not_listen.attempts = 3


def case_main_shown_when_the_splash_hands_over(app):
    # The main page reports ready by itself; the splash then hands over.
    windows = wait_until(
        lambda: (lambda found: found if splash_handed_over(found) else None)(app.windows()),
        timeout=20,
        what="the hand-over to the main window",
    )
    main = windows["main"]
    check_eq((main["width"], main["height"]), (1600, 950), "main window size once shown")
    check_eq(app.x_window(main["xid"])["map_state"], "IsViewable", "main map state on the X server")


def case_page_events_come_back_through_native_code(app):
    app.wait_for_page("main")
    got = app.eval(
        "main",
        """
        const events = window.__DESKTOP_SHELL__.event;
        const received = new Promise((resolve) => { window.__e2eResolve = resolve; });
        const unlisten = await events.listen("e2e://echo", (event) => window.__e2eResolve(event));
        await events.emit("e2e://echo", {n: 1, text: "é’"});
        const event = await Promise.race([received, new Promise((_, fail) => setTimeout(() => fail("no event"), 5000))]);
        await unlisten();
        return {event: event.event, payload: event.payload, id: typeof event.id};
        """,
    )
    check_eq(got, {"event": "e2e://echo", "payload": {"n": 1, "text": "é’"}, "id": "number"}, "the echoed event")


def case_the_pages_ready_call_completes_the_splash(app):
    # Without the main page's ready call the splash would hand over only after
    # its own waits, 12.1 s after the setup hook, which runs after the control
    # channel opened; the page calls it about a second after start. Counted from
    # the channel, a loaded machine's slow start does not count against it.
    started = app.connected_at
    wait_until(
        lambda: (lambda found: found if splash_handed_over(found) else None)(app.windows()),
        timeout=max(0.5, 11.0 - (time.monotonic() - started)),
        what="the hand-over before the splash's own time-out",
    )
