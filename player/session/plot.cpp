/*
 * Draws a render's picture in a cairo image held in memory and writes it out as a PNG. WritePlot
 * drives it all: it reads the WAV header, settles how many seconds the time axis spans, has the
 * cue labels measured to get the layout, and reduces the samples to one low and high pair per
 * pixel column. Painter then draws on the image, and OutputFile brings the result under its final
 * name. The seconds and the layout are fixed before anything is drawn, because the columns, lanes
 * and marks all turn time into pixels with the same two values.
 */
#include "player/session/plot.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "player/session/output_file.h"

namespace velt_play {
namespace {

// A short write becomes an error status, which makes cairo give up the PNG and return that status
// to WritePlot. The stream is the one lent by OutputFile, so nothing is closed here.
cairo_status_t WriteToStream(void* stream, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(stream)) == length ? CAIRO_STATUS_SUCCESS
                                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

// A stereo block is 16384 * 4 = 65536 bytes. This bounds the sample memory whatever the WAV's
// length.
constexpr std::size_t kReadFrames = 16384;
constexpr double kRunSlackSeconds = 0.02;  // plays this close together make one stretch
// Caps the height the cue labels may take. From the ninth row on, MarkRows reuses a row and lets
// labels overlap.
constexpr std::int32_t kMaxMarkRows = 8;
constexpr double kFontPx = 11.0;
constexpr double kTitleFontPx = 14.0;
constexpr const char* kFont = "DejaVu Sans";

struct Rgb {
  double r, g, b;
};

// Splits 0xRRGGBB into shares of 1: 0xFF7F0E gives red 1.0, green 127 / 255 = 0.498 and blue 14 /
// 255 = 0.055.
Rgb RgbOf(std::uint32_t colour) {
  return {((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0};
}
// Goes from a at t = 0 to b at t = 1. Nothing clamps t, so callers keep it in that range.
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
void SetColour(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

const Rgb kWhite{1, 1, 1};
const Rgb kInk{0.13, 0.13, 0.15};
const Rgb kGrid{0.82, 0.82, 0.85};
const Rgb kPanel{0.975, 0.975, 0.985};
const Rgb kLeftWave{0.16, 0.35, 0.70};
const Rgb kRightWave{0.13, 0.52, 0.33};
const Rgb kMark{0.80, 0.22, 0.14};
const Rgb kMarkNotDone{0.42, 0.12, 0.62};  // an event the engine refused or that changed nothing: solid, in violet

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The font stays set on the context until the next call, so it has to be chosen before TextWidth
// as well as before Text.
void UseFont(cairo_t* cr, double px, bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, px);
}

// Takes the advance, not the inked width, so blanks at the end count too. The answer holds only
// for the font selected at that moment.
double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// y is the baseline of the text, not its top, which is why callers add most of a line's height to
// a box's top.
void Text(cairo_t* cr, double x, double y, const std::string& text) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// A mark's label; one the engine refused or that changed nothing says so.
std::string MarkLabel(const CueMark& mark) { return mark.problem.empty() ? mark.label : mark.label + " [not done]"; }

// Rows for the cue labels, greedily left to right so that none overlaps another in its row.
std::vector<std::int32_t> MarkRows(cairo_t* cr, const Timeline& timeline, const PlotLayout& layout, double seconds,
                                   std::int32_t* rows) {
  // Sorts indices and leaves the marks where they are, since Marks looks up rowOf by a mark's
  // place in the timeline. The stable sort keeps marks of equal time in their given order.
  std::vector<std::size_t> order(timeline.marks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return timeline.marks[a].timeSeconds < timeline.marks[b].timeSeconds;
  });
  UseFont(cr, kFontPx - 1);
  std::vector<double> rowEnd;
  std::vector<std::int32_t> rowOf(timeline.marks.size(), 0);
  for (std::size_t index : order) {
    const CueMark& mark = timeline.marks[index];
    const double x = layout.PlotLeftPx() + mark.timeSeconds / seconds * layout.PlotWidthPx();
    // Marks with a problem are drawn bold, so they are measured bold. A width taken in the regular
    // face would let the next label run into them.
    UseFont(cr, kFontPx - 1, !mark.problem.empty());
    // The 3 is the label's distance from its line in Marks, the 6 a gap behind it. With x = 200
    // and a 50 px label the row is taken up to 259: a mark at 230 needs another row, one at 260
    // fits in this one.
    const double end = x + 3 + TextWidth(cr, MarkLabel(mark)) + 6;
    std::size_t row = 0;
    while (row < rowEnd.size() && rowEnd[row] > x) ++row;
    if (row == rowEnd.size()) {
      if (rowEnd.size() < static_cast<std::size_t>(kMaxMarkRows)) {
        rowEnd.push_back(0);
      } else {
        // With all rows taken at x, the label goes to the row that ends furthest left, where it
        // covers the least of the label before it.
        row = static_cast<std::size_t>(std::min_element(rowEnd.begin(), rowEnd.end()) - rowEnd.begin());
      }
    }
    rowEnd[row] = end;
    rowOf[index] = static_cast<std::int32_t>(row);
  }
  *rows = static_cast<std::int32_t>(rowEnd.size());
  return rowOf;
}

// The longest of the timeline, the WAV and the last mark, so nothing is placed right of the plot.
// An empty timeline gets 1 second, because the result is a divisor wherever time becomes pixels.
double TimelineSeconds(const Timeline& timeline, double wavSeconds) {
  double seconds = std::max(timeline.lengthSeconds, wavSeconds);
  for (const CueMark& mark : timeline.marks) seconds = std::max(seconds, mark.timeSeconds);
  return seconds > 0.0 ? seconds : 1.0;
}

// Per pixel column, the smallest and largest sample of each side.
struct Columns {
  // Index 0 is the left side, 1 the right. A column that no frame fell into keeps its start
  // values, with low above high, so filled must be looked at before either is used.
  std::vector<std::int16_t> low[2];
  std::vector<std::int16_t> high[2];
  std::vector<bool> filled;
};

// Holds usable values only once ReadWavInfo has returned true. A frame is one sample of each
// channel, and dataOffset counts from the start of the file.
struct WavInfo {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t frames = 0;
};

// Puts little-endian bytes together one by one, so neither the machine's byte order nor the
// alignment of p matters: 44 AC 00 00 gives 44100. The top byte is made unsigned first, as
// shifting a set high bit into an int's sign would not be well defined.
std::uint32_t U32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Walks the RIFF chunks until it meets the data, taking the format on the way and passing over
// chunks it does not know. It does not care where it leaves the file position, since ReduceWav
// seeks to dataOffset itself.
bool ReadWavInfo(std::FILE* file, const std::string& path, WavInfo* info, std::string* error) {
  unsigned char riff[12];
  if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    *error = path + ": not a WAV file";
    return false;
  }
  // The true file length is needed to bound the data below. The first chunk header comes right
  // after the 12 bytes of the RIFF header.
  std::fseek(file, 0, SEEK_END);
  const long fileBytes = std::ftell(file);
  std::fseek(file, 12, SEEK_SET);
  bool haveFormat = false;
  std::uint16_t bits = 0;
  for (;;) {
    unsigned char chunk[8];
    if (std::fread(chunk, 1, 8, file) != 8) break;
    const std::uint32_t bytes = U32(chunk + 4);
    const long bodyAt = std::ftell(file);
    // Only the first 16 bytes of the format are read. Longer ones are fine, as the seek at the
    // loop's end is counted from bodyAt and not from where reading stopped.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && bytes >= 16) {
      unsigned char format[16];
      if (std::fread(format, 1, 16, file) != 16) break;
      // Format tag 1 is integer PCM. With another tag the flag stays false, and the data chunk is
      // then refused.
      haveFormat = U16(format) == 1;
      info->channels = U16(format + 2);
      info->rate = U32(format + 4);
      bits = U16(format + 14);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat || bits != 16 || (info->channels != 1 && info->channels != 2) || info->rate == 0) {
        *error = path + ": expected 16-bit PCM, mono or stereo, before the data";
        return false;
      }
      // A render cut short may not have its size patched: the file's end bounds the data.
      const std::uint64_t available = static_cast<std::uint64_t>(fileBytes - bodyAt);
      // A size of 0 means everything up to the file's end. The division below drops a last
      // incomplete frame: 1003 bytes of stereo make 250 frames, and 3 bytes are left out.
      const std::uint64_t dataBytes = bytes == 0 ? available : std::min<std::uint64_t>(bytes, available);
      info->dataOffset = static_cast<std::uint64_t>(bodyAt);
      info->frames = dataBytes / (2u * info->channels);
      return true;
    }
    // RIFF pads a chunk of odd length with one byte that its size does not count: a body of 5
    // bytes takes 6. Without the extra byte, later chunk headers would be read one byte off.
    if (std::fseek(file, bodyAt + static_cast<long>(bytes + (bytes & 1u)), SEEK_SET) != 0) break;
  }
  *error = path + ": no data chunk";
  return false;
}

