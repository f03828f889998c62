// The smallest Ogg Vorbis streams vorbisfile accepts, written bit by bit: one two-entry codebook,
// one floor without partitions, one residue, one mapping and one short-block mode. Their setup
// header is a few dozen bytes instead of the encoder's 3 KiB of codebooks, so a reader fed with
// them spends its time on the pages and packets rather than on building decode tables.
#include <ogg/ogg.h>

#include <cstring>

#include "tests/support/ogg_encoder.h"

namespace velt_test {
namespace {

constexpr int kBlockExponent = 8;                        // 256-sample blocks
constexpr int kSamplesPerPacket = (1 << kBlockExponent) / 2;

void WriteString(oggpack_buffer* bits, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) oggpack_write(bits, static_cast<unsigned char>(*c), 8);
}

std::vector<std::uint8_t> Packet(oggpack_buffer* bits) {
  std::vector<std::uint8_t> bytes(oggpack_get_buffer(bits), oggpack_get_buffer(bits) + oggpack_bytes(bits));
  oggpack_writeclear(bits);
  return bytes;
}

std::vector<std::uint8_t> Identification(int channels, int rate) {
  oggpack_buffer bits;
  oggpack_writeinit(&bits);
  oggpack_write(&bits, 1, 8);
  WriteString(&bits, "vorbis");
  oggpack_write(&bits, 0, 32);  // version
  oggpack_write(&bits, static_cast<unsigned long>(channels), 8);
  oggpack_write(&bits, static_cast<unsigned long>(rate), 32);
  oggpack_write(&bits, 0, 32);  // bit rates: maximum, nominal, minimum
  oggpack_write(&bits, 0, 32);
  oggpack_write(&bits, 0, 32);
  oggpack_write(&bits, kBlockExponent, 4);  // short and long blocks alike
  oggpack_write(&bits, kBlockExponent, 4);
  oggpack_write(&bits, 1, 1);
  return Packet(&bits);
}

std::vector<std::uint8_t> Comment() {
  oggpack_buffer bits;
  oggpack_writeinit(&bits);
  oggpack_write(&bits, 3, 8);
  WriteString(&bits, "vorbis");
  oggpack_write(&bits, 4, 32);
  WriteString(&bits, "velt");
  oggpack_write(&bits, 0, 32);  // no user comments
  oggpack_write(&bits, 1, 1);
  return Packet(&bits);
}

std::vector<std::uint8_t> Setup() {
  oggpack_buffer bits;
  oggpack_writeinit(&bits);
  oggpack_write(&bits, 5, 8);
  WriteString(&bits, "vorbis");
  oggpack_write(&bits, 0, 8);          // one codebook
  oggpack_write(&bits, 0x564342, 24);  // its sync pattern
  oggpack_write(&bits, 1, 16);         // one dimension
  oggpack_write(&bits, 2, 24);         // two entries
  oggpack_write(&bits, 0, 1);          // not ordered
  oggpack_write(&bits, 0, 1);          // not sparse
  oggpack_write(&bits, 0, 5);          // both one bit long
  oggpack_write(&bits, 0, 5);
  oggpack_write(&bits, 0, 4);          // no value lookup
  oggpack_write(&bits, 0, 6);          // one time-domain placeholder
  oggpack_write(&bits, 0, 16);
  oggpack_write(&bits, 0, 6);          // one floor, type 1, no partitions
  oggpack_write(&bits, 1, 16);
  oggpack_write(&bits, 0, 5);
  oggpack_write(&bits, 0, 2);          // multiplier 1
  oggpack_write(&bits, kBlockExponent - 1, 4);
  oggpack_write(&bits, 0, 6);          // one residue, type 0
  oggpack_write(&bits, 0, 16);
  oggpack_write(&bits, 0, 24);         // begin
  oggpack_write(&bits, kSamplesPerPacket, 24);  // end
  oggpack_write(&bits, 31, 24);        // partitions of 32
  oggpack_write(&bits, 0, 6);          // one classification
  oggpack_write(&bits, 0, 8);          // classified by book 0
  oggpack_write(&bits, 0, 3);          // no cascade books
  oggpack_write(&bits, 0, 1);
  oggpack_write(&bits, 0, 6);          // one mapping, type 0
  oggpack_write(&bits, 0, 16);
  oggpack_write(&bits, 0, 1);          // one submap
  oggpack_write(&bits, 0, 1);          // no coupling
  oggpack_write(&bits, 0, 2);
  oggpack_write(&bits, 0, 8);          // submap 0: time, floor 0, residue 0
  oggpack_write(&bits, 0, 8);
  oggpack_write(&bits, 0, 8);
  oggpack_write(&bits, 0, 6);          // one mode: short blocks, mapping 0
  oggpack_write(&bits, 0, 1);
  oggpack_write(&bits, 0, 16);
  oggpack_write(&bits, 0, 16);
  oggpack_write(&bits, 0, 8);
  oggpack_write(&bits, 1, 1);
  return Packet(&bits);
}

void Flush(ogg_stream_state* stream, std::vector<std::uint8_t>& out) {
  ogg_page page;
  while (ogg_stream_flush(stream, &page) != 0) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }
}

void PacketIn(ogg_stream_state* stream, std::vector<std::uint8_t> bytes, bool first, bool last,
              std::int64_t granule, std::int64_t number) {
  ogg_packet packet;
  std::memset(&packet, 0, sizeof packet);
  packet.packet = bytes.data();
  packet.bytes = static_cast<long>(bytes.size());
  packet.b_o_s = first ? 1 : 0;
  packet.e_o_s = last ? 1 : 0;
  packet.granulepos = granule;
  packet.packetno = number;
  ogg_stream_packetin(stream, &packet);
}

}  // namespace

std::vector<std::uint8_t> MinimalVorbis(int channels, int rate, int audioPackets, std::uint32_t serial,
                                        int packetsPerPage) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, static_cast<int>(serial));
  std::vector<std::uint8_t> out;
  PacketIn(&stream, Identification(channels, rate), true, false, 0, 0);
  Flush(&stream, out);
  PacketIn(&stream, Comment(), false, false, 0, 1);
  PacketIn(&stream, Setup(), false, audioPackets == 0, 0, 2);
  Flush(&stream, out);
  for (int n = 0; n < audioPackets; ++n) {
    // A packet of one zero byte: an audio packet whose floor marks every channel unused.
    PacketIn(&stream, std::vector<std::uint8_t>(1, 0), false, n + 1 == audioPackets,
             static_cast<std::int64_t>(n) * kSamplesPerPacket, 3 + n);
    if (packetsPerPage > 0 && (n + 1) % packetsPerPage == 0) Flush(&stream, out);
  }
  Flush(&stream, out);
  ogg_stream_clear(&stream);
  return out;
}

}  // namespace velt_test
