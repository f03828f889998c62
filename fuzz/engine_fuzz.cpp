// Any bytes as a sequence of host calls on a freshly started plug-in (see host_calls.h), with the
// virtual clock's update passes in between and channel buffers lost now and then; the channel table
// is checked after every call, and everything must be given back after the shutdown.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/globals.h"
#include "fuzz_support.h"
#include "host/host_engine.h"
#include "platform/soft/soft_control.h"
#include "samples/sample.h"
#include "tests/engine/wav_builder.h"
#include "tests/support/host_calls.h"
#include "tests/support/ogg_encoder.h"

SoundImp* GetSoundImpInstance();

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kMaxCalls = 256;
const std::int32_t kRates[] = {11025, 22050, 44100, 48000};

Bytes Wav(std::uint16_t channels, std::uint32_t rate, std::size_t frames, std::uint32_t seed) {
  velt_test::WavHeader header;
  header.channels = channels;
  header.rate = rate;
  return velt_test::MakeWavBytes(header, velt_test::ToBytes(velt_test::Pattern(frames * channels, seed)));
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Made once: short PCM and Ogg sounds, a stream long enough to stay compressed, play lists.
const std::vector<std::pair<std::string, Bytes>>& Files() {
  static const std::vector<std::pair<std::string, Bytes>> files = {
      {"tone.wav", Wav(1, 22050, 6000, 1)},
      {"pair.wav", Wav(2, 44100, 9000, 2)},
      {"short.ogg", velt_test::EncodeOggVorbis(velt_test::Tone(4000, 1, 22050, 440.0), 1, 22050)},
      // Silent one-byte packets: long enough to stream, cheap to decode on every pass.
      {"long.ogg", velt_test::MinimalVorbis(2, 44100, 700, 5)},
      {"m1.wav", Wav(1, 22050, 1500, 3)},
      {"m2.wav", Wav(1, 22050, 900, 4)},
      {"m3.wav", Wav(1, 22050, 2500, 5)},
      {"mono.mpl", Text("m1.wav\nm2.wav\nm3.wav\n\n")},
      {"a.ogg", velt_test::MinimalVorbis(2, 44100, 200, 6)},
      {"b.ogg", velt_test::EncodeOggVorbis(velt_test::Tone(3000, 2, 44100, 330.0), 2, 44100)},
      {"c.ogg", velt_test::MinimalVorbis(2, 44100, 90, 7)},
      {"music.mpl", Text("a.ogg\nb.ogg\n\n")},
      {"music2.mpl", Text("b.ogg\r\nc.ogg\r\na.ogg\r\n\r\n")},
  };
  return files;
}

// Update passes run by the calls of this input; every third loses a channel's buffer in turn, as
// another program taking the device would (never the keep-alive, made last, which nothing restores).
std::uint32_t advances = 0;

void AdvanceLosingBuffers(std::uint32_t ms) {
  ++advances;
  const std::int32_t channelBuffers = soft::LiveBuffers() - 1;
  if (advances % 3 == 0 && channelBuffers > 0) soft::LoseBuffer(advances / 3 % static_cast<std::uint32_t>(channelBuffers));
  soft::AdvanceMs(ms);
}

bool LiveSample(const Sample* sample) {
  return sample != nullptr && sample >= sampleStore && sample < sampleStore + kSampleStoreSize && sample->name != nullptr;
}

// The channel table as it must be between two calls.
void CheckChannelTable() {
  std::int32_t started = 0;
  std::vector<std::int32_t> plays(kSampleStoreSize, 0);
  for (std::int32_t index = 0; index < channelCount; ++index) {
    const Channel& channel = channels[index];
    if (channel.id == 0) continue;
    for (std::int32_t other = index + 1; other < channelCount; ++other) VELT_FUZZ_CHECK(channels[other].id != channel.id);
    // No channel reads a freed sample or member.
    VELT_FUZZ_CHECK(LiveSample(channel.sample));
    VELT_FUZZ_CHECK(channel.currentDynSample == nullptr || LiveSample(channel.currentDynSample));
    // A fade of NaN or endless seconds must not leave a NaN volume or a fader that never ends.
    VELT_FUZZ_CHECK(std::isfinite(channel.volume) && std::isfinite(channel.fadeRate));
    if (channel.started) {
      ++started;
      ++plays[static_cast<std::size_t>(channel.sample - sampleStore)];
    }
  }
  VELT_FUZZ_CHECK(playingChannels == started);
  for (std::int32_t index = 0; index < kSampleStoreSize; ++index) VELT_FUZZ_CHECK(sampleStore[index].playing == plays[index]);
  if (keepAliveBuffer != nullptr) {
    std::uint32_t status = 0;
    keepAliveBuffer->GetStatus(&status);
    // The keep-alive plays exactly when no play does.
    VELT_FUZZ_CHECK(((status & ds::DSBSTATUS_PLAYING) != 0) == (playingChannels == 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VELT_SetLogFunction(nullptr);
  Files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  soft::Reset();
  soft::SinkToNull();
  updateTimingTaken = false;
  lastUpdateTime = 0;
  advances = 0;
  velt_fuzz::FreshHost();
  for (const auto& file : Files()) velt_host::AddMemoryFile(file.first, file.second);

  velt_test::CallBytes in(data, size);
  std::int32_t rate = kRates[in.Below(4)];
  std::int32_t count = 8 + static_cast<std::int32_t>(in.Below(9));
  velt_host::HostRecords records(velt_host::Services(), rate, count, true);
  SoundImp* imp = GetSoundImpInstance();
  VELT_FUZZ_CHECK(imp->Init(records.engine(), records.config()));
  imp->InstallFunctions(records.functions());
  velt_test::HostCallPlayer player(imp, records.engine(), records.functions(), VELT_GetFunctionTable(), {},
                                   AdvanceLosingBuffers);
  player.LoadAll();
  CheckChannelTable();
  for (int calls = 0; calls < kMaxCalls && player.Step(in); ++calls) CheckChannelTable();

  // Shut down with whatever still plays: its decoders must be closed all the same.
  imp->Shutdown();
  // A decoder left open is lost memory at the leak check; counted here, it is named at once.
  for (const Channel& channel : channels) VELT_FUZZ_CHECK(channel.oggStarted == 0);
  VELT_FUZZ_CHECK(soft::LiveBuffers() == 0);
  VELT_FUZZ_CHECK(soft::LiveDevices() == 0);
  VELT_FUZZ_CHECK(soft::OpenLibraryHandles() == 0);
  VELT_FUZZ_CHECK(velt_host::OpenHandleCount() == 0);
  for (const Sample& sample : sampleStore) VELT_FUZZ_CHECK(sample.name == nullptr);
  return 0;
}