// Reads the samples in blocks into per-column extremes; a column spans seconds / columns.
void ReduceWav(std::FILE* file, const WavInfo& info, std::int32_t columns, double seconds, Columns* out) {
  const std::size_t width = static_cast<std::size_t>(columns);
  for (int side = 0; side < 2; ++side) {
    // The extremes start the wrong way round, so the first sample in a column replaces both of
    // them.
    out->low[side].assign(width, std::numeric_limits<std::int16_t>::max());
    out->high[side].assign(width, std::numeric_limits<std::int16_t>::min());
  }
  out->filled.assign(width, false);
  // At 1414 columns, 10 seconds and 44100 Hz this is 1414 / 441000, or about 312 frames to a
  // column. When the axis is longer than the WAV, the columns to the right stay unfilled.
  const double columnsPerFrame = static_cast<double>(columns) / (seconds * info.rate);
  std::fseek(file, static_cast<long>(info.dataOffset), SEEK_SET);
  std::vector<unsigned char> block(kReadFrames * 2u * info.channels);
  std::uint64_t frame = 0;
  while (frame < info.frames) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadFrames, info.frames - frame));
    const std::size_t got = std::fread(block.data(), 2u * info.channels, want, file);
    for (std::size_t i = 0; i < got; ++i, ++frame) {
      // Rounding could put the very last frame at column width, one past the end, so it is held in
      // the last column.
      const auto column = std::min(width - 1, static_cast<std::size_t>(static_cast<double>(frame) * columnsPerFrame));
      out->filled[column] = true;
      for (int side = 0; side < 2; ++side) {
        // A mono file feeds its one channel to both sides. In stereo, the right sample of frame 3
        // starts at byte (3 * 2 + 1) * 2 = 14.
        const unsigned char* at = &block[(i * info.channels + (info.channels == 2 ? side : 0)) * 2];
        const auto value = static_cast<std::int16_t>(U16(at));
        out->low[side][column] = std::min(out->low[side][column], value);
        out->high[side][column] = std::max(out->high[side][column], value);
      }
    }
    // A file that ends early stops the loop here. Otherwise frame would never reach info.frames
    // and the loop would not end.
    if (got < want) break;
  }
}

