#!/usr/bin/env python3
"""Qt WebEngine against WebKitGTK, in one run, on the whole program.

For each backend's build of telvanor_desktop, in turns on fresh private Xvfb
displays and fresh home folders:
- start: from launching the process until the X server maps the splash window
  (the first top-level window the program maps; the main window stays hidden);
- memory: resident (RSS) and proportional (PSS) memory of the program and of
  every process below it (QtWebEngineProcess, WebKitWebProcess and
  WebKitNetworkProcess included), once the main page has loaded while both
  windows exist, and again after the splash has gone;
- round trip: sequential calls from the main page's script to a command
  answered by native code ("plugin:app|version") and back, beside the page's
  own cheapest asynchronous echo (a MessageChannel message to itself) as the
  baseline measured in the same page.

Not part of the test suite nor of CI: both backends' builds are needed.

Usage:
  bench/backends/compare_backends.py --qt BUILD_QT/src/main/telvanor_desktop \\
      --gtk BUILD_GTK/src/main/telvanor_desktop [--runs 5] [--calls 300] [--json OUT]
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e"))
from run_e2e import App, start_xvfb, wait_until  # noqa: E402

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class XMapEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("event", ctypes.c_ulong),
        ("window", ctypes.c_ulong),
        ("override_redirect", ctypes.c_int),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("pad", ctypes.c_long * 24)]


class MapWatcher:
    """Notes when the first ordinary top-level window is mapped on a display."""

    def __init__(self, display):
        xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xlib = xlib
        self.connection = xlib.XOpenDisplay(display.encode())
        if not self.connection:
            raise RuntimeError(f"cannot open {display}")
        xlib.XSelectInput(self.connection, xlib.XDefaultRootWindow(self.connection), SUBSTRUCTURE_NOTIFY_MASK)
        xlib.XSync(self.connection, 0)
        self.mapped_at = None
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        event = XEvent()
        while True:
            self.xlib.XNextEvent(self.connection, ctypes.byref(event))
            if event.type == MAP_NOTIFY and not event.xmap.override_redirect:
                self.mapped_at = time.monotonic()
                return


def process_tree(root_pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def memory_of(root_pid):
    """Summed RSS and PSS in MiB, and the names of the processes counted."""
    rss = pss = 0
    names = []
    for pid in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                names.append(comm.read().strip())
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    key, value = line.split(":", 1)
                    if key == "Rss":
                        rss += int(value.split()[0])
                    elif key == "Pss":
                        pss += int(value.split()[0])
        except OSError:
            continue
    return {"rss_mib": rss / 1024, "pss_mib": pss / 1024, "processes": sorted(names)}


ROUND_TRIPS = """
const calls = %d;
const echo = new MessageChannel();
const pending = [];
echo.port2.onmessage = (event) => echo.port2.postMessage(event.data);
echo.port1.onmessage = (event) => pending.shift()(event.data);
const bare = (value) => new Promise((resolve) => { pending.push(resolve); echo.port1.postMessage(value); });
// Warm both paths before timing them.
for (let i = 0; i < 20; ++i) { await bare(i); await window.__DESKTOP_SHELL__.core.invoke("plugin:app|version"); }
let start = performance.now();
for (let i = 0; i < calls; ++i) await bare(i);
const bareMs = (performance.now() - start) / calls;
start = performance.now();
for (let i = 0; i < calls; ++i) await window.__DESKTOP_SHELL__.core.invoke("plugin:app|version");
const invokeMs = (performance.now() - start) / calls;
return {bare_us: bareMs * 1000, invoke_us: invokeMs * 1000};
"""


def one_run(binary, calls):
    xvfb, display = start_xvfb()
    app = None
    try:
        watcher = MapWatcher(display)
        app = App(binary, display)
        wait_until(lambda: watcher.mapped_at is not None, timeout=60, what="the splash to be mapped")
        start_ms = (watcher.mapped_at - app.started_at) * 1000
        app.wait_for_page("main", timeout=60)
        windows = set(app.windows())
        both = memory_of(app.process.pid)
        both["windows"] = sorted(windows)
        wait_until(lambda: "splashscreen" not in app.windows(), timeout=30, what="the splash to close")
        time.sleep(2)
        settled = memory_of(app.process.pid)
        trips = app.eval("main", ROUND_TRIPS % calls)
        return {"start_to_splash_mapped_ms": start_ms, "memory_both_windows": both, "memory_main_only": settled,
                **trips}
    finally:
        if app is not None:
            app.close()
            app.cleanup()
        xvfb.terminate()
        xvfb.wait()


def summary(runs):
    def median(key, sub=None):
        values = [run[key][sub] if sub else run[key] for run in runs]
        return statistics.median(values)

    return {
        "start_to_splash_mapped_ms": median("start_to_splash_mapped_ms"),
        "rss_both_windows_mib": median("memory_both_windows", "rss_mib"),
        "pss_both_windows_mib": median("memory_both_windows", "pss_mib"),
        "pss_main_only_mib": median("memory_main_only", "pss_mib"),
        "invoke_round_trip_us": median("invoke_us"),
        "bare_echo_us": median("bare_us"),
        "processes": runs[-1]["memory_both_windows"]["processes"],
        "windows_when_measured": runs[-1]["memory_both_windows"]["windows"],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qt", required=True, help="the Qt build's telvanor_desktop")
    parser.add_argument("--gtk", required=True, help="the GTK build's telvanor_desktop")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--calls", type=int, default=300)
    parser.add_argument("--json", help="also write every run's figures here")
    options = parser.parse_args()

    backends = {"qt": options.qt, "gtk": options.gtk}
    runs = {name: [] for name in backends}
    # Alternating turns, so that a busy moment of the machine weighs on both.
    for turn in range(options.runs):
        for name, binary in backends.items():
            result = one_run(binary, options.calls)
            runs[name].append(result)
            print(f"run {turn + 1} {name}: start {result['start_to_splash_mapped_ms']:.0f} ms, "
                  f"PSS {result['memory_both_windows']['pss_mib']:.0f} MiB, "
                  f"invoke {result['invoke_us']:.0f} µs, bare echo {result['bare_us']:.0f} µs", flush=True)

    summaries = {name: summary(found) for name, found in runs.items()}
    print()
    print(f"{'median of ' + str(options.runs) + ' runs':<34}{'Qt WebEngine':>16}{'WebKitGTK':>16}")
    rows = [
        ("start to splash mapped (ms)", "start_to_splash_mapped_ms"),
        ("RSS, both windows (MiB)", "rss_both_windows_mib"),
        ("PSS, both windows (MiB)", "pss_both_windows_mib"),
        ("PSS, main window only (MiB)", "pss_main_only_mib"),
        ("command round trip (µs)", "invoke_round_trip_us"),
        ("bare in-page echo (µs)", "bare_echo_us"),
    ]
    for label, key in rows:
        print(f"{label:<34}{summaries['qt'][key]:>16.1f}{summaries['gtk'][key]:>16.1f}")
    for name in backends:
        print(f"{name} processes: {', '.join(summaries[name]['processes'])}; "
              f"windows when measured: {', '.join(summaries[name]['windows_when_measured'])}")
    if options.json:
        with open(options.json, "w") as out:
            json.dump({"runs": runs, "summary": summaries}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
