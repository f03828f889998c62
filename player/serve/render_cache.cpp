/*
 * Renders files to WAV on one worker thread and lets readers take the bytes while they grow. A
 * request finds or creates an entry and queues it; the worker fills that same entry and wakes its
 * waiters through the entry's condition variable. The cache's mutex guards the queue and the maps,
 * each entry's mutex guards its contents, and the engine's mutex is held for a whole render. Where
 * the cache's and an entry's mutex are both needed, the cache's is taken first. After each render
 * the finished entries are trimmed to the size limit.
 */
#include "player/serve/render_cache.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "player/cli/cue_file.h"
#include "player/session/render.h"
#include "player/session/session.h"
#include "player/session/summary.h"
#include "samples/sample.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44100;  // the output rate velt-play renders at by default

// Size and time written are folded into one number, so a file's change is noticed without reading
// it. Errors are not reported: a file that cannot be read still gets a number.
std::uint64_t StampOf(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(velt_host::PathOf(path), ec);
  const auto written = fs::last_write_time(velt_host::PathOf(path), ec);
  return static_cast<std::uint64_t>(size) * 1000003u ^
         static_cast<std::uint64_t>(written.time_since_epoch().count());
}

// The suffix has to be given in lower case, since only the name's letters are lowered:
// "INTRO.CUES" matches ".cues".
bool EndsWithLower(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = name[name.size() - suffix.size() + i];
    if (static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
  }
  return true;
}

// Lowest byte first, whatever the machine's own order: 44100 (0xAC44) is stored as 44 AC 00 00.
void PutLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The canonical 44-byte header of 16-bit stereo PCM, as velt-play writes its renders.
std::vector<std::uint8_t> WavHeader(std::uint64_t frames) {
  // Starts zeroed, so the 16-bit fields below need only their low byte set. For 66150 frames the
  // data is 264600 bytes and the RIFF size 264636, which leaves out the first 8 bytes of the file.
  std::vector<std::uint8_t> h(44, 0);
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * 4);
  std::memcpy(&h[0], "RIFF", 4);
  PutLe32(&h[4], 36 + dataBytes);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  PutLe32(&h[16], 16);
  h[20] = 1;  // PCM
  h[22] = 2;  // stereo
  PutLe32(&h[24], kRate);
  PutLe32(&h[28], kRate * 4);
  h[32] = 4;
  h[34] = 16;
  std::memcpy(&h[36], "data", 4);
  PutLe32(&h[40], dataBytes);
  return h;
}

// An Ogg sample is counted by its pcmBytes, not its dataBytes. Other kinds, a play list among
// them, give 0 and have to be summed by member.
std::int64_t PcmBytesOf(const Sample* sample) {
  if (sample == nullptr) return 0;
  if (sample->kind == SAMPLE_PCM) return sample->dataBytes;
  if (sample->kind == SAMPLE_OGG) return sample->pcmBytes;
  return 0;
}

// The guard keeps zero fields out of the divisions. 176400 bytes of 16-bit stereo at 44100 give
// 176400 / 2 / 2 / 44100 = 1 second.
double SecondsOf(const Sample* sample) {
  if (sample == nullptr || sample->channels <= 0 || sample->bits <= 0 || sample->rate <= 0) return 0.0;
  return static_cast<double>(PcmBytesOf(sample)) / (sample->bits / 8) / sample->channels / sample->rate;
}

// How long the game plays a sound once, or a play list's members once through.
double OnceThroughSeconds(const Sample* sample) {
  if (sample == nullptr) return 0.0;
  if (sample->kind != SAMPLE_DYNAMIC) return SecondsOf(sample);
  double seconds = 0.0;
  // A null member adds 0, so a list with failed members has the length of the others.
  for (std::int32_t i = 0; i < sample->memberCount; ++i) seconds += SecondsOf(sample->members[i]);
  return seconds;
}

nlohmann::json TimelineJson(const Timeline& timeline) {
  nlohmann::json lanes = nlohmann::json::array();
  for (const Lane& lane : timeline.lanes) {
    nlohmann::json segments = nlohmann::json::array();
    for (const LaneSegment& s : lane.segments) {
      segments.push_back({{"start_seconds", s.startSeconds}, {"end_seconds", s.endSeconds}, {"label", s.label}});
    }
    nlohmann::json envelope = nlohmann::json::array();
    // Two numbers in braces become a JSON array [time, volume]; the report reads the time back as
    // element 0.
    for (const EnvelopePoint& p : lane.envelope) envelope.push_back({p.timeSeconds, p.volume});
    lanes.push_back({{"channel_record", lane.channelRecord}, {"stereo", lane.stereo}, {"segments", segments},
                     {"envelope", envelope}});
  }
  nlohmann::json marks = nlohmann::json::array();
  for (const CueMark& m : timeline.marks) marks.push_back({{"time_seconds", m.timeSeconds}, {"label", m.label}});
  return {{"lanes", lanes}, {"marks", marks}};
}