// Picks the first step that sets ticks at least 70 px apart, leaving room for a label. For 60
// seconds over 1414 px, 2 s gives 47 px and 5 s gives 118 px, so 5 is taken.
double TickStep(double seconds, double widthPx) {
  static const double kSteps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
  for (double step : kSteps) {
    if (step / seconds * widthPx >= 70.0) return step;
  }
  return 7200.0;
}

// The step decides the form, so all labels of an axis look alike: 120 with step 60 reads "2:00",
// 2.5 with step 0.5 reads "2.5 s". There is no hour field, so 7200 reads "120:00".
std::string SecondsText(double seconds, double step) {
  char text[32];
  if (step >= 60.0) {
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
  } else {
    std::snprintf(text, sizeof text, "%.*f s", step >= 1.0 ? 0 : step >= 0.1 ? 1 : 2, seconds);
  }
  return text;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The lane's stretches of back-to-back plays, in time order.
std::vector<std::pair<double, double>> Runs(const Lane& lane) {
  // Sorts the plays by start and merges those that touch or nearly do: (0, 1), (1.01, 2), (3, 4)
  // become (0, 2) and (3, 4). Taking the larger end keeps a play inside a longer one from
  // shortening the run.
  std::vector<std::pair<double, double>> spans;
  for (const LaneSegment& segment : lane.segments) spans.emplace_back(segment.startSeconds, segment.endSeconds);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<double, double>> runs;
  for (const auto& span : spans) {
    if (!runs.empty() && span.first <= runs.back().second + kRunSlackSeconds) {
      runs.back().second = std::max(runs.back().second, span.second);
    } else {
      runs.push_back(span);
    }
  }
  return runs;
}

// Borrows the context and keeps a reference to the layout, so both must outlive it. Colour, line
// width and font stay on the context between calls, so each method sets what it needs. Later calls
// paint over earlier ones, which is why Marks comes last: its lines cross the waveform and the
// lanes.
class Painter {
 public:
  Painter(cairo_t* cr, const PlotLayout& layout, double seconds) : cr_(cr), layout_(layout), seconds_(seconds) {}

  // Does not clamp: 0 lands on the plot's left edge and seconds_ on its right, 170 and 1584 at the
  // default width.
  double X(double t) const { return layout_.PlotLeftPx() + t / seconds_ * layout_.PlotWidthPx(); }

  void Title(const std::string& text) {
    SetColour(cr_, kInk);
    UseFont(cr_, kTitleFontPx, true);
    Text(cr_, layout_.keyStripPx + 6, 19, text);
  }

  void Wave(const Columns& columns) {
    for (int side = 0; side < 2; ++side) {
      const double top = layout_.WaveTopPx() + side * (layout_.sidePx + layout_.sideGapPx);
      const double height = layout_.sidePx;
      SetColour(cr_, kPanel);
      cairo_rectangle(cr_, layout_.PlotLeftPx(), top, layout_.PlotWidthPx(), height);
      cairo_fill(cr_);
      SetColour(cr_, kGrid);
      cairo_set_line_width(cr_, 1.0);
      const double middle = top + height / 2;
      for (double level : {-0.5, 0.0, 0.5}) {
        // Half a pixel puts a 1 px line on the middle of a pixel row. On a whole coordinate it
        // would be smeared over two rows.
        const double y = std::floor(middle - level * height / 2) + 0.5;
        cairo_move_to(cr_, layout_.PlotLeftPx(), y);
        cairo_line_to(cr_, layout_.PlotLeftPx() + layout_.PlotWidthPx(), y);
      }
      cairo_stroke(cr_);
      SetColour(cr_, kInk);
      UseFont(cr_, kFontPx, true);
      Text(cr_, layout_.keyStripPx + 6, middle + 4, side == 0 ? "left" : "right");
      UseFont(cr_, kFontPx - 2);
      Text(cr_, layout_.PlotLeftPx() - 22, top + 9, "+1");
      Text(cr_, layout_.PlotLeftPx() - 22, top + height - 2, "-1");

      SetColour(cr_, side == 0 ? kLeftWave : kRightWave);
      cairo_set_line_width(cr_, 1.0);
      for (std::size_t c = 0; c < columns.filled.size(); ++c) {
        if (!columns.filled[c]) continue;
        const double x = layout_.PlotLeftPx() + static_cast<double>(c) + 0.5;
        // Full scale fills half the panel: a sample of 16384 in a side of 110 px lies 27.5 px
        // above the middle.
        const double yHigh = middle - columns.high[side][c] / 32768.0 * height / 2;
        const double yLow = middle - columns.low[side][c] / 32768.0 * height / 2;
        cairo_move_to(cr_, x, std::floor(yHigh));
        // The line is at least 1 px long, so silence still shows as a thin line instead of
        // vanishing.
        cairo_line_to(cr_, x, std::max(std::floor(yHigh) + 1, std::ceil(yLow)));
      }
      cairo_stroke(cr_);
    }
  }

  void Axis() {
    const double top = layout_.AxisTopPx();
    const double step = TickStep(seconds_, layout_.PlotWidthPx());
    SetColour(cr_, kInk);
    cairo_set_line_width(cr_, 1.0);
    UseFont(cr_, kFontPx - 1);
    // t is a sum of many steps and may drift a little past seconds_. The small allowance keeps the
    // last tick.
    for (double t = 0.0; t <= seconds_ + step * 1e-6; t += step) {
      const double x = std::floor(X(t)) + 0.5;
      cairo_move_to(cr_, x, top);
      cairo_line_to(cr_, x, top + 5);
      cairo_stroke(cr_);
      const std::string label = SecondsText(t, step);
      const double width = TextWidth(cr_, label);
      // Labels are centred on their tick, but the last one is pushed left to stay 2 px inside the
      // picture.
      Text(cr_, std::min(x - width / 2, layout_.widthPx - width - 2.0), top + 17, label);
    }
  }

  // The type needs its namespace here because the method's own name hides it inside the class.
  void Lane(std::int32_t index, const velt_play::Lane& lane) {
    const double top = layout_.LaneTopPx(index);
    const double height = layout_.lanePx;
    const Rgb key = RgbOf(LaneColour(index));
    SetColour(cr_, key);
    cairo_rectangle(cr_, 0, top, layout_.keyStripPx, height);
    cairo_fill(cr_);
    SetColour(cr_, kPanel);
    cairo_rectangle(cr_, layout_.PlotLeftPx(), top, layout_.PlotWidthPx(), height);
    cairo_fill(cr_);

    SetColour(cr_, kInk);
    UseFont(cr_, kFontPx, true);
    Text(cr_, layout_.keyStripPx + 6, top + 16, "channel " + std::to_string(lane.channelRecord));
    UseFont(cr_, kFontPx - 1);
    Text(cr_, layout_.keyStripPx + 6, top + 30, lane.stereo ? "stereo" : "mono");

    const double boxTop = top + 3;
    const double boxHeight = height - 6;
    for (const LaneSegment& segment : lane.segments) {
      const double x0 = X(segment.startSeconds);
      // A play shorter than a pixel still gets a box 1 px wide.
      const double x1 = std::max(X(segment.endSeconds), x0 + 1.0);
      SetColour(cr_, Mix(key, kWhite, 0.72));
      cairo_rectangle(cr_, x0, boxTop, x1 - x0, boxHeight);
      cairo_fill_preserve(cr_);
      SetColour(cr_, key);
      cairo_set_line_width(cr_, 1.0);
      cairo_stroke(cr_);
      // The clip cuts the label off at its box. It has to be undone by the restore, or everything
      // drawn later would be cut to this box too.
      cairo_save(cr_);
      cairo_rectangle(cr_, x0, boxTop, x1 - x0, boxHeight);
      cairo_clip(cr_);
      SetColour(cr_, kInk);
      UseFont(cr_, kFontPx - 1);
      Text(cr_, x0 + 3, boxTop + 12, segment.label);
      cairo_restore(cr_);
    }

    // The envelope: volume 0 at the box's foot, 1 a little under its label. Its points come where
    // the volume changes, so a line joins them, but only within one stretch of plays.
    const std::vector<std::pair<double, double>> runs = Runs(lane);
    // Gives the index of the run that holds t, with the same slack that Runs merges by, or -1 when
    // t lies in none.
    auto runOf = [&](double t) {
      for (std::size_t r = 0; r < runs.size(); ++r) {
        if (t >= runs[r].first - kRunSlackSeconds && t <= runs[r].second + kRunSlackSeconds) return static_cast<int>(r);
      }
      return -1;
    };
    // In a lane of 60 px the box is 54 px high and the span 37, so volume 0.5 lies 18.5 px above
    // the foot.
    const double foot = boxTop + boxHeight - 1;
    const double span = boxHeight - 17;
    SetColour(cr_, Mix(key, kInk, 0.45));
    cairo_set_line_width(cr_, 1.5);
    bool drawing = false;
    int lastRun = -1;
    for (const EnvelopePoint& point : lane.envelope) {
      const double x = X(point.timeSeconds);
      const double y = foot - std::clamp(static_cast<double>(point.volume), 0.0, 1.0) * span;
      const int run = runOf(point.timeSeconds);
      // A point in another run, or in none, starts a new line, so no slope is drawn across a
      // silence.
      if (drawing && run >= 0 && run == lastRun) {
        cairo_line_to(cr_, x, y);
      } else {
        if (drawing) cairo_stroke(cr_);
        cairo_move_to(cr_, x, y);
        drawing = true;
      }
      lastRun = run;
    }
    if (drawing) cairo_stroke(cr_);
  }

  void Marks(const Timeline& timeline, const std::vector<std::int32_t>& rowOf) {
    const double top = layout_.WaveTopPx();
    // The last lane's foot: the top the next lane would have, less the gap. With no lanes this is
    // the foot of the label rows.
    const double bottom = layout_.LaneTopPx(layout_.lanes) - layout_.laneGapPx;
    const double dash[] = {3.0, 2.0};
    for (std::size_t i = 0; i < timeline.marks.size(); ++i) {
      const CueMark& mark = timeline.marks[i];
      const bool notDone = !mark.problem.empty();
      const Rgb colour = notDone ? kMarkNotDone : kMark;
      const double x = std::floor(X(mark.timeSeconds)) + 0.5;
      SetColour(cr_, colour, notDone ? 1.0 : 0.75);
      cairo_set_line_width(cr_, notDone ? 2.0 : 1.0);
      if (!notDone) cairo_set_dash(cr_, dash, 2, 0);
      cairo_move_to(cr_, x, top);
      cairo_line_to(cr_, x, bottom);
      cairo_stroke(cr_);
      // Dashes stay set on the context, so they are switched off before the next mark, which may
      // need a solid line.
      cairo_set_dash(cr_, nullptr, 0, 0);
      SetColour(cr_, colour);
      UseFont(cr_, kFontPx - 1, notDone);
      Text(cr_, x + 3, layout_.MarksTopPx() + rowOf[i] * layout_.markRowPx + layout_.markRowPx - 3, MarkLabel(mark));
    }
  }

 private:
  cairo_t* cr_;
  const PlotLayout& layout_;
  double seconds_;
};

// The width is held to 400 to 16000, which leaves a plot of at least 214 px, so no column count is
// zero or negative. rowOf may be null when only the measures are wanted.
PlotLayout LayoutWithRows(const Timeline& timeline, std::int32_t widthPx, double seconds,
                          std::vector<std::int32_t>* rowOf) {
  PlotLayout layout;
  layout.widthPx = std::clamp<std::int32_t>(widthPx, 400, 16000);
  layout.lanes = static_cast<std::int32_t>(timeline.lanes.size());
  // Text can be measured only with a context, yet the picture's height is not known until the
  // label rows are. A 1 by 1 image serves for measuring.
  Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1), cairo_surface_destroy);
  Context cr(cairo_create(scratch.get()), cairo_destroy);
  std::vector<std::int32_t> rows = MarkRows(cr.get(), timeline, layout, seconds, &layout.markRows);
  if (rowOf != nullptr) rowOf->swap(rows);
  return layout;
}

}  // namespace

