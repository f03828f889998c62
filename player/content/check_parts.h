// The examinations `velt-play check` runs on each file, and what they share: each file of the
// check does one job (WAV layout, Ogg decode, play-list lines, joins and loudness, the report).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "player/cli/names.h"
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

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string Visible(const std::string& name) {
  std::string text;
  for (char c : name) {
    if (c == '\t') text += "\\t";
    else if (c == '\r') text += "\\r";
    else text += c;
  }
  return text;
}

// The name the game would need for a file found elsewhere.
std::string NameFromRoot(const std::string& path, const std::string& root);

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
