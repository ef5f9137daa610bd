"""The single instance where the session's folders cannot hold its socket:
a runtime folder open to everyone (XDG_RUNTIME_DIR=/tmp) or left by another
user (`su` without -l). The program still starts, and a second launch still
hands over, through a private folder of the user's own under the temporary
folder; where even that cannot be made, it runs on its own and says why in
one line."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq, skip, wait_until  # noqa: E402

NOBODY = 65534
IDENTIFIER = "chat.telvanor.desktop"
NO_SINGLE_INSTANCE = "running without a single instance: "


def folders(runtime_mode, squat_temporary):
    """A runtime folder and a temporary folder as the case needs them."""
    root = tempfile.mkdtemp(prefix="telvanor-e2e-instance-")
    os.chmod(root, 0o755)
    runtime = os.path.join(root, "runtime")
    temporary = os.path.join(root, "tmp")
    os.mkdir(runtime)
    os.chmod(runtime, runtime_mode)
    os.mkdir(temporary)
    os.chmod(temporary, 0o1777)
    # A closed runtime folder is another user's; an open one is everyone's.
    owned_by_nobody = [runtime] if runtime_mode == 0o700 else []
    if squat_temporary:
        # Another user took the name of this user's temporary folder first.
        squatted = os.path.join(temporary, f"{IDENTIFIER}-{os.geteuid()}")
        os.mkdir(squatted)
        owned_by_nobody.append(squatted)
    if os.geteuid() == 0:
        for path in owned_by_nobody:
            os.chown(path, NOBODY, NOBODY)
    return {
        "env": {"XDG_RUNTIME_DIR": runtime, "TMPDIR": temporary},
        "cleanup": lambda: shutil.rmtree(root, ignore_errors=True),
    }


def case_a_runtime_folder_open_to_everyone_still_gives_one_instance(app):
    app.wait_for_page("main")
    check(NO_SINGLE_INSTANCE not in app.output(), f"no single instance: {app.output()[-2000:]}")
    second = subprocess.run([app.binary], env=app.env, timeout=20, capture_output=True)
    check_eq(second.returncode, 0, f"the second launch's exit code (output: {second.stderr[-2000:]!r})")
    wait_until(lambda: app.windows().get("main", {}).get("mapped"), what="main raised by the second launch")


case_a_runtime_folder_open_to_everyone_still_gives_one_instance.prepare = lambda: folders(0o1777, False)


def case_where_no_folder_serves_the_program_runs_alone_and_says_why(app):
    if os.geteuid() != 0:
        skip("needs root to make folders of another user")
    app.wait_for_page("main")
    lines = [line for line in app.output().splitlines() if line.startswith(NO_SINGLE_INSTANCE)]
    check_eq(len(lines), 1, f"lines saying why, in: {app.output()[-2000:]!r}")
    check_eq(lines[0].count("does not belong to this user"), 2, f"the causes named: {lines[0]!r}")
    check_eq(app.invoke("main", "consume_pending_deep_link"), {"ok": True, "value": None}, "a call")


case_where_no_folder_serves_the_program_runs_alone_and_says_why.prepare = lambda: folders(0o700, True)
