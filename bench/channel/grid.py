#!/usr/bin/env python3
"""Runs trials over the packet channel for a grid of conditions, many at a
time, appends each result to a TSV as it comes (a run that is stopped
resumes where it was), and prints one table per condition.

  grid.py --short                      the CI form: notes.txt at 2.3 % frame loss, 2 trials per method
  grid.py                              the full form: 3 files x 4 losses x 2 channels x 7 methods x 20 trials
  grid.py --cells photo:2.3:plain,fec10 backup:2.3:fec10 --trials 5
  grid.py --table results/before.tsv   only the table of a TSV

Exit status 1 when any XAVRO trial ended with result 0 and a wrong file,
3 when the bench itself could not run (a tool missing, a trial broke).
"""

import argparse
import collections
import csv
import os
import random
import shutil
import statistics
import sys
import time
from concurrent.futures import ProcessPoolExecutor, as_completed

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import channel  # noqa: E402
import trial  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FILES = {"notes": ("notes.txt", 40_000), "photo": ("photo.jpg", 300_000), "backup": ("backup.tgz", 2_000_000)}
# Noise (RMS, fraction of full scale) for each frame loss, found with
# --calibrate on the frames of photo.jpg; the loss each trial measured is in
# the table. Frames failing their CRC passed through (direwolf PASSALL) come
# from a demodulator that keeps more frames at the same noise.
LEVELS = {
    "crc": {"0.6": 0.0475, "2.3": 0.0518, "5": 0.0555, "20": 0.0637},
    "pass": {"0.6": 0.0535, "2.3": 0.0570, "5": 0.0595, "20": 0.0660},
}
MTIME = 1_767_225_600  # 2026-01-01: the same headers, hence the same cached audio, in every run
XAVRO_METHODS = ("plain", "plaincf", "fec5", "fec10", "fec20")


def make_file(key):
    """The three test files, the same bytes on every machine."""
    name, size = FILES[key]
    directory = os.path.join(channel.cache_dir(), "files")
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    rng = random.Random(f"{name}-{size}")
    if key == "notes":
        words = ("the mailbox forwards every line of the bulletin to its neighbours overnight and a station "
                 "that missed some lines asks again for them by report while others read on quietly").split()
        text, line = [], []
        while sum(len(t) + 1 for t in text) < size:
            line.append(rng.choice(words))
            if sum(len(w) + 1 for w in line) > rng.randint(50, 75):
                text.append(" ".join(line))
                line = []
        data = ("\n".join(text) + "\n").encode()[:size - 1] + b"\n"
    else:
        data = rng.randbytes(size)
    with open(path + ".partial", "wb") as f:
        f.write(data)
    os.utime(path + ".partial", (MTIME, MTIME))
    os.replace(path + ".partial", path)
    return path


def cell_list(args):
    """(file key, loss, channel, method) of every cell asked for."""
    channels = args.channel.split(",")
    if args.cells:
        cells = []
        for spec in args.cells:
            key, loss, methods = spec.split(":")
            cells += [(key, loss, c, m) for c in channels for m in methods.split(",")]
        return cells
    return [(key, loss, c, m) for key in args.files.split(",") for loss in args.loss.split(",")
            for c in channels for m in args.methods.split(",")]


def run_one(job):
    key, loss, chan, method, seed, rounds, xavro = job
    row = trial.trial(make_file(key), method, LEVELS[chan][loss], seed, chan == "pass", rounds, xavro)
    row["loss_target"] = loss
    return row


COLUMNS = ["file", "size", "channel", "loss_target", "level", "method", "seed", "frames", "frame_loss",
           "lines_sent", "lines_damaged", "x_lost", "x_repaired", "x_rebuilt", "one_pass", "rounds", "delivered",
           "wrong_ok", "status", "sysop", "force", "air", "air_total", "seconds"]


