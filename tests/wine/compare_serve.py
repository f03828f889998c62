#!/usr/bin/env python3
"""Asks velt-play serve (native) and velt-play.exe serve (under Wine), both on the same game folder,
the same API requests and compares the answers: the same JSON, but for the time a render took;
renders of PCM the same bytes, of Ogg Vorbis within one step of a sample (Vorbis decodes in
floating point). Usage: compare_serve.py NATIVE_URL WINDOWS_URL. Prints PASS or FAIL lines."""
import json
import struct
import sys
import urllib.error
import urllib.request

TIMING = ("render_seconds", "speed_x_real_time")  # how long the render took: no two runs agree


def get(base, call):
    try:
        with urllib.request.urlopen(base + call, timeout=60) as answer:
            return answer.status, answer.headers.get("Content-Type", ""), answer.read()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.headers.get("Content-Type", ""), refused.read()


def without_timing(value):
    if isinstance(value, dict):
        return {k: without_timing(v) for k, v in value.items() if k not in TIMING}
    if isinstance(value, list):
        return [without_timing(v) for v in value]
    return value


def largest_step(a, b):
    if len(a) != len(b):
        return None
    count = (len(a) - 44) // 2
    x = struct.unpack_from(f"<{count}h", a, 44)
    y = struct.unpack_from(f"<{count}h", b, 44)
    return max((abs(p - q) for p, q in zip(x, y)), default=0)


def main():
    native, windows = sys.argv[1], sys.argv[2]
    status, _, tree = get(native, "/api/tree")
    files = json.loads(tree)
    names = [f["file"] for f in files["check"]["files"]] + [f["file"] for f in files["cues"]]
    calls = ["/api/tree", "/api/status", "/api/progress?since=0"]
    for name in names:
        quoted = urllib.request.quote(name, safe="")
        calls += [f"/api/file?path={quoted}", f"/api/render/info?path={quoted}"]
    calls += ["/api/file?path=..%2Fx.wav", "/api/render?path=none.wav"]
    failures = 0
    for call in calls:
        a, b = get(native, call), get(windows, call)
        if a[0] != b[0]:
            print(f"FAIL serve {call}: status {a[0]} natively, {b[0]} under Wine")
            failures += 1
        elif without_timing(json.loads(a[2])) != without_timing(json.loads(b[2])):
            print(f"FAIL serve {call}: the JSON differs")
            failures += 1
    print(f"{'PASS' if failures == 0 else 'FAIL'} velt-play.exe serve answers {len(calls)} API requests with the native JSON"
          + ("" if failures == 0 else f" ({failures} differ)"))
    for name in names:
        quoted = urllib.request.quote(name, safe="")
        a, b = get(native, f"/api/render?path={quoted}"), get(windows, f"/api/render?path={quoted}")
        if a[0] != b[0] or a[1] != b[1]:
            print(f"FAIL serve render of {name}: status {a[0]} natively, {b[0]} under Wine")
        elif a[0] != 200:
            print(f"PASS serve render of {name}: refused alike ({a[0]})")
        else:
            step = largest_step(a[2], b[2])
            ogg = name.lower().endswith(".ogg") or name.lower().endswith(".mpl") or name.lower().endswith(".cues")
            if a[2] == b[2] or (ogg and step is not None and step <= 1):
                print(f"PASS serve render of {name}: {len(a[2])} bytes alike" + ("" if a[2] == b[2] else f" (within {step})"))
            else:
                print(f"FAIL serve render of {name}: the WAVs differ (lengths {len(a[2])} and {len(b[2])}, largest step {step})")


if __name__ == "__main__":
    main()
