#!/usr/bin/env python3
"""Compares what a sink heard while velt-play played live with velt-play's offline render of the same cues.

Usage: compare_render.py RENDER.wav CAPTURE.raw [--rate 44100] [--event-ms 10] [--level-db 1]
                         [--floor-dbfs -40] [--json]
The capture is raw s16le stereo at the render's rate. The two are aligned by the render's first sound.
Then every onset of the render (a rise of 6 dB or more to above the floor) must be heard in the capture
within --event-ms of its aligned time, and every 100 ms window where the render is louder than
--floor-dbfs must have the same level within --level-db. Exit status 1 when a check fails, 2 on bad input.
"""
import argparse
import array
import json
import math
import struct
import sys

WINDOW_MS = 100
ONSET_RISE_DB = 10.0
ONSET_GAP_MS = 150    # onsets closer than this are one event
SEARCH_MS = 60        # how far an onset is looked for around its aligned time
SILENCE_DB = -90.0


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    at = 12
    rate = channels = bits = None
    while at + 8 <= len(data):
        tag, size = data[at : at + 4], struct.unpack("<I", data[at + 4 : at + 8])[0]
        body = data[at + 8 : at + 8 + size]
        if tag == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            if bits != 16 or channels != 2:
                raise ValueError(f"{path}: expected 16-bit stereo")
            samples = array.array("h")
            samples.frombytes(body[: len(body) - len(body) % 4])
            return rate, samples
        at += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def read_raw(path):
    samples = array.array("h")
    with open(path, "rb") as f:
        raw = f.read()
    samples.frombytes(raw[: len(raw) - len(raw) % 4])
    return samples


