#!/usr/bin/python3
"""Makes a video and a data file that recorded the same impacts, with a known mapping between them.

    make_aligned_media.py --vdftool PATH --out DIR [--seed N] [--duration S] [--offset S] [--rate-ppm P]
                          [--data-rate HZ] [--unrelated] [--missing F]

The true moments of the impacts are in video time. The video's sound (ffmpeg muxes it with a tiny
picture) has background noise and a short click at each impact; the data file ("Sec", "accxg",
"accyg", "acczg" at --data-rate) has noise, gravity, slow sway and a damped ring at each impact, at
data time = video time × (1 + rate_ppm × 10⁻⁶) + offset. A fraction --missing of the impacts is left
out of the sound only, another of the data only. --unrelated draws the data's impacts from another
seed, so nothing in the two matches. Writes DIR/video.mp4, DIR/data.vdf and DIR/truth.json.

The data file is written as the record bytes of a table of four float fields, after the stream head
that `vdftool from-csv` writes for an empty table with those columns.
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

SOUND_RATE = 16000
FPS = 25


def impact_times(rng, duration):
    """Impacts 1.5 to 12 s apart across the recording, none in its first and last half second."""
    times, t = [], rng.uniform(0.5, 4.0)
    while t < duration - 0.5:
        times.append(t)
        t += rng.uniform(1.5, 12.0)
    return np.array(times)


def make_sound(rng, duration, impacts):
    n = int(duration * SOUND_RATE)
    sound = rng.normal(0.0, 0.02, n)
    # A hum that the onset detection must ignore.
    t = np.arange(n) / SOUND_RATE
    sound += 0.05 * np.sin(2 * np.pi * 50 * t)
    for at in impacts:
        start = int(at * SOUND_RATE)
        length = int(0.03 * SOUND_RATE)
        burst = rng.normal(0.0, 1.0, length) * np.exp(-np.arange(length) / (0.006 * SOUND_RATE))
        burst *= rng.uniform(0.2, 0.7)
        end = min(n, start + length)
        sound[start:end] += burst[: end - start]
    return np.clip(sound, -1.0, 1.0)


def make_motion(rng, data_duration, data_rate, impacts_data_time):
    n = int(data_duration * data_rate)
    sec = np.arange(n) / data_rate
    axes = rng.normal(0.0, 0.01, (3, n))
    axes[2] += 1.0
    for k in range(3):
        axes[k] += 0.05 * np.sin(2 * np.pi * (0.3 + 0.2 * k) * sec + rng.uniform(0, 6.28))
    ring_len = int(0.08 * data_rate)
    ring_t = np.arange(ring_len) / data_rate
    for at in impacts_data_time:
        start = int(np.ceil(at * data_rate))
        if start < 0 or start >= n:
            continue
        freq = rng.uniform(40, 150)
        ring = rng.uniform(0.4, 2.0) * np.exp(-ring_t / 0.02) * np.sin(2 * np.pi * freq * ring_t + 0.5)
        direction = rng.normal(0, 1, 3)
        direction /= np.linalg.norm(direction)
        end = min(n, start + ring_len)
        for k in range(3):
            axes[k, start:end] += direction[k] * ring[: end - start]
    return sec, axes


def write_vdf(path, vdftool, sec, axes):
    head_csv = path + ".head.csv"
    head_vdf = path + ".head.vdf"
    with open(head_csv, "w") as f:
        f.write("Sec,accxg,accyg,acczg\n")
    subprocess.run([vdftool, "from-csv", head_csv, head_vdf], check=True)
    with open(head_vdf, "rb") as f:
        head = f.read()
    os.remove(head_csv)
    os.remove(head_vdf)
    assert head[-1] == 0, "an empty table's stream ends with the end of its record list"
    n = len(sec)
    # One record: list start, status, then per value a "not null" mark, the extended-float tag and
    # the 80-bit value; then the record's end.
    record = np.zeros((n, 52), dtype=np.uint8)
    record[:, 0] = 0x01
    record[:, 1] = 0x02
    values = [sec, axes[0], axes[1], axes[2]]
    assert np.finfo(np.longdouble).nmant == 63, "needs x87 80-bit long double"
    for k, v in enumerate(values):
        record[:, 3 + 12 * k] = 0x08
        record[:, 4 + 12 * k] = 0x05
        ext = np.ascontiguousarray(v.astype(np.longdouble)).view(np.uint8).reshape(n, -1)[:, :10]
        record[:, 5 + 12 * k : 15 + 12 * k] = ext
    with open(path, "wb") as f:
        f.write(head[:-1])
        f.write(record.tobytes())
        f.write(b"\x00")


def write_video(path, sound, duration, workdir):
    wav = os.path.join(workdir, "sound.raw")
    (sound * 32000).astype("<i2").tofile(wav)
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y",
         "-f", "lavfi", "-i", f"color=c=gray:s=32x32:r={FPS}:d={duration}",
         "-f", "s16le", "-ar", str(SOUND_RATE), "-ac", "1", "-i", wav,
         "-c:v", "libx264", "-preset", "ultrafast", "-tune", "stillimage", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "48k", "-shortest", path],
        check=True)
    os.remove(wav)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--vdftool", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--duration", type=float, default=120.0)
    p.add_argument("--offset", type=float, default=0.0)
    p.add_argument("--rate-ppm", type=float, default=0.0)
    p.add_argument("--data-rate", type=float, default=1000.0)
    p.add_argument("--missing", type=float, default=0.1)
    p.add_argument("--unrelated", action="store_true")
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    rng = np.random.default_rng(a.seed)
    scale = 1.0 + a.rate_ppm * 1e-6
    impacts = impact_times(rng, a.duration)
    keep_sound = rng.uniform(size=len(impacts)) >= a.missing
    keep_data = rng.uniform(size=len(impacts)) >= a.missing
    # An impact is missing from one side only.
    keep_sound |= ~keep_data & ~keep_sound
    sound = make_sound(rng, a.duration, impacts[keep_sound])
    if a.unrelated:
        other = np.random.default_rng(a.seed + 100003)
        data_impacts = impact_times(other, a.duration)
    else:
        data_impacts = impacts[keep_data]
    # The logger runs from data time 0 long enough to cover the whole video and then some.
    data_duration = a.duration * scale + abs(a.offset) + 20.0
    sec, axes = make_motion(rng, data_duration, a.data_rate, data_impacts * scale + a.offset)
    write_vdf(os.path.join(a.out, "data.vdf"), a.vdftool, sec, axes)
    write_video(os.path.join(a.out, "video.mp4"), sound, a.duration, a.out)
    with open(os.path.join(a.out, "truth.json"), "w") as f:
        json.dump({"offset": a.offset, "rate_ppm": a.rate_ppm, "duration": a.duration,
                   "impacts": int(len(impacts)), "unrelated": a.unrelated}, f)


if __name__ == "__main__":
    sys.exit(main())
