// Play-list files (.mpl): each line names a sound file; together they become one dynamic sample.
#pragma once

#include <cstdint>

#include "plugin/host_records.h"

struct Sample;

// Loads the play list into the host sound's sample; false when the file cannot be opened or the
// store has no record left for it.
bool ReadPlayList(HostSound* sound, const char* name);
// The play-list sample for the name: emptied, unless it is a play list already, which keeps its
// members (it may be playing) until ReadPlayList publishes the new ones; listFreeCount receives
// the record's count of frees for that publishing. Null when the store has no record for it.
Sample* CreatePlayList(const char* name, std::uint32_t* listFreeCount);
// Adds member to the staged list unless the list is full or the member's format differs from the
// first member's; seen is the member's record as read under the lock, with the name it was loaded by.
bool AddPlayListMember(Sample* list, Sample* member, const Sample& seen);
