#!/usr/bin/python3
"""velt-play's JSON for tools, validated against the schemas kept in docs/schemas: the render summary,
audition, check, report and repair, on the demo content and on content made to give events not done, refused
transitions and problems. Runs Debian's python3 with python3-jsonschema.

Usage: json_schemas_check.py VELT_PLAY VELT_DEMO_CONTENT SCHEMA_DIR WORK_DIR
Prints PASS or FAIL lines; exits 1 on a failure."""
import json
import os
import shutil
import subprocess
import sys

import jsonschema

failures = 0


def report(ok, what):
    global failures
    print(("PASS " if ok else "FAIL ") + what)
    if not ok:
        failures += 1


def run(args, expected_status, schema, what):
    """Runs velt-play, checks its exit status, parses its standard output and validates it."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=120)
    report(done.returncode == expected_status,
           f"{what}: exit status {done.returncode}, expected {expected_status}" +
           ("" if done.returncode == expected_status else f"\n{done.stderr}"))
    try:
        value = json.loads(done.stdout)
    except ValueError as e:
        report(False, f"{what}: standard output is no JSON ({e}): {done.stdout[:400]!r}")
        return None
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(value), key=lambda e: list(e.path))
    report(not errors, f"{what}: valid against {schema['$id']}" +
           "".join(f"\n  at {'/'.join(map(str, e.path)) or '(top)'}: {e.message}" for e in errors[:5]))
    return value


def sox(*args):
    subprocess.run(["sox", *args], check=True, capture_output=True)


def main():
    play, demo_content, schema_dir, work = sys.argv[1:5]
    schemas = {}
    for name in ("render", "audition", "check", "repair", "report", "fix"):
        with open(os.path.join(schema_dir, name + ".schema.json"), encoding="utf-8") as f:
            schemas[name] = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schemas[name])
    shutil.rmtree(work, ignore_errors=True)
    content = os.path.join(work, "content")
    os.makedirs(content)
    subprocess.run([demo_content, content], check=True)
    # A play list of mono 22050 Hz members, which no deferred switch from the demo's stereo music takes.
    for i in range(2):
        sox("-n", "-r", "22050", "-c", "1", "-b", "16", os.path.join(content, "music", f"mono_{i}.wav"),
            "synth", "0.6", "sine", str(500 + 100 * i), "vol", "0.4")
    with open(os.path.join(content, "music", "mono.mpl"), "w") as f:
        f.write("music/mono_0.wav\nmusic/mono_1.wav\n")
    cues_dir = os.path.dirname(os.path.abspath(__file__))
    demo_cues = os.path.join(cues_dir, "..", "..", "demo", "demo.cues")

    out = lambda name: os.path.join(work, name)
    demo = run([play, "--root", content, "--cues", demo_cues, "--json", "--out", out("demo.wav")], 0,
               schemas["render"], "render of the demo")
    if demo is not None:
        report(demo["events_not_done"] == [] and demo["cues"] is not None, "render of the demo: every event done")

    not_done = out("not_done.cues")
    with open(not_done, "w") as f:
        f.write("sound calm music/calm.mpl\nsound mono music/mono.mpl\n"
                "0 play calm as music\n1 switch music to mono deferred\n1.5 switch music to calm cut at 7\n"
                "2 volume music 0.5\n")
    # The second step, from the command line, is over its instance limit: an event without a line.
    render = run([play, "--root", content, "--cues", not_done, "--json", "--seconds", "3", "--out", out("nd.wav"),
                  "--limit", "0", "sfx/step.wav", "--start", "0.1", "--limit", "0", "sfx/step.wav"], 1,
                 schemas["render"], "render with events not done")
    if render is not None:
        lines = [e["line"] for e in render["events_not_done"]]
        report(lines == [None, 4, 5, 6], f"render with events not done: lines {lines}, expected [None, 4, 5, 6]")
        logs = [e["engine_log"] for e in render["events_not_done"]]
        report(len(logs) == 4 and logs[1] is not None and "differs" in logs[1] and logs[2] is None,
               f"render with events not done: the engine's line where it wrote one: {logs}")

    audition = run([play, "audition", "--root", content, "music/calm.mpl", "music/action.mpl", "--at", "3.2", "--json",
                    "--plot", "--out", out("aud")], 0, schemas["audition"], "audition of the demo's lists")
    if audition is not None:
        report(all(os.path.exists(t["wav"]) for t in audition["transitions"]), "audition: every WAV named exists")
    refused = run([play, "audition", "--root", content, "music/calm.mpl", "music/mono.mpl", "--at", "1.5", "--json",
                   "--out", out("mono")], 1, schemas["audition"], "audition of lists of two formats")
    if refused is not None:
        deferred = refused["transitions"][4]
        report(deferred["refused"] is not None and deferred["b_first_heard_seconds"] is None and
               "b_first_heard_seconds" in deferred["why_null"], f"audition: the deferred switch refused, with why: {deferred}")

    run([play, "check", "--json", "--root", content, content], 0, schemas["check"], "check of the demo content")
    bad = os.path.join(work, "bad")
    os.makedirs(os.path.join(bad, "music"))
    sox("-n", "-r", "44100", "-c", "2", "-b", "24", os.path.join(bad, "music", "deep.wav"), "synth", "0.3", "sine", "300")
    sox("-n", "-r", "44100", "-c", "2", "-b", "16", os.path.join(bad, "music", "ok.wav"), "synth", "0.3", "sine", "300")
    with open(os.path.join(bad, "music", "list.mpl"), "w") as f:
        f.write("music/ok.wav\nmusic/missing.wav\nmusic/ok.wav\n")
    with open(os.path.join(bad, "notes.txt"), "w") as f:
        f.write("not a sound\n")
    run([play, "check", "--json", "--root", bad, bad], 1, schemas["check"], "check of content with errors")
    page = run([play, "report", "--json", "--root", bad, "--out", out("report.html"), "--audio-seconds", "0.2"], 1,
               schemas["report"], "report of content with errors")
    if page is not None:
        embedded = [(e["file"], e["frames"], e["cut"]) for e in page["embedded"]]
        left = [n["file"] for n in page["not_embedded"]]
        report(embedded == [("music/list.mpl", 8820, True)] and left == ["music/deep.wav"],
               f"report: the list's render cut to 0.2 s, the refused WAV not embedded: {embedded}, {left}")

    # A member named as a WAV where only an Ogg of that name is: the file of another format in a field of its own.
    formats = os.path.join(work, "formats")
    os.makedirs(os.path.join(formats, "music"))
    sox("-n", "-r", "44100", "-c", "2", "-b", "16", os.path.join(formats, "music", "ok.wav"), "synth", "0.3", "sine", "300")
    sox("-n", "-r", "44100", "-c", "2", os.path.join(formats, "music", "tune.ogg"), "synth", "0.3", "sine", "300")
    with open(os.path.join(formats, "music", "list.mpl"), "w") as f:
        f.write("music/ok.wav\nmusic/tune.wav\nmusic/gone.wav\n")
    named = run([play, "check", "--json", "--root", formats, formats], 1, schemas["check"], "check of a member in another format")
    if named is not None:
        missing = [(p["line"], p["other_format"]) for f in named["files"] for p in f["problems"] if p["code"] == "list-member-missing"]
        report(missing == [(2, {"named": "WAV", "file": "music/tune.ogg", "holds": "Ogg"}), (3, None)],
               f"check: the missing member's file of another format, and none for one missing outright: {missing}")

    # fix IN OUT: a 24-bit WAV converted, a 3-channel one refused, an output refused (nothing is written).
    fixed = run([play, "fix", "--json", os.path.join(bad, "music", "deep.wav"), out("deep.fixed.wav")], 0, schemas["fix"],
                "fix of a 24-bit WAV")
    if fixed is not None:
        report(fixed["written"] and fixed["channels"] == 2 and fixed["not_written"] == [] and os.path.exists(out("deep.fixed.wav")),
               f"fix: written, stereo, nothing left out: {fixed}")
    sox("-n", "-r", "44100", "-c", "3", "-b", "16", out("three_in.wav"), "synth", "0.3", "sine", "300")
    refused_fix = run([play, "fix", "--json", out("three_in.wav"), out("three_out.wav")], 1, schemas["fix"], "fix of a 3-channel WAV")
    if refused_fix is not None:
        report(not refused_fix["written"] and refused_fix["rate"] is None and not os.path.exists(out("three_out.wav")),
               f"fix: refused, nothing written: {refused_fix}")
    run([play, "fix", "--json", os.path.join(bad, "music", "deep.wav"), out("deep.fixed.wav")], 2, schemas["fix"],
        "fix over an existing output")

    # The same folder repaired in place: a WAV mended, an .oga renamed with its list, a 3-channel file refused.
    sox("-n", "-r", "44100", "-c", "2", os.path.join(bad, "music", "theme.ogg"), "synth", "0.5", "sine", "300")
    os.rename(os.path.join(bad, "music", "theme.ogg"), os.path.join(bad, "music", "theme.oga"))
    sox("-n", "-r", "44100", "-c", "3", "-b", "16", os.path.join(bad, "music", "three.wav"), "synth", "0.3", "sine", "300")
    with open(os.path.join(bad, "music", "theme.mpl"), "w") as f:
        f.write("music/theme.oga\n")
    with open(os.path.join(bad, "theme.cues"), "w") as f:
        f.write("sound theme music/theme.oga\n0 play theme\n")
    repair = run([play, "fix", "--in-place", "--json", "--backup", os.path.join(work, "backup"), bad], 1, schemas["repair"],
                 "repair of content with errors")
    if repair is not None:
        report([f["action"] for f in repair["files"]] == ["mended", "renamed", "not-mended"] and repair["lists_rewritten"] == 1
               and repair["cues_rewritten"] == 1, f"repair: one of each, one list and one cue file rewritten: {repair}")
        fixes = [f["fix"] for f in repair["files"]]
        report(fixes[0] is not None and fixes[0]["dropped_chunks"] == ["fact"] and fixes[0]["channels"] == 2 and
               fixes[1] is None and fixes[2] is None, f"repair: the mended file says what fix did, the others null: {fixes}")

    print(f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
