#!/usr/bin/env python3
"""End-to-end runner: starts the real program in its real webviews and runs
script in its pages through the backend's test control channel (either
webview backend: Qt WebEngine or WebKitGTK).

Each case runs against a fresh process with its own home, data, runtime and
control-socket folders, so that cases never see each other's state (nor a
program that the user is running: the single-instance socket lives in the
private runtime folder).

Writing a case: add a file tests/e2e/cases/<topic>.py with functions named
case_<what>(app) taking an App (below). Use app.eval(window, body) to run the
body of an async function in a window's page and get its JSON result back,
app.invoke(window, command, args) for a command's outcome, app.windows() for
the native windows and app.x_window(xid) for what the X server itself says, and app.backend ("qt"
or "gtk") for a case that only one backend can pass.
Fail with check(...) or any exception. Re-run CMake after adding a file.
A case that needs its own command line or environment sets an attribute
`prepare` on its function (see the runner's loop). app.env and app.binary
launch the program again as a second instance would.

Usage: run_e2e.py --binary PATH [--cases FILE.py ...] [--only NAME]
Without $DISPLAY an Xvfb server is started for the run.
"""

import argparse
import importlib.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
# Cases import this file as `run_e2e`: let them share this run's classes, so
# that a skip raised there is known here.
sys.modules.setdefault("run_e2e", sys.modules[__name__])
STARTUP_TIMEOUT = 30.0
CALL_TIMEOUT = 30.0
# A sanitizer build of the program reports its findings in its output.
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer")


class CaseFailure(Exception):
    pass


class CaseSkipped(Exception):
    pass


def skip(reason):
    """Ends the case without a verdict: what it tests does not exist in this build."""
    raise CaseSkipped(reason)


class CaseRetry(Exception):
    pass


def retry(reason):
    """Ends this launch without a verdict because a moment the case looks at had
    already passed (a window that lives for a second, say). The runner starts the
    program again, up to the case's `attempts` (an attribute, default 1); once
    they are used up the case fails with `reason`."""
    raise CaseRetry(reason)


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


def check_eq(actual, expected, what):
    if actual != expected:
        raise CaseFailure(f"{what}: expected {expected!r}, got {actual!r}")


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a truthy value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CaseFailure(f"timed out waiting for {what}")
        time.sleep(interval)


class ScriptError(Exception):
    pass


