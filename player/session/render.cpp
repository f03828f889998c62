/*
 * Plays a cue script through the engine in small time steps, catches what the mixer puts out, and
 * works out what each channel record was heard to play. Render repeats one cycle: advance the
 * clock to the next step or event, run the events due, then observe the channels. Meanwhile the
 * mixer's frames reach TapOutput, which measures them and passes them to the WAV or to memory.
 * Observe compares the engine's channel table with a tracker per record and adds to the timeline,
 * which Finish closes and hands over once the loop is done.
 */
#include "player/session/render.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>

#include "engine/globals.h"
#include "platform/platform.h"
#include "platform/soft/soft_control.h"
#include "player/session/wav_stream.h"
#include "samples/sample.h"

namespace velt_play {
namespace {

constexpr std::uint32_t kLongestStepMs = 50;  // below the update pass period, so no refill goes unseen

// The length in played bytes, so for an OGG the decoded size. 0 stands for unknown, which also
// covers null and play lists, and the walk in Observe stops at such a member.
std::int64_t ByteLengthOf(const Sample* sample) {
  if (sample == nullptr) return 0;
  if (sample->kind == SAMPLE_PCM) return sample->dataBytes;
  if (sample->kind == SAMPLE_OGG) return sample->pcmBytes;
  return 0;
}

double SecondsOf(std::uint64_t ms) { return static_cast<double>(ms) / 1000.0; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Bounded by the member count and by the array's size. A null member would match an empty slot, so
// callers pass one that is set.
bool HoldsMember(const Sample* list, const Sample* member) {
  if (list == nullptr || list->kind != SAMPLE_DYNAMIC) return false;
  for (std::int32_t i = 0; i < list->memberCount && i < kMaxDynMembers; ++i) {
    if (list->members[i] == member) return true;
  }
  return false;
}

std::string FormatOf(const Sample& sample) {
  const std::string layout = sample.channels == 1 ? "mono" : sample.channels == 2 ? "stereo"
                                                  : std::to_string(sample.channels) + " channels";
  return std::to_string(sample.rate) + " Hz " + layout + " " + std::to_string(sample.bits) + "-bit";
}

// The line that tells why the engine did something, without the switch's chatter about channels.
std::string EngineLineOf(const std::vector<std::string>& lines) {
  static const char* const kChatter[] = {"VELT CHANNEL changed", "new SAMPLE ", "dynSAMPLE ", "VELT playing '"};
  // Goes from the newest line back, as the last real message is the one closest to the refusal.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    bool chatter = line->empty();
    for (const char* prefix : kChatter) chatter = chatter || line->compare(0, std::strlen(prefix), prefix) == 0;
    if (!chatter) return *line;
  }
  return std::string();
}

// Written as a negated comparison so that NaN, for which every comparison is false, becomes 0 as
// well.
float ClampVolume(float volume) {
  if (!(volume > 0.0f)) return 0.0f;
  return volume > 1.0f ? 1.0f : volume;
}

// What the mixer hands out: streamed to the WAV and measured on the way.
struct OutputTap {
  // wav and keep are borrowed, and null means that output is not wanted. The counters run whether
  // or not either is set.
  WavStream* wav = nullptr;
  std::vector<std::int16_t>* keep = nullptr;
  std::int32_t peak = 0;
  std::uint64_t clipped = 0;
  std::uint64_t frames = 0;
};

// Without branches and in 16 bits, so the compiler takes eight samples at a time; a block's count
// of full-scale samples fits its 16-bit counter.
void Measure(const std::int16_t* samples, std::size_t count, OutputTap& tap) {
  // Even if every sample of a block is at full scale, the count is 32768, below the 65535 the
  // counter holds. The totals are then added up in wider types.
  constexpr std::size_t kBlock = 32768;
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t end = std::min(count, start + kBlock);
    std::int16_t highest = 0;
    std::int16_t lowest = 0;
    std::uint16_t clipped = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::int16_t value = samples[i];
      highest = value > highest ? value : highest;
      lowest = value < lowest ? value : lowest;
      // The mixer saturates its sum to 16 bits: a sample at full scale is one it clipped (or one
      // that was at full scale already, which a render cannot tell apart).
      clipped += static_cast<std::uint16_t>((value == 32767) | (value == -32768));
    }
    // Widened before the sign is turned, because -(-32768) is 32768 and does not fit in 16 bits.
    // That makes 32768 the highest peak possible.
    tap.peak = std::max({tap.peak, static_cast<std::int32_t>(highest), -static_cast<std::int32_t>(lowest)});
    tap.clipped += clipped;
  }
}

// Frames are interleaved stereo, so each counts as two samples. context must be the OutputTap
// given to the sink in Render, which has to live until the sink is changed.
void TapOutput(const std::int16_t* frames, std::size_t frameCount, std::uint32_t /*rate*/, void* context) {
  OutputTap& tap = *static_cast<OutputTap*>(context);
  Measure(frames, frameCount * 2, tap);
  if (tap.wav != nullptr) tap.wav->Write(frames, frameCount);
  if (tap.keep != nullptr) tap.keep->insert(tap.keep->end(), frames, frames + frameCount * 2);
  tap.frames += frameCount;
}

}  // namespace

