"""The computer's sound from the page: a tone played by another program on a
private sound server is captured, polled as base64 PCM chunks, and stopped."""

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


class SoundServer:
    """A headless PulseAudio server with a null sink, on a private socket."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="telvanor-e2e-pulse-")
        os.mkdir(os.path.join(self.folder, "runtime"))
        self.socket = os.path.join(self.folder, "native")
        env = {
            key: value
            for key, value in os.environ.items()
            # A shared session bus (or a display to start one on) makes servers fight over its name.
            if key not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PULSE_SERVER")
        }
        env.update(HOME=self.folder, XDG_RUNTIME_DIR=self.folder, PULSE_RUNTIME_PATH=os.path.join(self.folder, "runtime"))
        self.log = open(os.path.join(self.folder, "pulseaudio.log"), "wb")
        self.process = subprocess.Popen(
            [
                "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                "--realtime=no", "--high-priority=no", "--log-target=stderr",
                f"--load=module-native-protocol-unix socket={self.socket} auth-anonymous=1",
                f"--load=module-null-sink sink_name={SINK} rate=48000 channels=2",
            ],
            env=env, stdout=self.log, stderr=subprocess.STDOUT,
        )
        self.address = f"unix:{self.socket}"
        client_env = dict(os.environ, PULSE_SERVER=self.address)
        wait_until(
            lambda: subprocess.run(["pactl", "set-default-sink", SINK], env=client_env, capture_output=True).returncode
            == 0,
            timeout=10,
            what="the sound server",
        )
        self.player = None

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
            ["paplay", f"--device={SINK}", path], env=dict(os.environ, PULSE_SERVER=self.address)
        )

    def stop(self):
        for process in (self.player, self.process):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


server_for_case = {}


def prepare_sound():
    server = SoundServer()
    server_for_case["server"] = server
    return {"env": {"PULSE_SERVER": server.address}, "cleanup": server.stop}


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
