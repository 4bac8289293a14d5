#!/usr/bin/python3
"""Checks `seismara --export` on small videos made here by ffmpeg.

ffprobe and ffmpeg read the results independently of the exporter; NumPy finds the chart's cursor
in the decoded frames. The clip for the cursor shows its own time: a box moves from one white mark to
another in four seconds, so a frame's time is read off its picture. The data draws spikes of the X
series at 0.5, 1.5, 2.5 and 3.5 s, so the chart's time axis is read off its picture too.

usage: export_check.py SEISMARA VDFTOOL
"""
import math
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

SEISMARA = VDFTOOL = None
FPS = 25
SECONDS = 4
SPIKES = (0.5, 1.5, 2.5, 3.5)
# The box's centre moves from MARK0 to MARK1 over SECONDS.
MARK0, MARK1 = 40, 600


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def probe(path, entries, stream="v:0", count=False):
    args = ["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
            "default=nw=1:nk=1", path]
    if count:
        args.insert(1, "-count_frames")
    out = run(args)
    assert out.returncode == 0, out.stderr
    # A transport stream lists its streams once more under its program: the first listing counts.
    return out.stdout.split()[: len(entries.split("=")[1].split(","))]


def frames_rgb(path, width, height, pix_fmt="rgb24"):
    depth = 4 if pix_fmt == "rgba" else 3
    # FFmpeg's own VP9 decoder leaves the alpha plane out; libvpx's reads it.
    decoder = ["-c:v", "libvpx-vp9"] if path.endswith(".webm") else []
    raw = subprocess.run(["ffmpeg", "-v", "error", *decoder, "-i", path, "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, height, width, depth)


def sound_hashes(path):
    """Per-packet MD5 of the first sound stream, in order."""
    out = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-c", "copy", "-f", "framemd5", "-"])
    assert out.returncode == 0, out.stderr
    # Fields: stream, dts, pts, duration, size, MD5 of the payload, then any side data (a transport
    # stream's packets carry their stream id there, which no other container keeps).
    return [line.split(",")[5].strip() for line in out.stdout.splitlines() if line and not line.startswith("#")]


def make_data(folder):
    """1 kHz records for SECONDS: X is 0 but for one-sample spikes to 2.9 g, Y and Z are flat."""
    csv = os.path.join(folder, "spikes.csv")
    with open(csv, "w") as f:
        f.write("Sec,AccXg,AccYg,AccZg\n")
        for i in range(SECONDS * 1000 + 1):
            t = i / 1000
            x = 2.9 if any(abs(t - s) < 1e-9 for s in SPIKES) else 0.0
            f.write(f"{t:.3f},{x},-0.05,0.05\n")
    vdf = os.path.join(folder, "spikes.vdf")
    out = run([VDFTOOL, "from-csv", csv, vdf])
    assert out.returncode == 0, out.stderr
    return vdf


def make_clock_clip(folder, width=640, height=360):
    """A clip that shows its time: marks at MARK0 and MARK1, a red box between them, sound."""
    path = os.path.join(folder, "clock.mp4")
    speed = (MARK1 - MARK0) / SECONDS
    graph = (f"color=black:s={width}x{height}:r={FPS}:d={SECONDS},"
             f"drawbox=x={MARK0 - 1}:y=10:w=3:h=60:color=white:t=fill,"
             f"drawbox=x={MARK1 - 1}:y=10:w=3:h=60:color=white:t=fill[bg];"
             f"color=red:s=16x16:r={FPS}:d={SECONDS}[box];"
             f"[bg][box]overlay=x='{MARK0 - 8}+{speed}*t':y=32:eval=frame,format=yuv420p[v]")
    out = run(["ffmpeg", "-v", "error", "-y", "-filter_complex", graph, "-f", "lavfi", "-i",
               f"sine=frequency=440:duration={SECONDS}", "-map", "[v]", "-map", "0:a", "-c:v", "libx264",
               "-g", "25", "-c:a", "aac", "-shortest", path])
    assert out.returncode == 0, out.stderr
    return path


def export(*args, check=True):
    out = run([SEISMARA, "--export", *args])
    if check:
        assert out.returncode == 0, out.stderr
    return out


def box_time(frame):
    """The frame's time from the red box's centre between the two marks."""
    band = frame[32:48].astype(int)
    red = (band[..., 0] > 150) & (band[..., 1] < 90) & (band[..., 2] < 90)
    cols = np.nonzero(red.any(axis=0))[0]
    return ((cols.min() + cols.max()) / 2 - MARK0) / (MARK1 - MARK0) * SECONDS


def chart_axis(frame, top):
    """Chart time -> column, fitted through the X series' spikes (yellow columns of the chart)."""
    chart = frame[top:].astype(int)
    r, g, b = chart[..., 0], chart[..., 1], chart[..., 2]
    yellow = (np.minimum(r, g) - b > 25) & (np.minimum(r, g) > 40)
    counts = yellow.sum(axis=0)
    tall = counts >= max(3, counts.max() * 0.6)
    cols = np.nonzero(tall)[0]
    groups = np.split(cols, np.nonzero(np.diff(cols) > 2)[0] + 1)
    centres = [g.mean() for g in groups]
    assert len(centres) == len(SPIKES), f"spike columns {centres}"
    slope, intercept = np.polyfit(SPIKES, centres, 1)
    return slope, intercept


def cursor_column(frame, top):
    """The column of the white cursor: the greyest bright column of the chart, edges left out."""
    chart = frame[top:].astype(int)
    lo, hi = chart.min(axis=2), chart.max(axis=2)
    white = (lo > 60) & (hi - lo < 40)
    counts = white.sum(axis=0).astype(float)
    width = frame.shape[1]
    counts[: int(width * 0.08)] = 0
    counts[int(width * 0.97):] = 0
    best = int(np.argmax(counts))
    lo_c, hi_c = max(0, best - 3), min(width, best + 4)
    weights = counts[lo_c:hi_c]
    return float((np.arange(lo_c, hi_c) * weights).sum() / weights.sum())


class ExportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="ondexa-export-")
        cls.dir = cls.tmp.name
        cls.data = make_data(cls.dir)
        cls.clip = make_clock_clip(cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def out(self, name):
        path = os.path.join(self.dir, name)
        if os.path.exists(path):
            os.remove(path)
        return path

    def test_frames_duration_and_sound_match_the_source(self):
        # An MP4 with AAC, and a transport stream (late start, 90 kHz clock, MPEG audio).
        mts = os.path.join(self.dir, "clip.mts")
        made = run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=s=320x240:r={FPS}:d=3", "-f",
                    "lavfi", "-i", "sine=frequency=300:duration=3", "-c:v", "libx264", "-g", "25", "-c:a", "mp2",
                    "-shortest", mts])
        self.assertEqual(made.returncode, 0, made.stderr)
        for source in (self.clip, mts):
            with self.subTest(source=os.path.basename(source)):
                out = self.out("same.mp4")
                export(out, source, self.data)
                self.assertEqual(probe(out, "stream=nb_read_frames", count=True),
                                 probe(source, "stream=nb_read_frames", count=True))
                src_d = float(probe(source, "stream=duration")[0])
                out_d = float(probe(out, "stream=duration")[0])
                self.assertAlmostEqual(out_d, src_d, delta=1.0 / FPS / 2)
                self.assertEqual(probe(out, "stream=width,height,r_frame_rate"),
                                 probe(source, "stream=width,height,r_frame_rate"))
                self.assertEqual(probe(out, "stream=codec_name"), ["h264"])
                hashes = sound_hashes(source)
                self.assertGreater(len(hashes), 10)
                self.assertEqual(sound_hashes(out), hashes)

    def test_cursor_stands_at_the_frame_time_by_the_mode_rule(self):
        width, height = 640, 360
        cases = [
            # (options, frames, the cursor's chart time for a frame time t)
            (["--exact-cursor", "--offset", "0.3"], (5, 24, 38, 57, 85), lambda t: t + 0.3),
            # An alignment with a clock 5 % fast: data time = video time x 1.05 - 0.2.
            (["--exact-cursor", "--offset", "-0.2", "--rate-ppm", "50000"], (20, 38, 57, 70, 85),
             lambda t: t * 1.05 - 0.2),
            # Whole seconds: just before and at a whole second, and between.
            (["--offset", "0"], (25, 49, 50, 63, 99), lambda t: math.floor(t + 1e-9)),
            (["--offset", "1"], (10, 24, 25, 49, 60), lambda t: math.floor(t + 1e-9) + 1),
        ]
        for options, picks, rule in cases:
            with self.subTest(options=options):
                out = self.out("cursor.mp4")
                export(out, self.clip, self.data, "--alpha", "255", *options)
                frames = frames_rgb(out, width, height)
                self.assertEqual(len(frames), FPS * SECONDS)
                top = int(height * 0.6)
                slope, intercept = chart_axis(frames[0], top)
                for index in picks:
                    t = index / FPS
                    # The exported frame is the source's frame for that time.
                    self.assertAlmostEqual(box_time(frames[index]), t, delta=0.5 / FPS)
                    at = (cursor_column(frames[index], top) - intercept) / slope
                    self.assertAlmostEqual(at, rule(t), delta=1.0 / FPS, msg=f"frame {index}")

    def test_chart_only_has_the_chart_alpha_inside_and_nothing_outside(self):
        width, height = 640, 360
        movie = self.out("chart.mov")
        export(movie, self.clip, self.data, "--chart-only", "--alpha", "77")
        self.assertEqual(probe(movie, "stream=codec_name,pix_fmt"), ["png", "rgba"])
        frames = frames_rgb(movie, width, height, "rgba")
        self.assertEqual(len(frames), FPS * SECONDS)
        webm = self.out("chart.webm")
        export(webm, self.clip, self.data, "--chart-only", "--alpha", "77")
        self.assertEqual(probe(webm, "stream=codec_name")[0], "vp9")
        vp9 = frames_rgb(webm, width, height, "rgba")
        self.assertEqual(len(vp9), FPS * SECONDS)
        folder = os.path.join(self.dir, "pictures")
        export(folder, self.clip, self.data, "--chart-only", "--alpha", "77", "--from", "1", "--to", "2")
        pictures = sorted(os.listdir(folder))
        self.assertEqual(len(pictures), FPS)
        picture = frames_rgb(os.path.join(folder, pictures[3]), width, height, "rgba")[0]
        # A name pattern: the numbers from 1 at the pattern's width, in a folder made for them.
        pattern = os.path.join(self.dir, "named", "chart-%03d.png")
        export(pattern, self.clip, self.data, "--chart-only", "--alpha", "77", "--to", "0.2")
        self.assertEqual(sorted(os.listdir(os.path.dirname(pattern))),
                         [f"chart-{n:03d}.png" for n in range(1, 6)])
        for name, frame in (("movie", frames[40]), ("webm", vp9[40]), ("picture", picture)):
            with self.subTest(name):
                alpha = frame[..., 3]
                rows = np.nonzero(alpha.any(axis=1))[0]
                top, bottom = rows.min(), rows.max() + 1
                # The chart's band: as high as the window is (262 of 1018 lines), 15 lines above the
                # bottom, the whole width, every pixel at the chosen alpha; nothing elsewhere.
                self.assertAlmostEqual(bottom - top, 262 / 1018 * height, delta=2)
                self.assertAlmostEqual(height - bottom, 15 / 1018 * height, delta=2)
                self.assertTrue((alpha[top:bottom] == 77).all())
                self.assertFalse(alpha[:top].any())
                self.assertFalse(alpha[bottom:].any())

    def test_blend_is_the_chart_over_the_picture_at_its_alpha(self):
        # The burned-in frame against the source and the chart alone, mixed here by NumPy.
        width, height = 640, 360
        burned, alone = self.out("burned.mp4"), self.out("alone.mov")
        export(burned, self.clip, self.data, "--alpha", "160", "--crf", "0")
        export(alone, self.clip, self.data, "--alpha", "160", "--chart-only")
        src = frames_rgb(self.clip, width, height)[30].astype(float)
        out = frames_rgb(burned, width, height)[30].astype(float)
        chart = frames_rgb(alone, width, height, "rgba")[30].astype(float)
        a = chart[..., 3:] / 255
        expected = chart[..., :3] * a + src * (1 - a)
        inside = chart[..., 3] > 0
        self.assertLess(np.abs(out - expected)[inside].mean(), 3.0)
        self.assertLess(np.abs(out - src)[~inside].mean(), 2.0)

    def test_failures_and_stops_leave_no_file(self):
        # Sound that MP4 cannot carry: the export fails with the reason and leaves nothing.
        avi = os.path.join(self.dir, "pcm.avi")
        made = run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=s=320x240:r={FPS}:d=1", "-f",
                    "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest", avi])
        self.assertEqual(made.returncode, 0, made.stderr)
        out = self.out("fails.mp4")
        result = export(out, avi, self.data, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("pcm_s16le", result.stderr)
        self.assertFalse(os.path.exists(out))
        # A missing data file, a bad option.
        self.assertEqual(export(out, self.clip, os.path.join(self.dir, "none.vdf"), check=False).returncode, 1)
        self.assertEqual(export(out, self.clip, self.data, "--alpha", "300", check=False).returncode, 2)
        self.assertFalse(os.path.exists(out))
        # Over its own video: refused before anything is written, the video intact.
        size = os.path.getsize(self.clip)
        result = export(self.clip, self.clip, self.data, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("over its own input", result.stderr)
        self.assertEqual(os.path.getsize(self.clip), size)
        # A picture pattern without its one number.
        bad = os.path.join(self.dir, "badnames", "chart-%s.png")
        result = export(bad, self.clip, self.data, "--chart-only", check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("%0Nd", result.stderr)
        self.assertFalse(os.path.exists(os.path.dirname(bad)))
        # Stopped half way (Ctrl+C): the partial file goes.
        long_clip = os.path.join(self.dir, "long.mp4")
        made = run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=60", "-c:v",
                    "libx264", "-preset", "ultrafast", long_clip])
        self.assertEqual(made.returncode, 0, made.stderr)
        process = subprocess.Popen([SEISMARA, "--export", out, long_clip, self.data], stderr=subprocess.PIPE,
                                   text=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(out) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 130, err)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    SEISMARA, VDFTOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