// Sets done along with failed, because waiters wait for done alone. Bytes already rendered stay in
// the entry.
void Fail(RenderEntry* entry, const std::string& why) {
  std::lock_guard<std::mutex> lock(entry->mutex);
  entry->failed = true;
  entry->done = true;
  entry->error = why;
  entry->changed.notify_all();
}

}  // namespace

// worker_ is declared last in the class, so the thread starts when the queue, the mutex and the
// flags it uses already exist. The engine mutex is borrowed and has to outlive the cache.
RenderCache::RenderCache(std::string root, std::mutex* engine, std::size_t maxBytes, RenderBlockHook blockHook)
    : root_(std::move(root)), engine_(engine), maxBytes_(maxBytes), blockHook_(std::move(blockHook)),
      worker_([this] { Work(); }) {}

// The flag is set under the mutex so the worker cannot miss it between its test and its wait. join
// lets a running render finish; after it nobody else takes from the queue, and the jobs left there
// are failed so that their waiters wake.
RenderCache::~RenderCache() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  for (Job& job : queue_) Fail(job.entry.get(), "the server stopped");
}

// Returns at once, often with an entry still empty or growing. A failed entry is kept like a good
// one, so the file is not tried again until its stamp changes, the entry is evicted or Clear is
// called.
std::shared_ptr<RenderEntry> RenderCache::Get(const ContentPath& file) {
  const std::uint64_t stamp = StampOf(file.path);
  std::lock_guard<std::mutex> lock(mutex_);
  // A counter gives each request its own place in the order, where clock times could be equal.
  lastAsked_[file.name] = ++askCounter_;
  auto found = entries_.find(file.name);
  if (found != entries_.end() && found->second->stamp == stamp) return found->second;
  auto entry = std::make_shared<RenderEntry>();
  entry->stamp = stamp;
  entries_[file.name] = entry;
  queue_.push_back(Job{file, entry});
  ++started_;
  wake_.notify_all();
  return entry;
}

// The queue is left alone: jobs already asked for still render for whoever holds their entry,
// while a new request for the same file starts another render.
void RenderCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();  // readers keep the renders they hold until they have sent them
}

std::int64_t RenderCache::rendersStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

void RenderCache::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without mutex_, so Get can answer while a render is under way.
    RenderOne(job);
    std::lock_guard<std::mutex> lock(mutex_);
    Evict();
  }
}

// Needs mutex_ held. Capacity is counted, not size, as that is the memory in use. With a limit of
// 100 and three finished entries of 50 asked for at 1, 2 and 3, the one asked at 1 goes and the
// total of 100 stays.
void RenderCache::Evict() {
  std::size_t total = 0;
  for (const auto& [name, entry] : entries_) total += entry->bytes.capacity();
  while (total > maxBytes_) {
    std::string oldest;
    std::uint64_t oldestAsk = UINT64_MAX;
    for (const auto& [name, entry] : entries_) {
      std::lock_guard<std::mutex> lock(entry->mutex);
      if (entry->done && lastAsked_[name] < oldestAsk) {
        oldestAsk = lastAsked_[name];
        oldest = name;
      }
    }
    // Entries still queued are not done and never chosen, so the total may stay over the limit
    // until they finish.
    if (oldest.empty()) return;
    total -= entries_[oldest]->bytes.capacity();
    entries_.erase(oldest);  // a reader still holding it keeps it until it has sent it
  }
}

