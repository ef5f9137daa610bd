"""The computer's sound from the page: a tone played by another program on a
private sound server is captured, polled as base64 PCM chunks, and stopped; by
default the program's own sound (the page's) is left out of what is captured."""

import base64
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_e2e import check, check_eq, wait_until  # noqa: E402

SINK = "telvanor_e2e"


def server_environment(folder, **changes):
    """This environment for a server in `folder`; a shared session bus (or a
    display to start one on) or another sound server would make servers fight."""
    env = {
        key: value
        for key, value in os.environ.items()
        if key not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PULSE_SERVER", "PULSE_RUNTIME_PATH", "PIPEWIRE_REMOTE")
    }
    env.update(HOME=folder, XDG_RUNTIME_DIR=folder, **changes)
    return env


class SoundServer:
    """A headless sound server with a null sink as its default output, in a private folder."""

    def __init__(self, prefix):
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.processes = []
        self.player = None
        self.address = None
        self.program_env = {}

    def launch(self, arguments, env):
        log = open(os.path.join(self.folder, os.path.basename(arguments[0]) + ".log"), "wb")
        self.processes.append(subprocess.Popen(arguments, env=env, stdout=log, stderr=subprocess.STDOUT))
        log.close()

    def pactl(self, *arguments):
        env = dict(os.environ, PULSE_SERVER=self.address, **self.program_env)
        return subprocess.run(["pactl", *arguments], env=env, capture_output=True, text=True)

    def wait_for_default_sink(self):
        wait_until(
            lambda: self.pactl("set-default-sink", SINK).returncode == 0
            and self.pactl("get-default-sink").stdout.strip() == SINK,
            timeout=15,
            what="the sound server's default sink",
        )

    def play_tone(self, seconds=20, frequency=1000):
        path = os.path.join(self.folder, "tone.wav")
        with wave.open(path, "wb") as out:
            out.setnchannels(2)
            out.setsampwidth(2)
            out.setframerate(48000)
            frames = bytearray()
            for n in range(48000 * seconds):
                sample = int(12000 * math.sin(2 * math.pi * frequency * n / 48000))
                frames += struct.pack("<hh", sample, sample)
            out.writeframes(bytes(frames))
        self.player = subprocess.Popen(
            ["paplay", f"--device={SINK}", path], env=dict(os.environ, PULSE_SERVER=self.address, **self.program_env)
        )

    def stop(self):
        for process in [self.player, *reversed(self.processes)]:
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class PulseAudioServer(SoundServer):
    """The PulseAudio daemon, on a private socket."""

    def __init__(self):
        super().__init__("telvanor-e2e-pulse-")
        os.mkdir(os.path.join(self.folder, "runtime"))
        socket = os.path.join(self.folder, "native")
        self.launch(
            [
                "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                "--realtime=no", "--high-priority=no", "--log-target=stderr",
                f"--load=module-native-protocol-unix socket={socket} auth-anonymous=1",
                f"--load=module-null-sink sink_name={SINK} rate=48000 channels=2 norewinds=1",
            ],
            server_environment(self.folder, PULSE_RUNTIME_PATH=os.path.join(self.folder, "runtime")),
        )
        self.address = f"unix:{socket}"
        self.wait_for_default_sink()


