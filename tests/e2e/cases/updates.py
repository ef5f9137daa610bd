"""Updates from the page: the check over HTTPS from a loopback server with the
test's own authority, and an installation that starts the signed installer
with the passive mode's arguments and ends the program without an answer.

The program under test is the end-to-end build whose updater takes its
authority and key from TELVANOR_E2E_UPDATER_CA_FILE and
TELVANOR_E2E_UPDATER_PUBKEY; the key pair and the signature are made with the
minisign tool."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import CaseFailure, ScriptError, check, check_eq, wait_until  # noqa: E402

UPDATES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "main", "updates")
TARGETS = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}


class Release:
    """A signed release on a loopback HTTPS server."""

    def __init__(self, version="1.7.0"):
        self.folder = tempfile.mkdtemp(prefix="telvanor-e2e-update-")
        subprocess.run([os.path.join(UPDATES, "make_test_ca.sh"), self.folder], check=True)
        self.record = os.path.join(self.folder, "installer-arguments")
        installer = os.path.join(self.folder, "telvanor-1.7.0.run")
        with open(installer, "w") as file:
            file.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{self.record}.part'\nmv '{self.record}.part' '{self.record}'\n")
        public_key = os.path.join(self.folder, "key.pub")
        secret_key = os.path.join(self.folder, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", public_key, "-s", secret_key], check=True, capture_output=True)
        subprocess.run(["minisign", "-S", "-s", secret_key, "-m", installer], check=True, capture_output=True)
        with open(public_key, "rb") as file:
            self.pubkey = base64.b64encode(file.read()).decode()
        with open(installer + ".minisig", "rb") as file:
            signature = base64.b64encode(file.read()).decode()
        self.routes = os.path.join(self.folder, "routes.json")
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(UPDATES, "https_server.py"), "--cert", os.path.join(self.folder, "server.pem"),
             "--key", os.path.join(self.folder, "server.key"), "--routes", self.routes],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = int(self.server.stdout.readline())
        self.endpoint = f"https://127.0.0.1:{port}/releases/latest.json"
        manifest = {
            "version": version,
            "notes": "Appels plus stables",
            "pubDate": "2026-03-01T14:30:15.25+02:00",
            "installers": {TARGETS.get(os.uname().machine, "linux-unknown"): {
                "url": f"https://127.0.0.1:{port}/download/telvanor-1.7.0.run", "signature": signature}},
        }
        with open(self.routes, "w") as file:
            json.dump({"/releases/latest.json": {"body": json.dumps(manifest)},
                       "/download/telvanor-1.7.0.run": {"body_file": installer, "chunks": [64, 64, 4096]}}, file)

    def env(self):
        return {"TELVANOR_E2E_UPDATER_CA_FILE": os.path.join(self.folder, "ca.pem"),
                "TELVANOR_E2E_UPDATER_PUBKEY": self.pubkey}

    def cleanup(self):
        self.server.stdin.close()
        self.server.terminate()
        self.server.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def with_release(case):
    """Serves a release for the case; the case finds it as case.release."""

    def prepare():
        case.release = Release()
        return {"env": case.release.env(), "cleanup": case.release.cleanup}

    case.prepare = prepare
    return case


@with_release
def case_check_describes_the_release_and_the_plugin_stays_refused(app):
    release = case_check_describes_the_release_and_the_plugin_stays_refused.release
    app.wait_for_page("main")
    check_eq(app.invoke("main", "install_app_update"), {"ok": False, "error": "Aucune mise à jour en attente."},
             "an installation without a check")
    refused = app.invoke("main", "check_app_update", {"endpoints": ["http://127.0.0.1:9/latest.json"],
                                                      "pubkey": release.pubkey})
    check(not refused["ok"] and refused["error"].startswith("Impossible de configurer les endpoints de mise à jour : "),
          f"an http endpoint: {refused}")
    check_eq(
        app.invoke("main", "check_app_update", {"endpoints": ["  " + release.endpoint + "  "], "pubkey": release.pubkey}),
        {"ok": True, "value": {"version": "1.7.0", "currentVersion": "1.6.3", "notes": "Appels plus stables",
                               "pubDate": "2026-03-01 14:30:15.25 +02:00:00"}},
        "the offered release",
    )
    # The updater's own script interface is there, and refused to the page.
    refusal = app.eval(
        "main",
        "try { await window.__DESKTOP_SHELL__.updater.check(); return 'resolved'; } catch (error) { return String(error); }",
    )
    check("plugin:updater|check" in refusal and "not allowed" in refusal, f"the updater plugin answered: {refusal}")
    check(not os.path.exists(release.record), "an installer ran")


START_INSTALL = """
window.__e2eProgress = [];
window.__e2eAnswer = null;
await window.__DESKTOP_SHELL__.event.listen("app-update://download-progress", (event) => window.__e2eProgress.push(event.payload));
window.__DESKTOP_SHELL__.core.invoke("install_app_update", {}).then(
  (value) => { window.__e2eAnswer = {ok: true, value}; },
  (error) => { window.__e2eAnswer = {ok: false, error}; });
return true;
"""


@with_release
def case_install_starts_the_installer_and_ends_without_answering(app):
    release = case_install_starts_the_installer_and_ends_without_answering.release
    app.wait_for_page("main")
    offered = app.invoke("main", "check_app_update", {"endpoints": [release.endpoint], "pubkey": release.pubkey})
    check(offered["ok"] and offered["value"]["version"] == "1.7.0", f"the check: {offered}")
    app.eval("main", START_INSTALL)
    # Until the program ends, the page has no answer.
    deadline = time.monotonic() + 30
    while app.process.poll() is None and time.monotonic() < deadline:
        try:
            answer = app.eval("main", "return window.__e2eAnswer;")
        except (CaseFailure, ScriptError, OSError):
            break
        check(answer is None, f"install_app_update answered: {answer}")
        time.sleep(0.02)
    check_eq(app.wait_for_exit(30), 0, "the exit code after the installer started")
    wait_until(lambda: os.path.exists(release.record), 10, what="the installer's record of its arguments")
    with open(release.record) as file:
        check_eq(file.read(), "--passive\n", "the installer's arguments")
