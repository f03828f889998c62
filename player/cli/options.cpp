/*
 * Reads the words of the play command into a PlayOptions and supplies its help text, its typo
 * hints and the strict number parsers. ParsePlayOptions drives an OptionReader, which calls back
 * into ParseDouble, ParseInt32 and UnknownOption here. Sound options gather in one pending set
 * that the next file name takes with it, while the other options go straight into *options, where
 * a later use of the same option replaces an earlier one.
 */
#include "player/cli/options.h"

#include "player/cli/option_reader.h"
#include "player/session/plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace velt_play {

// strtod stops at the first character it cannot use, so the text is a number only if it stopped at
// the end: "2.5s" leaves the s and fails. Exponents are read, so 1e3 gives 1000. *value is written
// only on success.
bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  // The words nan and inf parse, and 1e999 overflows to infinity; isfinite turns them all down,
  // since a NaN would pass a test for being below or above a limit.
  if (*end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

bool ParseInt32(const std::string& text, std::int32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so a value left by an earlier call would
  // otherwise fail a good number.
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  // Three refusals: 12.5 stops at the dot, a 30-digit number sets errno, and 3000000000 fits a
  // long long but not 32 bits.
  if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<std::int32_t>(parsed);
  return true;
}

// music/song.ogg gives song.render.wav. The colon counts as a separator too, so C:song.ogg gives
// the same name. Only the last ending goes: a.b.ogg becomes a.b.render.wav.
std::string DefaultOutName(const std::string& input) {
  std::size_t slash = input.find_last_of("/\\:");
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  std::string stem = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
  return stem + ".render.wav";
}

namespace {

// Letters to change, add or remove to turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the usual edit distance table is enough: row[j] holds the cost of turning the
  // letters of a read so far into the first j letters of b. With none read, that is j letters to
  // add.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // row[j] still holds the previous row's value here and becomes the diagonal of the next
      // column, so it is saved before the line below overwrites it.
      std::size_t above = row[j];
      // The cheapest of removing a letter of a, adding one of b, and keeping or changing one into
      // the other. "--ouput" reaches "--out" at 2, by removing p and u.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// Cuts off "=value" before comparing, so a long value does not count as letters typed wrong;
// without '=', find gives npos and substr keeps the whole word.
std::string UnknownOption(const std::string& word, const std::vector<std::string>& known) {
  std::string name = word.substr(0, word.find('='));
  std::string best;
  std::size_t bestDistance = 3;  // more than two letters off is no longer a typing mistake
  for (const std::string& option : known) {
    std::size_t distance = EditDistance(name, option);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = option;
    }
  }
  return "unknown option " + name + (best.empty() ? "" : " (did you mean " + best + "?)");
}

// In ParsePlayOptions these names feed only the hint: it compares option names itself, so a new
// option needs a branch there as well as an entry here. The short -h and -y are not listed, so
// they are not suggested.
const std::vector<std::string>& PlayOptionNames() {
  static const std::vector<std::string> names = {
      "--out",     "--out-dir", "--force",    "--plot",    "--live",    "--seconds",       "--loop-cap",
      "--cues",    "--root",    "--rate",     "--channels", "--master", "--seed",          "--no-set-active",
      "--json",    "--quiet",   "--verbose",  "--help",    "--version", "--volume",        "--volume-variation",
      "--pitch",   "--pitch-variation",       "--pan",     "--limit",   "--loop",          "--start"};
  return names;
}

// Stops at the first error; what earlier words set stays in *options, so it is to be used only
// after true. --help and --version just set a flag and parsing goes on, so a wrong word after them
// still fails.
bool ParsePlayOptions(const std::vector<std::string>& args, PlayOptions* options, std::string* error) {
  SoundOptions pending;
  std::string pendingName;  // the last sound option given, for the message when no FILE follows
  OptionReader words(args, PlayOptionNames());
  while (words.Next()) {
    if (words.AtOperand()) {
      if (words.Word() == "-") {
        *error = "'-' (standard input) is not read: name a file (a file named '-' goes after '--')";
        return false;
      }
      // For --volume 0.5 a.ogg b.ogg, a.ogg takes the 0.5 and b.ogg the defaults, because pending
      // is copied and then reset. Clearing pendingName marks the options as used.
      options->files.push_back(FileArgument{words.Word(), pending});
      pending = SoundOptions();
      pendingName.clear();
      continue;
    }
    const std::string& name = words.Name();
    bool ok = true;
    // Stays true unless the last else is reached: a new sound option goes in the chain above it,
    // so that pendingName remembers it, and a render option goes inside it.
    bool soundOption = true;
    if (name == "--volume") {
      ok = words.Number("a volume", 0.0, 16.0, &pending.settings.volume);
    } else if (name == "--volume-variation") {
      ok = words.Number("a volume variation", 0.0, 16.0, &pending.settings.volumeVariation);
    } else if (name == "--pitch") {
      ok = words.Number("a pitch ratio", 0.001, 100.0, &pending.settings.pitch);
    } else if (name == "--pitch-variation") {
      ok = words.Number("a pitch variation", 0.0, 100.0, &pending.settings.pitchVariation);
    } else if (name == "--pan") {
      ok = words.Number("a pan", -1.0, 1.0, &pending.pan);
    } else if (name == "--limit") {
      ok = words.Whole("an instance limit", -1, 1000000, &pending.settings.instanceLimit);
    } else if (name == "--loop") {
      ok = words.Flag(&pending.loop);
    } else if (name == "--start") {
      ok = words.Number("a start time in seconds", 0.0, 24.0 * 3600.0, &pending.startSeconds);
    } else {
      soundOption = false;
      if (name == "--out") {
        ok = words.Text("a WAV file name", &options->out);
      } else if (name == "--cues") {
        ok = words.Text("a cue file", &options->cues);
      } else if (name == "--plot") {
        ok = words.Text("a PNG file name", &options->plot);
      } else if (name == "--root") {
        ok = words.Text("a folder", &options->root);
      } else if (name == "--seconds") {
        // The range starts at 0, so the negative default cannot be typed and keeps meaning that no
        // length was given. The top is one day, 86400 seconds.
        ok = words.Number("a length in seconds", 0.0, 24.0 * 3600.0, &options->seconds);
      } else if (name == "--loop-cap") {
        ok = words.Number("a length in seconds", 0.0, 24.0 * 3600.0, &options->loopCapSeconds);
      } else if (name == "--rate") {
        ok = words.Whole("an output rate in Hz", 4000, 192000, &options->outputRate);
      } else if (name == "--channels") {
        ok = words.Whole("a channel count", 8, 64, &options->channelCount);
      } else if (name == "--master") {
        ok = words.Number("a master volume", 0.0, 1.0, &options->masterVolume);
      } else if (name == "--seed") {
        // Read as signed because Whole works on int32, which caps seeds at 2147483647; the cast
        // leaves values from 0 up unchanged.
        std::int32_t seed = 0;
        ok = words.Whole("a seed", 0, INT32_MAX, &seed);
        options->seed = static_cast<std::uint32_t>(seed);
      } else if (name == "--live") {
        ok = words.Flag(&options->live);
      } else if (name == "--json") {
        ok = words.Flag(&options->json);
      } else if (name == "--quiet") {
        ok = words.Flag(&options->quiet);
      } else if (name == "--verbose") {
        ok = words.Flag(&options->verbose);
      } else if (name == "--no-set-active") {
        ok = words.Flag(&options->noActive);
      } else if (name == "--help" || name == "-h") {
        ok = words.Flag(&options->help);
      } else if (name == "--version") {
        ok = words.Flag(&options->version);
      } else if (name == "--force" || name == "-y") {
        ok = words.Flag(&options->force);
      } else if (name == "--out-dir") {
        ok = words.Text("a folder", &options->outDir);
      } else {
        ok = words.Unknown();
      }
    }
    if (!ok) {
      *error = words.Error();
      return false;
    }
    if (soundOption) pendingName = name;
  }
  // A sound option after the last file has nothing to apply to: a.ogg --volume 0.5 is refused
  // instead of being ignored.
  if (!pendingName.empty()) {
    *error = pendingName + " applies to the FILE named after it, and none follows";
    return false;
  }
  return true;
}

// Defaults and ranges in this text are written by hand, so they must change together with
// PlayOptions and the limits in ParsePlayOptions. The text is joined from raw literals around the
// --plot entry, which PlotAvailable chooses; the std::string in the middle makes each + a string
// join.
std::string PlayUsage() {
  return R"(usage: velt-play [play] [OPTION...] [SOUND-OPTION... FILE]... [--cues CUES]

Plays .wav, .ogg and .mpl (play list) files through the si_velt plug-in, as the game does, all
from time 0 (or their --start), and renders the mixed output offline to a WAV file, many times
faster than real time. No sound card is needed.

Render and host:
  --out FILE.wav       the render (default: NAME.render.wav in the current folder, or in --out-dir,
                       NAME from the first FILE or the cue file)
  --out-dir DIR        where outputs nobody named go (default: the current folder)
  --force, -y          write over an existing output (never over an input: that is always refused)
)" + std::string(PlotAvailable() ? R"(  --plot FILE.png      a picture of the render: the waveform of both sides over time, under it a
                       lane per channel record with what played there and its volume, and the
                       cue events as marks
)" : R"(  --plot FILE.png      not in velt-play.exe: cairo, which draws it, is not in the Windows build
                       (render with the Linux velt-play for the picture)
)") + R"(  --live               play in real time instead of rendering: natively through the sound server
                       (PulseAudio's simple API), in velt-play.exe through DirectSound; Ctrl-C
                       stops; loops play until --seconds or Ctrl-C
  --seconds S          length of the render (default: until nothing plays; when only looping
                       sounds are left, --loop-cap seconds after the last cue at most)
  --loop-cap S         that limit for loops (default 30)
  --cues FILE          a cue file of timed events (below, and in README.md)
  --root DIR           the game's root folder: every name, also inside play lists, is found from
                       here (default: the current folder); '\' and '/' both separate folders, and a
                       name whose letter case differs from the disk's is found, with a warning
  --rate HZ            output rate handed to the plug-in (default 44100)
  --channels N         channel count handed to the plug-in, 8 to 64 (default 32)
  --master V           master volume, 0 to 1 (default 1)
  --seed N             seeds the random volume and pitch variation (default 1): the same seed
                       gives the same render
  --no-set-active      leaves the host's flag that lets SetActive through cleared
  --json               the summary as JSON on standard output
  --quiet              no summary
  --verbose            echo the plug-in's and the engine's log as it is written (standard error)
  --help, -h           this text
  --version            velt-play's version
Every option takes its value as the next word or after '=' (--seconds=2.5).

Sound options apply to the one FILE named after them:
  --volume V           the host sound's volume (default 1)
  --volume-variation V random spread of the volume, V/2 either way (default 0)
  --pitch R            the host sound's pitch ratio (default 1)
  --pitch-variation V  random spread of the pitch, V/2 either way (default 0)
  --pan P              -1 left to 1 right (default 0); the plug-in's pan law lowers the other side
                       only: --pan 0.5 puts it at -50 dB, --pan 1 silences it
  --limit N            instance limit of the host sound (default -1: none)
  --loop               loop the play
  --start S            when the play starts in the render, S seconds from its beginning (default 0);
                       the sound itself always plays from its own start

The cue file (--cues), one event a line, '#' starts a comment:
  sound LABEL FILE [volume V] [volume-variation V] [pitch R] [pitch-variation V] [limit N]
  TIME play SOUND [as NAME] [volume V] [pan P] [pitch R] [loop]
  TIME stop NAME                  TIME fade NAME to V over SECONDS (below 0: fade out and stop)
  TIME volume|pan|pitch NAME V    TIME loop|pause NAME on|off
  TIME active on|off              TIME master V                      TIME end
  TIME switch NAME to SOUND cut [at SEGMENT] | crossfade | long-crossfade | synced-crossfade | deferred
TIME is seconds from the start, or +S after the previous event. SOUND is a label of a sound line
or a file name; NAME names a play (as NAME, else the sound's label).

The render is what the game hears, not a mastering tool: the software DirectSound resamples each
sound to --rate by stepping through its samples with no band limit, as the game's mixer does, so a
15 kHz tone played at 22050 Hz aliases at full level.

Outputs: never written over an input (compared by file identity, also through links), never under
a name ending in another sound format (.ogg, .mpl, ...; a picture not as .wav), never over an
existing file without --force, and never to a folder, a pipe or a device. Each is written to a
temporary file beside it and renamed when complete; a failed or interrupted write leaves nothing.

Exit status: 0 done, 1 something could not be loaded (the rest still plays; when nothing could,
nothing is written) or an event was not done (refused by the engine or without effect: the
summary names each with its cue line and why), 2 usage error or an error in the cue file (then nothing plays), 3 an output
could not be written (disk full, a size limit; nothing is left under its name).
)";
}

}  // namespace velt_play
