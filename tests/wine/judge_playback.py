#!/usr/bin/env python3
"""Judges what the sink heard while velt_wine_playback ran, against the program's timeline.

Usage: judge_playback.py CAPTURE.raw TIMELINE.txt [--scenario default|steps] [--rate 44100] [--channels 2]
The capture is raw s16le; the timeline has one "NAME MS" line per event. The two are aligned by the
onset of the first event (the first loud 10 ms window of the capture); every later edge is judged
against its event with a tolerance for real time. The steps scenario (velt_wine_playback --steps) is
judged step by step: each 0.5 s tone heard once, in order, starting on time, with no gap.
Prints one PASS/FAIL line per check; exit status 1 when any fails.
"""
import argparse
import math
import operator
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from analyse_capture import LOUD_RMS, WINDOW_MS, dominant_hz, read_frames, rms  # noqa: E402

EDGE_MS = 60          # an event's sound starts within this of its (aligned) time
STOP_MS = 100         # silence within this after a StopChannel
SILENT_RMS = 0.001    # a window quieter than this counts as silence
HZ_TOLERANCE = 5.0
FLOOR_RMS = 1e-4      # windows this quiet are past the end of a fade and need not decrease further
FFT_MAX = 16384       # samples per frequency estimate: ample resolution, bearable in pure Python
STEP_HOP_MS = 5       # the steps' 10 ms windows overlap by half, so a step's start is found within 2.5 ms
STEP_AMPLITUDE = 0.1  # a window whose strongest step frequency is weaker than this is no step's (the tones are 0.5)


class Capture:
    def __init__(self, path, rate, channels):
        self.rate = rate
        self.frames = read_frames(path, channels)
        self.ms = len(self.frames) * 1000.0 / rate

    def _index(self, ms):
        return max(0, min(len(self.frames), int(round(ms * self.rate / 1000.0))))

    def segment(self, start_ms, end_ms):
        return self.frames[self._index(start_ms) : self._index(end_ms)]

    def level(self, start_ms, end_ms):
        return rms(self.segment(start_ms, end_ms))

    def windows(self, start_ms, end_ms):
        """(start_ms, rms) of the whole 10 ms windows in the span."""
        out = []
        t = start_ms
        while t + WINDOW_MS <= end_ms + 1e-9:
            out.append((t, self.level(t, t + WINDOW_MS)))
            t += WINDOW_MS
        return out

    def onset(self, start_ms, end_ms):
        """The first sample of the first loud window after start_ms, in ms; None when none before end_ms."""
        for t, level in self.windows(start_ms, end_ms):
            if level > LOUD_RMS:
                first = self._index(t)
                seg = self.frames[first : self._index(t + WINDOW_MS)]
                # The first clearly non-zero sample: the window's own start would round the edge to 10 ms.
                peak = max(abs(s) for s in seg)
                for i, s in enumerate(seg):
                    if abs(s) > 0.25 * peak:
                        return (first + i) * 1000.0 / self.rate
                return t
        return None

    def loud_until(self, start_ms, limit_ms):
        """The start of the first 10 ms window below LOUD_RMS from start_ms on (limit_ms when none)."""
        for t, level in self.windows(start_ms, limit_ms):
            if level <= LOUD_RMS:
                return t
        return limit_ms

    def frequency(self, start_ms, end_ms):
        seg = self.segment(start_ms, end_ms)
        if len(seg) > FFT_MAX:
            off = (len(seg) - FFT_MAX) // 2
            seg = seg[off : off + FFT_MAX]
        return dominant_hz(seg, self.rate)


class Judge:
    def __init__(self):
        self.failed = 0
        self.passed = 0

    def check(self, name, ok, detail):
        print(f"{'PASS' if ok else 'FAIL'} {name}: {detail}")
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok


def read_timeline(path):
    events = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                events[parts[0]] = float(parts[1])
    return events


def fmt_hz(hz):
    return "none" if hz is None else f"{hz:.1f} Hz"


