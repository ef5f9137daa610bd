"""Calls in the real webview, as the web interface makes them: a screen share
fed by the native capture and the computer's sound fed by native chunks, each
sent from one peer connection to another in the main page; who may use the
microphone and camera; and the page's storage across a restart. WebKitGTK has
no WebRTC, so these run on the Qt WebEngine backend only."""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
from run_e2e import App, check, check_eq, skip, wait_until  # noqa: E402
from page_security import ForeignSite  # noqa: E402
from system_audio import PulseAudioServer  # noqa: E402

# Four blocks that the screen shows, as (red, green, blue).
BLOCKS = [(200, 30, 40), (30, 170, 70), (40, 60, 210), (230, 210, 40)]
SCREEN = (1920, 1080)
# A colour that went through scaling, VP8 and back may move this much per channel.
COLOUR_TOLERANCE = 32
TONE_HZ = 1000


def require_webrtc_backend(app):
    app.wait_for_page("main")
    agent = app.eval("main", "return navigator.userAgent;")
    if "QtWebEngine" not in agent:
        skip("the GTK backend's WebKitGTK has no WebRTC")
    check_eq(app.eval("main", "return typeof RTCPeerConnection;"), "function", "RTCPeerConnection in the main page")


def wait_for_splash_to_go(app):
    wait_until(lambda: "splashscreen" not in app.windows(), timeout=20, what="the splash to close")


class ColourBlocks:
    """A window of the test's own over the whole screen, two blocks by two."""

    def __init__(self, display):
        colours = ["%02x%02x%02x" % block for block in BLOCKS]
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(HERE), "colour_window.py"), "0", "0",
             str(SCREEN[0]), str(SCREEN[1]), "2", "2", *colours],
            env=dict(os.environ, DISPLAY=display), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        )
        line = self.process.stdout.readline()
        check(line.strip() == b"shown", "the colour window was not shown")

    def close(self):
        self.process.stdin.close()
        self.process.wait(5)


# Two peer connections in the page, joined without any server: what one sends,
# the other receives. `connectPeers(stream)` resolves with the receiving side's
# stream.
PEERS = """
async function connectPeers(stream) {
  const sender = new RTCPeerConnection();
  const receiver = new RTCPeerConnection();
  sender.onicecandidate = (event) => event.candidate && receiver.addIceCandidate(event.candidate);
  receiver.onicecandidate = (event) => event.candidate && sender.addIceCandidate(event.candidate);
  const received = new Promise((resolve) => {
    receiver.ontrack = (event) => resolve(event.streams[0] || new MediaStream([event.track]));
  });
  for (const track of stream.getTracks()) sender.addTrack(track, stream);
  const offer = await sender.createOffer();
  await sender.setLocalDescription(offer);
  await receiver.setRemoteDescription(offer);
  const answer = await receiver.createAnswer();
  await receiver.setLocalDescription(answer);
  await sender.setRemoteDescription(answer);
  window.__testPeers = {sender, receiver};
  return received;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
"""


