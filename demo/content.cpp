/*
 * Synthesises sine tones in memory, encodes them as WAV or Ogg Vorbis, and writes them with two
 * play lists below one folder. The member tables drive both the audio files and the list lines, so
 * names and order agree. The first failed write ends the run, and files written before it stay on
 * disk.
 */
#include "demo/content.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "tests/engine/wav_builder.h"
#include "tests/support/ogg_encoder.h"

namespace velt_demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRampSeconds = 0.01;

// A sine with short ramps at both ends, so members follow one another without clicks.
std::vector<std::int16_t> RampedTone(int rate, double seconds, int channels, double hz, double amplitude,
                                     double decayPerSecond = 0.0) {
  int frames = static_cast<int>(std::lround(seconds * rate));
  // At 44100 Hz this is 441 frames. Below 100 Hz it truncates to 0, and then neither ramp branch
  // runs, so nothing divides by zero.
  int ramp = static_cast<int>(kRampSeconds * rate);
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
  for (int f = 0; f < frames; ++f) {
    // With the default decay of 0 the factor stays 1 and the tone is steady; the footstep's 12 per
    // second over 0.25 s falls to e^-3, about 5%.
    double gain = amplitude * std::exp(-decayPerSecond * f / rate);
    if (f < ramp) gain *= static_cast<double>(f) / ramp;
    if (frames - 1 - f < ramp) gain *= static_cast<double>(frames - 1 - f) / ramp;
    // An amplitude of at most 1 keeps the value within 16 bits; 0.3 peaks near 9830.
    auto value = static_cast<std::int16_t>(std::lround(gain * 32767.0 * std::sin(2.0 * kPi * hz * f / rate)));
    for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(f) * channels + c] = value;
  }
  return out;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps a list's "\r\n" from becoming "\r\r\n" on Windows.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed and the write does nothing, so this one test catches
  // that too.
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

bool WriteWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int channels, int rate,
              std::string* error) {
  velt_test::WavHeader header;
  header.channels = static_cast<std::uint16_t>(channels);
  header.rate = static_cast<std::uint32_t>(rate);
  return WriteFile(path, velt_test::MakeWavBytes(header, velt_test::ToBytes(samples)), error);
}

bool WriteText(const std::filesystem::path& path, const std::string& text, std::string* error) {
  return WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()), error);
}

}  // namespace

const std::vector<DemoMember>& CalmMembers() {
  static const std::vector<DemoMember> members = {
      {"music/calm_1.ogg", 262.0, 2.5}, {"music/calm_2.ogg", 330.0, 2.5}, {"music/calm_3.ogg", 392.0, 2.5}};
  return members;
}

const std::vector<DemoMember>& ActionMembers() {
  static const std::vector<DemoMember> members = {
      {"music/action_1.wav", 523.0, 2.0}, {"music/action_2.wav", 659.0, 2.0}, {"music/action_3.wav", 784.0, 2.0}};
  return members;
}

bool WriteDemoContent(const std::string& folder, std::string* error, int rate) {
  const std::filesystem::path root(folder);
  std::string calmList;
  // Each Ogg file gets its own stream serial: 1 to 3 for the calm members, then 4 for the bell.
  std::uint32_t serial = 1;
  for (const DemoMember& member : CalmMembers()) {
    std::vector<std::int16_t> tone = RampedTone(rate, member.seconds, 2, member.hz, 0.3);
    if (!WriteFile(root / member.file, velt_test::EncodeOggVorbis(tone, 2, rate, 0.5f, serial++), error)) return false;
    // Written as the game's tools write them: Windows separators and line ends.
    std::string name = member.file;
    // Only the list's copy of the name changes; the file was written under the forward-slash path.
    for (char& c : name) c = c == '/' ? '\\' : c;
    calmList += name + "\r\n";
  }
  std::string actionList;
  for (const DemoMember& member : ActionMembers()) {
    if (!WriteWav(root / member.file, RampedTone(rate, member.seconds, 2, member.hz, 0.3), 2, rate, error)) return false;
    // This list keeps forward slashes and bare line feeds, so the two lists differ in form.
    actionList += std::string(member.file) + "\n";
  }
  if (!WriteText(root / "music/calm.mpl", calmList, error)) return false;
  if (!WriteText(root / "music/action.mpl", actionList, error)) return false;
  if (!WriteWav(root / "sfx/step.wav", RampedTone(rate, 0.25, 1, kStepHz, 0.4, 12.0), 1, rate, error)) return false;
  std::vector<std::int16_t> bell = RampedTone(rate, 1.5, 1, kBellHz, 0.3, 3.0);
  return WriteFile(root / "sfx/bell.ogg", velt_test::EncodeOggVorbis(bell, 1, rate, 0.5f, serial), error);
}

}  // namespace velt_demo