def judge_onset(j, cap, name, expected):
    onset = cap.onset(expected - 3 * EDGE_MS, expected + 10 * EDGE_MS)
    ok = onset is not None and abs(onset - expected) <= EDGE_MS
    late = "none" if onset is None else f"{onset - expected:+.1f} ms"
    j.check(f"{name} starts on time", ok, f"onset {late} from its event (tolerance {EDGE_MS} ms)")
    return onset if onset is not None else expected


def judge_frequency(j, cap, name, start, end, hz):
    got = cap.frequency(start, end)
    ok = got is not None and abs(got - hz) <= HZ_TOLERANCE
    j.check(f"{name} is {hz:g} Hz", ok, f"{fmt_hz(got)} over {start:.0f}..{end:.0f} ms, rms {cap.level(start, end):.4f}")


def judge_no_gap(j, cap, name, start, end):
    quiet = [t for t, level in cap.windows(start, end) if level <= LOUD_RMS]
    detail = f"{end - start:.0f} ms, quietest window rms {min((l for _, l in cap.windows(start, end)), default=0):.4f}"
    if quiet:
        detail += f"; {len(quiet)} quiet window(s) from {quiet[0] - start:.0f} ms"
    j.check(f"{name} has no gap", not quiet, detail)


def judge_silent(j, cap, name, start, end):
    windows = cap.windows(start, end)
    loudest = max((level for _, level in windows), default=0.0)
    ok = bool(windows) and loudest < SILENT_RMS
    j.check(f"{name}", ok, f"loudest 10 ms window rms {loudest:.5f} over {start:.0f}..{end:.0f} ms (limit {SILENT_RMS})")


def judge_duration(j, cap, name, onset, seconds, tolerance_ms, limit):
    end = cap.loud_until(onset, limit)
    length = end - onset
    ok = abs(length - seconds * 1000.0) <= tolerance_ms
    j.check(f"{name} lasts {seconds:g} s", ok, f"loud for {length:.0f} ms (tolerance {tolerance_ms} ms)")
    return end


def step_labels(cap, hz_set, start_ms, end_ms):
    """(start_ms, hz) per 10 ms window every STEP_HOP_MS: the step frequency heard loudest, None when none is."""
    n = int(round(WINDOW_MS * cap.rate / 1000.0))
    tables = []
    for hz in hz_set:
        omega = 2.0 * math.pi * hz / cap.rate
        tables.append((hz, [math.cos(omega * m) for m in range(n)], [math.sin(omega * m) for m in range(n)]))
    out = []
    t = start_ms
    while t + WINDOW_MS <= end_ms:
        first = cap._index(t)
        block = cap.frames[first : first + n]
        if len(block) < n:
            break
        best, best_amplitude = None, 0.0
        for hz, cos_t, sin_t in tables:
            amplitude = 2.0 * math.hypot(sum(map(operator.mul, block, cos_t)), sum(map(operator.mul, block, sin_t))) / n
            if amplitude > best_amplitude:
                best, best_amplitude = hz, amplitude
        out.append((t, best if best_amplitude >= STEP_AMPLITUDE else None))
        t += STEP_HOP_MS
    return out


def judge_steps(j, cap, name, onset, steps, end_ms):
    """Walks the play's windows through its expected steps ((hz, ms) in order, from its onset): a step
    heard early, late, out of order or again is a half played twice or skipped. Returns the starts."""
    labels = step_labels(cap, sorted({hz for hz, _ in steps}), onset, end_ms)
    starts = [onset]
    expected = [onset]
    for _, ms in steps[:-1]:
        expected.append(expected[-1] + ms)
    position, strays = 0, []
    for t, hz in labels:
        if hz is None or hz == steps[position][0]:
            continue
        if position + 1 < len(steps) and hz == steps[position + 1][0] and t >= starts[-1] + WINDOW_MS:
            position += 1
            # Most of this window is the new step and most of the one before it the old: the start lies between.
            starts.append(t + STEP_HOP_MS / 2.0)
        elif not strays or t - strays[-1][0] > WINDOW_MS:
            strays.append((t, hz))
    offsets = [s - e for s, e in zip(starts, expected)]
    heard = ", ".join(f"{hz:g}" for hz, _ in steps[: len(starts)])
    ok = len(starts) == len(steps) and not strays
    detail = f"{len(starts)} of {len(steps)} steps heard in order ({heard} Hz)"
    for t, hz in strays[:4]:
        detail += f"; {hz:g} Hz out of order at {t - onset:.0f} ms"
    j.check(f"{name} steps heard once each, in order", ok, detail)
    worst = max((abs(o) for o in offsets[1:]), default=0.0)
    ok = len(starts) == len(steps) and worst <= EDGE_MS
    j.check(f"{name} steps start on time", ok, "offsets from the play's onset " +
            " ".join(f"{o:+.1f}" for o in offsets[1:]) + f" ms (worst {worst:.1f}, tolerance {EDGE_MS} ms)")
    return starts


