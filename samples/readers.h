// The file readers of the sample store. Each is given a cleared record, an open host file and
// its size, fills the record and returns false when it rejects the file.
#pragma once

#include <cstdint>

struct Sample;

bool ReadWav(Sample* sample, void* file, std::int32_t fileBytes);
bool LoadOggVorbis(Sample* sample, void* file, std::int32_t fileBytes);
// Frees what a reader allocated for the record (its data, a kept Ogg parse) and clears those fields.
void FreeSampleData(Sample* sample);

// True when the name ends in ".ogg" in any mix of upper and lower case.
bool HasOggSuffix(const char* name);
