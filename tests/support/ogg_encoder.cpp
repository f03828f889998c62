/*
 * Makes Ogg Vorbis files in memory, reads them back through vorbisfile for reference results, and
 * edits finished files page by page. The encoder pushes PCM through libvorbis into packets and
 * lets libogg turn those into pages, which are appended to a byte vector. The vorbisfile readers
 * share one pattern: open over a MemoryReader on the stack, read or query, then ov_clear before
 * that reader goes out of scope. The page editors first list the pages of the raw bytes, and
 * damage and counting also mark which of them hold audio. The synthesizers need neither library
 * and supply the PCM.
 */
#include "tests/support/ogg_encoder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

namespace velt_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Upper limit of frames handed to the encoder in one step: 2049 frames go in as 1024, 1024 and 1,
// followed by the closing call with 0.
constexpr int kChunkFrames = 1024;

// Copies at once, because the page points into buffers of the stream state that its next libogg
// call may reuse.
void Append(std::vector<std::uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

// Borrows the file bytes. pos never passes file->size(); SeekMemory and ReadMemory both keep to
// that, and the subtraction in ReadMemory relies on it.
struct MemoryReader {
  const std::vector<std::uint8_t>* file;
  std::size_t pos;
};

// Follows fread: only whole items are read and counted. With 10 bytes left, size 4 and count 5, it
// copies 8 bytes, moves pos by 8 and returns 2. At the end it returns 0, which vorbisfile takes as
// end of file.
std::size_t ReadMemory(void* ptr, std::size_t size, std::size_t count, void* source) {
  auto* reader = static_cast<MemoryReader*>(source);
  // Keeps the division below from dividing by zero.
  if (size == 0) return 0;
  std::size_t left = reader->file->size() - reader->pos;
  std::size_t items = std::min(count, left / size);
  if (items > 0) std::memcpy(ptr, reader->file->data() + reader->pos, items * size);
  reader->pos += items * size;
  return items;
}

// Follows fseek, with any whence other than SEEK_SET and SEEK_CUR counted from the end. A target
// equal to the file size is allowed, since vorbisfile seeks to the end to learn the length. A
// target out of range returns -1 and leaves pos where it was.
int SeekMemory(void* source, ogg_int64_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(source);
  ogg_int64_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<ogg_int64_t>(reader->pos)
                                          : static_cast<ogg_int64_t>(reader->file->size());
  ogg_int64_t target = base + offset;
  if (target < 0 || target > static_cast<ogg_int64_t>(reader->file->size())) return -1;
  reader->pos = static_cast<std::size_t>(target);
  return 0;
}

long TellMemory(void* source) { return static_cast<long>(static_cast<MemoryReader*>(source)->pos); }

// Opens the file with vorbisfile over a memory reader; the reader must outlive the handle.
bool Open(const std::vector<std::uint8_t>& file, MemoryReader& reader, OggVorbis_File& vf) {
  reader = MemoryReader{&file, 0};
  // The close callback is null because the bytes belong to the caller and ov_clear has nothing to
  // close.
  ov_callbacks callbacks{ReadMemory, SeekMemory, nullptr, TellMemory};
  // When opening fails, vorbisfile has already cleared the handle, so callers return without
  // ov_clear.
  return ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) == 0;
}

// Holds offsets instead of pointers, so a view stays usable as long as the page layout of the file
// does not change.
struct PageView {
  std::size_t offset;
  std::size_t headerLen;
  std::size_t bodyLen;
};

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters.
std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The file's pages in order; the files made here are contiguous pages, anything else stops the walk.
std::vector<PageView> Pages(const std::vector<std::uint8_t>& file) {
  std::vector<PageView> pages;
  std::size_t at = 0;
  // The fixed part of a page header is 27 bytes and its last byte, at 26, is the number of
  // segments. Segment sizes 255, 255 and 10 make a 30-byte header and a 520-byte body, so the next
  // page starts 550 bytes on.
  while (at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0) {
    std::size_t segments = file[at + 26];
    // The segment table must lie inside the file before the loop below reads it.
    if (at + 27 + segments > file.size()) break;
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s) body += file[at + 27 + s];
    // A page whose body is cut off is left out, so each view returned covers bytes that exist.
    if (at + 27 + segments + body > file.size()) break;
    pages.push_back(PageView{at, 27 + segments, body});
    at += 27 + segments + body;
  }
  return pages;
}

