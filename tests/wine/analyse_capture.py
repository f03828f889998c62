#!/usr/bin/env python3
"""Measures a raw s16le capture: loudness over time and the dominant frequency of its longest loud run.

Usage: analyse_capture.py FILE [--rate 44100] [--channels 2] [--expect-hz F] [--hz-tolerance T]
                          [--min-rms R] [--max-rms R] [--min-loud-ms MS] [--json]
RMS values are fractions of full scale. Exit status 1 when an expectation fails, 2 on bad input.
"""
import argparse
import array
import cmath
import json
import math
import sys

WINDOW_MS = 10
LOUD_RMS = 0.01  # a window louder than this counts as sound


def read_frames(path, channels):
    data = array.array("h")
    with open(path, "rb") as f:
        raw = f.read()
    raw = raw[: len(raw) - len(raw) % (2 * channels)]
    data.frombytes(raw)
    if sys.byteorder != "little":
        data.byteswap()
    # The mean of the channels: a tone panned anywhere still counts.
    if channels == 1:
        return [s / 32768.0 for s in data]
    return [sum(data[i : i + channels]) / (32768.0 * channels) for i in range(0, len(data), channels)]


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / len(samples))


def fft(x):
    n = len(x)
    a = [complex(v) for v in x]
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    size = 2
    while size <= n:
        w_step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        for start in range(0, n, size):
            w = 1.0
            for k in range(half):
                u = a[start + k]
                v = a[start + k + half] * w
                a[start + k] = u + v
                a[start + k + half] = u - v
                w *= w_step
        size *= 2
    return a


def dominant_hz(samples, rate):
    n = 1
    while n * 2 <= min(len(samples), 65536):
        n *= 2
    if n < 256:
        return None
    # The middle of the loud part, Hann-windowed, with the peak bin refined by parabolic interpolation.
    off = (len(samples) - n) // 2
    seg = [samples[off + i] * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))) for i in range(n)]
    magnitudes = [abs(c) for c in fft(seg)[: n // 2]]
    k = max(range(1, len(magnitudes) - 1), key=lambda i: magnitudes[i])
    a, b, c = (math.log(magnitudes[i] + 1e-12) for i in (k - 1, k, k + 1))
    denom = a - 2 * b + c
    shift = 0.5 * (a - c) / denom if denom != 0 else 0.0
    return (k + shift) * rate / n


def runs(indices):
    """Consecutive loud windows as [start_ms, end_ms] pairs."""
    out = []
    for i in indices:
        if out and out[-1][1] == i * WINDOW_MS:
            out[-1][1] = (i + 1) * WINDOW_MS
        else:
            out.append([i * WINDOW_MS, (i + 1) * WINDOW_MS])
    return out


def analyse(path, rate, channels):
    frames = read_frames(path, channels)
    win = max(1, rate * WINDOW_MS // 1000)
    windows = [frames[i : i + win] for i in range(0, len(frames) - win + 1, win)]
    levels = [rms(w) for w in windows]
    loud = [i for i, level in enumerate(levels) if level > LOUD_RMS]
    result = {
        "seconds": len(frames) / rate,
        "rms": rms(frames),
        "peak": max((abs(s) for s in frames), default=0.0),
        "loud_ms": len(loud) * WINDOW_MS,
        "first_loud_ms": loud[0] * WINDOW_MS if loud else None,
        "last_loud_ms": (loud[-1] + 1) * WINDOW_MS if loud else None,
        "loud_rms": rms([s for i in loud for s in windows[i]]) if loud else 0.0,
        "dominant_hz": None,
        "loud_runs_ms": runs(loud),
    }
    if loud:
        start_ms, end_ms = max(result["loud_runs_ms"], key=lambda r: r[1] - r[0])
        result["dominant_hz"] = dominant_hz(frames[start_ms * rate // 1000 : end_ms * rate // 1000], rate)
    return result


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("file")
    p.add_argument("--rate", type=int, default=44100)
    p.add_argument("--channels", type=int, default=2)
    p.add_argument("--expect-hz", type=float)
    p.add_argument("--hz-tolerance", type=float, default=5.0)
    p.add_argument("--min-rms", type=float, help="least RMS of the loud part")
    p.add_argument("--max-rms", type=float, help="most RMS of the whole capture (silence checks)")
    p.add_argument("--min-loud-ms", type=int)
    p.add_argument("--json", action="store_true")
    args = p.parse_args()
    try:
        r = analyse(args.file, args.rate, args.channels)
    except OSError as e:
        print(f"analyse_capture: {e}", file=sys.stderr)
        return 2
    if args.json:
        print(json.dumps(r))
    else:
        hz = "none" if r["dominant_hz"] is None else f"{r['dominant_hz']:.1f} Hz"
        print(f"capture: {r['seconds']:.2f} s, rms {r['rms']:.4f}, peak {r['peak']:.4f}, "
              f"loud {r['loud_ms']} ms (rms {r['loud_rms']:.4f}), dominant {hz}")
    problems = []
    if args.expect_hz is not None:
        if r["dominant_hz"] is None or abs(r["dominant_hz"] - args.expect_hz) > args.hz_tolerance:
            problems.append(f"dominant frequency {r['dominant_hz']} is not {args.expect_hz} +- {args.hz_tolerance} Hz")
    if args.min_rms is not None and r["loud_rms"] < args.min_rms:
        problems.append(f"loud part rms {r['loud_rms']:.4f} < {args.min_rms}")
    if args.max_rms is not None and r["rms"] > args.max_rms:
        problems.append(f"rms {r['rms']:.4f} > {args.max_rms}")
    if args.min_loud_ms is not None and r["loud_ms"] < args.min_loud_ms:
        problems.append(f"sound heard for {r['loud_ms']} ms < {args.min_loud_ms} ms")
    for msg in problems:
        print(f"analyse_capture: {msg}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
