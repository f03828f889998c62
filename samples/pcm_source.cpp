/*
 * Copies a sample's PCM bytes in contiguous runs from the channel's readPos, which carries the
 * position from one fill to the next.
 */
#include <cstring>

#include "engine/globals.h"
#include "samples/sample.h"
#include "samples/sources.h"

std::int32_t FillPcm(std::int32_t count, Channel* channel, std::uint8_t* destination) {
  if (count < 1) return 0;
  const Sample* sample = channel->sample;
  const std::uint8_t* data = sample->data;
  std::int32_t dataBytes = data != nullptr ? sample->dataBytes : 0;
  std::int32_t written = 0;
  for (;;) {
    // A negative position also counts as the end, which keeps the copy inside the data.
    if (channel->readPos >= dataBytes || channel->readPos < 0) {
      // A looping sample with no bytes has nothing to wrap to: it plays silence.
      if (!channel->loop || dataBytes <= 0) {
        std::memset(destination + written, 0, static_cast<std::size_t>(count - written));
        return written;
      }
      channel->readPos = 0;
    }
    std::int32_t n = dataBytes - channel->readPos;
    // With 100 data bytes, readPos 90 and count 30, a looping channel copies 10, then 20 from the
    // start.
    if (n > count - written) n = count - written;
    std::memcpy(destination + written, data + channel->readPos, static_cast<std::size_t>(n));
    written += n;
    channel->readPos += n;
    if (written >= count) return written;
  }
}