// True for each page that comes after the page ending its link's third (last header) packet.
std::vector<bool> AudioPages(const std::vector<std::uint8_t>& file, const std::vector<PageView>& pages) {
  std::vector<bool> audio;
  std::map<std::uint32_t, int> packetsDone;
  for (const PageView& page : pages) {
    const std::uint8_t* h = &file[page.offset];
    std::uint32_t serial = ReadLe32(h + 14);
    // The begin-of-stream flag restarts the count, so a later link that uses the same serial again
    // has its own three header packets.
    if (h[5] & 0x02) packetsDone[serial] = 0;
    int& done = packetsDone[serial];
    // Decided before this page's own packets are counted; that is why the page that completes the
    // third packet still counts as a header page.
    audio.push_back(done >= 3);
    // A segment shorter than 255 bytes ends a packet, while one of 255 continues it. A 600-byte
    // packet has the segments 255, 255 and 90 and counts once, on the page holding the 90.
    for (std::size_t s = 27; s < page.headerLen; ++s)
      if (h[s] < 255) ++done;
  }
  return audio;
}

// The checksum covers header and body, so this has to come after the other edits to the page.
void SetChecksum(std::vector<std::uint8_t>& file, const PageView& page) {
  ogg_page og;
  og.header = &file[page.offset];
  og.header_len = static_cast<long>(page.headerLen);
  og.body = &file[page.offset + page.headerLen];
  og.body_len = static_cast<long>(page.bodyLen);
  ogg_page_checksum_set(&og);
}

}  // namespace

std::vector<std::uint8_t> EncodeOggVorbis(const std::vector<std::int16_t>& interleaved, int channels, int rate,
                                          float quality, std::uint32_t serial, int packetsPerPage) {
  // The sign of channels is tested first, so the remainder is never taken by zero.
  if (channels <= 0 || rate <= 0 || interleaved.size() % static_cast<std::size_t>(channels) != 0)
    throw std::invalid_argument("EncodeOggVorbis: bad channels, rate or sample count");

  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
    // Only the info structure exists at this point, so it is all there is to release before
    // throwing.
    vorbis_info_clear(&vi);
    throw std::invalid_argument("EncodeOggVorbis: libvorbisenc refuses this channels/rate/quality");
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(serial));

  std::vector<std::uint8_t> out;
  ogg_page page;
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
  // With no audio the setup packet ends the stream, so the header pages carry end-of-stream.
  codebooks.e_o_s = frames == 0 ? 1 : 0;
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  // Audio starts on a page of its own, as players and DamageAudioPages expect.
  while (ogg_stream_flush(&os, &page) != 0) Append(out, page);

  if (frames > 0) {
    std::size_t fed = 0;
    // Counts packets since the last flush, not including the first audio packet, which has its own
    // page. With packetsPerPage 2 the pages hold packets 1, 2-3, 4-5 and so on, and the
    // end-of-stream packet closes its page even when that is not full.
    int packetsOnPage = 0;
    bool firstAudio = true;
    bool last = false;
    while (!last) {
      std::size_t n = std::min<std::size_t>(kChunkFrames, frames - fed);
      last = n == 0;  // the call with 0 frames marks the end, after which blockout drains all
      if (n > 0) {
        float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        // Splits the interleaved samples into one float array per channel; -32768 becomes exactly
        // -1.0.
        for (std::size_t i = 0; i < n; ++i)
          for (int c = 0; c < channels; ++c)
            buffer[c][i] = interleaved[(fed + i) * channels + c] / 32768.0f;
        fed += n;
      }
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      // One chunk may give no block or several, because the encoder holds samples back until it
      // has enough to choose the next block size.
      while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        // No packet is taken here: the bitrate calls below deliver the finished packets.
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&vd, &packet) == 1) {
          ogg_stream_packetin(&os, &packet);
          // vorbisfile 1.3.7 plays nothing of a chain's first link when its audio is a single page.
          if (firstAudio && !packet.e_o_s) {
            firstAudio = false;
            while (ogg_stream_flush(&os, &page) != 0) Append(out, page);
          } else if (packetsPerPage > 0) {
            if (++packetsOnPage < packetsPerPage && !packet.e_o_s) continue;
            packetsOnPage = 0;
            while (ogg_stream_flush(&os, &page) != 0) Append(out, page);
          } else {
            while (packet.e_o_s ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page))
              Append(out, page);
          }
        }
      }
    }
    while (ogg_stream_flush(&os, &page) != 0) Append(out, page);
  }

  // The block and the dsp state go before the info, which the dsp state still points to.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// Pages are joined unchanged, so each link keeps its own serial, sequence numbers and granule
