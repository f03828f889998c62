#!/usr/bin/env python3
"""Compares two 16-bit stereo WAV renders sample for sample.

Usage: compare_renders.py NATIVE.wav WINDOWS.wav [--max-difference N]
Prints PASS or FAIL lines for the caller to count; exits 1 on a failure.
"""
import argparse
import array
import sys
import wave


def read(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 2:
            raise ValueError(f"{path}: not 16-bit stereo")
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
        if sys.byteorder == "big":
            samples.byteswap()
        return w.getframerate(), samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("native")
    parser.add_argument("windows")
    parser.add_argument("--max-difference", type=int, default=2)
    args = parser.parse_args()
    ok = True
    rate_a, a = read(args.native)
    rate_b, b = read(args.windows)
    if rate_a != rate_b or len(a) != len(b):
        print(f"FAIL velt-play.exe render: {len(b) // 2} frames at {rate_b} Hz, native {len(a) // 2} at {rate_a} Hz")
        return 1
    print(f"PASS velt-play.exe render length: {len(a) // 2} frames at {rate_a} Hz, as native")
    worst = 0
    worst_at = 0
    differing = 0
    for i, (x, y) in enumerate(zip(a, b)):
        d = abs(x - y)
        if d:
            differing += 1
            if d > worst:
                worst, worst_at = d, i
    verdict = "PASS" if worst <= args.max_difference else "FAIL"
    ok = ok and verdict == "PASS"
    print(f"{verdict} velt-play.exe render equals native within {args.max_difference}: largest difference {worst}"
          f" (at {worst_at // 2 / rate_a:.3f} s), {differing} of {len(a)} samples differ")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