class App:
    """One running program and its control channel."""

    def __init__(self, binary, display, args=(), extra_env=None):
        self.root = tempfile.mkdtemp(prefix="telvanor-e2e-")
        os.chmod(self.root, 0o700)
        folders = {}
        for name in ("home", "data", "config", "cache", "runtime", "control"):
            path = os.path.join(self.root, name)
            os.mkdir(path, 0o700)
            folders[name] = path
        self.socket_path = os.path.join(folders["control"], "control.sock")
        env = dict(os.environ)
        env.update(
            {
                "DISPLAY": display,
                "HOME": folders["home"],
                "XDG_DATA_HOME": folders["data"],
                "XDG_CONFIG_HOME": folders["config"],
                "XDG_CACHE_HOME": folders["cache"],
                "XDG_RUNTIME_DIR": folders["runtime"],
                "TELVANOR_TEST_CONTROL_SOCKET": self.socket_path,
                # No desktop bus in the sandbox: keep accessibility and the
                # portal out of the way.
                "NO_AT_BRIDGE": "1",
                "GTK_USE_PORTAL": "0",
            }
        )
        env.update(extra_env or {})
        self.display = display
        self.binary = binary
        # The program's environment, for launching it again (a second launch) or
        # running desktop tools as the program's user would.
        self.env = env
        self.log_path = os.path.join(self.root, "program.log")
        self.log = open(self.log_path, "wb")
        self.started_at = time.monotonic()
        self.process = subprocess.Popen([binary, *args], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.next_id = 1
        self.connection = None
        self.buffer = b""
        self._backend = None
        self.connect()

    def connect(self):
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while True:
            if self.process.poll() is not None:
                # What the program said is the cause, when it said one.
                said = self.output().strip().splitlines()[-3:]
                raise CaseFailure(
                    f"the program ended with code {self.process.returncode} before its control socket opened"
                    + (": " + " / ".join(said) if said else "")
                )
            if os.path.exists(self.socket_path):
                try:
                    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    connection.connect(self.socket_path)
                    connection.settimeout(CALL_TIMEOUT)
                    self.connection = connection
                    # The channel opens as the toolkit starts, before the windows and the setup hook.
                    self.connected_at = time.monotonic()
                    return
                except OSError:
                    connection.close()
            if time.monotonic() > deadline:
                raise CaseFailure("the program's control socket never opened")
            time.sleep(0.05)

    def request(self, message):
        message = dict(message, id=self.next_id)
        self.next_id += 1
        self.connection.sendall((json.dumps(message) + "\n").encode())
        while b"\n" not in self.buffer:
            chunk = self.connection.recv(65536)
            if not chunk:
                raise CaseFailure("the program closed its control socket")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        answer = json.loads(line)
        check_eq(answer.get("id"), message["id"], "answer id")
        return answer

    # --- what cases use ---------------------------------------------------

    def eval(self, window, body):
        """Runs `body` (an async function body) in `window`'s page; its result."""
        answer = self.request({"op": "eval", "window": window, "script": body})
        if not answer["ok"]:
            raise ScriptError(answer.get("error"))
        return answer.get("value")

    def invoke(self, window, command, args=None):
        """A command's outcome from `window`: {"ok": True, "value": ...} or {"ok": False, "error": ...}."""
        body = (
            "try { return {ok: true, value: await window.__DESKTOP_SHELL__.core.invoke(command, args)}; }"
            " catch (error) { return {ok: false, error}; }"
        )
        script = f"const command = {json.dumps(command)}; const args = {json.dumps(args or {})};\n" + body
        return self.eval(window, script)

    @property
    def backend(self):
        """The webview backend the program was built with: "qt" or "gtk"."""
        if self._backend is None:
            answer = self.request({"op": "about"})
            check(answer["ok"], f"about: {answer.get('error')}")
            self._backend = answer["value"]["backend"]
        return self._backend

    def windows(self):
        """The program's windows as the backend has them, by label."""
        answer = self.request({"op": "windows"})
        check(answer["ok"], f"windows: {answer.get('error')}")
        return {entry["label"]: entry for entry in answer["value"]}

    def wait_for_page(self, window, timeout=20.0):
        """Waits until `window`'s page has loaded with the global interface."""

        def ready():
            try:
                return self.eval(window, "return document.readyState === 'complete' && !!window.__DESKTOP_SHELL__;")
            except ScriptError:
                return False

        wait_until(ready, timeout, what=f"the page of {window}")

    def wait_for_hand_over(self, timeout=30.0):
        """Waits until the splash has handed over to the main window, which then
        takes the focus: a window opened before that would lose it."""

        def handed_over():
            found = self.windows()
            return "splashscreen" not in found and found.get("main", {}).get("mapped")

        wait_until(handed_over, timeout, what="the splash's hand-over to the main window")

    def x_window(self, xid):
        """What the X server says of a window: width, height, depth, map state."""
        env = dict(os.environ, DISPLAY=self.display)
        output = subprocess.run(
            ["xwininfo", "-id", str(xid)], capture_output=True, text=True, check=True, env=env
        ).stdout

        def field(name):
            found = re.search(rf"^\s*{re.escape(name)}:\s*(.+)$", output, re.MULTILINE)
            return found.group(1).strip() if found else None

        return {
            "width": int(field("Width")),
            "height": int(field("Height")),
            "depth": int(field("Depth")),
            "map_state": field("Map State"),
        }

    def wait_for_exit(self, timeout=30.0):
        """Waits for the program to end by itself; its exit code."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise CaseFailure(f"the program did not end within {timeout} s")

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if not self.log.closed:
            self.log.close()

    def output(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode(errors="replace")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def load_cases(paths):
    cases = []
    for path in paths:
        name = os.path.splitext(os.path.basename(path))[0]
        found = importlib.util.spec_from_file_location(f"e2e_cases_{name}", path)
        module = importlib.util.module_from_spec(found)
        sys.modules[found.name] = module
        found.loader.exec_module(module)
        for attribute in sorted(vars(module)):
            if attribute.startswith("case_") and callable(getattr(module, attribute)):
                cases.append((f"{name}.{attribute[len('case_'):]}", getattr(module, attribute)))
    return cases


def run_case(binary, display, name, case, last):
    """Runs one case in a fresh launch: "pass", "skip", "fail" or "retry"."""
    started = time.monotonic()
    app = None
    launch = {}
    try:
        # A case may set how the program starts: `case.prepare()` returns
        # {"args": [...], "env": {...}, "cleanup": callable}, all optional.
        prepare = getattr(case, "prepare", None)
        launch = prepare() if prepare else {}
        app = App(binary, display, launch.get("args", ()), launch.get("env"))
        try:
            case(app)
        except CaseRetry as reason:
            if not last:
                return "retry"
            raise CaseFailure(str(reason)) from None
        app.close()
        reports = [marker for marker in SANITIZER_MARKERS if marker in app.output()]
        check(not reports, f"the program reported {', '.join(reports)}")
        print(f"PASS {name} ({time.monotonic() - started:.1f} s)")
        return "pass"
    except CaseSkipped as reason:
        print(f"SKIP {name}: {reason}")
        return "skip"
    except Exception as error:  # every failure of a case is reported, then the next runs
        print(f"FAIL {name}: {error}")
        traceback.print_exc(file=sys.stdout)
        if app is not None:
            app.close()
            print("--- program output ---")
            print(app.output()[-4000:])
        return "fail"
    finally:
        if app is not None:
            app.close()
            app.cleanup()
        if launch.get("cleanup"):
            launch["cleanup"]()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--cases", nargs="*", help="case files (default: every file in cases/)")
    parser.add_argument("--only", help="run only the case with this name (file.case)")
    options = parser.parse_args()

    paths = options.cases
    if not paths:
        folder = os.path.join(HERE, "cases")
        paths = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".py"))
    cases = load_cases(paths)
    if options.only:
        cases = [case for case in cases if case[0] == options.only]
    if not cases:
        print("no case to run")
        return 1

    xvfb = None
    display = os.environ.get("DISPLAY")
    if not display:
        xvfb, display = start_xvfb()
    failures = 0
    skipped = 0
    try:
        for name, case in cases:
            attempts = getattr(case, "attempts", 1)
            for attempt in range(1, attempts + 1):
                outcome = run_case(options.binary, display, name, case, last=attempt == attempts)
                if outcome != "retry":
                    break
                print(f"RETRY {name} ({attempt} of {attempts})")
            if outcome == "fail":
                failures += 1
            elif outcome == "skip":
                skipped += 1
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
    print(f"{len(cases) - failures - skipped} passed, {skipped} skipped, {failures} failed")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