def read_tsv(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def mean(values, scale=1.0, digits=1):
    values = [float(v) * scale for v in values if v not in ("", None)]
    return f"{statistics.mean(values):.{digits}f}" if values else "-"


def table(rows, rounds):
    """One block per file, channel and loss; one line per method."""
    order = {m: i for i, m in enumerate(trial.METHODS)}
    groups = collections.defaultdict(list)
    for row in rows:
        groups[(row["file"], row["channel"], float(row["loss_target"]))].append(row)
    out = []
    head = (f"{'method':8} {'n':>3} {'frame loss':>10} {'lines dmg':>9} {'lost':>7} {'repaired':>8} "
            f"{'rebuilt':>7} {'1 pass':>6} {'<=1 rd':>6} {'<=2 rd':>6} {f'<={rounds} rd':>6} "
            f"{'failed':>6} {'WRONG 0':>7} {'air':>5} {'air all':>7}")
    for (name, chan, loss) in sorted(groups, key=lambda g: (int(FILES_BY_NAME.get(g[0], 0)), g[1], g[2])):
        cell = groups[(name, chan, loss)]
        level = cell[0]["level"]
        what = "CRC-checked frames" if chan == "crc" else "frames failing their CRC passed through"
        out.append(f"\n{name} ({int(cell[0]['size']):,} bytes), {what}, about {loss:g} % frame loss "
                   f"(noise {float(level):.4f} of full scale)")
        out.append(head)
        by_method = collections.defaultdict(list)
        for row in cell:
            by_method[row["method"]].append(row)
        for method in sorted(by_method, key=lambda m: order.get(m, 99)):
            r = by_method[method]
            n = len(r)
            done = [int(x["rounds"]) for x in r if x["delivered"] == "1" and x["rounds"] != ""]
            xavro = method in XAVRO_METHODS

            def within(k):
                return f"{sum(1 for d in done if d <= k)}/{n}" if xavro else "-"

            failed = sum(1 for x in r if x["delivered"] != "1" and x["wrong_ok"] != "1")
            out.append(f"{method:8} {n:>3} {mean([x['frame_loss'] for x in r], 100, 2) + ' %':>10} "
                       f"{mean([x['lines_damaged'] for x in r]):>9} "
                       f"{mean([x['x_lost'] for x in r]) if xavro else '-':>7} "
                       f"{mean([x['x_repaired'] for x in r]) if xavro else '-':>8} "
                       f"{mean([x['x_rebuilt'] for x in r]) if xavro else '-':>7} "
                       f"{sum(int(x['one_pass']) for x in r):>3}/{n:<2} {within(1):>6} {within(2):>6} "
                       f"{within(rounds):>6} {failed:>6} {sum(int(x['wrong_ok']) for x in r):>7} "
                       f"{mean([x['air'] for x in r], 1, 2):>5} {mean([x['air_total'] for x in r], 1, 2):>7}")
    out.append("\nframe loss: frames not received as sent; lines dmg: lines of the parts not in the log as sent;"
               "\nlost / repaired / rebuilt: XAVRO's own count after the first pass (lines missing, lines repaired,"
               "\nlines rebuilt from recovery lines); 1 pass: delivered right without a correction; <=k rd:"
               "\ndelivered within k correction rounds over the same channel; failed: not delivered, said so;"
               "\nWRONG 0: result 0 with a wrong or missing file; air: bytes on the air forward / file size;"
               "\nair all: including the reports and corrections of every round.")
    return "\n".join(out)


FILES_BY_NAME = {name: size for name, size in FILES.values()}


def calibrate(args):
    """Frame loss against noise on the frames of photo.jpg (plain parts)."""
    import tempfile
    with tempfile.TemporaryDirectory() as work:
        shutil.copy2(make_file("photo"), work)
        trial.run([args.xavro, "photo.jpg", "-y"], work)
        parts = sorted(p for p in os.listdir(work) if p.startswith("photo.p"))
        lines = trial.messages_of([os.path.join(work, p) for p in parts])
        first, last, step = (round(float(x) * 100000) for x in args.calibrate_levels.split(":"))
        jobs = [(lines, level / 100000, seed, chan == "pass") for chan in args.channel.split(",")
                for level in range(first, last + 1, step) for seed in range(1, args.calibrate_seeds + 1)]
        with ProcessPoolExecutor(args.jobs) as pool:
            losses = list(pool.map(_calibration_point, jobs))
    points = collections.defaultdict(list)
    for (_, level, _, passall), loss in zip(jobs, losses):
        points[("pass" if passall else "crc", level)].append(loss)
    for (chan, level), values in sorted(points.items()):
        print(f"{chan}\t{level:.5f}\t{statistics.mean(values) * 100:.2f} %")


def _calibration_point(job):
    lines, level, seed, passall = job
    return channel.transmit(lines, level, seed, passall).loss


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--short", action="store_true", help="the CI form")
    parser.add_argument("--files", default="notes,photo,backup")
    parser.add_argument("--loss", default="0.6,2.3,5,20", help="frame losses (keys of LEVELS)")
    parser.add_argument("--channel", default="crc,pass")
    parser.add_argument("--methods", default=",".join(trial.METHODS))
    parser.add_argument("--cells", nargs="*", help="FILE:LOSS:METHOD[,METHOD] instead of the grid")
    parser.add_argument("--trials", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--jobs", type=int, default=min(os.cpu_count() or 1, 12))
    parser.add_argument("--tsv", help="results file (appended to; cells already in it are skipped)")
    parser.add_argument("--xavro", default=os.path.join(ROOT, "build", "xavro"))
    parser.add_argument("--table", metavar="TSV", help="print the table of a results file and stop")
    parser.add_argument("--calibrate", action="store_true", help="frame loss against noise level")
    parser.add_argument("--calibrate-levels", default="0.0440:0.0670:0.0010", metavar="FIRST:LAST:STEP",
                        help="noise levels of --calibrate (default 0.0440:0.0670:0.0010)")
    parser.add_argument("--calibrate-seeds", type=int, default=2, help="transmissions per level (default 2)")
    args = parser.parse_args()
    args.xavro = os.path.abspath(args.xavro)

    if args.table:
        rows = read_tsv(args.table)
        print(table(rows, args.rounds))
        return 1 if any(r["wrong_ok"] == "1" and r["method"] in XAVRO_METHODS for r in rows) else 0
    for tool in ("gen_packets", "atest", "direwolf", "g++", "uuencode", "uudeview", "par2"):
        if not shutil.which(tool):
            print(f"channel bench: {tool} is missing (direwolf, sharutils, uudeview, par2, g++)", file=sys.stderr)
            return 3
    if not os.access(args.xavro, os.X_OK):
        print(f"channel bench: no xavro at {args.xavro}", file=sys.stderr)
        return 3
    channel.noise_tool()
    if args.calibrate:
        calibrate(args)
        return 0
    if args.short:
        args.cells, args.channel, args.trials = ["notes:2.3:" + ",".join(trial.METHODS)], "crc", 2

    tsv = args.tsv
    if not tsv:  # without a results file of its own every run starts afresh
        tsv = os.path.join(channel.cache_dir(), "last.tsv")
        if os.path.exists(tsv):
            os.remove(tsv)
    done = {(r["file"], r["channel"], r["loss_target"], r["method"], r["seed"]) for r in read_tsv(tsv)}
    jobs = []
    for key, loss, chan, method in cell_list(args):
        for seed in range(1, args.trials + 1):
            if (FILES[key][0], chan, loss, method, str(seed)) not in done:
                jobs.append((key, loss, chan, method, seed, args.rounds, args.xavro))
    # The large files first, so that the pool ends on short trials.
    jobs.sort(key=lambda j: -FILES[j[0]][1])
    for key in {j[0] for j in jobs}:
        make_file(key)
    fresh = not os.path.exists(tsv)
    start = time.monotonic()
    with open(tsv, "a", newline="") as out, ProcessPoolExecutor(args.jobs) as pool:
        writer = csv.DictWriter(out, COLUMNS, delimiter="\t", extrasaction="ignore")
        if fresh:
            writer.writeheader()
        futures = [pool.submit(run_one, job) for job in jobs]
        for count, future in enumerate(as_completed(futures), 1):
            writer.writerow(future.result())
            out.flush()
            if sys.stderr.isatty():
                print(f"\r{count}/{len(jobs)} trials, {time.monotonic() - start:.0f} s", end="", file=sys.stderr)
    print(f"{len(jobs)} trials in {time.monotonic() - start:.0f} s", file=sys.stderr)
    rows = read_tsv(tsv)
    print(table(rows, args.rounds))
    wrong = [r for r in rows if r["wrong_ok"] == "1" and r["method"] in XAVRO_METHODS]
    for r in wrong:
        print(f"WRONG FILE WITH RESULT 0: {r['file']} {r['method']} {r['channel']} loss {r['loss_target']} "
              f"seed {r['seed']} (statuses {r['status']})")
    return 1 if wrong else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as error:  # the bench's own trouble is no finding about the program
        print(f"channel bench: {error!r}", file=sys.stderr)
        sys.exit(3)
