// What a render recorded besides its audio: per channel record, which sample or play-list member
// played when and at what volume, and the cue file's events. The render fills it; the plot and the
// summary read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velt_play {

// One stretch of one channel record playing one sample (or one member of a play list).
struct LaneSegment {
  double startSeconds = 0.0;
  double endSeconds = 0.0;
  std::string label;  // the sound's label or file name; for a play list "list.mpl: member.ogg"
};

// The channel's effective volume (before the master volume) at a moment, 0..1.
struct EnvelopePoint {
  double timeSeconds = 0.0;
  float volume = 0.0f;
};

// One lane per channel record that played anything during the render.
struct Lane {
  std::int32_t channelRecord = 0;  // index into the engine's channel table
  bool stereo = false;             // the record's buffer is stereo
  std::vector<LaneSegment> segments;
  std::vector<EnvelopePoint> envelope;  // sampled at the render's step, only while playing
};

// A cue-file event as it happened.
struct CueMark {
  double timeSeconds = 0.0;
  std::string label;    // e.g. "12: fade music 0 2"
  std::string problem;  // empty: the event did what it says; else why the engine refused it or it changed nothing
};

// An event the engine refused or that had no effect.
struct EventProblem {
  std::int32_t line = 0;         // in the cue file; 0 for a play from the command line
  double timeSeconds = 0.0;      // when it ran
  std::string event;             // the event as written
  std::string reason;            // why, in words
  std::string engineLog;         // the engine's or plug-in's log line that told, empty when none was written
};

struct Timeline {
  std::uint32_t outputRate = 44100;  // of the rendered WAV
  double lengthSeconds = 0.0;
  std::vector<Lane> lanes;
  std::vector<CueMark> marks;
  std::vector<EventProblem> problems;  // in the order the events ran
};

}  // namespace velt_play
