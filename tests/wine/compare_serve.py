#!/usr/bin/env python3
"""Asks velt-play serve (native) and velt-play.exe serve (under Wine), each on its own copy of the
same game folder, the same API requests and compares the answers: the same JSON, but for the time
a render took and the folders' own spelling (made "<folder>/..." with "/" between names); renders
of PCM the same bytes, of Ogg Vorbis within one step of a sample (Vorbis decodes in floating
point); a cue file's render/info with its timeline (lanes and marks).

With the folders named, both servers (started with --backup FOLDER/backup on FOLDER/game) then get
the same repairs (POST /api/fix, with and without the token printed at start), must answer them
alike with the status expected, answer alike again afterwards, and leave both folders, the game
and the backups, with the same file names and bytes.

Usage: compare_serve.py NATIVE_ADDRESS WINDOWS_ADDRESS [NATIVE_FOLDER WINDOWS_FOLDER WINDOWS_FOLDER_IN_WINE]
where an ADDRESS is the line velt-play serve printed (http://127.0.0.1:PORT/#token=T) and
WINDOWS_FOLDER_IN_WINE is WINDOWS_FOLDER as velt-play.exe was told it (winepath -w).
Prints PASS or FAIL lines."""
import hashlib
import json
import os
import re
import struct
import sys
import urllib.error
import urllib.request

TIMING = ("render_seconds", "speed_x_real_time")  # how long the render took: no two runs agree

# What each repair asks and the status both servers must give: [why, path, with the token, status].
FIXES = [
    ["a repair without the token", "sfx/deep.wav", False, 403],
    ["a refused 24-bit WAV, mended", "sfx/deep.wav", True, 200],
    ["the WAV named again: written anew, its second backup numbered", "sfx/deep.wav", True, 200],
    ["an .oga renamed, with the play lists (one in other letter case) and cue file naming it", "music/theme.oga", True, 200],
    ["a refused 24-bit WAV named not in ASCII, mended", "musique/été.wav", True, 200],
    ["a WAV of 3 channels, which fix cannot mend", "sfx/three.wav", True, 422],
    ["a sound the plug-in takes as it is", "sfx/step.wav", True, 200],
    ["a play list", "music/calm.mpl", True, 422],
    ["the .oga once renamed", "music/theme.oga", True, 404],
    ["a name outside the game folder", "../x.wav", True, 403],
    ["a name in other letter case than the file's", "SFX/Three.WAV", True, 404],
]


class Server:
    def __init__(self, address, folder=None, spelled=None):
        self.base, _, self.token = address.partition("/#token=")
        self.folder = folder  # on this machine
        # How the server spells the folder, and how Wine spells it back from its own canonical form.
        self.spellings = [s for s in (spelled, folder) if s]

    def ask(self, call, method="GET", token=True):
        request = urllib.request.Request(self.base + call, method=method, data=b"" if method == "POST" else None)
        if token and method == "POST":
            request.add_header("X-Velt-Token", self.token)
        try:
            with urllib.request.urlopen(request, timeout=60) as answer:
                return answer.status, answer.headers.get("Content-Type", ""), answer.read()
        except urllib.error.HTTPError as refused:
            return refused.code, refused.headers.get("Content-Type", ""), refused.read()

    def normalised(self, value):
        """The answer without timing, with the folder's own spelling made "<folder>/..."."""
        if isinstance(value, dict):
            return {k: self.normalised(v) for k, v in value.items() if k not in TIMING}
        if isinstance(value, list):
            return [self.normalised(v) for v in value]
        if isinstance(value, str):
            for spelling in self.spellings:
                pattern = re.compile(re.escape(spelling.rstrip("/\\")) + r"((?:[/\\][^/\\'\"\s;,()]*)*)", re.IGNORECASE)
                value = pattern.sub(lambda m: "<folder>" + m.group(1).replace("\\", "/"), value)
        return value


def largest_step(a, b):
    if len(a) != len(b):
        return None
    count = (len(a) - 44) // 2
    x = struct.unpack_from(f"<{count}h", a, 44)
    y = struct.unpack_from(f"<{count}h", b, 44)
    return max((abs(p - q) for p, q in zip(x, y)), default=0)


def names_of(server):
    status, _, tree = server.ask("/api/tree")
    files = json.loads(tree)
    return [f["file"] for f in files["check"]["files"]] + [f["file"] for f in files["cues"]]


def quoted(name):
    return urllib.request.quote(name, safe="")


def compare_json(native, windows, calls, what):
    """Each call asked of both; the same status and the same JSON. Returns the native answers."""
    failures = 0
    answers = {}
    for call in calls:
        a, b = native.ask(call), windows.ask(call)
        if a[0] != b[0]:
            print(f"FAIL serve {call}: status {a[0]} natively, {b[0]} under Wine")
            failures += 1
        elif native.normalised(json.loads(a[2])) != windows.normalised(json.loads(b[2])):
            print(f"FAIL serve {call}: the JSON differs")
            failures += 1
        answers[call] = (a[0], json.loads(a[2]))
    print(f"{'PASS' if failures == 0 else 'FAIL'} velt-play.exe serve answers {len(calls)} API requests{what} with the native JSON"
          + ("" if failures == 0 else f" ({failures} differ)"))
    return answers


