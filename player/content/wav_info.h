// What a WAV file really is: its RIFF chunks read byte by byte (to tell why the plug-in's reader
// refuses or misreads it) and its audio as libsndfile, which reads every WAV variant, decodes it.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velt_play {

struct WavChunk {
  std::string tag;             // four characters, unprintable bytes as '?'
  std::int64_t offset = 0;     // of the chunk's 8-byte head
  std::uint32_t bytes = 0;     // as the head says
};

struct WavLayout {
  std::int64_t fileBytes = 0;
  std::string container;          // first four bytes: "RIFF", "RIFX", "RF64", or what they are
  bool wave = false;              // bytes 8 to 11 say "WAVE"
  bool hasFormat = false;         // a "fmt " chunk came before the data
  std::uint32_t formatChunkBytes = 0;
  std::uint16_t formatTag = 0;    // 1 PCM, 3 float, 6 A-law, 7 mu-law, 0xFFFE extensible, ...
  std::uint16_t subFormat = 0;   // extensible only: the encoding inside (1 PCM, 3 float)
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t bytesPerSecond = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
  std::int64_t dataOffset = -1;        // first byte of the sound data; -1 without a data chunk
  std::uint32_t dataChunkBytes = 0;    // as the data chunk's head says
  std::vector<WavChunk> chunks;        // in file order, as far as they could be followed
  bool chunksRunOff = false;           // a chunk's head points past the end of the file
  std::int64_t unaccountedTailBytes = 0;  // bytes after the last whole chunk that belong to none
};

// Reads the chunk structure of a regular file, never its audio; false only when it cannot be read.
bool ReadWavLayout(const std::string& path, WavLayout* layout, std::string* error);

// A name for a format tag: "PCM", "IEEE float", "extensible", "A-law", ...
std::string FormatTagName(std::uint16_t tag);

// The file as libsndfile reads it.
struct SoundFileAudio {
  const char* reader = "libsndfile";  // or "vorbisfile", which reads every Ogg file
  bool opened = false;
  std::string error;           // libsndfile's reason when it could not open the file
  std::string description;     // e.g. "WAV (Microsoft), Signed 24 bit PCM"
  std::int32_t rate = 0;
  std::int32_t channels = 0;
  std::int64_t frames = 0;
  bool isWav = false;          // major format WAV or WAVEX
  bool isOggVorbis = false;    // Vorbis in an Ogg container
  std::int32_t subtype = 0;    // libsndfile's SF_FORMAT_SUBMASK part
  std::vector<std::int16_t> samples;  // interleaved, converted to 16-bit by ReadFrames16 (AudioRead::Samples)
  std::int64_t clippedSamples = 0;    // of those, the ones past full scale
};

enum class AudioRead {
  Header,       // what libsndfile's header says, frames as claimed
  CountFrames,  // frames counted by decoding to the real end, in blocks
  Samples,      // and all of the audio as 16-bit
};

// Opens a regular file with libsndfile, or an Ogg file with vorbisfile (libsndfile's Ogg reader loses
// memory on damaged streams); anything else is not opened.
SoundFileAudio ReadSoundFile(const std::string& path, AudioRead what);

// A floating-point sample (full scale 1) as 16-bit, as sox converts it: scaled by 32768, rounded,
// and past full scale clipped, counted in *clipped.
short ToPcm16(double sample, std::int64_t* clipped);

// Reads up to `frames` frames of an open file as 16-bit. Integer encodings are libsndfile's own
// conversion; floating-point ones (float, double, Vorbis, Opus, MPEG) are read as doubles and
// scaled by 32768, rounded and clipped as sox converts them, the samples clipped added to
// *clipped. Returns the frames read (0 at the end or on an error).
sf_count_t ReadFrames16(SNDFILE* file, const SF_INFO& info, short* out, sf_count_t frames, std::vector<double>* scratch,
                        std::int64_t* clipped);

// "44100 Hz stereo 16-bit" and the like.
std::string FormatText(std::int32_t rate, std::int32_t channels, std::int32_t bits);

}  // namespace velt_play
