"""Deep links as the desktop delivers them: on the command line at launch, from
a second launch, and through the desktop's opener once the scheme is
registered; plus the main page actually drawn after the hand-over."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq, wait_until  # noqa: E402

LISTEN = """
window.__e2eLinks = [];
await window.__DESKTOP_SHELL__.event.listen("telvanor-deep-link", (event) => window.__e2eLinks.push(event.payload));
return true;
"""


def received_links(app):
    return app.eval("main", "return window.__e2eLinks;")


def case_launch_link_waits_for_the_page(app):
    app.wait_for_page("main")
    check_eq(
        app.invoke("main", "consume_pending_deep_link"),
        {"ok": True, "value": "telvanor://invite/depart"},
        "the launch link",
    )
    check_eq(app.invoke("main", "consume_pending_deep_link"), {"ok": True, "value": None}, "a second take")


case_launch_link_waits_for_the_page.prepare = lambda: {"args": ['  "telvanor://invite/depart"  ']}


def case_second_launch_hands_over_and_raises_main(app):
    app.wait_for_page("main")
    app.eval("main", LISTEN)
    second = subprocess.run(
        [app.binary, '"telvanor://invite/second"'], env=app.env, timeout=20, capture_output=True
    )
    check_eq(second.returncode, 0, "the second launch's exit code")
    links = wait_until(lambda: received_links(app), what="the deep-link event")
    check_eq(links, [{"url": "telvanor://invite/second"}], "the delivered link")
    check_eq(
        app.invoke("main", "consume_pending_deep_link"),
        {"ok": True, "value": "telvanor://invite/second"},
        "the pending link",
    )
    windows = wait_until(
        lambda: (lambda found: found if found.get("main", {}).get("mapped") else None)(app.windows()),
        what="the main window on screen",
    )
    check(windows["main"]["visible"], "main is not visible after a second launch")


def case_the_desktop_opener_reaches_the_running_program(app):
    app.wait_for_page("main")
    app.eval("main", LISTEN)
    handler = subprocess.run(
        ["xdg-mime", "query", "default", "x-scheme-handler/telvanor"], env=app.env, capture_output=True, text=True
    )
    check_eq(handler.stdout.strip(), "telvanor-url-handler.desktop", "the registered scheme handler")
    subprocess.run(["xdg-open", "telvanor://invite/ouvert"], env=app.env, timeout=20, check=True)
    links = wait_until(lambda: received_links(app), timeout=20, what="the link opened by xdg-open")
    check_eq(links, [{"url": "telvanor://invite/ouvert"}], "the link from the opener")


def case_main_page_is_drawn_after_the_hand_over(app):
    wait_until(
        lambda: (lambda found: found if "splashscreen" not in found and found.get("main", {}).get("mapped") else None)(
            app.windows()
        ),
        timeout=20,
        what="the hand-over",
    )
    # The page's own background, read back from the screen through the
    # native screen capture: a page that is not drawn shows the toolkit's grey.
    sample = app.eval(
        "main",
        """
        await new Promise((done) => setTimeout(done, 500));
        const url = await window.__DESKTOP_SHELL__.core.invoke("capture_share_source_frame", {sourceId: "monitor:0", maxWidth: 1920});
        const image = new Image();
        image.src = url;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        const [r, g, b] = context.getImageData(960, 200, 1, 1).data;
        return {width: image.width, height: image.height, r, g, b};
        """,
    )
    check_eq((sample["width"], sample["height"]), (1920, 1080), "screen size")
    # The stand-in page's background is #111327.
    check(sample["r"] < 60 and sample["g"] < 60 and sample["b"] < 90, f"the main page is not drawn: {sample}")