def compare_timelines(answers, names):
    """A cue file's render/info, compared above, must carry what it played when: else both could lack it alike."""
    for name in names:
        if not name.lower().endswith(".cues"):
            continue
        status, info = answers.get(f"/api/render/info?path={quoted(name)}", (None, None))
        timeline = info.get("timeline") if isinstance(info, dict) else None
        lanes = timeline.get("lanes", []) if isinstance(timeline, dict) else []
        marks = timeline.get("marks", []) if isinstance(timeline, dict) else []
        if status == 200 and (info.get("summary") or {}).get("channels_used_max") == 0:
            continue  # nothing of it played (an .oga before its repair): no lanes to have
        if status == 200 and lanes and marks and all(lane.get("segments") for lane in lanes):
            print(f"PASS serve render/info of {name}: the timeline alike ({len(lanes)} lanes, {len(marks)} marks)")
        else:
            print(f"FAIL serve render/info of {name}: status {status}, no timeline of lanes with segments and marks to compare")


def compare_renders(native, windows, names):
    for name in names:
        a, b = native.ask(f"/api/render?path={quoted(name)}"), windows.ask(f"/api/render?path={quoted(name)}")
        if a[0] != b[0] or a[1] != b[1]:
            print(f"FAIL serve render of {name}: status {a[0]} natively, {b[0]} under Wine")
        elif a[0] != 200:
            print(f"PASS serve render of {name}: refused alike ({a[0]})")
        else:
            step = largest_step(a[2], b[2])
            ogg = name.lower().endswith((".ogg", ".mpl", ".cues"))
            if a[2] == b[2] or (ogg and step is not None and step <= 1):
                print(f"PASS serve render of {name}: {len(a[2])} bytes alike" + ("" if a[2] == b[2] else f" (within {step})"))
            else:
                print(f"FAIL serve render of {name}: the WAVs differ (lengths {len(a[2])} and {len(b[2])}, largest step {step})")


def answers_calls(names):
    calls = ["/api/tree", "/api/status", "/api/progress?since=0"]
    for name in names:
        calls += [f"/api/file?path={quoted(name)}", f"/api/render/info?path={quoted(name)}"]
    return calls


def compare_fixes(native, windows):
    failures = 0
    for why, path, token, expected in FIXES:
        call = f"/api/fix?path={quoted(path)}"
        a, b = native.ask(call, "POST", token), windows.ask(call, "POST", token)
        problem = None
        if a[0] != b[0]:
            problem = f"status {a[0]} natively, {b[0]} under Wine"
        elif a[0] != expected:
            problem = f"status {a[0]} from both, not {expected}"
        else:
            x, y = native.normalised(json.loads(a[2])), windows.normalised(json.loads(b[2]))
            if x != y:
                problem = "the JSON differs:\n  natively  " + json.dumps(x) + "\n  under Wine " + json.dumps(y)
        if problem:
            print(f"FAIL serve POST {call} ({why}): {problem}")
            failures += 1
    print(f"{'PASS' if failures == 0 else 'FAIL'} velt-play.exe serve answers {len(FIXES)} repairs (POST /api/fix) with the native JSON"
          + ("" if failures == 0 else f" ({failures} differ)"))


def folder_files(folder):
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder).replace(os.sep, "/")] = hashlib.sha256(f.read()).hexdigest()
    return files


def compare_folders(native, windows):
    a, b = folder_files(native.folder), folder_files(windows.folder)
    only = sorted(set(a) ^ set(b))
    differ = sorted(n for n in set(a) & set(b) if a[n] != b[n])
    left = sorted(n for n in set(a) | set(b) if n.endswith(".velt-tmp"))
    if only or differ or left:
        print(f"FAIL serve repairs leave the folders apart: only on one side {only}, other bytes {differ}, temporary files {left}")
    else:
        backups = sum(1 for n in a if n.startswith("backup/"))
        print(f"PASS serve repairs leave both folders alike: {len(a)} files, {backups} of them backups, the same names and bytes")


def main():
    if len(sys.argv) not in (3, 6):
        sys.exit(__doc__)
    if len(sys.argv) == 6:
        native = Server(sys.argv[1], sys.argv[3])
        windows = Server(sys.argv[2], sys.argv[4], sys.argv[5])
    else:
        native, windows = Server(sys.argv[1]), Server(sys.argv[2])
    names = names_of(native)
    calls = answers_calls(names) + ["/api/file?path=..%2Fx.wav", "/api/render?path=none.wav"]
    answers = compare_json(native, windows, calls, "")
    compare_timelines(answers, names)
    compare_renders(native, windows, names)
    if native.folder is None:
        return
    compare_fixes(native, windows)
    # The folder checked again after the repairs: the tree, each file and its render as they are now.
    names = names_of(native)
    calls = [c for c in answers_calls(names) if c != "/api/status"]  # a watcher's own recheck may count once more on one side
    compare_timelines(compare_json(native, windows, calls, " after the repairs"), names)
    compare_renders(native, windows, [n for n in names if n.startswith(("sfx/deep", "music/theme", "theme", "musique/été"))])
    compare_folders(native, windows)


if __name__ == "__main__":
    main()
