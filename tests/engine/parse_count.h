// Counts of the Vorbis setup work done in the whole process, from hooks on the library's own calls.
#pragma once

namespace velt_test {

// Header packets handed to vorbis_synthesis_headerin: three for each link parsed.
long VorbisHeaderPackets();
// Codebooks built for decoding (vorbis_book_init_decode).
long VorbisCodebookBuilds();

}  // namespace velt_test
