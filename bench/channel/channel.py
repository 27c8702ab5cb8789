"""The packet channel: lines into frames, frames into 1200-baud AFSK audio
(direwolf's gen_packets), seeded white noise, and the audio demodulated
again (direwolf's atest, or direwolf itself with PASSALL so that frames
failing their CRC reach the log as well). What comes out is the capture log
a receiver would keep: the frames' data in the order they were heard.

The clean audio of a transmission depends only on its frames, so it is made
once and kept in the cache directory under the hash of the frames; only the
noise differs between trials.
"""

import fcntl
import hashlib
import os
import re
import subprocess
import tempfile
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE_RATE = 8000      # enough for 1200/2200 Hz tones; a sixth of the audio of 48 kHz
MAX_INFO = 256          # bytes of data in one frame, gen_packets' line end included
MAX_TEXT = 340          # gen_packets reads its frames as text lines of limited length
SOURCE = "DB0XAV"


def cache_dir():
    path = os.environ.get("CHANNEL_CACHE", os.path.join(HERE, "cache"))
    os.makedirs(path, exist_ok=True)
    return path


def noise_tool():
    """The noise generator, built once beside the cache (C++, seeded)."""
    source = os.path.join(HERE, "noise.cpp")
    binary = os.path.join(cache_dir(), "noise")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        partial = f"{binary}.{os.getpid()}"
        subprocess.run(["g++", "-O2", "-o", partial, source], check=True)
        os.replace(partial, binary)
    return binary


def _escaped(data):
    # gen_packets takes <0xNN> for a byte; line ends, controls and '<' (which
    # would start such a sequence) are written that way, the rest as it is.
    return b"".join(b"<0x%02x>" % c if c < 0x20 or c == 0x7F or c == 0x3C else bytes([c]) for c in data)


def frames_of(lines):
    """Packs whole lines (each ending in CR, as a mailbox forwards them) into
    frames of at most MAX_INFO bytes. gen_packets ends every frame with LF,
    which counts toward the frame and is dropped again on receipt."""
    frames, current, text = [], b"", 0
    for line in lines:
        piece = line + b"\r"
        while len(piece) + 1 > MAX_INFO:          # a line longer than a frame goes in pieces
            frames.append(piece[:MAX_INFO - 1])
            piece = piece[MAX_INFO - 1:]
        cost = len(_escaped(piece))
        if current and (len(current) + len(piece) + 1 > MAX_INFO or text + cost > MAX_TEXT):
            frames.append(current)
            current, text = b"", 0
        current += piece
        text += cost
    if current:
        frames.append(current)
    return frames


def message(subject, data):
    """One mailbox message as it is read out: a header, the body's lines, a prompt."""
    body = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    if body and body[-1] == b"":
        body.pop()
    return [b"From: DL1ABC  To: ALL @EU  Subject: " + subject.encode(), b""] + body + [b"", b"DB0XAV>"]


def modulated(frames, directory):
    """The clean audio of these frames, kept in the directory under their
    hash; trials running at once make it once (the others wait)."""
    text = b"".join(b"%s>F%05d:%s\n" % (SOURCE.encode(), n % 100000, _escaped(f)) for n, f in enumerate(frames))
    key = hashlib.sha256(text).hexdigest()[:24]
    wav = os.path.join(directory, f"{key}.wav")
    with open(wav + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(wav):
            with tempfile.TemporaryDirectory(dir=directory) as scratch:
                listing = os.path.join(scratch, "frames.txt")
                with open(listing, "wb") as out:
                    out.write(text)
                partial = os.path.join(scratch, "clean.wav")
                subprocess.run(["gen_packets", "-r", str(SAMPLE_RATE), "-o", partial, listing],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                os.replace(partial, wav)
    return wav


_ansi = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")
_hex_line = re.compile(rb"^  ([0-9a-f]{3}):  ((?:[0-9a-f]{2} ){1,16})")


def _frames_in_dump(output):
    """The frames of a hex dump (atest -h, direwolf -d p), as raw bytes."""
    frames = []
    for line in _ansi.sub(b"", output).split(b"\n"):
        match = _hex_line.match(line + b" ")
        if not match:
            continue
        if match.group(1) == b"000":
            frames.append(bytearray())
        if frames:
            frames[-1] += bytes.fromhex(match.group(2).decode())
    return [bytes(f) for f in frames]


def _split(frame):
    """(sequence number or None, data) of a received frame. A frame whose
    address field cannot be found is trash the TNC passed on whole."""
    for end in range(13, min(len(frame), 70), 7):
        if frame[end] & 1:
            break
    else:
        return None, frame
    callsign = bytes(b >> 1 for b in frame[0:6]).decode("latin1")
    number = int(callsign[1:]) if callsign[0] == "F" and callsign[1:].isdigit() else None
    data = frame[end + 3:]
    return number, data


_passall_conf = """ADEVICE stdin null
ARATE {rate}
ACHANNELS 1
CHANNEL 0
MODEM 1200
FIX_BITS 0 PASSALL
AGWPORT 0
KISSPORT 0
"""


@dataclass
class Reception:
    sent: int = 0              # frames sent
    intact: int = 0            # frames received as sent
    damaged: int = 0           # frames received changed (pass-through only)
    extra: int = 0             # received frames that are no sent frame at all
    air_bytes: int = 0         # data bytes sent
    log: bytes = b""
    frames: list = field(default_factory=list)

    @property
    def loss(self):
        return 1.0 - self.intact / self.sent if self.sent else 0.0


def transmit(lines, level, seed, passall=False, scratch=None):
    """Sends the lines over the noisy channel; returns what was received.
    The clean audio is cached unless a scratch directory is given for it
    (reports and corrections differ in every trial)."""
    frames = frames_of(lines)
    wav = modulated(frames, scratch or cache_dir())
    noise = subprocess.Popen([noise_tool(), wav, "-", f"{level:.6f}", str(seed)], stdout=subprocess.PIPE)
    if passall:
        with tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False) as conf:
            conf.write(_passall_conf.format(rate=SAMPLE_RATE))
        demod = ["direwolf", "-c", conf.name, "-t", "0", "-q", "hd", "-d", "p", "-"]
    else:
        demod = ["atest", "-h", "/dev/stdin"]
    try:
        output = subprocess.run(demod, stdin=noise.stdout, capture_output=True).stdout
    finally:
        noise.stdout.close()
        noise.wait()
        if passall:
            os.unlink(conf.name)

    got = Reception(sent=len(frames), air_bytes=sum(len(f) + 1 for f in frames))
    seen = set()
    log = []
    for frame in _frames_in_dump(output):
        number, data = _split(frame)
        if data.endswith(b"\n"):
            data = data[:-1]
        if number is not None and number < len(frames) and data == frames[number]:
            if number in seen:
                continue            # the same frame heard twice is logged once
            seen.add(number)
        elif number is not None and number < len(frames):
            got.damaged += 1
        else:
            got.extra += 1
        got.frames.append((number, data))
        # A monitor prints every frame on a line of its own: trash that ends
        # without a line end does not run into the next frame's first line.
        log.append(data if data.endswith(b"\r") else data + b"\r")
    got.intact = len(seen)
    # The capture program writes the received text with its own line ends.
    got.log = b"".join(log).replace(b"\r", b"\n")
    return got
