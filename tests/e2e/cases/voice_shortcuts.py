"""Voice shortcuts from the page: the page configures its bindings, keys and
buttons pressed on the desktop (injected through XTest) come back to the
page's listener as actions. Each case runs on a private display of its own,
with a US or a French AZERTY layout, so that its keys go nowhere else."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq, wait_until  # noqa: E402

EVENT = "telvanor://global-voice-shortcut"
LISTEN = f"""
window.__e2eVoice = [];
await window.__DESKTOP_SHELL__.event.listen({EVENT!r}, (event) => window.__e2eVoice.push(event.payload.action));
return true;
"""

CONFIG = {
    "microphoneToggleShortcut": "keyboard:KeyA",
    "microphoneToggleEnabled": True,
    "videoToggleShortcut": None,
    "videoToggleEnabled": False,
    "playbackToggleShortcut": "mouse:3",
    "playbackToggleEnabled": True,
    "pushToTalkShortcut": " keyboard:Space ",
    "pushToTalkEnabled": True,
}


def display_range():
    first, last = os.environ.get("TELVANOR_TEST_XVFB_DISPLAYS", "160-169").split("-")
    return range(int(first), int(last) + 1)


class PrivateDisplay:
    """An Xvfb server of the case's own; it keeps its layout between clients."""

    def __init__(self, layout):
        self.server = None
        for number in display_range():
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            name = f":{number}"
            # The server says its display number once it accepts clients; one
            # that finds the display taken ends without a word.
            read_end, write_end = os.pipe()
            server = subprocess.Popen(
                ["Xvfb", name, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
                 "-displayfd", str(write_end)],
                pass_fds=(write_end,),
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            os.close(write_end)
            said = b""
            while not said.endswith(b"\n"):
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                said += chunk
            os.close(read_end)
            if said.endswith(b"\n"):
                self.server, self.name = server, name
                subprocess.run(["setxkbmap", "-display", name, layout], check=True, timeout=10)
                return
            server.wait()
        raise RuntimeError("no private display could start")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.name), check=True, timeout=10)

    def stop(self):
        self.server.terminate()
        self.server.wait()


displays = {}


def prepare_on(layout):
    def prepare():
        display = PrivateDisplay(layout)
        displays["current"] = display
        return {"env": {"DISPLAY": display.name}, "cleanup": display.stop}

    return prepare


def received(app):
    return app.eval("main", "return window.__e2eVoice;")


def forget(app):
    app.eval("main", "window.__e2eVoice.length = 0; return true;")


def shortcuts_reach_the_page(app):
    display = displays["current"]
    app.wait_for_page("main")
    app.eval("main", LISTEN)
    check_eq(
        app.invoke("main", "configure_global_voice_shortcuts", {"config": CONFIG}),
        {"ok": True, "value": None},
        "the configuration",
    )

    # The observer starts on a thread of its own: press A until it answers.
    def first_toggle():
        display.xdotool("key", "a")
        time.sleep(0.1)
        return received(app)

    wait_until(first_toggle, timeout=20, interval=0.1, what="the first toggle")
    forget(app)

    # "a" is typed with whichever key gives it in this layout.
    display.xdotool("key", "a")
    display.xdotool("keydown", "space")
    display.xdotool("keydown", "space")  # held: auto-repeat
    display.xdotool("keyup", "space")
    display.xdotool("click", "8")  # the back button
    display.xdotool("click", "4")  # a wheel notch: nothing
    expected = ["toggleMicrophone", "pushToTalkDown", "pushToTalkUp", "togglePlayback"]
    wait_until(lambda: len(received(app)) >= len(expected), what="the actions")
    time.sleep(0.3)
    check_eq(received(app), expected, "the actions the page heard")

    # A refused configuration changes nothing; the array form replaces it whole.
    without_flag = {key: value for key, value in CONFIG.items() if key != "pushToTalkEnabled"}
    check_eq(
        app.invoke("main", "configure_global_voice_shortcuts", {"config": without_flag}),
        {
            "ok": False,
            "error": "invalid args `config` for command `configure_global_voice_shortcuts`: "
            "missing field `pushToTalkEnabled`",
        },
        "a configuration without its push-to-talk flag",
    )
    array = [None, False, "keyboard:Digit1", True, None, False, None, False]
    check_eq(
        app.invoke("main", "configure_global_voice_shortcuts", {"config": array}),
        {"ok": True, "value": None},
        "the array form",
    )
    forget(app)
    display.xdotool("key", "a")
    display.xdotool("key", "1")  # the digit row by position, shifted on AZERTY
    wait_until(lambda: received(app), what="the video toggle")
    time.sleep(0.3)
    check_eq(received(app), ["toggleVideo"], "the actions after the array form")


def case_us_layout(app):
    shortcuts_reach_the_page(app)


case_us_layout.prepare = prepare_on("us")


def case_french_azerty_layout(app):
    shortcuts_reach_the_page(app)


case_french_azerty_layout.prepare = prepare_on("fr")