// Follows the plays on one channel record. A play's position is known only as bytesPlayed at
// each update pass; a member change of a play list happens when a refill writes it, up to a
// buffer ahead of what is heard, so the heard time of each change is worked out from the bytes
// written and the members' lengths, and placed between two passes by their byte counts.
struct CuePlayer::Tracker {
  struct BytePoint {
    double ms = 0.0;
    std::int64_t bytes = 0;
  };

  std::int32_t record = 0;
  std::int32_t lane = -1;       // index into the timeline's lanes
  bool inUse = false;
  const Sample* top = nullptr;  // the channel's sample at the last look
  bool loop = false;
  float pitch = 1.0f;
  // A copy of the channel's own nextHalf. When the two differ, half a buffer has been refilled
  // since the last look.
  std::int32_t nextHalf = 0;
  std::int64_t writtenBytes = 0;  // the stream position the refills have reached
  // The two latest distinct positions, each with its time. The moment a stream position was heard
  // is interpolated between them.
  BytePoint previous;
  BytePoint last;
  // Play lists: the member the refills are in and where it starts in the stream.
  const Sample* list = nullptr;
  const Sample* member = nullptr;
  std::int32_t segment = 0;
  std::int64_t memberStartBytes = 0;
  // Member changes already written into the buffer but not yet heard, in rising stream position.
  // Observe takes them from the front as bytesPlayed reaches them.
  std::deque<std::pair<std::int64_t, std::string>> changes;  // heard from that stream position on
  // -1 while no segment is open. It is an index and not a pointer because the vector of segments
  // may move as it grows.
  std::int32_t openSegment = -1;  // index into the lane's segments
  float volume = 0.0f;
  double volumeMs = 0.0;  // when the volume was last seen
  double pointMs = 0.0;   // time of the lane's last envelope point
};

// Makes one tracker for each slot of the channel table, so that a tracker's index is its channel
// record.
CuePlayer::CuePlayer(HostSession& session, const CueScript& script) : session_(session), script_(script) {
  timeline_.outputRate = static_cast<std::uint32_t>(session.config().outputRate);
  for (std::int32_t record = 0; record < kChannelTableSize; ++record) {
    auto tracker = std::make_unique<Tracker>();
    tracker->record = record;
    trackers_.push_back(std::move(tracker));
  }
}

// Stands here because the owned trackers can be destroyed only where Tracker is a complete type.
CuePlayer::~CuePlayer() = default;

bool CuePlayer::EventsLeft() const { return nextEvent_ < script_.events.size(); }

// Rounds to the nearest millisecond, so 1.2346 s is due at 1235. With no event left it gives the
// largest value, which drops out of the min that Render takes.
std::uint64_t CuePlayer::NextEventMs() const {
  if (!EventsLeft()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::llround(script_.events[nextEvent_].timeSeconds * 1000.0));
}

std::uint64_t CuePlayer::LastEventMs() const {
  if (script_.events.empty()) return 0;
  return static_cast<std::uint64_t>(std::llround(script_.events.back().timeSeconds * 1000.0));
}

// Runs all events that share a moment in list order and stops at the first one still to come. The
// list therefore has to be in time order, or a late event would hold up earlier ones behind it.
void CuePlayer::RunDue(std::uint64_t nowMs) {
  while (EventsLeft() && NextEventMs() <= nowMs) Run(script_.events[nextEvent_++], nowMs);
}

