#!/usr/bin/env python3
"""A bulletin over the packet channel: one sender, several receivers, each
hearing the parts through noise of its own. Every receiver that misses lines
sends its error report back over its own channel; the sender extracts them
all from one log, joins them (`xavro NAME.err -j`) and answers once, with
the correction of the union of their lines (`xavro NAME.err`) and with the
correction for several receivers (`xavro NAME.err -fec N`): recovery lines
alone, per group as many as the most lines any one receiver misses there,
and a spare. Each answer goes forward to every receiver over its channel
(fresh noise), which applies it.

Per trial it prints the bytes of both answers, their ratio, and how many
receivers each answer completed; a receiver that ends 0 with a wrong file
is counted on its own (WRONG 0).

usage: broadcast.py [--file photo] [--receivers 5] [--loss 2.3] [--channel crc]
                    [--percent 10] [--trials 5] [--jobs N] [--xavro PATH]
"""

import argparse
import glob
import os
import shutil
import statistics
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import channel  # noqa: E402
import grid  # noqa: E402
import trial  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def xavro(tool, cwd, *args):
    return trial.run([tool, *args, "-y"], cwd)


def corrections_in(directory, stem):
    return sorted(glob.glob(os.path.join(directory, stem + ".c[0-9a-fo][0-9a-fr]")))


def receive(lines, level, seed, passall, directory, log, scratch):
    got = channel.transmit(lines, level, seed, passall, scratch)
    with open(os.path.join(directory, log), "wb") as f:
        f.write(got.log)
    return got


def decode(tool, directory, stem):
    status, text = xavro(tool, directory, stem)
    if status != 0 and f"'xavro {stem} -sysop'" in text:
        status, text = xavro(tool, directory, stem, "-sysop")
    return status


def one_trial(job):
    key, receivers, level, passall, percent, seed, tool = job
    original = grid.make_file(key)
    name = os.path.basename(original)
    stem = name.split(".")[0]
    row = dict(seed=seed, receivers=receivers, complete_first=0, asked=0, union_bytes=0, broadcast_bytes=0,
               union_done=0, broadcast_done=0, wrong_ok=0, losses=[])
    with tempfile.TemporaryDirectory(prefix="xavro-broadcast-") as work:
        sender, scratch = os.path.join(work, "sender"), os.path.join(work, "audio")
        os.makedirs(sender)
        os.makedirs(scratch)
        shutil.copy2(original, sender)
        xavro(tool, sender, name)
        parts = sorted(glob.glob(os.path.join(sender, stem + ".p[0-9a-f][0-9a-f]")))
        forward = trial.messages_of(parts)

        reports = []
        for r in range(receivers):
            here = os.path.join(work, f"r{r}")
            os.makedirs(here)
            got = receive(forward, level, seed * 1000 + 100 + r, passall, here, "capture.log", None)
            row["losses"].append(got.loss)
            xavro(tool, here, "capture.log", "-x")
            status = decode(tool, here, stem)
            if status == 0:
                row["complete_first"] += 1
                row["wrong_ok"] += not trial.same(os.path.join(here, name), original)
                continue
            report = os.path.join(here, stem + ".err")
            if os.path.exists(report):
                back = receive(trial.messages_of([report]), level, seed * 1000 + 200 + r, passall, sender,
                               f"report{r}.log", scratch)
                reports.append(back.log)
        row["asked"] = len(reports)
        if not reports:
            return row
        with open(os.path.join(sender, "reports.log"), "wb") as f:
            f.write(b"\n".join(reports))
        xavro(tool, sender, "reports.log", "-x")
        if not os.path.exists(os.path.join(sender, stem + ".err")):
            return row
        if glob.glob(os.path.join(sender, stem + ".e[0-9a-f][0-9a-f]")):
            xavro(tool, sender, stem + ".err", "-j")

        answers = {}
        for kind, extra in (("union", []), ("broadcast", ["-fec", str(percent)])):
            for old in corrections_in(sender, stem):
                os.remove(old)
            status, text = xavro(tool, sender, stem + ".err", *extra)
            if status != 0 and "'-f'" in text:
                xavro(tool, sender, stem + ".err", *extra, "-f")
            files = corrections_in(sender, stem)
            row[f"{kind}_bytes"] = sum(os.path.getsize(p) for p in files)
            answers[kind] = trial.messages_of(files)

        for r in range(receivers):
            here = os.path.join(work, f"r{r}")
            if not os.path.exists(os.path.join(here, stem + ".xmf")):
                continue
            for kind, lines in answers.items():
                copy = os.path.join(work, f"r{r}-{kind}")
                shutil.copytree(here, copy, symlinks=True)
                for old in corrections_in(copy, stem):
                    os.remove(old)
                receive(lines, level, seed * 1000 + 300 + r, passall, copy, "cor.log", scratch)
                xavro(tool, copy, "cor.log", "-x")
                if decode(tool, copy, stem) == 0:
                    if trial.same(os.path.join(copy, name), original):
                        row[f"{kind}_done"] += 1
                    else:
                        row["wrong_ok"] += 1
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--file", default="photo", choices=sorted(grid.FILES))
    parser.add_argument("--receivers", type=int, default=5)
    parser.add_argument("--loss", default="2.3", help="frame loss (a key of grid.LEVELS)")
    parser.add_argument("--channel", default="crc", choices=("crc", "pass"))
    parser.add_argument("--percent", type=int, default=10)
    parser.add_argument("--trials", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=min(os.cpu_count() or 1, 12))
    parser.add_argument("--xavro", default=os.path.join(ROOT, "build", "xavro"))
    args = parser.parse_args()
    level = grid.LEVELS[args.channel][args.loss]
    tool = os.path.abspath(args.xavro)
    channel.noise_tool()
    jobs = [(args.file, args.receivers, level, args.channel == "pass", args.percent, seed, tool)
            for seed in range(1, args.trials + 1)]
    with ProcessPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(one_trial, jobs))

    print(f"{grid.FILES[args.file][0]}, {args.receivers} receivers, {args.channel} channel, about {args.loss} % "
          f"frame loss (noise {level:.4f}), answer -fec {args.percent}")
    print(f"{'seed':>4} {'frame loss per receiver':>34} {'asked':>5} {'union B':>8} {'bcast B':>8} {'ratio':>5} "
          f"{'union done':>10} {'bcast done':>10} {'WRONG 0':>7}")
    ratios = []
    for row in rows:
        losses = " ".join(f"{100 * x:.1f}" for x in row["losses"])
        ratio = row["broadcast_bytes"] / row["union_bytes"] if row["union_bytes"] else 0.0
        if row["union_bytes"]:
            ratios.append(ratio)
        print(f"{row['seed']:>4} {losses:>34} {row['asked']:>5} {row['union_bytes']:>8} "
              f"{row['broadcast_bytes']:>8} {ratio:>5.2f} {row['union_done']:>5}/{row['asked']:<4} "
              f"{row['broadcast_done']:>5}/{row['asked']:<4} {row['wrong_ok']:>7}")
    if ratios:
        print(f"broadcast / union bytes: median {statistics.median(ratios):.2f} (target <= 0.5)")
    return 1 if any(row["wrong_ok"] for row in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
