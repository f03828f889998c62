// The picture of a render, decoded back from its PNG: its size, one lane per channel record that
// played, the plays where the timeline has them, and the waveform where the WAV is loud.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "demo/content.h"
#include "player/cli/cue_file.h"
#include "player/session/plot.h"
#include "player/session/render.h"
#include "player/session/session.h"

namespace velt_play {
namespace {

// Used both for the WAV header and for Timeline::outputRate, so the audio and the timeline
// describe the same clock.
constexpr std::uint32_t kRate = 44100;

// Only builds a name and creates nothing: with TMPDIR unset and process id 123, "x.png" gives
// /tmp/velt_plot_test_123_x.png.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps two builds' runs (native, sanitizers) from sharing one folder.
  return std::string(dir != nullptr ? dir : "/tmp") + "/velt_plot_test_" + std::to_string(::getpid()) + "_" + name;
}

// Writes the low byte first whatever the host's byte order, as RIFF requires: 44100 (0xAC44) in 4
// bytes goes out as 44 AC 00 00. Bits above the requested bytes are dropped.
void Put(std::FILE* file, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
}

// Stereo 16-bit: a 200 Hz tone at leftLevel / rightLevel for loudSeconds, then silence.
void WriteWav(const std::string& path, double seconds, double loudSeconds, double leftLevel, double rightLevel) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // A fatal assertion leaves only this function, which is why it returns void; the calling test
  // carries on after it.
  ASSERT_NE(file, nullptr);
  const auto frames = static_cast<std::uint32_t>(seconds * kRate);
  std::fwrite("RIFF", 1, 4, file);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk, 8 for
  // the data header, then 4 bytes a frame. Four seconds make 176400 frames, so 705636.
  Put(file, 36 + frames * 4, 4);
  std::fwrite("WAVEfmt ", 1, 8, file);
  // The format chunk in its fixed order: 16 bytes long, PCM, two channels, frame rate, bytes per
  // second, bytes per frame, bits per sample.
  Put(file, 16, 4);
  Put(file, 1, 2);
  Put(file, 2, 2);
  Put(file, kRate, 4);
  Put(file, kRate * 4, 4);
  Put(file, 4, 2);
  Put(file, 16, 2);
  std::fwrite("data", 1, 4, file);
  Put(file, frames * 4, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The product is a double before it is divided by kRate, so no integer division flattens the
    // sine. A loudSeconds of 0 makes the whole file silent.
    const double wave = i < loudSeconds * kRate ? std::sin(2 * M_PI * 200.0 * i / kRate) : 0.0;
    // Going through int16_t and then uint16_t keeps a negative sample's two's-complement bits.
    // Levels must stay within 1.0 to fit: 0.8 peaks at about 26214.
    Put(file, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(wave * leftLevel * 32767))), 2);
    Put(file, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(wave * rightLevel * 32767))), 2);
  }
  std::fclose(file);
}

// Lanes are in list order, not sorted by channel record (5, 30, 7), so tests address them by
// index. The first leaves a gap from 1.2 to 3.2 s, and the last is idle until 3 s.
Timeline ThreeLanes() {
  Timeline timeline;
  timeline.outputRate = kRate;
  timeline.lengthSeconds = 4.0;
  Lane tone;
  tone.channelRecord = 5;
  tone.segments = {{0.0, 1.2, "tone"}, {3.2, 3.9, "tone again"}};
  tone.envelope = {{0.0, 0.5f}, {1.2, 0.5f}, {3.2, 0.5f}, {3.9, 0.5f}};  // points where the volume changes only
  Lane list;
  list.channelRecord = 30;
  list.stereo = true;
  list.segments = {{0.5, 1.5, "music.mpl: a.ogg"}, {1.5, 3.5, "music.mpl: b.ogg"}};
  // A dense fade, unlike the sparse points above: volume falls from 1.0 at 0.5 s to nearly 0 just
  // before 3.5 s, running on across the change of segment at 1.5 s.
  for (double t = 0.5; t < 3.5; t += 0.052) list.envelope.push_back({t, static_cast<float>(1.0 - (t - 0.5) / 3.0)});
  Lane late;
  late.channelRecord = 7;
  late.segments = {{3.0, 4.0, "hit"}};
  timeline.lanes = {tone, list, late};
  timeline.marks = {{0.0, "1: play tone tone.wav", ""}, {0.5, "2: play music music.mpl", ""}, {0.51, "3: fade music 0 3", ""},
                    {0.52, "4: pan music 0.5", ""}, {3.0, "9: play hit hit.wav", ""}};
  return timeline;
}

