"""A second launch hands over to the running program before it needs a
display: started from a session without one (a terminal over ssh, a desktop
entry run by a service) it still reaches the running window and ends with 0."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq, wait_until  # noqa: E402


def case_without_a_display_it_hands_over(app):
    app.wait_for_page("main")
    app.eval(
        "main",
        """
        window.__e2eLinks = [];
        await window.__DESKTOP_SHELL__.event.listen("telvanor-deep-link", (event) => window.__e2eLinks.push(event.payload));
        return true;
        """,
    )
    env = {name: value for name, value in app.env.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    second = subprocess.run([app.binary, "telvanor://invite/sans-ecran"], env=env, timeout=20, capture_output=True)
    check_eq(second.returncode, 0, f"the second launch's exit code (output: {second.stderr[-2000:]!r})")
    links = wait_until(lambda: app.eval("main", "return window.__e2eLinks;"), what="the handed-over link")
    check_eq(links, [{"url": "telvanor://invite/sans-ecran"}], "the link of the second launch")
    wait_until(lambda: app.windows().get("main", {}).get("mapped"), what="main raised by the second launch")