class PipeWireServer(SoundServer):
    """PipeWire with its session manager and its PulseAudio protocol server, on a bus of its own."""

    def __init__(self):
        super().__init__("telvanor-e2e-pipewire-")
        bus = os.path.join(self.folder, "bus")
        env = server_environment(
            self.folder,
            DBUS_SESSION_BUS_ADDRESS=f"unix:path={bus}",
            PIPEWIRE_RUNTIME_DIR=self.folder,
            XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
            XDG_STATE_HOME=os.path.join(self.folder, "state"),
        )
        self.launch(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={bus}"], env)
        wait_until(lambda: os.path.exists(bus), timeout=15, what="the bus")
        self.launch(["pipewire"], env)
        wait_until(lambda: os.path.exists(os.path.join(self.folder, "pipewire-0")), timeout=15, what="PipeWire")
        self.launch(["wireplumber"], env)
        self.launch(["pipewire-pulse"], env)
        self.address = "unix:" + os.path.join(self.folder, "pulse", "native")
        # The program reaches the graph itself too, for the mix without its own streams.
        self.program_env = {"PIPEWIRE_RUNTIME_DIR": self.folder}
        wait_until(lambda: self.pactl("info").returncode == 0, timeout=15, what="PipeWire's PulseAudio protocol")
        loaded = self.pactl("load-module", "module-null-sink", f"sink_name={SINK}", "rate=48000", "channels=2")
        check(loaded.returncode == 0, f"the test sink could not be made: {loaded.stderr}")
        self.wait_for_default_sink()


server_for_case = {}


def preparing(kind):
    def prepare():
        server = kind()
        server_for_case["server"] = server
        return {"env": {"PULSE_SERVER": server.address, **server.program_env}, "cleanup": server.stop}

    return prepare


prepare_sound = preparing(PulseAudioServer)


def peak(pcm):
    samples = struct.unpack(f"<{len(pcm) // 2}h", pcm)
    return max(abs(sample) for sample in samples) if samples else 0


def case_a_tone_from_another_program_reaches_the_page(app):
    server = server_for_case["server"]
    server.play_tone()
    app.wait_for_page("main")
    started = app.invoke(
        "main", "native_system_audio_start_capture", {"excludeCurrentProcess": True, "sampleRate": 44100, "channels": 2}
    )
    check(started["ok"], f"the capture did not start: {started}")
    status = started["value"]
    check_eq(
        (status["active"], status["backend"], status["sampleRate"], status["channels"]),
        (True, "windows-wasapi-process-loopback", 44100, 2),
        "the status after start",
    )

    loudest = 0
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and loudest < 3000:
        chunk = app.invoke("main", "native_system_audio_read_chunk")
        check(chunk["ok"], f"read_chunk failed: {chunk}")
        if chunk["value"] is None:
            time.sleep(0.012)
            continue
        value = chunk["value"]
        check_eq((value["sampleRate"], value["channels"]), (44100, 2), "the chunk's format")
        check(value["frameCount"] <= 44100 // 25, f"a chunk larger than 40 ms: {value['frameCount']}")
        pcm = base64.b64decode(value["pcmBase64"])
        check_eq(len(pcm), value["frameCount"] * 4, "the chunk's byte length")
        loudest = max(loudest, peak(pcm))
    check(loudest >= 3000, f"the tone never came through (peak {loudest})")

    check_eq(app.invoke("main", "native_system_audio_stop_capture"), {"ok": True, "value": None}, "stop")
    stopped = app.invoke("main", "native_system_audio_status")["value"]
    check(not stopped["active"], f"still active after stop: {stopped}")
    check_eq(app.invoke("main", "native_system_audio_read_chunk"), {"ok": True, "value": None}, "a read after stop")


case_a_tone_from_another_program_reaches_the_page.prepare = prepare_sound

OTHER_TONE = 1000  # Hz, played by another program
PAGE_TONE = 440  # Hz, played by the page through the webview's own audio output
RATE = 48000
WINDOW = RATE // 10  # 100 ms of frames


def amplitude(samples, frequency):
    """Goertzel: the amplitude (0 to 1 of full scale) of `frequency` in one channel's samples."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
    before = earlier = 0.0
    for sample in samples:
        before, earlier = sample + coefficient * before - earlier, before
    power = before * before + earlier * earlier - coefficient * before * earlier
    return 2 * math.sqrt(max(power, 0.0)) / len(samples) / 32768


def record_tones(app, args):
    """Starts a capture with `args`, collects 1.5 s of the other program's tone
    (100 ms windows of the left channel where it plays), stops, and answers the
    status and the mean amplitude of each tone over those windows."""
    started = app.invoke("main", "native_system_audio_start_capture", args)
    check(started["ok"], f"the capture did not start: {started}")
    left = []
    heard = []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and len(heard) < 15:
        chunk = app.invoke("main", "native_system_audio_read_chunk")
        check(chunk["ok"], f"read_chunk failed: {chunk}")
        if chunk["value"] is None:
            time.sleep(0.012)
            continue
        pcm = base64.b64decode(chunk["value"]["pcmBase64"])
        left.extend(struct.unpack(f"<{len(pcm) // 2}h", pcm)[0::2])
        while len(left) >= WINDOW:
            window, left = left[:WINDOW], left[WINDOW:]
            if amplitude(window, OTHER_TONE) >= 0.1:
                heard.append(window)
    check_eq(app.invoke("main", "native_system_audio_stop_capture"), {"ok": True, "value": None}, "stop")
    check(len(heard) >= 15, f"the other program's tone was heard in only {len(heard)} windows of 100 ms")
    return (
        started["value"],
        sum(amplitude(window, OTHER_TONE) for window in heard) / len(heard),
        sum(amplitude(window, PAGE_TONE) for window in heard) / len(heard),
    )


def our_own_sound_is_left_out_by_default(app):
    server = server_for_case["server"]
    server.play_tone(frequency=OTHER_TONE)
    app.wait_for_page("main")
    state = app.eval(
        "main",
        f"""
        const context = new AudioContext({{ sampleRate: {RATE} }});
        const tone = context.createOscillator();
        tone.frequency.value = {PAGE_TONE};
        const level = context.createGain();
        level.gain.value = 0.3;
        tone.connect(level);
        level.connect(context.destination);
        tone.start();
        await context.resume();
        window.pageTone = context;
        return context.state;
        """,
    )
    check_eq(state, "running", "the page's audio context")

    # The web interface's call: no arguments, so the default mode.
    status, other, page = record_tones(app, {"sampleRate": RATE, "channels": 2})
    check(status["excludeCurrentProcess"], f"the default start does not leave our own sound out: {status}")
    check(other >= 0.2, f"the other program's tone is faint: {other:.3f}")
    check(page < 0.02, f"the page's own tone is in the capture: {page:.3f} beside the other tone's {other:.3f}")

    # The whole mix of the same moment holds the page's tone: it really plays,
    # so its absence above is the exclusion's doing.
    status, other, page = record_tones(app, {"excludeCurrentProcess": False, "sampleRate": RATE, "channels": 2})
    check(not status["excludeCurrentProcess"], f"the whole mix was not asked for: {status}")
    check(page >= 0.1, f"the page's tone is missing from the whole mix: {page:.3f}; it does not play")
    check(other >= 0.2, f"the other program's tone is faint in the whole mix: {other:.3f}")


def case_our_own_sound_is_left_out_by_default_on_pulseaudio(app):
    our_own_sound_is_left_out_by_default(app)


def case_our_own_sound_is_left_out_by_default_on_pipewire(app):
    our_own_sound_is_left_out_by_default(app)


case_our_own_sound_is_left_out_by_default_on_pulseaudio.prepare = prepare_sound
case_our_own_sound_is_left_out_by_default_on_pipewire.prepare = preparing(PipeWireServer)
