// Play-list files (.mpl): each line names a sound file; together they become one dynamic sample.
#pragma once

#include "plugin/host_records.h"

struct Sample;

// Loads the play list into the host sound's sample; false when the file cannot be opened or the
// store has no record left for it.
bool ReadPlayList(HostSound* sound, const char* name);
// The emptied play-list sample for the name.
Sample* CreatePlayList(const char* name);
void AddPlayListMember(Sample* list, Sample* member);
