// The picture of a render: the output waveform (left and right) over time, and under it one lane
// per channel record with what it played, its volume envelope and the cue events as marks.
#pragma once

#include <cstdint>
#include <string>

#include "player/session/timeline.h"

namespace velt_play {

struct PlotLayout {
  std::int32_t widthPx = 1600;
  std::int32_t labelPx = 170;        // left margin: side and lane names; the lane's key strip at its left edge
  std::int32_t keyStripPx = 6;       // the lane's colour at x 0..keyStripPx-1, nothing else drawn there
  std::int32_t rightPx = 16;
  std::int32_t titlePx = 28;
  std::int32_t sidePx = 110;         // height of each side of the waveform
  std::int32_t sideGapPx = 6;
  std::int32_t axisPx = 24;          // time ticks and seconds
  std::int32_t markRowPx = 14;       // one row of cue labels
  std::int32_t markRows = 0;         // rows the cue labels need, set by LayoutFor
  std::int32_t lanePx = 60;
  std::int32_t laneGapPx = 4;
  std::int32_t bottomPx = 10;
  std::int32_t lanes = 0;

  std::int32_t PlotLeftPx() const { return labelPx; }
  std::int32_t PlotWidthPx() const { return widthPx - labelPx - rightPx; }
  std::int32_t WaveTopPx() const { return titlePx; }
  std::int32_t AxisTopPx() const { return titlePx + 2 * sidePx + sideGapPx; }
  std::int32_t MarksTopPx() const { return AxisTopPx() + axisPx; }
  std::int32_t LaneTopPx(std::int32_t lane) const {
    return MarksTopPx() + markRows * markRowPx + laneGapPx + lane * (lanePx + laneGapPx);
  }
  std::int32_t HeightPx() const { return LaneTopPx(lanes) + bottomPx; }
};

// The layout the picture of this timeline gets at widthPx (the cue labels decide the mark rows).
PlotLayout LayoutFor(const Timeline& timeline, std::int32_t widthPx = 1600);

// The lane's key colour as 0xRRGGBB; neighbouring lanes differ.
std::uint32_t LaneColour(std::int32_t lane);

// Reads the rendered 16-bit WAV at wavPath in blocks (memory stays flat however long it is), draws
// the picture and writes it as PNG to pngPath. False with *error naming the file otherwise.
bool WritePlot(const std::string& wavPath, const Timeline& timeline, const std::string& pngPath, std::string* error,
               std::int32_t widthPx = 1600);

// False in a build without the drawing library; WritePlot then only fails with a message.
bool PlotAvailable();

}  // namespace velt_play