// Carries out one event and notes it as a mark. It turns the event's name into the id of its
// latest play, checks beforehand whether the event can have an effect, calls the engine, and files
// a problem when there was none.
void CuePlayer::Run(const CueEvent& event, std::uint64_t nowMs) {
  HostFunctions* f = session_.functions();
  VELT_FunctionTable* table = session_.table();
  // Stays 0 for a name that has not been played.
  std::int32_t id = 0;
  auto known = ids_.find(event.name);
  if (known != ids_.end()) id = known->second;

  CueMark mark;
  mark.timeSeconds = SecondsOf(nowMs);
  mark.label = event.line > 0 ? std::to_string(event.line) + ": " + event.text : event.text;
  session_.TakeLog();  // what the passes before wrote is not this event's news
  std::string problem;  // why the engine refused the event or it changed nothing; empty when it did its work

  switch (event.command) {
    case CueCommand::Play: {
      LoadedSound* sound = session_.Find(event.sound);
      HostSound* hostSound = sound != nullptr ? sound->hostSound : nullptr;
      // Written before anything can fail, so that a later event on this name can say which line
      // played it and why nothing came of it. Playing a name again replaces its record.
      PlayRecord& record = plays_[event.name];
      record = PlayRecord{event.line, std::string()};
      if (hostSound == nullptr || hostSound->sample == nullptr || hostSound->sample->channels == 0) {
        // The load failure was told already; that the play gave nothing is told here.
        problem = Quoted(event.sound) + " was not loaded, so nothing played";
        record.refused = "gave nothing, as " + Quoted(event.sound) + " was not loaded";
        ids_[event.name] = 0;
        break;
      }
      // Asked before the call, while the play counts and free records are still those the engine
      // will decide by. It is used only if the engine then really refuses.
      const std::string expected = WhyPlayWouldBeRefused(*hostSound);
      std::int32_t played = f->PlaySound(hostSound, event.volume, event.pan, event.pitch);
      if (played == 0) {
        ++playsRefused_;
        const std::string logged = EngineLineOf(session_.TakeLog());
        // The reason worked out beforehand comes first, then the engine's own line, then a plain
        // statement when neither is there.
        problem = !expected.empty() ? expected : !logged.empty() ? "the engine said: " + logged : "the engine started nothing";
        problemLog_ = logged;
        record.refused = "was refused";
        if (session_.config().verbose) session_.Message("the plug-in did not play '" + event.sound + "' (" + mark.label + ")");
      } else if (event.flag) {
        f->SetChannelLoop(played, 1);
      }
      // A refused play stores 0, so later events on the name do not reach an earlier play that had
      // it.
      ids_[event.name] = played;
      break;
    }
    // Here and in the cases below the check comes before the call. After StopChannel, the channel
    // it had just stopped would look as if it had not been playing.
    case CueCommand::Stop: problem = NotPlaying(event.name, id); f->StopChannel(id); break;
    case CueCommand::Fade: problem = NotPlaying(event.name, id); f->FadeChannel(id, event.value, event.seconds); break;
    case CueCommand::Volume: problem = NotPlaying(event.name, id); f->SetChannelVolume(id, event.value); break;
    case CueCommand::Pan: problem = NotPlaying(event.name, id); f->SetChannelPan(id, event.value); break;
    case CueCommand::Pitch: problem = NotPlaying(event.name, id); f->SetChannelPitch(id, event.value); break;
    case CueCommand::Loop: problem = NotPlaying(event.name, id); f->SetChannelLoop(id, event.flag ? 1 : 0); break;
    case CueCommand::Pause: problem = NotPlaying(event.name, id); f->SetChannelPause(id, event.flag ? 1 : 0); break;
    case CueCommand::Active:
      if (!session_.config().useSetActive) problem = "the host's flag that lets SetActive through is cleared (--no-set-active)";
      session_.imp()->SetActive(event.flag);
      break;
    case CueCommand::Master: f->SetMasterVolume(event.value); break;
    case CueCommand::Switch: {
      // Switching play lists is offered by the engine's table only, not by the host's functions.
      LoadedSound* sound = session_.Find(event.sound);
      Sample* target = sound != nullptr && sound->hostSound != nullptr ? sound->hostSound->sample : nullptr;
      problem = NotPlaying(event.name, id);
      if (problem.empty()) {
        if (target == nullptr || target->kind != SAMPLE_DYNAMIC || target->memberCount == 0) {
          problem = Quoted(event.sound) + (sound != nullptr && !sound->loaded ? " was not loaded" : " holds no member") +
                    ", so there is nothing to switch to";
        }
      }
      if (!problem.empty()) {
        // A problem found above does not withhold the call as long as the name has an id. The
        // reason told is still the one found here.
        if (id != 0) table->DynSwitchSample(id, target, event.startSegment, event.transition);
        break;
      }
      // The list playing now has to be fetched before the switch, as SwitchRefusedReason compares
      // its format with the target's.
      const Sample* before = table->GetChannelSample(id);
      table->DynSwitchSample(id, target, event.startSegment, event.transition);
      const std::string logged = EngineLineOf(session_.TakeLog());
      // Whether the switch took hold is read from the channel itself: afterwards its sample must
      // be the target.
      if (table->GetChannelSample(id) != target) {
        problem = SwitchRefusedReason(before, target, event);
        problemLog_ = logged;
      } else if ((event.transition & kTransCut) != 0 &&
                 (event.startSegment < 0 || event.startSegment >= target->memberCount ||
                  target->members[event.startSegment] == nullptr)) {
        problem = Quoted(event.sound) + " has " + std::to_string(target->memberCount) + " member" +
                  (target->memberCount == 1 ? "" : "s") + " (0 to " + std::to_string(target->memberCount - 1) +
                  "): a cut at member " + std::to_string(event.startSegment) +
                  " starts on none, so the new play ends at once and nothing plays";
      }
      break;
    }
    // Only sets a flag. Other events due at the same moment still run, and Render looks at the
    // flag in its next round, unless the length is fixed.
    case CueCommand::End: endReached_ = true; break;
  }
  if (!problem.empty()) {
    EventProblem told;
    told.line = event.line;
    told.timeSeconds = mark.timeSeconds;
    told.event = event.text;
    told.reason = problem;
    told.engineLog = problemLog_;
    timeline_.problems.push_back(told);
    mark.problem = problem;
  }
  // Cleared after each event, so one event's engine line is not told as the reason of the next.
  problemLog_.clear();
  timeline_.marks.push_back(mark);
}

