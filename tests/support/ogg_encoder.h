#pragma once

#include <cstdint>
#include <vector>

// Ogg Vorbis test content made in memory: encoder, chainer, reference decoder, synthesizers and
// page damage for the engine's tests and benchmarks.
namespace velt_test {

// A complete Ogg Vorbis stream (three header packets, audio, end-of-stream page) from interleaved
// 16-bit PCM. Same arguments give the same bytes. With no samples the stream is HeadersOnly().
// The first audio packet gets a page of its own, so any stream of two or more audio packets has
// at least two audio pages (vorbisfile drops a chain's first link if it has just one). After it,
// packetsPerPage > 0 flushes a page every that many packets (many small pages, e.g. for
// DamageAudioPages); 0 leaves paging to libogg (about 4 KiB pages).
std::vector<std::uint8_t> EncodeOggVorbis(const std::vector<std::int16_t>& interleaved, int channels, int rate,
                                          float quality = 0.4f, std::uint32_t serial = 1,
                                          int packetsPerPage = 0);

// A chained file: the complete streams one after another; each should have its own serial.
std::vector<std::uint8_t> ChainOggVorbis(const std::vector<std::vector<std::uint8_t>>& links);

// Reference decode with vorbisfile (ov_read, little-endian signed 16-bit) to the end, over all
// links; negative ov_read results are skipped. channels/rate (may be null) get the first link's
// values, or 0 when vorbisfile cannot open the file (then the result is empty).
std::vector<std::int16_t> DecodeOggVorbis(const std::vector<std::uint8_t>& file, int* channels, int* rate);

// Every ov_read return value up to and including the final 0 (or until maxCalls calls), reading
// bufferBytes at a time; empty when vorbisfile cannot open the file.
std::vector<long> OvReadResults(const std::vector<std::uint8_t>& file, int bufferBytes = 4096,
                                int maxCalls = 1000000);

// The first `values` 16-bit values of the file played looping by plain vorbisfile as a channel
// always did: ov_read to the end (or to a link of another format than the first), ov_pcm_seek to
// 0, on again; up to 33 negative results in a row passed over. Empty when vorbisfile cannot open it.
std::vector<std::int16_t> LoopWithPcmSeek(const std::vector<std::uint8_t>& file, std::size_t values);

// ov_pcm_total(-1) of the file, or -1 when vorbisfile cannot open it.
std::int64_t OvPcmTotal(const std::vector<std::uint8_t>& file);

// ov_streams (number of links) of the file, or 0 when vorbisfile cannot open it.
int OvStreams(const std::vector<std::uint8_t>& file);

// A sine of hz on every channel; amplitude is a fraction of full scale.
std::vector<std::int16_t> Tone(int frames, int channels, int rate, double hz, double amplitude = 0.5);

// Music-like material, what games ship rather than a pure tone: a melody of decaying notes rich in
// harmonics over a bass line, a noise burst on every beat and a low noise floor, each channel
// voiced a little differently. Same arguments give the same samples.
std::vector<std::int16_t> Music(int frames, int channels, int rate, std::uint32_t seed = 1);

// Silence with a one-frame impulse (+30000 on every channel) at frame 0 and every clickEveryFrames.
std::vector<std::int16_t> Clicks(int frames, int channels, int clickEveryFrames);

// Number of audio pages (pages after the one that ends each link's third header packet).
int AudioPageCount(const std::vector<std::uint8_t>& file);

enum class Damage {
  // The pages stay valid Ogg (CRC recomputed) but their payload is 0xFF bytes, which no audio
  // packet starts with, and each gets a page-sequence gap; later pages of the link are renumbered
  // so the first good page after the run is in sequence. A reader sees exactly pageCount OV_HOLE
  // results in a row (one per page; the packets on those pages are dropped silently), then data.
  kHolePerPage,
  // The payload is overwritten and the CRC left stale, so the Ogg layer drops the pages while
  // resyncing. A reader sees one OV_HOLE for the whole run, at the next good page, then data.
  kLostSync,
};

// Damages pageCount audio pages from audio page firstPage on (0 = first page after the headers;
// counted over all links; header pages are never touched). Pages past the end are ignored. Use
// firstPage >= 1: the loss of the file's first audio page is never reported (vorbisfile starts
// decoding afresh there after open), so a run from 0 gives one hole fewer (kHolePerPage) or none
// (kLostSync); later links' first audio pages do report. When the run reaches the last page of a
// link, kHolePerPage still gives one hole per page; kLostSync gives no hole at all, the link just
// ends early. ov_read never returns OV_EBADPACKET for these: vorbisfile
// drops undecodable packets silently, and OV_HOLE (-3) is the only negative result.
std::vector<std::uint8_t> DamageAudioPages(std::vector<std::uint8_t> file, int firstPage, int pageCount,
                                           Damage how = Damage::kHolePerPage);

// The smallest valid stream: a setup header of one two-entry codebook and one short-block mode,
// then audioPackets one-byte packets of silence, 128 frames each after the first; pages of
// packetsPerPage packets (0: libogg's paging). A few dozen bytes that vorbisfile opens in
// microseconds, for fuzzing the readers around the decoder rather than its table building.
std::vector<std::uint8_t> MinimalVorbis(int channels, int rate, int audioPackets, std::uint32_t serial = 1,
                                        int packetsPerPage = 0);

// The same packets paged anew: each link's header packets as an encoder pages them, its audio
// packets in pages of about bodyBytes (libogg's fill limit), so packets span pages. Granule
// positions and end-of-stream flags stay; the file's pages must be contiguous.
std::vector<std::uint8_t> Repage(const std::vector<std::uint8_t>& file, int bodyBytes);

// A valid stream with the three header packets and no audio packet (ov_pcm_total 0).
std::vector<std::uint8_t> HeadersOnly(int channels, int rate);

}  // namespace velt_test
