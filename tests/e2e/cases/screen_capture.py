"""Screen sharing from the page: share sources and their previews, a capture
session on the screen, its frames through the loopback frame server fetched
with the page's own origin, and the session's end."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq  # noqa: E402


def case_share_sources_and_preview(app):
    app.wait_for_page("main")
    sources = app.invoke("main", "list_share_sources")
    check(sources["ok"], f"list_share_sources failed: {sources}")
    monitors = [source for source in sources["value"] if source["kind"] == "monitor"]
    check(monitors, f"no monitor listed: {sources['value']}")
    # Key order as the page sees it (the control channel's own JSON does not keep it).
    keys = app.eval("main", 'return Object.keys((await window.__DESKTOP_SHELL__.core.invoke("list_share_sources"))[0]);')
    check_eq(keys, ["id", "kind", "name", "subtitle", "width", "height", "isPrimary"], "keys")
    check_eq((monitors[0]["id"], monitors[0]["subtitle"]), ("monitor:0", "1920 × 1080"), "the first monitor")
    titles = [source["name"] for source in sources["value"] if source["kind"] == "window"]
    check(not any("Telvanor" in title for title in titles), f"our own windows are offered: {titles}")

    preview = app.eval(
        "main",
        """
        const url = await window.__DESKTOP_SHELL__.core.invoke("capture_share_source_frame", {sourceId: "monitor:0", maxWidth: 320});
        const image = new Image();
        image.src = url;
        await image.decode();
        return {prefix: url.slice(0, 23), width: image.width, height: image.height};
        """,
    )
    check_eq(preview, {"prefix": "data:image/jpeg;base64,", "width": 320, "height": 180}, "the preview")
    for source_id, error in (("monitor:9", "Écran introuvable."), ("monitor", "Source de partage invalide.")):
        refused = app.invoke("main", "capture_share_source_frame", {"sourceId": source_id})
        check_eq(refused, {"ok": False, "error": error}, f"the preview of {source_id}")


def case_capture_session_serves_frames_to_the_page(app):
    app.wait_for_page("main")
    started = app.invoke("main", "native_capture_start_session", {"sourceId": "monitor:0", "maxWidth": 640, "fps": 10})
    check(started["ok"], f"the session did not start: {started}")
    status = started["value"]
    check_eq(
        (status["active"], status["sourceId"], status["maxWidth"], status["fps"], status["engine"]),
        (True, "monitor:0", 640, 10, "windows-graphics-capture"),
        "the session's status",
    )
    frame_url = status["frameUrl"]
    check(frame_url and frame_url.startswith("http://127.0.0.1:"), f"frame URL: {frame_url}")

    fetched = app.eval(
        "main",
        f"""
        const response = await fetch({frame_url!r} + "?after=0");
        const body = await response.arrayBuffer();
        return {{
          status: response.status,
          type: response.headers.get("content-type"),
          width: response.headers.get("x-telvanor-width"),
          height: response.headers.get("x-telvanor-height"),
          length: body.byteLength,
        }};
        """,
    )
    check_eq(
        fetched,
        {"status": 200, "type": "application/x-telvanor-bgra", "width": "640", "height": "360", "length": 640 * 360 * 4},
        "the frame fetched by the page",
    )
    frame = app.invoke("main", "native_capture_read_frame")
    check(frame["ok"] and frame["value"]["width"] == 640, f"read_frame: {frame}")
    check_eq(frame["value"]["mimeType"], "application/x-telvanor-bgra", "the frame's type")

    check_eq(app.invoke("main", "native_capture_stop_session"), {"ok": True, "value": None}, "stop")
    stopped = app.invoke("main", "native_capture_status")["value"]
    check(not stopped["active"] and stopped["frameUrl"] is None, f"status after stop: {stopped}")
    gone = app.eval(
        "main",
        f"""
        try {{ await fetch({frame_url!r}); return "answered"; }} catch (error) {{ return "gone"; }}
        """,
    )
    check_eq(gone, "gone", "the frame server after stop")