// When several lists hold the member, the first in the session's order is taken.
const Sample* CuePlayer::ListHolding(const Sample* member) const {
  for (const auto& sound : session_.sounds()) {
    const Sample* list = sound->hostSound != nullptr ? sound->hostSound->sample : nullptr;
    if (HoldsMember(list, member)) return list;
  }
  return nullptr;
}

// Empty means the name is playing. Otherwise the text tells a play that never started from one
// that is over, using what Run kept in plays_.
std::string CuePlayer::NotPlaying(const std::string& name, std::int32_t id) const {
  if (id != 0 && session_.table()->GetChannelState(id) != 0) return std::string();
  auto record = plays_.find(name);
  const std::string where =
      record != plays_.end() && record->second.line > 0 ? " (line " + std::to_string(record->second.line) + ")" : "";
  if (record != plays_.end() && !record->second.refused.empty()) {
    return Quoted(name) + " is not playing: its play" + where + " " + record->second.refused;
  }
  return Quoted(name) + " no longer plays: its play" + where + " ended or was stopped before";
}

// Goes through the known grounds for a refusal and returns the first that applies, or nothing. The
// sound must have a sample, which Run checks beforehand.
std::string CuePlayer::WhyPlayWouldBeRefused(const HostSound& sound) const {
  const Sample& sample = *sound.sample;
  // The limit counts the plays allowed beside the new one: limit 2 lets three run, and the fourth
  // is refused while 3 are running. A negative limit sets none.
  if (sound.instanceLimit >= 0 && sample.playing > sound.instanceLimit) {
    return "its instance limit (limit " + std::to_string(sound.instanceLimit) + ") lets " +
           std::to_string(sound.instanceLimit + 1) + " play" + (sound.instanceLimit == 0 ? "" : "s") +
           " run at once, and " + std::to_string(sample.playing) + " were running";
  }
  if (sample.kind != SAMPLE_DYNAMIC && sample.playing >= 8) {
    return "the engine plays a sample at most 8 times at once, and 8 plays of it ran";
  }
  if (sample.channels != 1 && sample.channels != 2) {
    return "it has " + std::to_string(sample.channels) + " channels: the engine plays only mono and stereo";
  }
  if (!FreeRecordFor(sample.channels)) return NoFreeRecordReason(sample.channels);
  return std::string();
}

bool CuePlayer::FreeRecordFor(std::int32_t sampleChannels) const {
  // Only the linked engine's table can be read; another's (velt_live.dll) is taken to have room.
  if (session_.config().getFunctionTable != nullptr) return true;
  platform::LockGuard guard(EngineLock);
  for (std::int32_t index = 0; index < channelCount; ++index) {
    const Channel& c = channels[index];
    // A record keeps its buffer between plays, so a free one serves only samples of that buffer's
    // channel count. A free stereo record is no help to a mono sample.
    if (c.id == 0 && c.buffer != nullptr && c.bufferChannels == sampleChannels) return true;
  }
  return false;
}

std::string CuePlayer::NoFreeRecordReason(std::int32_t sampleChannels) const {
  const std::int32_t count = session_.config().channelCount;
  // Up to eight records are stereo and the rest mono: 32 channels give 8 and 24, while 6 channels
  // give 6 stereo and no mono.
  const std::int32_t stereo = std::min<std::int32_t>(8, count);
  const std::int32_t records = sampleChannels == 2 ? stereo : count - stereo;
  return std::string("no free ") + (sampleChannels == 2 ? "stereo" : "mono") + " channel: all " +
         std::to_string(records) + " of the " + std::to_string(count) + " channels (--channels) that play " +
         (sampleChannels == 2 ? "stereo" : "mono") + " were in use";
}

std::string CuePlayer::SwitchRefusedReason(const Sample* before, const Sample* target, const CueEvent& event) const {
  // Without a cut or cross-fade bit the switch counts as deferred and stays on its channel, so a
  // different format explains the refusal. The other kinds need a free record, which is looked at
  // further down.
  if (event.transition == kTransDeferred || (event.transition & (kTransCut | kTransCrossfade | kTransLongCrossfade)) == 0) {
    if (before != nullptr && target != nullptr &&
        (before->channels != target->channels || before->rate != target->rate || before->bits != target->bits)) {
      return "a deferred switch plays the new list's members on the same channel, so they must share its format: " +
             Quoted(event.sound) + " is " + FormatOf(*target) + ", the list playing " + FormatOf(*before) +
             " (a cut or a cross-fade starts a channel of its own)";
    }
    return "the engine did not take the switch";
  }
  if (target != nullptr && !FreeRecordFor(target->channels)) {
    return NoFreeRecordReason(target->channels) + " for the new play, so the old one plays on";
  }
  return "the engine started no new play, so the old one plays on";
}

bool CuePlayer::AnythingPlaying() const {
  platform::LockGuard guard(EngineLock);
  for (std::int32_t index = 0; index < channelCount; ++index) {
    if (channels[index].id != 0 && channels[index].sample != nullptr) return true;
  }
  return false;
}

