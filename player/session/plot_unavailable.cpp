// The Windows build has no drawing library: --plot reports it and the render goes on without it.
#include "player/session/plot.h"

namespace velt_play {

std::uint32_t LaneColour(std::int32_t /*lane*/) { return 0; }

PlotLayout LayoutFor(const Timeline& timeline, std::int32_t widthPx) {
  PlotLayout layout;
  layout.widthPx = widthPx;
  layout.lanes = static_cast<std::int32_t>(timeline.lanes.size());
  return layout;
}

bool PlotAvailable() { return false; }

bool WritePlot(const std::string& /*wavPath*/, const Timeline& /*timeline*/, const std::string& pngPath,
               std::string* error, std::int32_t /*widthPx*/) {
  *error = pngPath + ": this build of velt-play draws no pictures (cairo is not in the Windows build); "
           "render with the Linux velt-play for --plot";
  return false;
}

}  // namespace velt_play
