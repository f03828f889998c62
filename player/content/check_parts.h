// The examinations `velt-play check` runs on each file, and what they share: each file of the
// check does one job (WAV layout, Ogg decode, play-list lines, joins and loudness, the report).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "player/cli/names.h"
#include "host/utf8_path.h"
#include "player/content/check.h"
#include "player/content/wav_info.h"
#include "samples/sample.h"

namespace velt_play {
namespace checks {

const double kNoLoudness = std::numeric_limits<double>::quiet_NaN();

inline std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

inline bool EndsWithLower(const std::string& name, const char* suffix) {
  std::string lower = Lower(name);
  std::string tail(suffix);
  return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

inline std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

inline std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

inline std::string Kib(std::int64_t bytes) { return Fixed(static_cast<double>(bytes) / 1024.0, 1) + " KiB"; }

inline void Add(FileReport* report, const char* code, Level level, const std::string& message) {
  report->problems.push_back(Problem{code, level, message});
}

// The whole of a regular file, read no further than its size says; nothing for anything else.
inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(velt_host::PathOf(path), ec)) return {};
  const std::uintmax_t size = std::filesystem::file_size(velt_host::PathOf(path), ec);
  if (ec) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return bytes;
}

// "a FIFO", "a device", ...: what a path that is not a regular file is; empty for a regular file.
std::string NotARegularFile(const std::string& path);

// A name as printed: tabs, carriage returns and other control bytes written out, never raw.
inline std::string Visible(const std::string& name) {
  std::string text;
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      text += code;
    } else {
      text += c;
    }
  }
  return text;
}

// The name the game would need for a file found elsewhere.
std::string NameFromRoot(const std::string& path, const std::string& root);

// A sox remix that makes stereo of any count of channels: odd ones left, even ones right.
std::string StereoRemix(std::int32_t channels);

// What libsndfile makes of a file the plug-in refused.
std::string WhatItIs(const SoundFileAudio& audio, const WavLayout* layout);

void CheckWav(FileReport* report, const std::string& path, const Sample* sample);
void CheckOgg(FileReport* report, const std::string& path, const Sample* sample, const CheckOptions& options);
void CheckList(FileReport* report, const std::string& path, const Sample* list, const FileNames& names,
               const CheckOptions& options, std::vector<std::string>* memberFiles);
// The members' loudness and every join of a play list that loaded with members.
void CheckListAudio(FileReport* report, const Sample* list, const CheckOptions& options);

}  // namespace checks
}  // namespace velt_play