// True also when nothing plays, so Render asks AnythingPlaying first. Play lists, loops and paused
// plays do not run out by themselves, and with the engine inactive every play counts as such; a
// single plain play makes it false.
bool CuePlayer::OnlyEndlessPlaying() const {
  platform::LockGuard guard(EngineLock);
  if (!engineActive) return true;
  for (std::int32_t index = 0; index < channelCount; ++index) {
    const Channel& c = channels[index];
    if (c.id == 0 || c.sample == nullptr) continue;
    bool endless = c.loop != 0 || c.sample->kind == SAMPLE_DYNAMIC || c.paused != 0;
    if (!endless) return false;
  }
  return true;
}

// An estimate for the progress display. A 3 s sound started at 2 s with pitch 1.5 is expected to
// end at 2 + 3 / 1.5 = 4 s. Stops and fades are not considered, the first End event settles the
// matter, and loops or play lists add the cap after the last event.
double CuePlayer::ExpectedSeconds(double loopCapSeconds) const {
  double expected = SecondsOf(LastEventMs());
  bool endless = false;
  for (const CueEvent& event : script_.events) {
    if (event.command == CueCommand::End) return event.timeSeconds;
    if (event.command != CueCommand::Play) continue;
    LoadedSound* sound = session_.Find(event.sound);
    if (sound == nullptr || sound->hostSound == nullptr) continue;
    if (event.flag || sound->playList) {
      endless = true;
    } else {
      double pitch = event.pitch * sound->hostSound->pitch;
      if (pitch > 0.0) expected = std::max(expected, event.timeSeconds + sound->hostSound->duration / pitch);
    }
  }
  if (endless) expected = std::max(expected, SecondsOf(LastEventMs()) + loopCapSeconds);
  return expected;
}