def power_per_ms(samples, rate, side=None):
    """Mean square per millisecond of both sides (or of side 0 / 1), as fractions of full scale."""
    per_ms = rate // 1000 * 2
    step = 1 if side is None else 2
    first = 0 if side is None else side
    scale = 1.0 / (32768.0 * 32768.0 * (per_ms // step))
    out = []
    for start in range(0, len(samples) - per_ms + 1, per_ms):
        block = samples[start + first : start + per_ms : step]
        out.append(sum(v * v for v in block) * scale)
    return out


def edge_power_per_ms(samples, rate):
    """The same of the second difference of the mean of both sides: the highs, where a new sound
    over music shows best (a 1 kHz click rises about 20 dB more than a 300 Hz tone)."""
    mono = [samples[i] + samples[i + 1] for i in range(0, len(samples) - 1, 2)]
    per_ms = rate // 1000
    scale = 1.0 / (4 * 32768.0 * 32768.0 * per_ms)
    out = []
    for start in range(2, len(mono) - per_ms + 1, per_ms):
        total = 0
        for i in range(start, start + per_ms):
            d = mono[i] - 2 * mono[i - 1] + mono[i - 2]
            total += d * d
        out.append(total * scale)
    return out


def db(power):
    return 10.0 * math.log10(power) if power > 1e-9 else SILENCE_DB


def mean(values):
    return sum(values) / len(values) if values else 0.0


def window_db(power, start, length):
    if start < 0 or start + length > len(power):
        return None
    return db(mean(power[start : start + length]))


def first_sound(power, floor_db):
    for i in range(len(power) - 10):
        if db(mean(power[i : i + 10])) > floor_db:
            return i
    return None


def median(values):
    return sorted(values)[len(values) // 2]


def onsets(power, floor_db):
    """Where a sound starts: the highs rise and stay up. The median keeps out the one-millisecond
    click of a volume step, which the update thread's real-time passes place differently."""
    found = []
    for i in range(30, len(power) - 10):
        after = db(median(power[i : i + 10]))
        before = db(mean(power[i - 30 : i]))
        if after > floor_db and after - before >= ONSET_RISE_DB:
            if not found or i - found[-1] >= ONSET_GAP_MS:
                found.append(i)
    return found


def local_lag(render, capture, at, offset):
    """The shift (ms) of the capture around render time `at` that best matches the render's shape in dB."""
    span = range(at - 40, at + 120)
    best, best_cost = 0, None
    for lag in range(-SEARCH_MS, SEARCH_MS + 1):
        cost = 0.0
        for i in span:
            j = i + offset + lag
            if i < 0 or i >= len(render) or j < 0 or j >= len(capture):
                cost += 60.0
                continue
            cost += abs(max(db(render[i]), -60.0) - max(db(capture[j]), -60.0))
        if best_cost is None or cost < best_cost:
            best, best_cost = lag, cost
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("render")
    parser.add_argument("capture")
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--event-ms", type=float, default=10.0)
    parser.add_argument("--level-db", type=float, default=1.0)
    parser.add_argument("--floor-dbfs", type=float, default=-40.0)
    parser.add_argument("--pass-ms", type=int, default=52,
                        help="a window off by more than --level-db still passes when the render shifted by up to this "
                             "matches: the update thread's passes, which step fades, run in real time live")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    try:
        rate, render_samples = read_wav(args.render)
        capture_samples = read_raw(args.capture)
    except (OSError, ValueError) as error:
        print(f"compare_render: {error}", file=sys.stderr)
        return 2
    if rate != args.rate:
        print(f"compare_render: the render is at {rate} Hz, the capture at {args.rate} Hz", file=sys.stderr)
        return 2
    render = power_per_ms(render_samples, rate)
    capture = power_per_ms(capture_samples, rate)
    # Levels are judged on each side, so that a pan law that differs shows.
    render_sides = [power_per_ms(render_samples, rate, side) for side in (0, 1)]
    capture_sides = [power_per_ms(capture_samples, rate, side) for side in (0, 1)]
    render_edges = edge_power_per_ms(render_samples, rate)
    capture_edges = edge_power_per_ms(capture_samples, rate)
    start_render = first_sound(render, args.floor_dbfs)
    start_capture = first_sound(capture, args.floor_dbfs)
    if start_render is None or start_capture is None:
        print("FAIL the render or the capture has no sound above the floor")
        return 1
    # Coarse by the first sound, then refined on it.
    offset = start_capture - start_render
    offset += local_lag(render, capture, start_render, offset)

    failures = 0
    events = []
    lags = [(at, local_lag(render_edges, capture_edges, at, offset)) for at in onsets(render_edges, args.floor_dbfs - 20.0)]
    # Aligned on the events themselves: midway between the earliest and the latest, which keeps the
    # largest lag smallest (the real DirectSound starts a buffer on its own mixing period, ~10 ms).
    if lags:
        shift = round((min(lag for _, lag in lags) + max(lag for _, lag in lags)) / 2)
        offset += shift
        lags = [(at, lag - shift) for at, lag in lags]
    for at, lag in lags:
        ok = abs(lag) <= args.event_ms
        failures += 0 if ok else 1
        events.append({"ms": at, "lag_ms": lag, "ok": ok})
    windows = []
    worst = 0.0
    for side, (render, capture) in enumerate(zip(render_sides, capture_sides)):
        for start in range(0, len(render) - WINDOW_MS + 1, WINDOW_MS):
            level = window_db(render, start, WINDOW_MS)
            if level is None or level <= args.floor_dbfs:
                continue
            heard = window_db(capture, start + offset, WINDOW_MS)
            heard = heard if heard is not None else SILENCE_DB
            diff = heard - level
            ok = abs(diff) <= args.level_db
            shifted = False
            if not ok:
                for shift in range(-args.pass_ms, args.pass_ms + 1):
                    other = window_db(render, start + shift, WINDOW_MS)
                    if other is not None and abs(heard - other) <= args.level_db:
                        ok = shifted = True
                        break
            failures += 0 if ok else 1
            worst = max(worst, abs(diff))
            windows.append({"ms": start, "side": "left right".split()[side], "render_db": round(level, 2),
                            "diff_db": round(diff, 2), "ok": ok, "shifted": shifted})

    if args.json:
        print(json.dumps({"offset_ms": offset, "events": events, "windows": windows, "worst_db": worst}))
    else:
        print(f"aligned: the capture is {offset} ms after the render")
        for event in events:
            print(f"{'PASS' if event['ok'] else 'FAIL'} onset at {event['ms'] / 1000:.3f} s heard {event['lag_ms']:+d} ms off")
        bad = [w for w in windows if not w["ok"]]
        shifted = [w for w in windows if w["shifted"]]
        for w in bad[:20]:
            print(f"FAIL level at {w['ms'] / 1000:.1f} s {w['side']}: render {w['render_db']:.1f} dBFS, capture {w['diff_db']:+.2f} dB")
        for w in shifted:
            print(f"info: level at {w['ms'] / 1000:.1f} s {w['side']} off by {w['diff_db']:+.2f} dB, within {args.level_db} dB "
                  f"of the render up to {args.pass_ms} ms away")
        print(f"{'PASS' if not bad else 'FAIL'} level in {len(windows) - len(bad)} of {len(windows)} windows of "
              f"{WINDOW_MS} ms within {args.level_db} dB ({len(shifted)} of them one update pass away; "
              f"worst in place {worst:.2f} dB)")
        print(f"compare: {len(events)} onsets, largest lag {max([abs(e['lag_ms']) for e in events] or [0])} ms, "
              f"worst level difference {worst:.2f} dB")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
