// Play-list files (.mpl): each line names a sound file; together they become one dynamic sample.
#pragma once

#include "plugin/host_records.h"

struct Sample;

// Loads the play list into the host sound's sample; false when the file cannot be opened or the
// store has no record left for it.
bool ReadPlayList(HostSound* sound, const char* name);
// The play-list sample for the name: emptied, unless it is a play list already, which keeps its
// members (it may be playing) until ReadPlayList publishes the new ones.
Sample* CreatePlayList(const char* name);
void AddPlayListMember(Sample* list, Sample* member);