// Owns the decoded cairo surface, hence no copying: two owners would both destroy it. A failed
// load still yields a surface object, in an error state, so check ok() before reading pixels. At()
// does no bounds check.
class Png {
 public:
  explicit Png(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface_); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  std::uint32_t At(int x, int y) const {
    // Rows are stepped by the stride in bytes, which may exceed four times the width. The mask
    // drops the top byte, leaving 0xRRGGBB to compare with lane colours.
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFFu;
  }

 private:
  cairo_surface_t* surface_;
};

// Moves each channel the given share of its way to 255: with 0.72, a channel of 0 becomes 184, 100
// becomes 212, and 255 stays.
std::uint32_t Lighter(std::uint32_t colour, double towardsWhite) {
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const double c = (colour >> shift) & 0xFF;
    out |= static_cast<std::uint32_t>(std::lround(c + (255 - c) * towardsWhite)) << shift;
  }
  return out;
}

// Allows a difference of 2 in each channel separately, so small rounding differences in blended
// colours don't fail a test.
bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2) return false;
  }
  return true;
}

struct Band {
  int top;
  int bottom;  // exclusive
  std::uint32_t colour;
};

// Runs of one colour other than white down the key strip's column.
std::vector<Band> KeyBands(const Png& png, int x) {
  std::vector<Band> bands;
  for (int y = 0; y < png.height(); ++y) {
    const std::uint32_t colour = png.At(x, y);
    if (colour == 0xFFFFFF) continue;
    // A run grows only if it touches the previous row and matches its colour exactly. A white row
    // therefore splits one colour into two bands, and a single blended edge row would count as a
    // band of its own.
    if (!bands.empty() && bands.back().bottom == y && bands.back().colour == colour) {
      bands.back().bottom = y + 1;
    } else {
      bands.push_back({y, y + 1, colour});
    }
  }
  return bands;
}