def main_steps(j, cap, ev):
    needed = ["steps44", "steps48", "list", "list_stop", "shutdown"]
    missing = [n for n in needed if n not in ev]
    if not j.check("timeline complete", not missing, f"{len(ev)} events" + (f", missing {missing}" if missing else "")):
        return
    first = cap.onset(0, cap.ms)
    if not j.check("steps44 heard", first is not None, "capture {:.0f} ms, first loud at {}".format(
        cap.ms, "none" if first is None else f"{first:.1f} ms")):
        return
    offset = first - ev["steps44"]
    at = {name: ms + offset for name, ms in ev.items()}
    print(f"info: capture ms = timeline ms {offset:+.1f}")

    # The two stepped WAVs play to their end: their steps, no gap, then silence.
    for name, hz, following in (("steps44", [400, 700, 1000, 1300, 1600], "steps48"),
                                ("steps48", [500, 800, 1100, 1400], "list")):
        onset = judge_onset(j, cap, name, at[name]) if name != "steps44" else first
        seconds = 0.5 * len(hz)
        judge_steps(j, cap, name, onset, [(f, 500) for f in hz], onset + seconds * 1000 + 2 * EDGE_MS)
        judge_no_gap(j, cap, name, onset, onset + seconds * 1000 - EDGE_MS)
        end = cap.loud_until(onset, at[following])
        j.check(f"{name} lasts {seconds:g} s", abs(end - onset - seconds * 1000) <= 100,
                f"loud for {end - onset:.0f} ms (tolerance 100 ms)")
        judge_silent(j, cap, f"{name} silent after its end", end + 20, at[following] - EDGE_MS)

    # The play list: PCM, Ogg, PCM, Ogg members of 0.5 s, round and round until StopChannel.
    onset = judge_onset(j, cap, "list", at["list"])
    members = [600, 900, 1200, 1500]
    rounds = [(members[k % 4], 500) for k in range(int((at["list_stop"] - onset) // 500) + 1)]
    judge_steps(j, cap, "list", onset, rounds, at["list_stop"])
    judge_no_gap(j, cap, "list", onset, at["list_stop"] - EDGE_MS)
    judge_silent(j, cap, f"list silent {STOP_MS} ms after StopChannel", at["list_stop"] + STOP_MS,
                 min(at["shutdown"], cap.ms - 1))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("capture")
    p.add_argument("timeline")
    p.add_argument("--scenario", choices=["default", "steps"], default="default")
    p.add_argument("--rate", type=int, default=44100)
    p.add_argument("--channels", type=int, default=2)
    args = p.parse_args()
    try:
        cap = Capture(args.capture, args.rate, args.channels)
        ev = read_timeline(args.timeline)
    except OSError as e:
        print(f"judge_playback: {e}", file=sys.stderr)
        return 2
    j = Judge()
    if args.scenario == "steps":
        main_steps(j, cap, ev)
        print(f"judge_playback: {j.passed} passed, {j.failed} failed")
        return 1 if j.failed or not j.passed else 0
    needed = ["tone", "stop_play", "stop", "fade_play", "fade", "playlist", "playlist_stop", "shutdown"]
    missing = [n for n in needed if n not in ev]
    if not j.check("timeline complete", not missing, f"{len(ev)} events" + (f", missing {missing}" if missing else "")):
        return 1

    first = cap.onset(0, cap.ms)
    if not j.check("tone heard", first is not None, "capture {:.0f} ms, first loud at {}".format(
        cap.ms, "none" if first is None else f"{first:.1f} ms")):
        return 1
    offset = first - ev["tone"]
    at = {name: ms + offset for name, ms in ev.items()}
    print(f"info: capture ms = timeline ms {offset:+.1f}")

    # tone: 1.0 s of 440 Hz, then silence until the next scenario.
    tone = at["tone"]
    judge_frequency(j, cap, "tone", tone + 100, tone + 900, 440)
    end = judge_duration(j, cap, "tone", tone, 1.0, 80, at["stop_play"])
    judge_silent(j, cap, "tone silent after its end", end + 20, at["stop_play"] - EDGE_MS)

    # stop: 660 Hz looping (0.5 s file) until StopChannel, silent within 100 ms after it.
    onset = judge_onset(j, cap, "stop", at["stop_play"])
    judge_frequency(j, cap, "stop", onset + 50, at["stop"] - EDGE_MS, 660)
    judge_no_gap(j, cap, "stop (across its loop point)", onset, at["stop"] - EDGE_MS)
    edge = cap.loud_until(onset, at["fade_play"])
    print(f"info: stop: sound ended {edge - at['stop']:+.0f} ms from StopChannel")
    judge_silent(j, cap, f"stop silent {STOP_MS} ms after StopChannel", at["stop"] + STOP_MS, at["fade_play"] - EDGE_MS)

    # fade: 880 Hz looping; FadeChannel(-1, 2 s) lowers it steadily and stops it.
    onset = judge_onset(j, cap, "fade", at["fade_play"])
    judge_frequency(j, cap, "fade", onset + 50, at["fade"], 880)
    judge_no_gap(j, cap, "fade before FadeChannel", onset, at["fade"])
    levels = [cap.level(at["fade"] + 300 * k, at["fade"] + 300 * (k + 1)) for k in range(6)]
    falling = all(b < a or (a < FLOOR_RMS and b < FLOOR_RMS) for a, b in zip(levels, levels[1:]))
    j.check("fade falls over 300 ms windows", falling and levels[-1] < levels[0] * 0.5,
            "rms " + " ".join(f"{v:.4f}" for v in levels))
    edge = cap.loud_until(at["fade"], at.get("ogg", at["playlist"]))
    print(f"info: fade: louder than {LOUD_RMS} until {edge - at['fade']:.0f} ms after FadeChannel")
    judge_silent(j, cap, "fade silent 2.3 s after FadeChannel", at["fade"] + 2300,
                 at.get("ogg", at["playlist"]) - EDGE_MS)

    # ogg: 2.0 s of 550 Hz decoded while playing, without a gap.
    if "ogg" in at:
        onset = judge_onset(j, cap, "ogg", at["ogg"])
        judge_frequency(j, cap, "ogg", onset + 100, onset + 1900, 550)
        end = judge_duration(j, cap, "ogg (no gap)", onset, 2.0, 100, at["playlist"])
        judge_silent(j, cap, "ogg silent after its end", end + 20, at["playlist"] - EDGE_MS)
    else:
        j.check("ogg played", False, "the timeline has no ogg event (program built without the Ogg encoder)")

    # playlist: 300, 500, 700 Hz members of 0.4 s, round and round until StopChannel.
    onset = judge_onset(j, cap, "playlist", at["playlist"])
    for k, hz in enumerate([300, 500, 700, 300, 500, 700]):
        judge_frequency(j, cap, f"playlist member {k + 1}", onset + 400 * k + 50, onset + 400 * k + 350, hz)
    judge_no_gap(j, cap, "playlist", onset, at["playlist_stop"] - EDGE_MS)
    judge_silent(j, cap, f"playlist silent {STOP_MS} ms after StopChannel", at["playlist_stop"] + STOP_MS,
                 min(at["shutdown"], cap.ms - 1))

    print(f"judge_playback: {j.passed} passed, {j.failed} failed")
    return 1 if j.failed else 0


if __name__ == "__main__":
    sys.exit(main())
