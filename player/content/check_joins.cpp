/*
 * Judges how a play list's members sound one after another. CheckListAudio gets each distinct
 * member's audio as interleaved 16-bit samples, measures its length and loudness, and compares the
 * loudness with the list's median. It then measures the joins in play order and turns the flagged
 * ones into problems, merging repeats. All audio is read with the list's own channel count and
 * rate, and the report's member rows must be filled in beforehand.
 */
#include "player/content/check_parts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "player/content/loudness.h"
#include "player/content/ogg_decode.h"

namespace velt_play {
namespace checks {
namespace {

// At 44100 Hz this is 2205 frames on each side.
constexpr double kJoinWindowSeconds = 0.050;    // the level on each side of a join
// At 44100 Hz this is 220 frames on each side.
constexpr double kNeighbourSeconds = 0.005;     // where the neighbouring steps of a join are looked for
constexpr double kSilentDbfs = -60.0;           // both sides of a join below this: no level step to hear

// The audio a member plays, as its source writes it.
std::vector<std::int16_t> MemberPcm(const Sample* member) {
  if (member->kind == SAMPLE_PCM && member->bits == 16 && member->data != nullptr) {
    std::size_t frameBytes = static_cast<std::size_t>(std::max(1, member->channels)) * 2;
    // Dividing by the frame size first drops a partial frame at the end: 1003 bytes of stereo give
    // 250 frames, so 500 values.
    std::size_t values = static_cast<std::size_t>(member->dataBytes) / frameBytes * static_cast<std::size_t>(member->channels);
    const std::int16_t* at = reinterpret_cast<const std::int16_t*>(member->data);
    return std::vector<std::int16_t>(at, at + values);
  }
  if (member->kind == SAMPLE_OGG) {
    return DecodeOgg(member->data, static_cast<std::size_t>(member->dataBytes), true, member->oggParse != nullptr).samples;
  }
  // Any other kind or bit depth yields no audio; such a member then counts as zero seconds long
  // and its joins are not judged.
  return {};
}

// Needs at least one channel, which the caller ensures. If either side has no frames, the result
// stays all zero with no flag set.
JoinReport MeasureJoin(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int channels, int rate,
                       const CheckOptions& options) {
  JoinReport join;
  std::size_t aFrames = a.size() / static_cast<std::size_t>(channels);
  std::size_t bFrames = b.size() / static_cast<std::size_t>(channels);
  if (aFrames == 0 || bFrames == 0) return join;
  auto at = [&](const std::vector<std::int16_t>& v, std::size_t frame, int ch) {
    // Scales to fractions of full scale, with -32768 as -1.0, so a jump between opposite peaks can
    // come close to 2.
    return static_cast<double>(v[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)]) / 32768.0;
  };
  // At least two frames, so that even at a very low rate one step between neighbours can be seen.
  std::size_t near = std::max<std::size_t>(2, static_cast<std::size_t>(kNeighbourSeconds * rate));
  for (int ch = 0; ch < channels; ++ch) {
    // The worst channel decides, for the jump and for the neighbouring steps alike.
    join.jump = std::max(join.jump, std::fabs(at(b, 0, ch) - at(a, aFrames - 1, ch)));
    // The start is clamped to 0 for a member shorter than the window, since the unsigned
    // subtraction would wrap around.
    for (std::size_t i = aFrames > near ? aFrames - near : 0; i + 1 < aFrames; ++i) {
      join.neighbourStep = std::max(join.neighbourStep, std::fabs(at(a, i + 1, ch) - at(a, i, ch)));
    }
    for (std::size_t i = 0; i + 1 < std::min(bFrames, near); ++i) {
      join.neighbourStep = std::max(join.neighbourStep, std::fabs(at(b, i + 1, ch) - at(b, i, ch)));
    }
  }
  std::size_t window = std::max<std::size_t>(1, static_cast<std::size_t>(kJoinWindowSeconds * rate));
  std::size_t aCount = std::min(window, aFrames);
  std::size_t bCount = std::min(window, bFrames);
  double before = RmsDbfs(a.data(), aFrames - aCount, aCount, channels, -120.0);
  double after = RmsDbfs(b.data(), 0, bCount, channels, -120.0);
  // Silence is taken as -60 dBFS: a start from silence is a step of what is heard, not of digits.
  double beforeHeard = std::max(before, kSilentDbfs);
  double afterHeard = std::max(after, kSilentDbfs);
  // Positive when the next member starts louder. From -90 to -20 dBFS this gives 40 dB, not 70,
  // because the quiet side is raised to -60.
  join.levelStepDb = afterHeard - beforeHeard;
  // Both tests must hold, so that loud, bright material is not flagged for steps it makes all the
  // time. With the default limits a jump of 0.10 is a click beside steps of 0.02 (limit 0.04), but
  // not beside steps of 0.06 (limit 0.12).
  join.click = join.jump >= options.clickJump && join.jump > options.clickRatio * join.neighbourStep;
  join.levelJump = std::fabs(join.levelStepDb) > options.levelStepDb && std::max(before, after) > kSilentDbfs;
  return join;
}

// Takes a copy because it sorts. An even count averages the middle two: -20, -18, -14 and -12 give
// -16.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  if (n == 0) return kNoLoudness;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

void CheckListAudio(FileReport* report, const Sample* list, const CheckOptions& options) {
  // The members' audio, their loudness, and every join in play order (the last back to the first).
  std::map<const Sample*, std::vector<std::int16_t>> pcm;
  const int channels = std::max(1, list->channels);
  std::vector<const Sample*> order(list->members, list->members + list->memberCount);
  for (const Sample* member : order) {
    // Keyed by the sample itself, so a member that the list repeats is decoded once.
    if (pcm.count(member) == 0) pcm[member] = MemberPcm(member);
  }
  std::vector<double> loudness;
  // Walks the report's rows alongside the list's members, passing over rows that did not become
  // members. With rows A, B and C where B was left out, member 0 fills A and member 1 fills C.
  std::size_t reportIndex = 0;
  for (std::int32_t i = 0; i < list->memberCount; ++i) {
    const std::vector<std::int16_t>& audio = pcm[order[static_cast<std::size_t>(i)]];
    double frames = static_cast<double>(audio.size() / static_cast<std::size_t>(channels));
    double lufs = IntegratedLoudness(audio.data(), audio.size() / static_cast<std::size_t>(channels), channels, list->rate);
    // Adds to what the report already holds, so seconds must be zero on entry.
    report->seconds += frames / std::max(1, list->rate);
    while (reportIndex < report->members.size() && !report->members[reportIndex].inList) ++reportIndex;
    if (reportIndex < report->members.size()) {
      report->members[reportIndex].seconds = frames / std::max(1, list->rate);
      report->members[reportIndex].loudnessLufs = lufs;
      ++reportIndex;
    }
    // Members without a finite loudness stay out of the median; a NaN would also break the sort's
    // ordering.
    if (std::isfinite(lufs)) loudness.push_back(lufs);
  }
  std::vector<const MemberReport*> inList;
  for (const MemberReport& m : report->members) {
    if (m.inList) inList.push_back(&m);
  }
  double median = Median(loudness);
  report->loudnessLufs = median;
  // A single measured member is its own median, so there is nothing to compare it with.
  if (loudness.size() >= 2) {
    for (const MemberReport* m : inList) {
      if (!std::isfinite(m->loudnessLufs)) continue;
      // With a median of -16 LUFS, a member at -12 is 4 LU off: over the default limit of 3,
      // called louder, and advised a change of -4 dB.
      double off = m->loudnessLufs - median;
      if (std::fabs(off) > options.loudnessLu) {
        Add(report, "list-loudness", Level::Warning,
            "line " + std::to_string(m->line) + ": '" + Visible(m->name) + "' is " + Fixed(m->loudnessLufs, 1) +
                " LUFS, " + Fixed(std::fabs(off), 1) + " LU " + (off > 0 ? "louder" : "quieter") + " than the list's median (" +
                Fixed(median, 1) + " LUFS): it stands out as the list plays. Fix: change its gain by " + Fixed(-off, 1) + " dB.");
      }
    }
  }
  // The report's rows may be fewer than the list's members (a line the reader took that the row
  // scan did not), so a join falls back to the member's own name.
  auto memberName = [&](std::int32_t i) -> std::string {
    if (static_cast<std::size_t>(i) < inList.size()) return inList[static_cast<std::size_t>(i)]->name;
    const Sample* member = order[static_cast<std::size_t>(i)];
    return member != nullptr && member->name != nullptr ? member->name : "";
  };
  // One problem for each kind of join between the same two members: the same audio joins the same way.
  struct Repeated {
    const char* code;
    const Sample* from;
    const Sample* to;
    bool wraps;        // the last member back to the first
    JoinReport first;  // its first occurrence
    std::int32_t count;
  };
  std::vector<Repeated> repeated;
  // Counts a flagged join or starts a new entry. In A B A B the join A to B is counted twice,
  // while B to A gives two entries, because the one that wraps round is described differently.
  auto note = [&](const char* code, const JoinReport& join) {
    const Sample* from = order[static_cast<std::size_t>(join.from)];
    const Sample* to = order[static_cast<std::size_t>(join.to)];
    const bool wraps = join.to == 0;
    for (Repeated& r : repeated) {
      if (r.code == code && r.from == from && r.to == to && r.wraps == wraps) {
        ++r.count;
        return;
      }
    }
    repeated.push_back(Repeated{code, from, to, wraps, join, 1});
  };
  for (std::int32_t i = 0; i < list->memberCount; ++i) {
    // The last member is followed by the first, so a list of one is measured against itself and
    // its join counts as the list repeating.
    std::int32_t next = (i + 1) % list->memberCount;
    JoinReport join = MeasureJoin(pcm[order[static_cast<std::size_t>(i)]], pcm[order[static_cast<std::size_t>(next)]],
                                  channels, list->rate, options);
    join.from = i;
    join.to = next;
    // Every join is recorded with its figures; only the flagged ones go on to become problems.
    report->joins.push_back(join);
    if (join.click) note("join-click", join);
    if (join.levelJump) note("join-level", join);
  }
  // Problems follow the order in which each join first occurred, with the figures and names of
  // that first occurrence.
  for (const Repeated& r : repeated) {
    const JoinReport& join = r.first;
    std::string where = "the join from '" + Visible(memberName(join.from)) + "' to '" + Visible(memberName(join.to)) + "'" +
                        (r.wraps ? " (the list repeating)" : "") +
                        (r.count > 1 ? " (\u00d7 " + std::to_string(r.count) + ")" : std::string());
    if (std::string(r.code) == "join-click") {
      Add(report, "join-click", Level::Warning,
          where + " jumps by " + Fixed(join.jump * 100.0, 1) + "% of full scale from one frame to the next, " +
              Fixed(join.neighbourStep > 0 ? join.jump / join.neighbourStep : 0.0, 1) +
              " times the largest step near it: a likely click. Fix: end and start the members at a zero crossing, or "
              "with a few milliseconds of fade.");
    } else {
      Add(report, "join-level", Level::Warning,
          where + " changes the level by " + Fixed(join.levelStepDb, 1) + " dB (RMS of 50 ms on each side): a level jump. "
          "Fix: match the members' levels at their ends and starts.");
    }
  }
}

}  // namespace checks
}  // namespace velt_play