TEST(Plot, ThePngHasOneLanePerChannelRecordWithItsPlaysAndTheWaveform) {
  const std::string wav = TempPath("render.wav");
  const std::string png = TempPath("render.png");
  WriteWav(wav, 4.0, 2.0, 0.8, 0.4);
  for (const int lanes : {3, 1, 0}) {
    SCOPED_TRACE(lanes);
    Timeline timeline = ThreeLanes();
    // Drops lanes from the end, so lane 0 is the tone in both the 3 and 1 passes. The marks stay,
    // and the pass with 0 covers a picture with no lanes at all.
    timeline.lanes.resize(static_cast<std::size_t>(lanes));
    std::string error;
    // Without this, a picture left by the previous pass could be read back as if this pass had
    // written it.
    std::remove(png.c_str());
    ASSERT_TRUE(WritePlot(wav, timeline, png, &error)) << error;
    const Png picture(png);
    ASSERT_TRUE(picture.ok());
    const PlotLayout layout = LayoutFor(timeline);
    EXPECT_EQ(picture.width(), 1600);
    EXPECT_EQ(picture.height(), layout.HeightPx());
    // The marks at 0.5, 0.51 and 0.52 s lie at most 4 pixels apart in a 1600-pixel picture, too
    // close for labels in one row.
    EXPECT_GE(layout.markRows, 2) << "close cue labels take rows of their own";

    const std::vector<Band> bands = KeyBands(picture, 2);
    ASSERT_EQ(bands.size(), static_cast<std::size_t>(lanes));
    for (int i = 0; i < lanes; ++i) {
      EXPECT_EQ(bands[i].top, layout.LaneTopPx(i));
      EXPECT_EQ(bands[i].bottom - bands[i].top, layout.lanePx);
      EXPECT_EQ(bands[i].colour, LaneColour(i));
      if (i > 0) {
        EXPECT_NE(bands[i].colour, bands[i - 1].colour);
      }
    }

    // Maps seconds to a pixel column; 4.0 is the timeline's length, so 2.0 s falls in the middle
    // of the plot area.
    const auto xOf = [&](double t) { return static_cast<int>(layout.PlotLeftPx() + t / 4.0 * layout.PlotWidthPx()); };
    for (int i = 0; i < lanes; ++i) {
      const int y = layout.LaneTopPx(i) + 4;  // inside a play's box, above its label
      for (const LaneSegment& segment : timeline.lanes[static_cast<std::size_t>(i)].segments) {
        // The middle of a play keeps clear of its box's edges and of the marks' times, for
        // instance 0.6 s for the first tone.
        const int x = xOf((segment.startSeconds + segment.endSeconds) / 2);
        EXPECT_TRUE(Near(picture.At(x, y), Lighter(LaneColour(i), 0.72))) << segment.label;
      }
    }
    if (lanes >= 1) {
      // The envelope joins its points within a play, at half height for volume 0.5, not across the gap.
      const int boxTop = layout.LaneTopPx(0) + 3;
      const int boxHeight = layout.lanePx - 6;
      // Volume is measured up from the box's bottom row, with 17 pixels of the height left out of
      // the scale. In a box 47 pixels high, volume 0.5 lies 15 rows above the bottom row.
      const int y = static_cast<int>(boxTop + boxHeight - 1 - 0.5 * (boxHeight - 17));
      const auto envelopeAt = [&](double t) {
        for (int dy = -1; dy <= 1; ++dy) {
          // Line pixels are recognised by what they are not: neither the play's fill nor the
          // lane's background, which is sampled at 2.0 s where this lane is idle. One row of slack
          // either way absorbs rounding.
          if (!Near(picture.At(xOf(t), y + dy), Lighter(LaneColour(0), 0.72)) &&
              !Near(picture.At(xOf(t), y + dy), picture.At(xOf(2.0), layout.LaneTopPx(0) + 1))) {
            return true;
          }
        }
        return false;
      };
      // The nearest envelope points are at 0 and 1.2 s, so a hit here proves they are joined by a
      // line.
      EXPECT_TRUE(envelopeAt(0.8)) << "within the first play";
      EXPECT_TRUE(envelopeAt(3.5)) << "within the second play";
      EXPECT_FALSE(envelopeAt(2.0)) << "between the plays";
    }
    if (lanes == 3) {
      const int y = layout.LaneTopPx(2) + 4;
      EXPECT_FALSE(Near(picture.At(xOf(1.5), y), Lighter(LaneColour(2), 0.72))) << "lane 2 is idle before 3 s";
    }

    // Waveform: the tone reaches 0.8 on the left and 0.4 on the right for two seconds, then nothing.
    const auto level = [&](int side, double t, double amplitude) {
      // Side 0 is the left channel's panel and side 1 the right's, below it. Amplitude 0 is a
      // panel's centre and 1 its top edge, so 0.5 lies a quarter of the way down.
      const double top = layout.WaveTopPx() + side * (layout.sidePx + layout.sideGapPx);
      const int y = static_cast<int>(top + layout.sidePx / 2.0 - amplitude * layout.sidePx / 2.0);
      return picture.At(xOf(t), y);
    };
    // Taken in the silent part, so this is the bare panel colour the other samples are compared
    // with.
    const std::uint32_t panel = level(0, 3.3, 0.7);
    EXPECT_NE(level(0, 1.0, 0.7), panel) << "left at 0.7 while loud";
    EXPECT_NE(level(1, 1.0, 0.3), panel) << "right at 0.3 while loud";
    EXPECT_EQ(level(1, 1.0, 0.6), panel) << "right stays under 0.4";
    EXPECT_EQ(level(1, 3.3, 0.3), panel) << "silence after 2 s";
  }
  // Reached only when no fatal assertion ended the test earlier; a failed run leaves its files
  // behind.
  std::remove(wav.c_str());
  std::remove(png.c_str());
}

TEST(Plot, TheDemoRenderGetsALanePerChannelRecordThatPlayed) {
  const std::string dir = TempPath("demo");
  std::string error;
  ASSERT_TRUE(velt_demo::WriteDemoContent(dir, &error)) << error;
  FileNames names(dir);
  CueScript script;
  CueError cueError;
  ASSERT_TRUE(ParseCueFile(VELT_DEMO_CUES, names, &script, &cueError)) << cueError.Format();
  SessionConfig config;
  config.root = dir;
  auto session = HostSession::Start(config, &error);
  ASSERT_TRUE(session) << error;
  ASSERT_TRUE(LoadScriptSounds(*session, script));
  RenderRequest request;
  request.outPath = dir + "/demo.wav";
  std::vector<std::int16_t> frames;
  // Render gets a pointer to this local vector, which must outlive the call.
  request.keepFrames = &frames;
  const RenderResult result = Render(*session, script, request);
  ASSERT_TRUE(result.ok) << result.error;
  // The session ends before plotting, so the picture is drawn only from the WAV on disk and the
  // timeline held in the result.
  session.reset();

  std::set<std::int32_t> records;  // channel records that played anything
  for (const Lane& lane : result.timeline.lanes) records.insert(lane.channelRecord);
  ASSERT_GE(records.size(), 3u) << "the music's two records and the effects'";
  const std::string png = dir + "/demo.png";
  ASSERT_TRUE(WritePlot(request.outPath, result.timeline, png, &error)) << error;
  const Png picture(png);
  ASSERT_TRUE(picture.ok());
  const PlotLayout layout = LayoutFor(result.timeline);
  EXPECT_EQ(picture.width(), layout.widthPx);
  EXPECT_EQ(picture.height(), layout.HeightPx());
  // The set holds each record once, so a record spread over two separate bands would make the
  // counts differ.
  EXPECT_EQ(KeyBands(picture, 2).size(), records.size());
  std::filesystem::remove_all(dir);
}