// positions.
std::vector<std::uint8_t> ChainOggVorbis(const std::vector<std::vector<std::uint8_t>>& links) {
  std::vector<std::uint8_t> out;
  for (const auto& link : links) out.insert(out.end(), link.begin(), link.end());
  return out;
}

std::vector<std::int16_t> DecodeOggVorbis(const std::vector<std::uint8_t>& file, int* channels, int* rate) {
  // Set before opening, so a file that cannot be opened leaves zeros and not the caller's old
  // values.
  if (channels) *channels = 0;
  if (rate) *rate = 0;
  std::vector<std::int16_t> pcm;
  MemoryReader reader;
  OggVorbis_File vf;
  if (!Open(file, reader, vf)) return pcm;
  vorbis_info* info = ov_info(&vf, 0);
  if (channels) *channels = info->channels;
  if (rate) *rate = static_cast<int>(info->rate);
  char buffer[4096];
  int bitstream = 0;
  for (;;) {
    long got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &bitstream);
    if (got == 0) break;
    // A hole is not the end of the data; reading goes on until 0.
    if (got < 0) continue;
    // The low byte goes through uint8_t so that its sign does not spread: bytes FF 7F give 0x7FFF,
    // where a signed char FF would turn the whole value into -1.
    for (long i = 0; i + 1 < got; i += 2)
      pcm.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(buffer[i]) |
                                              static_cast<std::uint8_t>(buffer[i + 1]) << 8));
  }
  ov_clear(&vf);
  return pcm;
}

std::vector<long> OvReadResults(const std::vector<std::uint8_t>& file, int bufferBytes, int maxCalls) {
  std::vector<long> results;
  MemoryReader reader;
  OggVorbis_File vf;
  if (!Open(file, reader, vf)) return results;
  // A size below 2, even a negative one, becomes 2, the room for one 16-bit value.
  std::vector<char> buffer(static_cast<std::size_t>(std::max(bufferBytes, 2)));
  int bitstream = 0;
  // The limit ends the run even if ov_read never returns 0; reaching it leaves the list without a
  // final 0.
  for (int call = 0; call < maxCalls; ++call) {
    long got = ov_read(&vf, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &bitstream);
    results.push_back(got);
    if (got == 0) break;
  }
  ov_clear(&vf);
  return results;
}

std::vector<std::int16_t> LoopWithPcmSeek(const std::vector<std::uint8_t>& file, std::size_t values) {
  std::vector<std::int16_t> pcm;
  MemoryReader reader;
  OggVorbis_File vf;
  if (!Open(file, reader, vf)) return pcm;
  const vorbis_info first = *ov_info(&vf, 0);
  std::vector<char> buffer(4096);
  int errors = 0;
  // True at the start so that the first end leads to a rewind. Reaching the end again with no data
  // since the last rewind stops the loop, which would otherwise seek forever on a file without
  // audio.
  bool dataSinceRewind = true;
  while (pcm.size() < values) {
    int link = 0;
    long got = ov_read(&vf, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &link);
    vorbis_info* info = got > 0 ? ov_info(&vf, link) : nullptr;
    // Samples from a link with other channels or another rate are dropped and treated as the end
    // of the file, so such a link is never heard and playback returns to the first.
    if (got > 0 && (info == nullptr || info->channels != first.channels || info->rate != first.rate)) got = 0;
    if (got == 0) {
      if (!dataSinceRewind) break;
      ov_pcm_seek(&vf, 0);
      dataSinceRewind = false;
      continue;
    }
    if (got < 0) {
      // The 34th negative result in a row gives up. Only data resets the count; a rewind does not.
      if (++errors > 33) break;
      continue;
    }
    errors = 0;
    dataSinceRewind = true;
    for (long i = 0; i + 1 < got; i += 2)
      pcm.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(buffer[i]) |
                                              static_cast<std::uint8_t>(buffer[i + 1]) << 8));
  }
  ov_clear(&vf);
  // The last read may overshoot by nearly a full buffer of 2048 values.
  if (pcm.size() > values) pcm.resize(values);
  return pcm;
}

