#!/usr/bin/env python3
"""One trial over the packet channel: a file sent one way, decoded by the
receiver, and (for XAVRO) the round trip of error report and correction over
the same channel until the file is complete or the rounds run out.

Methods: plain, fec5, fec10, fec20 (XAVRO, with recovery files at that rate),
plaincf (XAVRO plain parts, every correction made with -fec 20, so that it
carries recovery lines for its own lines lost on the way),
uu (uuencode, decoded by uudeview) and b64par2 (base64 with par2 recovery
files at 10 % of blocks of 1024 bytes in one recovery file (par2's own
choice for a small file is blocks of a few bytes, whose checksums outweigh
the file; and every further recovery file repeats the checksums of all
blocks), each decoded line by line, then par2 repair).

usage: trial.py FILE METHOD LEVEL SEED [--passall] [--rounds N] [--xavro PATH] [--keep DIR]
prints one line of JSON with what was measured.
"""

import argparse
import binascii
import collections
import fcntl
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import channel  # noqa: E402

METHODS = ("plain", "plaincf", "fec5", "fec10", "fec20", "uu", "b64par2")


def run(command, cwd, timeout=300):
    """Runs a command; returns (status, console text). A command that hangs
    counts as failed (status -9), never as a result."""
    try:
        done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return done.returncode, (done.stdout + done.stderr).decode("latin1")
    except subprocess.TimeoutExpired:
        return -9, "timeout"


def same(path, original):
    if not os.path.isfile(path) or os.path.islink(path):
        return False
    with open(path, "rb") as a, open(original, "rb") as b:
        return a.read() == b.read()


def messages_of(paths):
    lines = []
    for path in paths:
        with open(path, "rb") as f:
            lines += channel.message(os.path.basename(path), f.read())
    return lines


