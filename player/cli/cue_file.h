// The cue file: sounds to load and timed events to play them, one a line.
//
//   # comment (also after a line's content); blank lines are fine
//   sound LABEL FILE [volume V] [volume-variation V] [pitch R] [pitch-variation V] [limit N]
//   TIME play SOUND [as NAME] [volume V] [pan P] [pitch R] [loop]
//   TIME stop NAME
//   TIME fade NAME to V over SECONDS
//   TIME volume NAME V          TIME pan NAME P          TIME pitch NAME R
//   TIME loop NAME on|off       TIME pause NAME on|off
//   TIME active on|off          TIME master V
//   TIME switch NAME to SOUND cut [at SEGMENT] | crossfade | long-crossfade | synced-crossfade | deferred
//   TIME end
//
// TIME is seconds from the start ("12.5"), or "+S" seconds after the previous event; times never go
// backwards. SOUND is a label from a sound line or a file name (loaded with the default settings);
// NAME is the name a play gave its channel ("as NAME", else the sound's label). A name in quotes
// may hold spaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_engine.h"
#include "player/cli/names.h"

namespace velt_play {

// The engine's transition flags for switching a play list on a channel.
constexpr std::uint32_t kTransCut = 4;
constexpr std::uint32_t kTransCrossfade = 8;
constexpr std::uint32_t kTransLongCrossfade = 32;
constexpr std::uint32_t kTransSync = 128;
constexpr std::uint32_t kTransDeferred = 0;

struct CueSound {
  std::string label;
  std::string file;  // as written, resolved by the host when loaded
  velt_host::SoundSettings settings;
  std::int32_t line = 0;  // 0 for a sound named on the command line
};

enum class CueCommand { Play, Stop, Fade, Volume, Pan, Pitch, Loop, Pause, Active, Master, Switch, End };

struct CueEvent {
  double timeSeconds = 0.0;
  CueCommand command = CueCommand::Play;
  std::string name;   // the channel's name: set by play, used by the channel commands
  std::string sound;  // play, switch: the sound's label
  float value = 0.0f;        // fade target; volume, pan, pitch, master value
  float seconds = 0.0f;      // fade length
  float volume = 1.0f;       // play
  float pan = 0.0f;          // play
  float pitch = 1.0f;        // play
  bool flag = false;         // play: loop; loop, pause, active: on
  std::uint32_t transition = kTransDeferred;  // switch
  std::int32_t startSegment = 0;              // switch with cut
  std::int32_t line = 0;     // 0 for a play made from the command line
  std::string text;          // the line as written, for marks and messages
};

struct CueScript {
  std::vector<CueSound> sounds;
  std::vector<CueEvent> events;  // in time order (once merged)
};

struct CueError {
  std::string file;
  std::int32_t line = 0;    // 0: the file as a whole
  std::int32_t column = 0;  // 1-based, in bytes
  std::string message;      // what was found and what was expected
  std::string Format() const {
    if (line == 0) return file + ": " + message;  // the file as a whole
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
  }
};

// Parses text as the cue file fileName (used in messages). Files are looked up through names, so a
// missing one is an error here, before anything plays. Sounds and plays already in *script (from
// the command line) may be referred to; the file's events are appended, in the file's own time
// order, which the caller merges with the plays there before. On error *script is unchanged.
bool ParseCueText(const std::string& text, const std::string& fileName, const FileNames& names, CueScript* script,
                  CueError* error);
// A cue file longer than this is refused unread: a few thousand events take a few hundred KiB.
constexpr std::uintmax_t kMaxCueFileBytes = 16u * 1024u * 1024u;

// A word of a cue text naming a sound file: a sound line's FILE, a play's or switch's SOUND that is
// no label, and the play name such a play gives its channel by default (it changes with the file's).
struct CueFileWord {
  std::string text;            // as written, without its quotes
  std::size_t lastByteAt = 0;  // where its last byte lies in the text
  std::int32_t line = 0;       // from 1
};

// Every such word, found as the parser reads the lines; a line it cannot split is passed over.
std::vector<CueFileWord> CueFileWords(const std::string& text);

// Reads and parses a cue file; a file that cannot be read (missing, a folder, a pipe or a device,
// over kMaxCueFileBytes) is an error at line 0.
bool ParseCueFile(const std::string& path, const FileNames& names, CueScript* script, CueError* error);

}  // namespace velt_play
