#!/usr/bin/python3
"""Speed and memory of `seismara --export` against ffmpeg encoding the same clip alone.

Makes (once, kept in the work folder) a 30 s 1080p25 clip with sound (H.264 + AAC, as a camera
writes it) and a data file of 1,000,000 records over those 30 s. Then, in rounds, runs
    ffmpeg -i CLIP -c:v libx264 -preset veryfast -crf 20 -c:a copy OUT
and `seismara --export OUT CLIP DATA` one after the other (whole-recording view), and the same pair
with `--follow 5` (the view moves every frame, so the lines are drawn for every frame). Prints the
median wall times, the median of the per-round ratios (goals: at most 1.25 whole-recording, 1.6
following), and the peak RSS of each export against a one-frame export of a tiny clip with the same
data file (the program, Qt and the table: what the export adds beyond them; goal: at most 400 MB).

usage: export_bench.py SEISMARA VDFTOOL [--work DIR] [--rounds N] [--seconds S]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

RECORDS = 1_000_000


def run_measured(args):
    """Wall seconds and peak RSS (MB) of one run; fails loudly when the command fails."""
    start = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    err = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({process.returncode}):\n{err[-2000:]}")
    return wall, usage.ru_maxrss / 1024


def make_inputs(work, vdftool, seconds):
    clip = os.path.join(work, f"clip-{seconds}s-1080p25.mp4")
    tiny = os.path.join(work, "tiny.mp4")
    data = os.path.join(work, f"data-{RECORDS}.vdf")
    if not os.path.exists(clip):
        print(f"making {clip} ...", flush=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=s=1920x1080:r=25:d={seconds}", "-f", "lavfi", "-i",
                        f"sine=frequency=440:duration={seconds}", "-c:v", "libx264", "-preset", "fast",
                        "-crf", "20", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                        clip + ".part.mp4"], check=True)
        os.replace(clip + ".part.mp4", clip)
    if not os.path.exists(tiny):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=64x64:r=25:d=0.04",
                        "-c:v", "libx264", tiny], check=True)
    if not os.path.exists(data):
        print(f"making {data} ...", flush=True)
        import numpy as np
        t = np.arange(RECORDS) * (seconds / RECORDS)
        rng = np.random.default_rng(20261213)
        axes = [np.sin(2 * np.pi * f * t) * a + rng.normal(0, 0.2, RECORDS)
                for f, a in ((7.0, 1.5), (31.0, 0.8), (113.0, 0.5))]
        csv = data + ".csv"
        np.savetxt(csv, np.column_stack([t, *axes]), fmt="%.6f", delimiter=",",
                   header="Sec,AccXg,AccYg,AccZg", comments="")
        subprocess.run([vdftool, "from-csv", csv, data], check=True, stdout=subprocess.DEVNULL)
        os.remove(csv)
    return clip, tiny, data


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("seismara")
    parser.add_argument("vdftool")
    parser.add_argument("--work", default="/tmp/ondexa-export-bench")
    parser.add_argument("--rounds", type=int, default=5, help="pairs per case (odd; default 5)")
    parser.add_argument("--seconds", type=int, default=30)
    args = parser.parse_args()
    if args.rounds % 2 == 0:
        args.rounds += 1
    os.makedirs(args.work, exist_ok=True)
    clip, tiny, data = make_inputs(args.work, args.vdftool, args.seconds)
    out_ffmpeg = os.path.join(args.work, "ffmpeg-out.mp4")
    out_export = os.path.join(args.work, "export-out.mp4")

    _, base_rss = run_measured([args.seismara, "--export", os.path.join(args.work, "tiny-out.mp4"), tiny, data])
    print(f"baseline (one 64x64 frame, same data file): peak RSS {base_rss:.0f} MB")

    ffmpeg = ["ffmpeg", "-v", "error", "-y", "-i", clip, "-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
              "-c:a", "copy", out_ffmpeg]
    results = {}
    for label, extra, goal in (("whole recording", [], 1.25), ("--follow 5", ["--follow", "5"], 1.6)):
        export = [args.seismara, "--export", out_export, clip, data, *extra]
        peer_walls, export_walls, ratios, rss = [], [], [], []
        for round_ in range(args.rounds):
            # Alternate which runs first, so a neighbour's load falls on both alike.
            pair = [("ffmpeg", ffmpeg), ("export", export)]
            if round_ % 2:
                pair.reverse()
            times = {}
            for name, command in pair:
                wall, peak = run_measured(command)
                times[name] = wall
                if name == "export":
                    rss.append(peak)
            peer_walls.append(times["ffmpeg"])
            export_walls.append(times["export"])
            ratios.append(times["export"] / times["ffmpeg"])
            print(f"  {label} round {round_ + 1}: ffmpeg {times['ffmpeg']:.2f} s, export {times['export']:.2f} s, "
                  f"ratio {ratios[-1]:.3f}, export peak RSS {rss[-1]:.0f} MB", flush=True)
        results[label] = (statistics.median(peer_walls), statistics.median(export_walls),
                          statistics.median(ratios), max(rss), goal)

    print(f"\n{args.seconds} s 1080p25 clip, {RECORDS} records, {args.rounds} alternating pairs per case, "
          f"{os.cpu_count()} cores")
    for label, (peer, mine, ratio, peak, goal) in results.items():
        verdict = "meets" if ratio <= goal else "misses"
        print(f"{label:16s} ffmpeg {peer:7.2f} s  export {mine:7.2f} s  ratio {ratio:.3f} "
              f"({verdict} <= {goal})  peak RSS {peak:.0f} MB, {peak - base_rss:.0f} MB beyond the "
              f"baseline ({'meets' if peak - base_rss <= 400 else 'misses'} <= 400)")


if __name__ == "__main__":
    main()