// Compares each channel record with what its tracker saw at the last look. A play that is gone is
// closed first, then a new one opened, then the refills, member changes and volume of the current
// one are followed. It is called after the events of a step have run, so their effect shows at
// that step's time.
void CuePlayer::Observe(std::uint64_t nowMs) {
  const double now = static_cast<double>(nowMs);
  // On the virtual clock the update thread waits while this looks, so the time of its last pass
  // can be read; on the real clock it runs on, and a pass counts as seen now.
  const double lastPassMs = soft::IsVirtualClock() ? static_cast<double>(lastUpdateTime) : now;
  platform::LockGuard guard(EngineLock);
  std::int32_t inUse = 0;

  // The envelope gets a point where the volume changes, with one before it where it was last
  // seen unchanged, so a line through the points stays flat until the change. A play's start
  // and end always get one.
  enum class Point { Change, Start, End };
  auto volumeAt = [&](Tracker& t, double ms, float volume, Point kind) {
    std::vector<EnvelopePoint>& envelope = timeline_.lanes[static_cast<std::size_t>(t.lane)].envelope;
    volume = ClampVolume(volume);
    // Nothing new to draw, but the time is kept: it becomes the holding point before the next
    // change.
    if (kind == Point::Change && !envelope.empty() && envelope.back().volume == volume) {
      t.volumeMs = ms;
      return;
    }
    // A play that ends at an unchanged volume gets one closing point, unless its last point
    // already lies at that time.
    if (kind == Point::End && !envelope.empty() && envelope.back().volume == volume) {
      if (ms > t.pointMs) envelope.push_back(EnvelopePoint{ms / 1000.0, volume});
      t.volumeMs = t.pointMs = ms;
      return;
    }
    // The holding point: volume 1 from 0 ms, still seen at 400 and found at 0.5 at 450, gives
    // points at 0, 400 and 450. Without the one at 400 the line would slope down from the start.
    if (kind != Point::Start && !envelope.empty() && t.volumeMs > t.pointMs && t.volumeMs < ms) {
      envelope.push_back(EnvelopePoint{t.volumeMs / 1000.0, envelope.back().volume});
    }
    envelope.push_back(EnvelopePoint{ms / 1000.0, volume});
    t.volumeMs = ms;
    t.pointMs = ms;
  };
  auto openSegment = [&](Tracker& t, double ms, const std::string& label) {
    Lane& lane = timeline_.lanes[static_cast<std::size_t>(t.lane)];
    LaneSegment segment;
    // A segment starts with no length. Its end is set by closeSegment, or by Finish if the play
    // outlasts the render.
    segment.startSeconds = ms / 1000.0;
    segment.endSeconds = ms / 1000.0;
    segment.label = label;
    lane.segments.push_back(segment);
    t.openSegment = static_cast<std::int32_t>(lane.segments.size()) - 1;
  };
  auto closeSegment = [&](Tracker& t, double ms) {
    if (t.openSegment < 0) return;
    Lane& lane = timeline_.lanes[static_cast<std::size_t>(t.lane)];
    LaneSegment& segment = lane.segments[static_cast<std::size_t>(t.openSegment)];
    segment.endSeconds = std::max(segment.startSeconds, ms / 1000.0);
    t.openSegment = -1;
  };
  auto memberLabel = [&](const Sample* list, const Sample* member) {
    std::string label = session_.LabelOf(list) + ": ";
    if (member != nullptr && member->name != nullptr) label += member->name;
    return label;
  };
  // The heard time of a stream position, between the last two passes.
  auto heardMs = [](const Tracker& t, std::int64_t bytes) {
    if (bytes <= t.previous.bytes || t.last.bytes <= t.previous.bytes) return t.previous.ms;
    if (bytes >= t.last.bytes) return t.last.ms;
    // With 10000 bytes at 100 ms and 30000 at 200 ms, a change at byte 15000 is a quarter of the
    // way and was heard at 125 ms.
    double share = static_cast<double>(bytes - t.previous.bytes) / static_cast<double>(t.last.bytes - t.previous.bytes);
    return t.previous.ms + share * (t.last.ms - t.previous.ms);
  };

  for (std::int32_t index = 0; index < channelCount && index < kChannelTableSize; ++index) {
    const Channel& c = channels[index];
    Tracker& t = *trackers_[static_cast<std::size_t>(index)];
    // A record whose play has an id but has not started yet is left alone until it does.
    bool used = c.id != 0 && c.sample != nullptr && c.started != 0;
    if (used) ++inUse;
    bool dynamic = used && c.sample->kind == SAMPLE_DYNAMIC;
    bool wasDynamic = t.top != nullptr && t.top->kind == SAMPLE_DYNAMIC;
    // An exchange of ids in a cross-fade keeps the play on its record; a new play starts its bytes again.
    bool same = used && t.inUse && c.bytesPlayed >= t.last.bytes && (c.sample == t.top || (dynamic && wasDynamic));

    // When a new play has taken over the record within one step, this block and the next both run:
    // the old play is closed, then the new one opened in the same lane.
    if (t.inUse && !same) {
      // Ended by a pass (a fader, the last byte played) or by an event at this step.
      double endMs = lastPassMs > static_cast<double>(lastObservedMs_) ? lastPassMs : now;
      // A plain play may run out of data before the pass that notices it, so its end is worked out
      // from the bytes left. Loops and play lists have no such end.
      if (!wasDynamic && !t.loop) {
        // 44100 Hz stereo at pitch 1 plays 176.4 bytes a millisecond, so with 17640 bytes left the
        // data ends 100 ms after the last position.
        double bytesPerMs = static_cast<double>(t.top != nullptr ? t.top->rate : 0) * t.pitch *
                            (t.top != nullptr ? t.top->channels : 1) * 2.0 / 1000.0;
        if (bytesPerMs > 0.0) {
          double dataEndMs = t.last.ms + static_cast<double>(ByteLengthOf(t.top) - t.last.bytes) / bytesPerMs;
          // Kept between the last known position and the moment the end was noticed, whatever the
          // estimate gives.
          endMs = std::min(endMs, std::max(dataEndMs, t.last.ms));
        }
      }
      volumeAt(t, endMs, t.volume, Point::End);
      closeSegment(t, endMs);
      t.changes.clear();
      t.inUse = false;
    }
    if (used && !same) {
      // A record gets its lane with its first play and keeps it for later ones, so records never
      // used do not show up.
      if (t.lane < 0) {
        Lane lane;
        lane.channelRecord = index;
        lane.stereo = c.bufferChannels == 2;
        timeline_.lanes.push_back(lane);
        t.lane = static_cast<std::int32_t>(timeline_.lanes.size()) - 1;
      }
      t.inUse = true;
      t.top = c.sample;
      t.nextHalf = c.nextHalf;
      // Both points start alike, so heardMs gives the play's start until a second position is
      // known.
      t.previous = Tracker::BytePoint{now, c.bytesPlayed};
      t.last = t.previous;
      // The play's first half was written as it started.
      t.writtenBytes = c.bytesPlayed + c.bufferBytes / 2;
      t.volumeMs = now;
      if (dynamic) {
        t.list = c.sample;
        t.segment = c.segment;
        t.member = c.currentDynSample != nullptr ? c.currentDynSample
                   : (c.segment >= 0 && c.segment < kMaxDynMembers ? c.sample->members[c.segment] : nullptr);
        if (c.currentDynSample != nullptr && !HoldsMember(c.sample, c.currentDynSample)) {
          // Switched deferred before this first look: the member playing is still the old list's.
          const Sample* from = ListHolding(c.currentDynSample);
          if (from != nullptr) {
            t.list = from;
            for (std::int32_t i = 0; i < from->memberCount; ++i) {
              if (from->members[i] == c.currentDynSample) t.segment = i;
            }
          }
        }
        // A play that starts in the middle of a PCM member (a synced cross-fade) began before its own start.
        t.memberStartBytes = t.member != nullptr && t.member->kind == SAMPLE_PCM ? t.writtenBytes - c.readPos
                                                                                : c.bytesPlayed;
        openSegment(t, now, memberLabel(t.list, t.member));
      } else {
        openSegment(t, now, session_.LabelOf(c.sample));
      }
      volumeAt(t, now, c.volume, Point::Start);
    }
    if (!used) continue;

    t.loop = c.loop != 0;
    t.pitch = c.pitch;
    // A flip counts as exactly one refilled half. Two refills between looks would flip it back and
    // go unnoticed, which is why Render limits its step to kLongestStepMs.
    if (c.nextHalf != t.nextHalf) {
      t.nextHalf = c.nextHalf;
      t.writtenBytes += c.bufferBytes / 2;
    }
    // Points are added only when the position has moved. Looks between two passes would otherwise
    // leave two equal positions and nothing to interpolate.
    if (c.bytesPlayed != t.last.bytes) {
      t.previous = t.last;
      t.last = Tracker::BytePoint{lastPassMs, c.bytesPlayed};
    }
    if (dynamic) {
      if (c.sample != t.list && c.currentDynSample == t.member) {
        // A deferred switch: the member playing ends first, then the new list goes on from its segment.
        t.list = c.sample;
        t.segment = c.segment;
      }
      // Walk the members the refills have passed, as the engine does: one slot on, an empty slot
      // repeating the member that ended.
      for (int guardSteps = 0; guardSteps < 4 * kMaxDynMembers && t.member != nullptr; ++guardSteps) {
        std::int64_t length = ByteLengthOf(t.member);
        // The member is passed only once the refills have gone beyond its end. With members of
        // 10000 and 6000 bytes and 12000 written, one change is queued at 10000, and the second
        // member, ending at 16000, stays current.
        if (length <= 0 || t.memberStartBytes + length >= t.writtenBytes) break;
        t.memberStartBytes += length;
        std::int32_t count = t.list->memberCount;
        t.segment = count > 0 ? (t.segment + 1) % count : 0;
        const Sample* next = t.segment >= 0 && t.segment < kMaxDynMembers ? t.list->members[t.segment] : nullptr;
        if (next != nullptr) t.member = next;
        t.changes.emplace_back(t.memberStartBytes, memberLabel(t.list, t.member));
      }
      if (c.currentDynSample != nullptr && c.currentDynSample != t.member) {
        // The walk lost the engine (a member shorter than its length says, say): follow the engine.
        t.member = c.currentDynSample;
        t.segment = c.segment;
        t.list = c.sample;
        // For PCM the read position tells how far into the member the refills are. For other kinds
        // the written position is taken as its start.
        t.memberStartBytes = t.member->kind == SAMPLE_PCM ? t.writtenBytes - c.readPos : t.writtenBytes;
        t.changes.emplace_back(t.memberStartBytes, memberLabel(t.list, t.member));
      }
      // Written is not yet heard: changes further on stay queued until playback gets there.
      // Closing and opening at the same time leaves no gap between the two segments.
      while (!t.changes.empty() && t.changes.front().first <= c.bytesPlayed) {
        double ms = heardMs(t, t.changes.front().first);
        volumeAt(t, ms, t.volume, Point::Change);
        closeSegment(t, ms);
        openSegment(t, ms, t.changes.front().second);
        t.changes.pop_front();
      }
    }
    // Kept for the next look: if the play is gone by then, its envelope is closed at this volume.
    t.volume = c.volume;
    volumeAt(t, now, c.volume, Point::Change);
  }
  channelsUsedMax_ = std::max(channelsUsedMax_, inUse);
  lastObservedMs_ = nowMs;
}

