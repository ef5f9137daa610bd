"""Closing the main window as a user does: the window manager's close button
(a WM_DELETE_WINDOW message to the window), with and without a page handler
that keeps the window, and the page's own close."""

import ctypes
import ctypes.util
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq, wait_until  # noqa: E402

CLIENT_MESSAGE = 33  # X11 event type
NO_EVENT_MASK = 0


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_window_manager_close(display_name, xid):
    """What a window manager sends for its close button or Alt+F4."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    check(display, f"cannot open the display {display_name}")
    try:
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = xid
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        check(x11.XSendEvent(display, xid, 0, NO_EVENT_MASK, ctypes.byref(event)) != 0, "XSendEvent failed")
    finally:
        x11.XCloseDisplay(display)


def main_on_screen(app):
    """Waits for the hand-over: the splash gone and main on screen."""
    windows = wait_until(
        lambda: (lambda found: found if "splashscreen" not in found and found.get("main", {}).get("mapped") else None)(
            app.windows()
        ),
        timeout=20,
        what="the main window on screen",
    )
    return windows["main"]


def exit_code(app, timeout=15):
    try:
        return app.process.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


def case_a_handler_that_prevents_hides_and_a_later_launch_shows_again(app):
    main = main_on_screen(app)
    app.eval(
        "main",
        """
        window.__closeRequests = 0;
        const current = window.__DESKTOP_SHELL__.window.getCurrentWindow();
        await current.onCloseRequested(async (event) => {
          window.__closeRequests += 1;
          event.preventDefault();
          await current.hide();
        });
        return true;
        """,
    )
    send_window_manager_close(app.display, main["xid"])
    wait_until(lambda: not app.windows().get("main", {}).get("mapped", True), what="main hidden")
    check_eq(app.eval("main", "return window.__closeRequests;"), 1, "close requests seen by the page")
    check(app.process.poll() is None, "the program ended although the page kept its window")
    check_eq(app.x_window(main["xid"])["map_state"], "IsUnMapped", "main on the X server after the close")

    # The window manager's close again: still the page's to decide.
    send_window_manager_close(app.display, main["xid"])
    wait_until(lambda: app.eval("main", "return window.__closeRequests;") == 2, what="the second request")
    check(app.process.poll() is None, "the program ended on the second close")

    second = subprocess.run([app.binary], env=app.env, timeout=20, capture_output=True)
    check_eq(second.returncode, 0, "the later launch's exit code")
    shown = wait_until(lambda: app.windows().get("main", {}).get("mapped"), what="main shown by the later launch")
    check(shown, "main is not on screen after the later launch")


def case_without_a_handler_the_close_ends_the_program(app):
    main = main_on_screen(app)
    send_window_manager_close(app.display, main["xid"])
    check_eq(exit_code(app), 0, "the program's exit code after its last window closed")


def case_the_page_closes_its_window_after_its_handlers_ran(app):
    main_on_screen(app)
    app.eval(
        "main",
        """
        window.__handled = [];
        const current = window.__DESKTOP_SHELL__.window.getCurrentWindow();
        await current.onCloseRequested(async (event) => {
          window.__handled.push("first");
          await new Promise((release) => { window.__release = release; });
        });
        await current.onCloseRequested((event) => { window.__handled.push("second"); });
        return true;
        """,
    )
    check_eq(app.invoke("main", "plugin:window|close", {"label": "main"}), {"ok": True, "value": None}, "close")
    wait_until(lambda: app.eval("main", "return window.__handled;") == ["first"], what="the first handler")
    # While a handler runs the window stays.
    check(app.windows().get("main", {}).get("mapped"), "main closed before its handlers ran")
    # Released a moment later, so that this call is answered before the window goes.
    app.eval("main", "setTimeout(() => window.__release(), 200); return true;")
    check_eq(exit_code(app), 0, "the program's exit code once the page closed its window")
