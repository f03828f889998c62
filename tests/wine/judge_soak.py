#!/usr/bin/env python3
"""Judges a soak run: the pilot tone on the left of the capture, and the memory the run printed.

Usage: judge_soak.py CAPTURE.raw SOAK.log [--hz 440.5] [--rate 44100] [--max-growth 0.05] [--json]
Memory: the highest private bytes of the first minute against those of the last, for runs of 3 minutes or more.
The capture is raw s16le stereo, judged in 10 ms blocks. A dropout is a half the engine did not
refill in time: heard as stale audio one buffer lap old, which the pilot's frequency puts half a
period off (a phase step of about pi), or as 40 ms or more of silence. Shorter slips (a block
quieter than half the median, or a phase step over 0.35 rad) are counted apart as glitches. Prints PASS/FAIL/info: lines; exit
status 1 when something failed, 2 on bad input.
"""
import argparse
import array
import json
import math
import operator
import re
import sys

BLOCK_MS = 10
ONSET_RMS = 0.1
SETTLE_S = 1.0
TAIL_S = 0.5
MAX_PHASE_STEP = 0.35
MIN_MEMORY_S = 180  # the first and the last minute apart by at least one more
SILENT_FRACTION = 0.25
SILENT_BLOCKS = 4  # 40 ms
STALE_TOLERANCE = 0.6
HALF_S = 0.5  # half of the engine's one-second channel buffer


def left_channel(path):
    data = array.array("h")
    with open(path, "rb") as f:
        raw = f.read()
    data.frombytes(raw[: len(raw) - len(raw) % 4])
    if sys.byteorder != "little":
        data.byteswap()
    return data[0::2]


def blocks(left, rate, hz):
    n = rate * BLOCK_MS // 1000
    omega = 2.0 * math.pi * hz / rate
    cos_t = [math.cos(omega * m) / 32768.0 for m in range(n)]
    sin_t = [math.sin(omega * m) / 32768.0 for m in range(n)]
    out = []
    for start in range(0, len(left) - n + 1, n):
        block = left[start : start + n]
        i = sum(map(operator.mul, block, cos_t))
        q = sum(map(operator.mul, block, sin_t))
        amplitude = 2.0 * math.hypot(i, q) / n
        # x = A sin(omega (start + m) + theta): the correlation's angle gives theta.
        theta = math.atan2(-q, i) - omega * start + math.pi / 2.0
        out.append((start, amplitude, math.remainder(theta, 2.0 * math.pi)))
    return out