// Meant to be called once, after the last Observe, as it moves the timeline out. Plays still
// running get their segment and their last volume drawn on to endMs.
Timeline CuePlayer::Finish(std::uint64_t endMs, std::uint32_t outputRate) {
  const double end = static_cast<double>(endMs);
  for (auto& tracker : trackers_) {
    Tracker& t = *tracker;
    if (!t.inUse || t.lane < 0) continue;
    Lane& lane = timeline_.lanes[static_cast<std::size_t>(t.lane)];
    if (!lane.envelope.empty() && lane.envelope.back().timeSeconds < end / 1000.0) {
      lane.envelope.push_back(EnvelopePoint{end / 1000.0, lane.envelope.back().volume});
    }
    if (t.openSegment >= 0) lane.segments[static_cast<std::size_t>(t.openSegment)].endSeconds = end / 1000.0;
    t.openSegment = -1;
  }
  // Lanes were added in order of first use. Sorting breaks the lane indices held by the trackers,
  // so those are reset right after.
  std::sort(timeline_.lanes.begin(), timeline_.lanes.end(),
            [](const Lane& a, const Lane& b) { return a.channelRecord < b.channelRecord; });
  for (auto& tracker : trackers_) tracker->lane = -1;
  timeline_.outputRate = outputRate;
  timeline_.lengthSeconds = end / 1000.0;
  Timeline done = std::move(timeline_);
  // A moved-from timeline has no certain content, so an empty one takes its place.
  timeline_ = Timeline();
  return done;
}

// A failed load does not stop the others, so every sound gets its try. The result is false if one
// of them failed.
bool LoadScriptSounds(HostSession& session, const CueScript& script) {
  bool all = true;
  for (const CueSound& sound : script.sounds) {
    LoadedSound* loaded = session.Load(sound.label, sound.file, sound.settings);
    if (loaded == nullptr || !loaded->loaded) all = false;
  }
  return all;
}