// Colours repeat after eight lanes, so lane 8 looks like lane 0. A negative lane gets the first
// colour.
std::uint32_t LaneColour(std::int32_t lane) {
  static const std::uint32_t kPalette[] = {0x1F77B4, 0xFF7F0E, 0x2CA02C, 0xD62728,
                                           0x9467BD, 0x8C564B, 0xE377C2, 0x17BECF};
  const std::size_t count = sizeof kPalette / sizeof kPalette[0];
  return kPalette[static_cast<std::size_t>(lane < 0 ? 0 : lane) % count];
}

PlotLayout LayoutFor(const Timeline& timeline, std::int32_t widthPx) {
  return LayoutWithRows(timeline, widthPx, TimelineSeconds(timeline, 0.0), nullptr);
}

bool PlotAvailable() { return true; }

bool WritePlot(const std::string& wavPath, const Timeline& timeline, const std::string& pngPath, std::string* error,
               std::int32_t widthPx) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(wavPath.c_str(), "rb"), std::fclose);
  if (file == nullptr) {
    *error = wavPath + ": " + std::strerror(errno);
    return false;
  }
  WavInfo info;
  if (!ReadWavInfo(file.get(), wavPath, &info, error)) return false;
  // The time axis covers the WAV and every event of the timeline.
  const double seconds = TimelineSeconds(timeline, static_cast<double>(info.frames) / info.rate);
  std::vector<std::int32_t> rowOf;
  const PlotLayout layout = LayoutWithRows(timeline, widthPx, seconds, &rowOf);
  Columns columns;
  ReduceWav(file.get(), info, layout.PlotWidthPx(), seconds, &columns);
  // The samples are now in columns, so the WAV is closed before the picture is made and written.
  file.reset();

  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.widthPx, layout.HeightPx()),
                  cairo_surface_destroy);
  // cairo hands back an error surface, not null, when it cannot make the image, so the status has
  // to be asked for.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    *error = pngPath + ": " + cairo_status_to_string(cairo_surface_status(surface.get()));
    return false;
  }
  Context cr(cairo_create(surface.get()), cairo_destroy);
  SetColour(cr.get(), kWhite);
  cairo_paint(cr.get());

  Painter painter(cr.get(), layout, seconds);
  char title[256];
  std::snprintf(title, sizeof title, "%s   %.2f s at %u Hz, %zu channel records used", BaseName(wavPath).c_str(),
                seconds, timeline.outputRate, timeline.lanes.size());
  painter.Title(title);
  painter.Wave(columns);
  painter.Axis();
  for (std::size_t i = 0; i < timeline.lanes.size(); ++i) painter.Lane(static_cast<std::int32_t>(i), timeline.lanes[i]);
  painter.Marks(timeline, rowOf);

  cairo_surface_flush(surface.get());
  OutputFile output;
  // The output is created only once the picture is finished. On the returns after this, the
  // destructor of output removes the temporary file, and only Commit brings the picture under
  // pngPath.
  if (!output.Create(pngPath, error)) return false;
  std::FILE* stream = output.Stream();
  const cairo_status_t written =
      stream == nullptr ? CAIRO_STATUS_WRITE_ERROR : cairo_surface_write_to_png_stream(surface.get(), WriteToStream, stream);
  if (written != CAIRO_STATUS_SUCCESS) {
    *error = "cannot write '" + pngPath + "': " + cairo_status_to_string(written);
    return false;
  }
  return output.Commit(error);
}

}  // namespace velt_play