void RenderCache::RenderOne(const Job& job) {
  RenderEntry* entry = job.entry.get();
  // Declared before the session, so the session is gone before the next user gets the engine.
  std::lock_guard<std::mutex> engineLock(*engine_);
  SessionConfig config;
  config.root = root_;
  config.outputRate = static_cast<std::int32_t>(kRate);
  config.messages = nullptr;
  std::string error;
  std::unique_ptr<HostSession> session = HostSession::Start(config, &error);
  if (!session) return Fail(entry, error);

  // A cue file plays its events; any other file plays once from time 0 with the host sound's
  // defaults, as `velt-play --out` plays a FILE named on its command line.
  CueScript script;
  const bool cueFile = EndsWithLower(job.file.name, ".cues");
  if (cueFile) {
    CueError cueError;
    if (!ParseCueFile(job.file.path, session->names(), &script, &cueError)) {
      cueError.file = job.file.name;
      return Fail(entry, cueError.Format());
    }
    // Stable, so events at the same time keep the order of their lines.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const CueEvent& a, const CueEvent& b) { return a.timeSeconds < b.timeSeconds; });
  } else {
    CueSound sound;
    sound.label = job.file.name;
    sound.file = job.file.name;
    script.sounds.push_back(sound);
    CueEvent play;
    play.command = CueCommand::Play;
    play.name = sound.label;
    play.sound = sound.label;
    play.text = "play " + sound.label;
    script.events.push_back(play);
  }
  LoadScriptSounds(*session, script);
  // Taken after loading, so that a refusal can repeat what was said about the file.
  std::vector<std::string> log = session->TakeLog();

  RenderRequest request;
  request.seconds = -1.0;
  if (!cueFile) {
    LoadedSound* sound = session->Find(job.file.name);
    // A play list some of whose members failed still plays the others, as in the game.
    const bool plays = sound != nullptr && (sound->loaded || sound->playList) && sound->hostSound != nullptr &&
                       sound->hostSound->sample != nullptr && sound->hostSound->sample->channels != 0;
    if (!plays) {
      std::string why = "the plug-in refused it: the game plays nothing";
      for (const std::string& line : log) why += "\n" + line;
      return Fail(entry, why);
    }
    // Its length up front, so the WAV's header is true from its first byte and it can be heard as
    // it renders; whole milliseconds, as the render's clock counts.
    const double seconds = OnceThroughSeconds(sound->hostSound->sample);
    // Written as a negated test so that NaN is refused as well.
    if (!(seconds <= kLongestRenderSeconds)) return Fail(entry, "it plays longer than the 20 minutes a page renders");
    // Rounds up to a millisecond; the small subtraction keeps an exact 500 ms that came out a hair
    // above from becoming 501.
    request.seconds = std::ceil(seconds * 1000.0 - 1e-6) / 1000.0;
  }
  std::vector<std::int16_t> frames;
  request.keepFrames = &frames;
  if (request.seconds >= 0.0) {
    // 1.5 seconds give 1500 * 44100 / 1000 = 66150 frames and a WAV of 264644 bytes.
    const std::uint64_t total = static_cast<std::uint64_t>(std::llround(request.seconds * 1000.0)) * kRate / 1000;
    {
      std::lock_guard<std::mutex> lock(entry->mutex);
      entry->bytes = WavHeader(total);
      entry->bytes.reserve(44 + total * 4);
      entry->wavBytes = 44 + total * 4;
      entry->lengthKnown = true;
      entry->changed.notify_all();
    }
    if (blockHook_) blockHook_(job.file.name, 44);
  } else {
    std::lock_guard<std::mutex> lock(entry->mutex);
    // Holds the header's place so that samples start at byte 44 from the beginning; until
    // lengthKnown is set these bytes are zeros.
    entry->bytes.assign(44, 0);  // the header once the length is known
  }
  request.progress = [&](double, double) {
    if (frames.empty()) return;
    std::size_t grown;
    {
      std::lock_guard<std::mutex> lock(entry->mutex);
      const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(frames.data());  // little-endian, as WAV
      entry->bytes.insert(entry->bytes.end(), data, data + frames.size() * sizeof(std::int16_t));
      frames.clear();
      grown = entry->bytes.size();
      entry->changed.notify_all();
    }
    // Called after the entry's lock is released, so a hook that blocks does not block the readers.
    if (blockHook_) blockHook_(job.file.name, grown);
  };
  RenderResult result = Render(*session, script, request);
  // Collects the frames left since the last call. It has to come before wavBytes is taken from the
  // size of bytes below.
  request.progress(0.0, 0.0);
  if (!result.ok) return Fail(entry, result.error);

  SummaryInput summary;
  summary.channelCount = config.channelCount;
  summary.outputRate = config.outputRate;
  summary.loadFailures = session->loadFailures();
  summary.stats = &result.stats;
  summary.problems = &result.timeline.problems;
  if (cueFile) summary.cuesPath = job.file.name;
  nlohmann::json info;
  info["file"] = job.file.name;
  info["seconds"] = result.stats.lengthSeconds;
  info["frames"] = result.stats.frames;
  info["rate"] = kRate;
  info["summary"] = nlohmann::json::parse(SummaryJson(summary));
  info["timeline"] = TimelineJson(result.timeline);
  info["log"] = log;
  std::lock_guard<std::mutex> lock(entry->mutex);
  if (!entry->lengthKnown) {
    std::vector<std::uint8_t> header = WavHeader(result.stats.frames);
    std::copy(header.begin(), header.end(), entry->bytes.begin());
    entry->wavBytes = entry->bytes.size();
    entry->lengthKnown = true;
  }
  entry->info = std::move(info);
  // Set under the same lock as the info and the header, so a reader that sees done without failed
  // finds both complete.
  entry->done = true;
  entry->changed.notify_all();
}

}  // namespace velt_play