def case_a_screen_share_reaches_the_other_peer_in_its_colours(app):
    require_webrtc_backend(app)
    wait_for_splash_to_go(app)
    blocks = ColourBlocks(app.display)
    try:
        started = app.invoke("main", "native_capture_start_session", {"sourceId": "monitor:0", "maxWidth": 640, "fps": 30})
        check(started["ok"], f"the session did not start: {started}")
        frame_url = started["value"]["frameUrl"]
        # The page pulls each new frame from the frame server, draws it on a
        # canvas, and sends the canvas's stream to the other peer, which plays
        # it in a video element drawn onto a second canvas.
        result = app.eval(
            "main",
            PEERS
            + f"""
            const frameUrl = {json.dumps(frame_url)};
            const source = document.createElement("canvas");
            source.width = 640;
            source.height = 360;
            const context = source.getContext("2d");
            let after = 0, drawn = 0, pulling = true;
            (async () => {{
              while (pulling) {{
                const response = await fetch(frameUrl + "?after=" + after);
                if (response.status !== 200) {{ await sleep(10); continue; }}
                const width = Number(response.headers.get("x-telvanor-width"));
                const height = Number(response.headers.get("x-telvanor-height"));
                after = Number(response.headers.get("x-telvanor-sequence"));
                const bgra = response.headers.get("content-type") === "application/x-telvanor-bgra";
                const pixels = new Uint8ClampedArray(await response.arrayBuffer());
                for (let i = 0; i < pixels.length; i += 4) {{
                  if (bgra) {{ const blue = pixels[i]; pixels[i] = pixels[i + 2]; pixels[i + 2] = blue; }}
                  pixels[i + 3] = 255;
                }}
                if (source.width !== width || source.height !== height) {{ source.width = width; source.height = height; }}
                context.putImageData(new ImageData(pixels, width, height), 0, 0);
                drawn += 1;
              }}
            }})();

            const remote = await connectPeers(source.captureStream(30));
            const video = document.createElement("video");
            video.muted = true;
            video.playsInline = true;
            video.srcObject = remote;
            document.body.appendChild(video);
            await video.play();
            let decoded = 0;
            const count = () => {{ decoded += 1; video.requestVideoFrameCallback(count); }};
            video.requestVideoFrameCallback(count);

            const target = document.createElement("canvas");
            const drawing = target.getContext("2d", {{willReadFrequently: true}});
            const centres = [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]];
            const expected = {json.dumps(BLOCKS)};
            const close = (a, b) => a.every((value, i) => Math.abs(value - b[i]) <= {COLOUR_TOLERANCE});
            let samples = [];
            // The encoder starts small and blurred and sharpens as the
            // connection's bandwidth estimate grows: sample until it holds.
            for (let tries = 0; tries < 150; tries += 1) {{
              await sleep(100);
              if (video.videoWidth === 0 || decoded < 10) continue;
              target.width = video.videoWidth;
              target.height = video.videoHeight;
              drawing.drawImage(video, 0, 0);
              samples = centres.map(([x, y]) => Array.from(
                drawing.getImageData(Math.floor(x * target.width), Math.floor(y * target.height), 1, 1).data.slice(0, 3)));
              if (samples.every((sample, i) => close(sample, expected[i]))) break;
            }}
            pulling = false;
            const state = window.__testPeers.receiver.connectionState;
            window.__testPeers.sender.close();
            window.__testPeers.receiver.close();
            return {{samples, drawn, decoded, state, width: video.videoWidth, height: video.videoHeight}};
            """,
        )
    finally:
        blocks.close()
        app.invoke("main", "native_capture_stop_session")
    check(result["drawn"] >= 10, f"too few frames came from the frame server: {result}")
    check(result["decoded"] >= 10, f"too few frames reached the other peer: {result}")
    check_eq(result["state"], "connected", "the receiving peer's connection")
    check(result["width"] > 0 and result["height"] > 0, f"no video size: {result}")
    for sample, expected, where in zip(result["samples"], BLOCKS, ("top left", "top right", "bottom left", "bottom right")):
        check(
            all(abs(a - b) <= COLOUR_TOLERANCE for a, b in zip(sample, expected)),
            f"the {where} block arrived as {sample}, not {list(expected)} (all: {result})",
        )


sound_for_case = {}


def prepare_sound():
    server = PulseAudioServer()
    sound_for_case["server"] = server
    return {"env": {"PULSE_SERVER": server.address}, "cleanup": server.stop}


def case_system_sound_reaches_the_other_peer_as_an_audio_track(app):
    require_webrtc_backend(app)
    server = sound_for_case["server"]
    server.play_tone(seconds=30, frequency=TONE_HZ)
    started = app.invoke(
        "main", "native_system_audio_start_capture", {"excludeCurrentProcess": True, "sampleRate": 48000, "channels": 2}
    )
    check(started["ok"], f"the capture did not start: {started}")
    try:
        # Chunks polled from native code are scheduled back to back into a
        # MediaStreamDestination, whose track goes to the other peer; there an
        # analyser measures the energy at the tone's frequency against the rest.
        result = app.eval(
            "main",
            PEERS
            + f"""
            const toneHz = {TONE_HZ};
            const sending = new AudioContext({{sampleRate: 48000}});
            await sending.resume();
            const destination = sending.createMediaStreamDestination();
            let playAt = 0, chunks = 0, polling = true;
            (async () => {{
              while (polling) {{
                const chunk = await window.__DESKTOP_SHELL__.core.invoke("native_system_audio_read_chunk");
                if (!chunk) {{ await sleep(10); continue; }}
                const bytes = Uint8Array.from(atob(chunk.pcmBase64), (c) => c.charCodeAt(0));
                const samples = new Int16Array(bytes.buffer, 0, chunk.frameCount * chunk.channels);
                const buffer = sending.createBuffer(chunk.channels, chunk.frameCount, chunk.sampleRate);
                for (let channel = 0; channel < chunk.channels; channel += 1) {{
                  const data = buffer.getChannelData(channel);
                  for (let i = 0; i < chunk.frameCount; i += 1) data[i] = samples[i * chunk.channels + channel] / 32768;
                }}
                const node = sending.createBufferSource();
                node.buffer = buffer;
                node.connect(destination);
                playAt = Math.max(playAt, sending.currentTime + 0.05);
                node.start(playAt);
                playAt += buffer.duration;
                chunks += 1;
              }}
            }})();

            const remote = await connectPeers(destination.stream);
            // Chromium lets a remote track's sound into WebAudio only while a
            // media element plays it.
            const element = new Audio();
            element.muted = true;
            element.srcObject = remote;
            await element.play();
            const receiving = new AudioContext({{sampleRate: 48000}});
            await receiving.resume();
            const analyser = receiving.createAnalyser();
            analyser.fftSize = 4096;
            analyser.smoothingTimeConstant = 0;
            receiving.createMediaStreamSource(remote).connect(analyser);
            const spectrum = new Float32Array(analyser.frequencyBinCount);
            const binHz = receiving.sampleRate / analyser.fftSize;
            const toneBin = Math.round(toneHz / binHz);
            let best = {{tone: -200, rest: -200}};
            for (let tries = 0; tries < 150; tries += 1) {{
              await sleep(100);
              analyser.getFloatFrequencyData(spectrum);
              // Silence reads as -Infinity dB; the floor keeps the comparison a number.
              let tone = -200, rest = -200;
              spectrum.forEach((db, bin) => {{
                if (Math.abs(bin - toneBin) <= 2) tone = Math.max(tone, db);
                else if (Math.abs(bin - toneBin) > 20 && bin * binHz > 100 && bin * binHz < 8000) rest = Math.max(rest, db);
              }});
              if (tone - rest > best.tone - best.rest) best = {{tone, rest}};
              if (tone > -50 && tone - rest > 25) break;
            }}
            polling = false;
            const state = window.__testPeers.receiver.connectionState;
            window.__testPeers.sender.close();
            window.__testPeers.receiver.close();
            await sending.close();
            await receiving.close();
            return {{tone: best.tone, rest: best.rest, chunks, state}};
            """,
        )
    finally:
        app.invoke("main", "native_system_audio_stop_capture")
    check(result["chunks"] >= 10, f"too few sound chunks came from native code: {result}")
    check_eq(result["state"], "connected", "the receiving peer's connection")
    check(result["tone"] > -50, f"the tone is too quiet at the other peer: {result}")
    check(result["tone"] - result["rest"] > 25, f"the tone does not stand out at the other peer: {result}")