std::int64_t OvPcmTotal(const std::vector<std::uint8_t>& file) {
  MemoryReader reader;
  OggVorbis_File vf;
  if (!Open(file, reader, vf)) return -1;
  std::int64_t total = ov_pcm_total(&vf, -1);
  ov_clear(&vf);
  return total;
}

int OvStreams(const std::vector<std::uint8_t>& file) {
  MemoryReader reader;
  OggVorbis_File vf;
  if (!Open(file, reader, vf)) return 0;
  int streams = static_cast<int>(ov_streams(&vf));
  ov_clear(&vf);
  return streams;
}

std::vector<std::int16_t> Tone(int frames, int channels, int rate, double hz, double amplitude) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(std::max(frames, 0)) * std::max(channels, 0));
  for (int f = 0; f < frames; ++f) {
    // The phase is computed from the frame number and not summed up step by step, so rounding
    // errors do not build up over long tones.
    double v = amplitude * 32767.0 * std::sin(2.0 * kPi * hz * f / rate);
    // An amplitude above 1 is clipped at full scale; without the clamp the cast would wrap loud
    // peaks to the other sign.
    auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(f) * channels + c] = s;
  }
  return out;
}

std::vector<std::int16_t> Music(int frames, int channels, int rate, std::uint32_t seed) {
  frames = std::max(frames, 0);
  channels = std::max(channels, 0);
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
  if (rate <= 0) return out;
  std::uint32_t state = seed * 2654435761u + 1u;
  auto next = [&state] {  // a small LCG: the same content on every platform and library
    state = state * 1664525u + 1013904223u;
    return state;
  };
  // Uses the upper 24 bits, 0 to 16777215. Divided by 8388608 and lowered by 1, they give values
  // from -1 up to just under 1.
  auto noise = [&] { return static_cast<double>(next() >> 8) / 8388608.0 - 1.0; };
  const double scale[] = {0, 2, 3, 5, 7, 8, 10, 12};  // a minor scale in semitones
  const int beatFrames = rate / 4;                    // 240 beats a minute
  double melodyHz = 440.0, bassHz = 110.0;
  for (int f = 0; f < frames; ++f) {
    int beat = f / beatFrames, inBeat = f % beatFrames;
    if (inBeat == 0) {
      // Draws a note from 220 Hz (semitone 0) to 880 Hz (semitone 12 plus one octave, 24 in all).
      // The bass below changes only on every fourth beat and stays between 55 and 110 Hz.
      melodyHz = 220.0 * std::pow(2.0, (scale[next() % 8] + 12.0 * (next() % 2)) / 12.0);
      if (beat % 4 == 0) bassHz = 55.0 * std::pow(2.0, scale[next() % 8] / 12.0);
    }
    double t = static_cast<double>(f) / rate, noteT = static_cast<double>(inBeat) / rate;
    // Drawn once per frame and shared by the channels, whereas the faint noise floor below is
    // drawn per channel. The channel count therefore changes how far the generator advances, and
    // later notes differ between mono and stereo with the same seed.
    double hit = noise() * std::exp(-noteT * 40.0);
    for (int c = 0; c < channels; ++c) {
      double detune = 1.0 + 0.002 * c, melody = 0.0;
      for (int h = 1; h <= 6; ++h) melody += std::sin(2.0 * kPi * melodyHz * detune * h * t) / h;
      double v = 0.25 * melody * std::exp(-noteT * 6.0) + 0.3 * std::sin(2.0 * kPi * bassHz * t) +
                 0.2 * hit * (c % 2 == 0 ? 1.0 : 0.7) + 0.02 * noise();
      out[static_cast<std::size_t>(f) * channels + c] =
          static_cast<std::int16_t>(std::lround(std::clamp(v * 32767.0 * 0.8, -32768.0, 32767.0)));
    }
  }
  return out;
}

std::vector<std::int16_t> Clicks(int frames, int channels, int clickEveryFrames) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(std::max(frames, 0)) * std::max(channels, 0));
  // With a step of 0 the loop below would never end; the result is then plain silence without the
  // click at frame 0.
  if (clickEveryFrames <= 0) return out;
  for (int f = 0; f < frames; f += clickEveryFrames)
    for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(f) * channels + c] = 30000;
  return out;
}

int AudioPageCount(const std::vector<std::uint8_t>& file) {
  auto pages = Pages(file);
  auto audio = AudioPages(file, pages);
  return static_cast<int>(std::count(audio.begin(), audio.end(), true));
}