class Trial:
    def __init__(self, original, method, level, seed, passall, rounds, xavro, work, transcript=None):
        self.original = os.path.abspath(original)
        self.name = os.path.basename(original)
        self.stem = self.name.split(".")[0]
        self.method, self.level, self.seed, self.passall = method, level, seed, passall
        self.max_rounds, self.xavro = rounds, xavro
        self.sender = os.path.join(work, "sender")
        self.receiver = os.path.join(work, "receiver")
        os.makedirs(self.sender)
        self.scratch = os.path.join(work, "audio")
        os.makedirs(self.receiver)
        os.makedirs(self.scratch)
        shutil.copy2(self.original, self.sender)
        self.size = os.path.getsize(self.original)
        self.row = dict(file=self.name, size=self.size, method=method, channel="pass" if passall else "crc",
                        level=level, seed=seed, frames=0, frame_loss=0.0, lines_sent=0, lines_damaged=0,
                        x_lost="", x_repaired="", x_rebuilt="", one_pass=0, rounds="", delivered=0,
                        wrong_ok=0, status="", air=0.0, air_total=0.0, sysop=0, force=0)
        self.air_bytes = 0
        self.x_seconds = 0.0
        self.transcript = transcript  # every command and what it said, for a trial that is kept

    # ---- the channel ----------------------------------------------------
    def send(self, lines, seed, to_dir, log_name, cached=False):
        got = channel.transmit(lines, self.level, seed, self.passall, None if cached else self.scratch)
        self.air_bytes += got.air_bytes
        with open(os.path.join(to_dir, log_name), "wb") as f:
            f.write(got.log)
        return got

    def forward(self, paths):
        lines = messages_of(paths)
        got = self.send(lines, self.seed * 1000 + 1, self.receiver, "capture.log", cached=True)
        body = collections.Counter(line for path in paths for line in messages_of([path])[2:-2])
        heard = collections.Counter(got.log.split(b"\n"))
        self.row.update(frames=got.sent, frame_loss=round(got.loss, 5), lines_sent=sum(body.values()),
                        lines_damaged=sum((body - heard).values()), air=round(got.air_bytes / self.size, 3))

    def xavro_run(self, args, cwd):
        start = time.monotonic()
        status, text = run([self.xavro, *args, "-y"], cwd)
        self.x_seconds += time.monotonic() - start
        if self.transcript:
            with open(self.transcript, "a", encoding="latin1") as f:
                f.write(f"==== {os.path.basename(cwd)}$ xavro {' '.join(args)} -y\n{text}==== result {status}\n\n")
        return status, text

    def keep_copy(self, path, name):
        """What went on the air in each round, beside the transcript of a kept trial."""
        if self.transcript:
            shutil.copy2(path, os.path.join(os.path.dirname(self.transcript), name))

    # ---- XAVRO ----------------------------------------------------------
    def decode(self):
        """The receiver's decoding; -sysop when the program suggests it."""
        args = [self.stem] + (["-sysop"] if self.row["sysop"] else [])
        status, text = self.xavro_run(args, self.receiver)
        if status != 0 and not self.row["sysop"] and f"'xavro {self.stem} -sysop'" in text:
            self.row["sysop"] = 1
            status, text = self.xavro_run([self.stem, "-sysop"], self.receiver)
        forced = re.search(r"\('xavro (\S+) -f'\)", text)
        if status != 0 and forced:
            self.row["force"] = 1
            status, text = self.xavro_run([forced.group(1), "-f"] + args[1:], self.receiver)
        return status, text

    def judge(self, status):
        """True when the file is there and right. A result 0 with a wrong or
        missing file is the one outcome that must never happen."""
        if status != 0:
            return False
        if same(os.path.join(self.receiver, self.name), self.original):
            return True
        self.row["wrong_ok"] = 1
        return False

    def xavro_trial(self):
        fec = {"plain": [], "plaincf": [], "fec5": ["-fec", "5"], "fec10": ["-fec", "10"], "fec20": ["-fec", "20"]}[self.method]
        status, text = self.xavro_run([self.name, *fec], self.sender)
        if status != 0:
            raise RuntimeError(f"encoding failed ({status}): {text}")
        sent = sorted(p for p in glob.glob(os.path.join(self.sender, self.stem + ".*")) if not p.endswith(self.name))
        parts = [p for p in sent if re.search(r"\.p[0-9a-f]{2}$", p)]
        recovery = [p for p in sent if re.search(r"\.f[0-9a-f]{2}$", p)]
        self.forward(parts + recovery)

        self.xavro_run(["capture.log", "-x"], self.receiver)
        status, text = self.decode()
        lost = re.search(r"(\d+) lines? corrupted, (\d+) lines? rebuilt", text)
        rebuilt = re.search(r"(\d+) lines? rebuilt from recovery lines", text)
        self.row.update(x_lost=int(lost.group(1)) if lost else 0, x_repaired=int(lost.group(2)) if lost else "",
                        x_rebuilt=int(rebuilt.group(1)) if rebuilt else 0)
        statuses = [status]
        if self.judge(status):
            self.row.update(one_pass=1, rounds=0, delivered=1)
        elif not self.row["wrong_ok"]:
            for round_number in range(1, self.max_rounds + 1):
                status = self.round_trip(round_number)
                statuses.append(status)
                if self.judge(status):
                    self.row.update(rounds=round_number, delivered=1)
                    break
                if self.row["wrong_ok"] or status == "noerr":
                    break  # nothing left to ask for, or nothing to ask with
        self.row["status"] = "/".join(str(s) for s in statuses)

    def round_trip(self, number):
        """The receiver's report back, the sender's correction forward, applied."""
        report = os.path.join(self.receiver, self.stem + ".err")
        if not os.path.exists(report):
            return "noerr"
        for old in glob.glob(os.path.join(self.sender, self.stem + ".[ce]*")):
            os.remove(old)
        self.keep_copy(report, f"round{number}-sent.err")
        self.send(messages_of([report]), self.seed * 1000 + 10 * number + 2, self.sender, f"report{number}.log")
        self.xavro_run([f"report{number}.log", "-x"], self.sender)
        if not os.path.exists(os.path.join(self.sender, self.stem + ".err")):
            return "lost-report"
        answer = [self.stem + ".err", *(["-fec", "20"] if self.method == "plaincf" else [])]
        status, text = self.xavro_run(answer, self.sender)
        if status != 0 and re.search(r"'-f'|-f'\)", text):
            self.row["force"] = 1
            status, text = self.xavro_run([*answer, "-f"], self.sender)
        corrections = sorted(glob.glob(os.path.join(self.sender, self.stem + ".c[0-9a-fo][0-9a-fr]")))
        if not corrections:
            return f"nocor{status}"
        for path in corrections:
            self.keep_copy(path, f"round{number}-sent" + path[-4:])
        # The new correction is saved beside the metafile in place of the last one.
        for old in glob.glob(os.path.join(self.receiver, self.stem + ".c[0-9a-fo][0-9a-fr]")):
            os.remove(old)
        self.send(messages_of(corrections), self.seed * 1000 + 10 * number + 3, self.receiver, f"cor{number}.log")
        self.xavro_run([f"cor{number}.log", "-x"], self.receiver)
        status, _ = self.decode()
        return status

    # ---- peers ----------------------------------------------------------
    def uu_trial(self):
        status, text = run(["uuencode", self.name, self.name], self.sender)
        encoded = os.path.join(self.sender, self.name + ".uue")
        with open(encoded, "w", encoding="latin1") as f:
            f.write(text)
        self.forward([encoded])
        status, _ = run(["uudeview", "-i", "-o", "-q", "capture.log"], self.receiver)
        self.row["status"] = str(status)
        if self.judge(status):
            self.row.update(one_pass=1, rounds=0, delivered=1)

    def b64par2_trial(self):
        self.par2_files()
        paths = [os.path.join(self.sender, self.name)] + sorted(glob.glob(os.path.join(self.sender, "*.par2")))
        encoded = []
        for path in paths:
            name = os.path.basename(path)
            _, text = run(["uuencode", "-m", name, name], self.sender)
            encoded.append(os.path.join(self.sender, name + ".b64"))
            with open(encoded[-1], "w", encoding="latin1") as f:
                f.write(text)
        self.forward(encoded)
        self.base64_files(os.path.join(self.receiver, "capture.log"))
        index = [p for p in [self.name + ".par2"] + sorted(os.path.basename(p) for p in
                 glob.glob(os.path.join(self.receiver, "*.par2"))) if os.path.exists(os.path.join(self.receiver, p))]
        status = "nopar2"
        if index:
            status, _ = run(["par2", "repair", "-q", "-q", "-t1", index[0]], self.receiver, timeout=3600)
        self.row["status"] = str(status)
        if self.judge(status if isinstance(status, int) else 1):
            self.row.update(one_pass=1, rounds=0, delivered=1)

    def par2_files(self):
        """par2's recovery files of the file, made once (they are the same
        every time, and making them for 2 MB takes minutes)."""
        kept = os.path.join(channel.cache_dir(), "par2", f"{self.name}-{self.size}-n1")
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        with open(kept + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.isdir(kept):
                making = kept + ".partial"
                shutil.rmtree(making, ignore_errors=True)
                os.makedirs(making)
                shutil.copy2(self.original, making)
                status, text = run(["par2", "create", "-q", "-q", "-t1", "-r10", "-s1024", "-n1",
                                    self.name + ".par2", self.name], making, timeout=3600)
                if status != 0:
                    raise RuntimeError(f"par2 create failed: {text}")
                os.remove(os.path.join(making, self.name))
                os.replace(making, kept)
        for name in os.listdir(kept):
            shutil.copy2(os.path.join(kept, name), self.sender)

    def base64_files(self, log):
        """Each begin-base64 block decoded line by line: a line that is not
        whole base64 is left out, as a careful receiver would."""
        current, data = None, []
        with open(log, "rb") as f:
            for line in f.read().split(b"\n"):
                begin = re.match(rb"begin-base64 [0-7]{3} ([A-Za-z0-9._-]+)$", line)
                if begin:
                    current, data = begin.group(1).decode(), []
                elif current and line == b"====":
                    with open(os.path.join(self.receiver, current), "wb") as out:
                        out.write(b"".join(data))
                    current = None
                elif current and re.fullmatch(rb"[A-Za-z0-9+/]+={0,2}", line) and len(line) % 4 == 0:
                    try:
                        data.append(binascii.a2b_base64(line))
                    except binascii.Error:
                        pass

    def go(self):
        start = time.monotonic()
        if self.method == "uu":
            self.uu_trial()
        elif self.method == "b64par2":
            self.b64par2_trial()
        else:
            self.xavro_trial()
        self.row["air_total"] = round(self.air_bytes / self.size, 3)
        self.row["seconds"] = round(time.monotonic() - start, 1)
        return self.row


def trial(original, method, level, seed, passall=False, rounds=4, xavro="xavro", keep=None):
    work = keep or tempfile.mkdtemp(prefix="xavro-channel-")
    try:
        return Trial(original, method, level, seed, passall, rounds, xavro, work,
                     os.path.join(work, "transcript.txt") if keep else None).go()
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="one trial over the packet channel")
    parser.add_argument("file")
    parser.add_argument("method", choices=METHODS)
    parser.add_argument("level", type=float, help="noise RMS as a fraction of full scale")
    parser.add_argument("seed", type=int)
    parser.add_argument("--passall", action="store_true", help="frames failing their CRC reach the log too")
    parser.add_argument("--rounds", type=int, default=4, help="correction rounds at most (default 4)")
    parser.add_argument("--xavro", default=shutil.which("xavro") or "xavro")
    parser.add_argument("--keep", help="work in this (new) directory and keep it")
    a = parser.parse_args()
    print(json.dumps(trial(a.file, a.method, a.level, a.seed, a.passall, a.rounds, os.path.abspath(a.xavro),
                           a.keep)))


if __name__ == "__main__":
    main()
