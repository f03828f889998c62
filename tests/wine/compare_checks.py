#!/usr/bin/env python3
"""Compares velt-play.exe's check report with the native one: the same files, kinds, how each is
kept, verdicts and codes, and the loudness within 0.1 LU (Ogg Vorbis decodes a little apart on x87).
Prints PASS or FAIL lines."""
import json
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main():
    native, windows = load(sys.argv[1]), load(sys.argv[2])
    by_name = {f["file"]: f for f in windows["files"]}
    problems = []
    for f in native["files"]:
        w = by_name.pop(f["file"], None)
        if w is None:
            problems.append(f"{f['file']}: missing from velt-play.exe's report")
            continue
        for key in ("kind", "rate", "channels", "bits", "kept", "memory_bytes", "verdict"):
            if f[key] != w[key]:
                problems.append(f"{f['file']}: {key} {f[key]!r} natively, {w[key]!r} in velt-play.exe")
        codes = sorted(p["code"] for p in f["problems"])
        wcodes = sorted(p["code"] for p in w["problems"])
        if codes != wcodes:
            problems.append(f"{f['file']}: codes {codes} natively, {wcodes} in velt-play.exe")
        a, b = f["loudness_lufs"], w["loudness_lufs"]
        if (a is None) != (b is None) or (a is not None and abs(a - b) > 0.1):
            problems.append(f"{f['file']}: loudness {a} natively, {b} in velt-play.exe")
    problems += [f"{name}: only in velt-play.exe's report" for name in by_name]
    if problems:
        for p in problems:
            print("FAIL check report:", p)
    else:
        print(f"PASS velt-play.exe check reports {len(native['files'])} files as the native one does")


if __name__ == "__main__":
    main()
