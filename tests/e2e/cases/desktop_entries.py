"""What docks and menus see of the program: its own desktop entry tied to its
windows by their class, the icon both entries name, and the badge count sent
to a dock on the session bus."""

import glob
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq, wait_until  # noqa: E402

HANDLER = "telvanor-url-handler.desktop"


def entry_fields(path):
    with open(path, encoding="utf-8") as entry:
        return dict(line.rstrip("\n").split("=", 1) for line in entry if "=" in line)


def own_entry(app):
    """The application's own entry (the one that is not the scheme handler)."""
    folder = os.path.join(app.env["XDG_DATA_HOME"], "applications")

    def found():
        names = [os.path.basename(p) for p in glob.glob(os.path.join(folder, "*.desktop"))]
        own = [name for name in names if name != HANDLER]
        return own if HANDLER in names and own else None

    own = wait_until(found, 20, what="the desktop entries")
    check_eq(len(own), 1, f"the application's entries {own}")
    return os.path.join(folder, own[0])


def main_window_xid(app):
    main = wait_until(lambda: (lambda w: w if w["visible"] and w["xid"] else None)(app.windows()["main"]),
                      20, what="the main window shown")
    return main["xid"]


def case_windows_are_tied_to_the_applications_entry(app):
    app.wait_for_page("main")
    path = own_entry(app)
    fields = entry_fields(path)
    window_class = fields.get("StartupWMClass")
    check(window_class, f"no StartupWMClass in {fields}")
    check_eq(os.path.basename(path), window_class + ".desktop", "the entry's file name")
    check_eq(fields.get("Exec"), os.path.realpath(app.binary), "the program the entry runs")

    output = subprocess.run(["xprop", "-id", str(main_window_xid(app)), "WM_CLASS"], env=app.env,
                            capture_output=True, text=True, check=True).stdout
    check_eq(re.findall(r'"([^"]*)"', output), [window_class, window_class], "the main window's WM_CLASS")

    # Both entries name the installed icon, a PNG of the user's hicolor theme.
    icon = fields.get("Icon")
    check_eq(entry_fields(os.path.join(os.path.dirname(path), HANDLER)).get("Icon"), icon, "the handler's icon")
    png = os.path.join(app.env["XDG_DATA_HOME"], "icons", "hicolor", "256x256", "apps", f"{icon}.png")
    with open(png, "rb") as image:
        header = image.read(24)
    check_eq(header[:8], b"\x89PNG\r\n\x1a\n", "the icon's signature")
    check_eq((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")), (256, 256), "its size")


# A private session bus with a dock's ear on it (dbus-monitor).
BUS = {}


def start_bus():
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    log = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"telvanor-badge-{os.getpid()}.log")
    monitor = subprocess.Popen(
        ["dbus-monitor", "--address", address, "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
        stdout=open(log, "w"), stderr=subprocess.DEVNULL)
    BUS.update(daemon=daemon, monitor=monitor, log=log)

    def stop():
        for process in (monitor, daemon):
            process.send_signal(signal.SIGTERM)
            process.wait(10)
        os.unlink(log)

    return {"env": {"DBUS_SESSION_BUS_ADDRESS": address}, "cleanup": stop}


def case_badge_count_reaches_a_dock(app):
    app.wait_for_page("main")
    entry = os.path.basename(own_entry(app))
    done = app.eval("main", "await window.__DESKTOP_SHELL__.window.getCurrentWindow().setBadgeCount(7); return true;")
    check_eq(done, True, "setBadgeCount")

    def signal_seen():
        with open(BUS["log"], encoding="utf-8", errors="replace") as log:
            text = log.read()
        return text if f'"application://{entry}"' in text and "int64 7" in text else None

    text = wait_until(signal_seen, 20, what="the launcher-entry signal")
    check(re.search(r'"count-visible"\s*variant\s*boolean true', text), f"count-visible in {text}")


case_badge_count_reaches_a_dock.prepare = start_bus
