#include "engine/globals.h"
#include "samples/readers.h"
#include "samples/sample.h"

// Ogg Vorbis loading is not built yet: every such file is refused as the decoder would refuse it.
bool LoadOggVorbis(Sample*, void*, std::int32_t) {
  VELT_Log("Input does not appear to be an Ogg bitstream.\n");
  return false;
}