TEST(Plot, AnEventNotDoneIsMarkedSolidInItsOwnColourAndTheOthersDashed) {
  const std::string wav = TempPath("marks.wav");
  const std::string png = TempPath("marks.png");
  // Silence keeps the waveform from colouring the columns whose pixels are counted below.
  WriteWav(wav, 4.0, 0.0, 0.0, 0.0);
  Timeline timeline;
  timeline.outputRate = kRate;
  timeline.lengthSeconds = 4.0;
  // The last field separates the two marks: empty for an event that was done, a reason for one
  // that was not.
  timeline.marks = {{1.0, "3: volume music 0.5", ""}, {3.0, "5: switch music to b deferred", "refused"}};
  std::string error;
  ASSERT_TRUE(WritePlot(wav, timeline, png, &error)) << error;
  const Png picture(png);
  ASSERT_TRUE(picture.ok());
  const PlotLayout layout = LayoutFor(timeline);
  // Down the mark's column through the waveform's panels: how many pixels are red, how many violet.
  const auto count = [&](double t, bool violet) {
    const int x = static_cast<int>(std::floor(layout.PlotLeftPx() + t / 4.0 * layout.PlotWidthPx()));
    int hits = 0;
    for (int y = layout.WaveTopPx() + 2; y < layout.AxisTopPx() - 2; ++y) {
      const std::uint32_t c = picture.At(x, y);
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      // Violet needs blue above red and red needs the reverse, so no pixel counts as both; white
      // and grey count as neither.
      const bool isViolet = b > r + 20 && r > g + 20;
      const bool isRed = r > b + 40 && r > g + 40;
      hits += violet ? isViolet : isRed;
    }
    return hits;
  };
  // The number of rows count() visits, with 2 pixels trimmed at each end. A solid line must fill
  // them all, a dashed one more than half but not all.
  const int column = layout.AxisTopPx() - 4 - layout.WaveTopPx();
  EXPECT_EQ(count(3.0, true), column) << "the refused switch: a solid violet line";
  EXPECT_EQ(count(3.0, false), 0);
  EXPECT_EQ(count(1.0, true), 0) << "the volume change did its work";
  EXPECT_GT(count(1.0, false), column / 2) << "a dashed red line";
  EXPECT_LT(count(1.0, false), column);
  std::remove(wav.c_str());
  std::remove(png.c_str());
}

TEST(Plot, UnreadableInputAndUnwritableOutputFailWithTheFileNamed) {
  const std::string notWav = TempPath("not.wav");
  std::FILE* file = std::fopen(notWav.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("this is text, not RIFF", file);
  std::fclose(file);
  const std::string wav = TempPath("short.wav");
  // A valid WAV, so in the third case only the output path can cause the failure.
  WriteWav(wav, 0.5, 0.5, 0.5, 0.5);
  struct Case {
    std::string wav;
    std::string png;
    std::string message;
  };
  const Case cases[] = {
      {TempPath("missing.wav"), TempPath("x.png"), TempPath("missing.wav") + ": No such file"},
      {notWav, TempPath("x.png"), notWav + ": not a WAV file"},
      {wav, "/nonexistent-dir/out.png", "cannot write '/nonexistent-dir/out.png': No such file"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(WritePlot(c.wav, ThreeLanes(), c.png, &error));
    // Searching backwards from position 0 makes this a prefix test: the message must begin with
    // the expected text, and whatever follows is left open.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
  std::remove(notWav.c_str());
  std::remove(wav.c_str());
}

}  // namespace
}  // namespace velt_play