// Works on its own copy of the file. No edit changes a size, so the page views taken at the start
// hold to the end.
std::vector<std::uint8_t> DamageAudioPages(std::vector<std::uint8_t> file, int firstPage, int pageCount,
                                           Damage how) {
  auto pages = Pages(file);
  auto audio = AudioPages(file, pages);
  std::map<std::uint32_t, std::uint32_t> shift;  // per link: sequence numbers added so far
  int audioIndex = -1;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const PageView& page = pages[p];
    std::uint8_t* h = &file[page.offset];
    std::uint32_t serial = ReadLe32(h + 14);
    if (h[5] & 0x02) shift[serial] = 0;
    bool damage = false;
    if (audio[p]) {
      ++audioIndex;
      // firstPage 5 with pageCount 3 selects the audio pages 5, 6 and 7.
      damage = audioIndex >= firstPage && audioIndex - firstPage < pageCount;
    }
    // The segment table in the header stays, so the packets keep their number and sizes.
    if (damage) std::fill_n(h + page.headerLen, page.bodyLen, std::uint8_t{0xFF});
    if (how == Damage::kHolePerPage) {
      std::uint32_t& add = shift[serial];
      // Each damaged page raises the shift by one, and later pages keep the total. Damaging the
      // first three of pages 7, 8, 9, 10 gives 8, 10, 12, 13: a gap before each damaged page and
      // none before the good one.
      if (damage) ++add;
      if (add == 0) continue;
      WriteLe32(h + 18, ReadLe32(h + 18) + add);
      SetChecksum(file, page);
    } else if (damage) {
      // The right checksum is computed first, so that flipping one bit of it below is sure to make
      // it wrong.
      SetChecksum(file, page);
      h[22] ^= 0x01;  // a checksum that is certainly wrong, even for an empty or unchanged body
    }
  }
  return file;
}

std::vector<std::uint8_t> Repage(const std::vector<std::uint8_t>& file, int bodyBytes) {
  std::vector<std::uint8_t> out;
  std::map<std::uint32_t, int> packetsDone;
  std::map<std::uint32_t, std::pair<ogg_stream_state, ogg_stream_state>> streams;  // in, out
  ogg_page og;
  for (const PageView& page : Pages(file)) {
    ogg_page in;
    // libogg's page type has no const pointers; the page is only read here.
    in.header = const_cast<unsigned char*>(&file[page.offset]);
    in.header_len = static_cast<long>(page.headerLen);
    in.body = const_cast<unsigned char*>(&file[page.offset + page.headerLen]);
    in.body_len = static_cast<long>(page.bodyLen);
    std::uint32_t serial = static_cast<std::uint32_t>(ogg_page_serialno(&in));
    if (streams.find(serial) == streams.end()) {
      // The states are initialised inside the map, where they stay put, because they own buffers
      // that must be cleared exactly once.
      auto& pair = streams[serial];
      ogg_stream_init(&pair.first, static_cast<int>(serial));
      ogg_stream_init(&pair.second, static_cast<int>(serial));
    }
    auto& [from, to] = streams[serial];
    ogg_stream_pagein(&from, &in);
    ogg_packet op;
    while (ogg_stream_packetout(&from, &op) > 0) {
      int& done = packetsDone[serial];
      // The packet is passed on as it came out, with its granule position and end-of-stream flag.
      ogg_stream_packetin(&to, &op);
      ++done;
      // The first header packet gets its own page. The second waits for the third, and the flush
      // after that lets audio start on a new page.
      if (done == 1 || done == 3) {
        while (ogg_stream_flush(&to, &og)) Append(out, og);
      } else if (done > 3) {
        while (ogg_stream_flush_fill(&to, &og, bodyBytes)) Append(out, og);
      }
    }
  }
  // Flushes what a stream still holds when the input ends, such as a second header packet with no
  // third after it, then frees both states.
  for (auto& entry : streams) {
    while (ogg_stream_flush(&entry.second.second, &og)) Append(out, og);
    ogg_stream_clear(&entry.second.first);
    ogg_stream_clear(&entry.second.second);
  }
  return out;
}

// An empty sample vector passes the encoder's checks and skips its audio loop. Quality and serial
// take their defaults, so the serial is 1.
std::vector<std::uint8_t> HeadersOnly(int channels, int rate) { return EncodeOggVorbis({}, channels, rate); }

}  // namespace velt_test