// Needs a started session whose sounds are loaded already. ok becomes true only at the very end,
// so a WAV that cannot be opened or closed leaves it false.
RenderResult Render(HostSession& session, const CueScript& script, const RenderRequest& request) {
  RenderResult result;
  auto wallStart = std::chrono::steady_clock::now();
  const std::uint32_t rate = soft::OutputRate();
  WavStream wav;
  OutputTap tap;
  if (!request.outPath.empty()) {
    std::string why;
    if (!wav.Open(request.outPath, rate, &why)) {
      result.error = why;
      result.writeFailed = true;
      return result;
    }
    tap.wav = &wav;
  }
  tap.keep = request.keepFrames;
  // The sink gets a pointer to a local, so no return may come between here and SinkToNull.
  soft::SinkToFunction(TapOutput, &tap);
  // The counter goes on from render to render, so only the difference belongs to this one.
  const std::uint64_t underrunsBefore = SoftUnderruns();

  CuePlayer player(session, script);
  // Held between 1 and 50 ms: a request of 0 gives 1, one of 200 gives 50.
  const std::uint32_t stepMs = std::max<std::uint32_t>(1, std::min(request.stepMs, kLongestStepMs));
  const bool fixedLength = request.seconds >= 0.0;
  const std::uint64_t endMs = fixedLength ? static_cast<std::uint64_t>(std::llround(request.seconds * 1000.0)) : 0;
  const std::uint64_t capMs = static_cast<std::uint64_t>(std::llround(std::max(0.0, request.loopCapSeconds) * 1000.0));
  const double expected = fixedLength ? request.seconds : player.ExpectedSeconds(request.loopCapSeconds);

  std::uint64_t nowMs = 0;
  // Events at time 0 run before the clock moves, so their sound starts with the first frame.
  player.RunDue(nowMs);
  player.Observe(nowMs);
  for (;;) {
    if (fixedLength) {
      // With a fixed length only the clock counts: neither silence nor an End event stops the loop
      // early.
      if (nowMs >= endMs) break;
    } else {
      if (player.EndReached()) break;
      if (!player.EventsLeft()) {
        if (!player.AnythingPlaying()) break;
        // The cap ends a render only when what still plays would not end by itself. A plain sound
        // that runs beyond it is played out first.
        if (nowMs >= player.LastEventMs() + capMs && player.OnlyEndlessPlaying()) {
          result.stats.cappedForLoops = true;
          break;
        }
      }
    }
    std::uint64_t nextMs = nowMs + stepMs;
    // A step is cut short at the next event: from 100 with steps of 50, an event at 130 makes the
    // next stop 130, so it runs at its own time.
    nextMs = std::min(nextMs, player.NextEventMs());
    if (fixedLength) nextMs = std::min(nextMs, endMs);
    // Time has to move on in every round, or the loop would not end.
    if (nextMs <= nowMs) nextMs = nowMs + 1;
    soft::AdvanceMs(static_cast<std::uint32_t>(nextMs - nowMs));
    nowMs = nextMs;
    player.RunDue(nowMs);
    player.Observe(nowMs);
    // The total grows with the time reached when a render outlasts the estimate, so the share
    // stays at 1 or below.
    if (request.progress) request.progress(SecondsOf(nowMs), std::max(expected, SecondsOf(nowMs)));
  }

  soft::SinkToNull();
  result.timeline = player.Finish(nowMs, rate);
  RenderStats& stats = result.stats;
  stats.frames = tap.frames;
  stats.lengthSeconds = rate > 0 ? static_cast<double>(tap.frames) / rate : 0.0;
  stats.channelsUsedMax = player.channelsUsedMax();
  stats.peakSample = tap.peak;
  // A peak of 16384 is half of full scale, about -6.02 dBFS, and 32768 gives 0. Silence has no
  // logarithm and gets minus infinity.
  stats.peakDbfs = tap.peak > 0 ? 20.0 * std::log10(tap.peak / 32768.0) : -std::numeric_limits<double>::infinity();
  stats.clippedSamples = tap.clipped;
  stats.underruns = SoftUnderruns() - underrunsBefore;
  stats.playsRefused = player.playsRefused();
  // TapOutput looks at no result of its writes, so a WAV that failed on the way is reported here.
  // The timeline is filled by then, but ok stays false.
  if (tap.wav != nullptr && !wav.Close()) {
    result.error = wav.error();
    result.writeFailed = true;
    return result;
  }
  stats.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  result.ok = true;
  return result;
}

RenderResult RenderScript(const SessionConfig& config, const CueScript& script, const RenderRequest& request,
                          std::int32_t* loadFailures) {
  std::string error;
  std::unique_ptr<HostSession> session = HostSession::Start(config, &error);
  if (!session) {
    RenderResult failed;
    failed.error = error;
    return failed;
  }
  LoadScriptSounds(*session, script);
  // Stored before rendering, so the caller has the count even if the render fails. Sounds that did
  // not load do not stop it; their plays become problems in the timeline.
  if (loadFailures != nullptr) *loadFailures = session->loadFailures();
  return Render(*session, script, request);
}

}  // namespace velt_play