case_system_sound_reaches_the_other_peer_as_an_audio_track.prepare = prepare_sound


site_for_case = {}

MEDIA_FRAME = b"""<!doctype html><html><body><script>
navigator.mediaDevices.getUserMedia({audio: true, video: true})
  .then((stream) => { stream.getTracks().forEach((track) => track.stop()); return "granted"; },
        (error) => error.name)
  .then((outcome) => fetch("/report?" + encodeURIComponent(outcome)));
</script></body></html>"""


def prepare_fake_devices():
    site = ForeignSite(frame_body=MEDIA_FRAME)
    site_for_case["site"] = site
    # Fake camera and microphone, but the real permission path: the fake-UI
    # switch would grant everything before the program is asked.
    return {"env": {"QTWEBENGINE_CHROMIUM_FLAGS": "--use-fake-device-for-media-stream"}, "cleanup": site.stop}


def case_microphone_and_camera_only_for_the_application(app):
    require_webrtc_backend(app)
    site = site_for_case["site"]
    own = app.eval(
        "main",
        """
        try {
          const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
          const kinds = stream.getTracks().map((track) => track.kind).sort();
          stream.getTracks().forEach((track) => track.stop());
          return {granted: true, kinds};
        } catch (error) {
          return {granted: false, error: error.name};
        }
        """,
    )
    check_eq(own, {"granted": True, "kinds": ["audio", "video"]}, "getUserMedia in the application's page")

    # A foreign frame that the page itself allows to ask: our handler refuses.
    app.eval(
        "main",
        f"""
        const frame = document.createElement("iframe");
        frame.allow = "camera; microphone";
        frame.src = {site.base + "/frame.html"!r};
        document.body.appendChild(frame);
        return true;
        """,
    )
    report = wait_until(lambda: site.reports, timeout=20, what="the foreign frame's report")[0]
    check_eq(report, "NotAllowedError", "getUserMedia in a foreign frame")


case_microphone_and_camera_only_for_the_application.prepare = prepare_fake_devices


def case_local_storage_survives_a_restart(app):
    require_webrtc_backend(app)
    wait_for_splash_to_go(app)
    app.eval("main", 'localStorage.setItem("telvanor.e2e-restart.v1", "conservé"); return true;')
    # The user closes the main window, which ends the program; the next start
    # keeps the same folders.
    app.eval(
        "main",
        'setTimeout(() => window.__DESKTOP_SHELL__.core.invoke("plugin:window|close", {label: "main"}), 0); return true;',
    )
    wait_until(lambda: app.process.poll() is not None, timeout=20, what="the program to end")
    check_eq(app.process.returncode, 0, "the first run's exit code")
    app.close()
    stores = [folder for folder, _, _ in os.walk(app.env["XDG_DATA_HOME"]) if os.path.basename(folder) == "Local Storage"]
    check(stores, "the page's storage is not under the user's data folder")
    again = App(app.binary, app.display, extra_env={
        key: app.env[key] for key in
        ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")
    })
    try:
        again.wait_for_page("main")
        check_eq(again.eval("main", 'return localStorage.getItem("telvanor.e2e-restart.v1");'), "conservé",
                 "the stored value after a restart")
    finally:
        again.close()
        again.cleanup()