def judge_capture(path, rate, hz):
    left = left_channel(path)
    found = blocks(left, rate, hz)
    loud = [k for k, (_, amplitude, _) in enumerate(found) if amplitude > ONSET_RMS]
    if not loud:
        return {"error": "no pilot tone in the capture"}
    per_second = 1000 // BLOCK_MS
    first = loud[0] + int(SETTLE_S * per_second)
    last = loud[-1] - int(TAIL_S * per_second)
    judged = found[first : last + 1]
    if len(judged) < 2:
        return {"error": "the pilot is too short to judge"}
    median = sorted(a for _, a, _ in judged)[len(judged) // 2]
    # What a late refill sounds like: a stale half, audio one buffer lap old, which the pilot's
    # frequency puts half a period off: a phase step of about pi, and one back when the half that
    # was refilled in time follows (HALF_S later); or a silent stretch. A step of the sound path
    # itself (a few ms lost or repeated, seen with the pilot alone as well) does not come back.
    steps = []
    for k in range(1, len(judged) - 1):
        # Across the block the change falls in, so a boundary inside a block counts whole.
        steps.append(abs(math.remainder(judged[k + 1][2] - judged[k - 1][2], 2.0 * math.pi)))
    half_blocks = int(HALF_S * 1000 / BLOCK_MS)
    near_pi = [k for k, step in enumerate(steps) if abs(step - math.pi) < STALE_TOLERANCE]
    dropouts, glitches = [], []
    used = set()
    for k in near_pi:
        if k in used:
            continue
        back = [m for m in near_pi if abs(m - k - half_blocks) <= 6]
        if back:
            start, amplitude, _ = judged[k + 1]
            dropouts.append({"kind": "stale", "at_s": round(start / rate, 3), "amplitude": round(amplitude / median, 3),
                             "phase_step": round(steps[k], 3)})
            used.update(range(k - 2, k + 3))
            used.update(range(back[0] - 2, back[0] + 3))
    quiet_run = 0
    for k in range(1, len(judged)):
        start, amplitude, theta = judged[k]
        step = abs(math.remainder(theta - judged[k - 1][2], 2.0 * math.pi))
        quiet = amplitude < SILENT_FRACTION * median
        quiet_run = quiet_run + 1 if quiet else 0
        event = {"at_s": round(start / rate, 3), "amplitude": round(amplitude / median, 3), "phase_step": round(step, 3)}
        if quiet_run == SILENT_BLOCKS:
            event["kind"] = "silence"
            dropouts.append(event)
        elif (amplitude < 0.5 * median or step > MAX_PHASE_STEP) and k - 1 not in used and k not in used:
            if not glitches or start / rate - glitches[-1]["at_s"] > 0.05:
                glitches.append(event)
    dropouts.sort(key=lambda d: d["at_s"])
    return {"judged_s": round(len(judged) * BLOCK_MS / 1000.0, 1), "median_amplitude": round(median, 4),
            "dropouts": dropouts, "glitches": glitches}


def judge_memory(path):
    samples = []
    pattern = re.compile(r"soak: memory at (\d+) s: working set (\d+) KB, private (\d+) KB")
    with open(path, errors="replace") as f:
        for line in f:
            m = pattern.search(line)
            if m:
                samples.append((int(m.group(1)), int(m.group(2)), int(m.group(3))))
    if len(samples) < 2:
        return {"error": "fewer than two memory samples in the log"}
    total = samples[-1][0]
    # The private bytes swing with what happens to be loaded and playing at a sample, so the
    # highest value of the first minute is compared with the highest of the last.
    first = [s for s in samples if s[0] <= 60]
    last = [s for s in samples if s[0] >= total - 60]
    base = max(s[2] for s in first)
    end = max(s[2] for s in last)
    return {"total_s": total, "judged": total >= MIN_MEMORY_S, "private_kb": [base, end],
            "growth": round((end - base) / base, 4) if base else 0.0}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("capture")
    parser.add_argument("log")
    parser.add_argument("--hz", type=float, default=440.5)
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--max-growth", type=float, default=0.05)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    try:
        capture = judge_capture(args.capture, args.rate, args.hz)
        memory = judge_memory(args.log)
    except OSError as e:
        print(f"judge_soak.py: {e}", file=sys.stderr)
        return 2
    if args.json:
        print(json.dumps({"capture": capture, "memory": memory}))
    failed = False
    if "error" in capture:
        print(f"FAIL pilot tone: {capture['error']}")
        failed = True
    else:
        drops = capture["dropouts"]
        glitches = capture["glitches"]
        print(f"info: pilot judged over {capture['judged_s']} s: {len(drops)} dropout(s), "
              f"{len(glitches)} short glitch(es) of the sound path")
        for d in drops[:10]:
            print(f"info: {d['kind']} at {d['at_s']} s: amplitude {d['amplitude']} of median, phase step {d['phase_step']} rad")
        for g in glitches[:5]:
            print(f"info: glitch at {g['at_s']} s: amplitude {g['amplitude']} of median, phase step {g['phase_step']} rad")
        if drops:
            print(f"FAIL pilot tone without dropouts ({len(drops)} found)")
            failed = True
        else:
            print(f"PASS pilot tone without dropouts over {capture['judged_s']} s")
    if "error" in memory:
        print(f"FAIL memory flat: {memory['error']}")
        failed = True
    else:
        kb = memory["private_kb"]
        text = (f"private memory at most {kb[0]} KB in the first minute, {kb[1]} KB in the last "
                f"({memory['growth'] * 100:+.1f} %)")
        if not memory["judged"]:
            print(f"info: {text}; a run of {memory['total_s']} s is too short to judge it")
        elif memory["growth"] > args.max_growth:
            print(f"FAIL memory flat: {text}")
            failed = True
        else:
            print(f"PASS memory flat: {text}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
