"""A start-up that fails says why. Each start either reaches the program's
control channel or ends by itself with the fatal start-up error (exit 101)
and a message that names the cause: never a signal, never silence. An X
server that refuses a connection for a moment (at its client limit while
other programs start) is tried again."""

import array
import os
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import run_e2e  # noqa: E402
from run_e2e import CaseFailure, check, check_eq, skip  # noqa: E402

RUN_FAILURE = "error while running the application: "


class RefusingDisplay:
    """An X display of its own number whose first connections in `refused`
    (counted from 1) are closed at once, as a server at its client limit
    does; every other one is carried to the real display."""

    def __init__(self, real_display, refused):
        self.real = self._socket_name(real_display)
        self.refused = set(refused)
        self.count = 0
        self.listener = None
        for number in range(600, 700):
            candidate = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                candidate.bind(self._socket_name(f":{number}"))
            except OSError:
                candidate.close()
                continue
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                candidate.close()
                continue
            self.listener = candidate
            self.display = f":{number}"
            break
        check(self.listener is not None, "no free display number for the refusing display")
        self.listener.listen(64)
        threading.Thread(target=self._accept, daemon=True).start()

    @staticmethod
    def _socket_name(display):
        # xcb tries the abstract socket first on Linux.
        return "\0/tmp/.X11-unix/X" + display.split(":")[1].split(".")[0]

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.count += 1
            if self.count in self.refused:
                client.close()
                continue
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                server.connect(self.real)
            except OSError:
                client.close()
                continue
            for source, sink in ((client, server), (server, client)):
                threading.Thread(target=self._carry, args=(source, sink), daemon=True).start()

    @staticmethod
    def _carry(source, sink):
        # Descriptors travel too: X clients pass shared memory that way.
        try:
            while True:
                data, fds, _, _ = socket.recv_fds(source, 65536, 64)
                if not data:
                    break
                sent = sink.sendmsg([data], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, bytes(array.array("i", fds)))] if fds else [])
                for fd in fds:
                    os.close(fd)
                if sent < len(data):
                    sink.sendall(data[sent:])
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.listener.close()


def refusing(refused):
    def prepare():
        display = RefusingDisplay(os.environ["DISPLAY"], refused)
        return {"env": {"DISPLAY": display.display}, "cleanup": display.close}

    return prepare


def case_a_display_that_refuses_at_first_is_tried_again(app):
    app.wait_for_page("main")
    check_eq(app.invoke("main", "consume_pending_deep_link"), {"ok": True, "value": None}, "a call")


case_a_display_that_refuses_at_first_is_tried_again.prepare = refusing({1, 2})


def ended_saying_why(code, output):
    """The verdict on a start that ended before its control channel opened."""
    lines = [line for line in output.splitlines() if line.startswith(RUN_FAILURE)]
    check(code == 101, f"the start ended with code {code} (a negative code is a signal): {output[-1500:]!r}")
    check(lines and len(lines[-1]) > len(RUN_FAILURE) + 10, f"no cause named: {output[-1500:]!r}")
    return lines[-1]


def case_a_toolkit_that_cannot_start_ends_with_its_cause(app):
    if app.backend != "qt":
        skip("the platform plugin is Qt's")
    env = dict(app.env, QT_QPA_PLATFORM="nosuchplugin", XDG_RUNTIME_DIR=os.path.join(app.root, "other-runtime"))
    os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
    env.pop("TELVANOR_TEST_CONTROL_SOCKET")
    started = subprocess.run([app.binary], env=env, timeout=60, capture_output=True)
    line = ended_saying_why(started.returncode, started.stderr.decode(errors="replace"))
    check("nosuchplugin" in line, f"the cause: {line!r}")


def case_a_connection_lost_after_the_display_check_ends_with_its_cause(app):
    # The program's own check connects first; the toolkit's connection, the
    # next one, is refused. On GTK the toolkit's connection is the first.
    display = RefusingDisplay(app.display, {1, 2, 3, 4, 5, 6, 7} if app.backend == "gtk" else {2})
    try:
        env = dict(app.env, DISPLAY=display.display, XDG_RUNTIME_DIR=os.path.join(app.root, "other-runtime"))
        os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        env.pop("TELVANOR_TEST_CONTROL_SOCKET")
        started = subprocess.run([app.binary], env=env, timeout=60, capture_output=True)
    finally:
        display.close()
    line = ended_saying_why(started.returncode, started.stderr.decode(errors="replace"))
    check("display" in line.lower(), f"the cause: {line!r}")


# Starts at once, as a desktop session or a test farm starts programs.
BATCH = 5
ROUNDS = 3


def start_once(binary, display):
    """None for a start that reached its main page, else why it failed."""
    launched = run_e2e.App.__new__(run_e2e.App)
    try:
        launched.__init__(binary, display)
        launched.wait_for_page("main", timeout=60)
        return None
    except CaseFailure as failure:
        if launched.process.poll() is None:
            return f"the start neither reached its page nor ended: {failure}"
        launched.log.close()
        try:
            ended_saying_why(launched.process.returncode, launched.output())
            return None
        except CaseFailure as verdict:
            return str(verdict)
    finally:
        if getattr(launched, "process", None) is not None:
            launched.close()
            launched.cleanup()


def case_every_start_under_load_succeeds_or_says_why(app):
    app.close()
    failures = []
    for _ in range(ROUNDS):
        threads = [
            threading.Thread(target=lambda: failures.append(start_once(app.binary, app.display)))
            for _ in range(BATCH)
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    check_eq(len(failures), BATCH * ROUNDS, "starts")
    failed = [failure for failure in failures if failure is not None]
    check(not failed, f"{len(failed)} of {len(failures)} starts failed: " + " | ".join(failed))
