// Small sound files with one fault each, for the tests of check, fix and audition.
#pragma once

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/content/ogg_page.h"
#include "tests/engine/wav_builder.h"
#include "tests/support/ogg_encoder.h"

namespace velt_test {

constexpr double kFixturePi = 3.14159265358979323846;

// The running test's own folder, empty: SUITE/TEST under the build's scratch folder.
inline std::filesystem::path EmptyScratchDir(const char* suite) {
  std::filesystem::path dir =
      std::filesystem::path(VELT_TEST_SCRATCH_DIR) / suite / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A sine that starts at phase 0; with whole periods it also ends next to 0, so it joins itself cleanly.
inline std::vector<std::int16_t> Sine(int frames, int channels, int rate, double hz, double amplitude) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
  for (int f = 0; f < frames; ++f) {
    auto v = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * kFixturePi * hz * f / rate)));
    for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(f) * channels + c] = v;
  }
  return out;
}

inline std::vector<std::int16_t> Joined(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A canonical 16-bit PCM WAV.
inline std::vector<std::uint8_t> PcmWav(const std::vector<std::int16_t>& samples, int channels, int rate) {
  WavHeader h;
  h.channels = static_cast<std::uint16_t>(channels);
  h.rate = static_cast<std::uint32_t>(rate);
  return MakeWavBytes(h, ToBytes(samples));
}

// 100 Hz at 44100: 441 frames a period.
constexpr int kPeriodFrames = 441;
inline std::vector<std::int16_t> Periods(int periods, int channels, double amplitude) {
  return Sine(periods * kPeriodFrames, channels, 44100, 100.0, amplitude);
}

// The file with its last page's granule position moved on by extraFrames: it claims more than it holds.
inline std::vector<std::uint8_t> ClaimLonger(std::vector<std::uint8_t> file, std::int64_t extraFrames) {
  std::size_t last = std::string::npos;
  for (std::size_t at = 0; at + 27 <= file.size(); ++at) {
    if (file[at] == 'O' && file[at + 1] == 'g' && file[at + 2] == 'g' && file[at + 3] == 'S') last = at;
  }
  if (last == std::string::npos) return file;
  velt_play::SetPageGranule(&file, last, velt_play::PageGranule(file, last) + extraFrames);
  return file;
}

// Every page's granule position moved back by frames, as in a stream cut from a longer one: it
// decodes to all it holds but claims less.
inline std::vector<std::uint8_t> GranulesBehind(std::vector<std::uint8_t> file, std::int64_t frames) {
  for (std::size_t at = 0, pageBytes; (pageBytes = velt_play::OggPageBytes(file.data(), file.size(), at)) != 0; at += pageBytes) {
    const std::int64_t granule = velt_play::PageGranule(file, at);
    if (granule > 0) velt_play::SetPageGranule(&file, at, std::max<std::int64_t>(0, granule - frames));
  }
  return file;
}

// A one-link file paged anew: its headers as an encoder pages them, then its audio packets
// packetsPerPage to a page (at most 255 lacing values a page: keep it short), the first audio
// page's granule position moved back by firstGranuleBehind frames (the CRC recomputed), which
// makes every decoder drop that many frames from the start.
inline std::vector<std::uint8_t> AudioPagedEvery(const std::vector<std::uint8_t>& file, int packetsPerPage,
                                                 std::int64_t firstGranuleBehind = 0) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::copy(file.begin(), file.end(), buffer);
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state in;
  ogg_stream_state out;
  bool started = false;
  ogg_page page;
  std::vector<std::vector<unsigned char>> bodies;
  std::vector<ogg_packet> packets;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) ogg_stream_init(&in, ogg_page_serialno(&page));
    started = true;
    ogg_stream_pagein(&in, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&in, &packet) == 1) {
      bodies.emplace_back(packet.packet, packet.packet + packet.bytes);
      packets.push_back(packet);
    }
  }
  ogg_sync_clear(&sync);
  std::vector<std::uint8_t> paged;
  if (!started) return paged;
  ogg_stream_init(&out, in.serialno);
  bool firstAudio = true;
  auto append = [&](const ogg_page& p) {
    const std::size_t at = paged.size();
    paged.insert(paged.end(), p.header, p.header + p.header_len);
    paged.insert(paged.end(), p.body, p.body + p.body_len);
    if (ogg_page_granulepos(&p) > 0 && firstAudio && firstGranuleBehind != 0) {
      firstAudio = false;
      velt_play::SetPageGranule(&paged, at, ogg_page_granulepos(&p) - firstGranuleBehind);
    }
  };
  // Each audio packet's granule position, the frames decoded through it, as an encoder sets it; the
  // last keeps its own, which cuts the end to the stream's length.
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  long lastBlock = -1;
  std::int64_t frames = 0;
  int onPage = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ogg_packet packet = packets[i];
    packet.packet = bodies[i].data();
    if (i < 3) {
      vorbis_synthesis_headerin(&info, &comment, &packet);
    } else {
      const long block = vorbis_packet_blocksize(&info, &packet);
      if (lastBlock != -1) frames += (lastBlock + block) >> 2;
      lastBlock = block;
      if (i + 1 < packets.size()) packet.granulepos = frames;
    }
    ogg_stream_packetin(&out, &packet);
    // The identification header alone, then the other two, then the audio.
    const bool header = i < 3;
    if (i == 0 || i == 2 || i + 1 == packets.size() || (!header && ++onPage == packetsPerPage)) {
      onPage = 0;
      while (ogg_stream_flush(&out, &page) != 0) append(page);
    }
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  ogg_stream_clear(&in);
  ogg_stream_clear(&out);
  return paged;
}

// Every audio packet on a single page: vorbisfile's seeking open passes over such a link of a chain.
inline std::vector<std::uint8_t> SingleAudioPage(const std::vector<std::uint8_t>& file) { return AudioPagedEvery(file, 100000); }

}  // namespace velt_test
