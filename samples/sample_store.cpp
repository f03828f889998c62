#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "engine/channels.h"
#include "engine/globals.h"
#include "plugin/plugin_state.h"
#include "samples/readers.h"
#include "samples/sample.h"

Sample sampleStore[kSampleStoreSize];
Sample fallbackSample;
// Raised each time a record is freed, so a load that read its file unlocked can tell whether the
// record it claimed was freed (and perhaps taken again) meanwhile.
std::uint32_t sampleFreeCounts[kSampleStoreSize];
// The thread reading the record's file, while it does; null otherwise. Another load of the name
// waits for that read instead of handing out the record half loaded.
const void* sampleLoadingThreads[kSampleStoreSize];
std::atomic<std::int32_t> sampleLoadWaiters{0};
// Signalled, under EngineLock, when a load is over or its record freed.
std::condition_variable_any sampleLoadDone;

namespace {

// Each thread's own address identifies it as a loader.
thread_local char tLoaderTag;

// EngineLock as the condition variable takes it; held exactly once by the waiting thread.
struct EngineLockHeld {
  void lock() { EngineLock.Enter(); }
  void unlock() { EngineLock.Leave(); }
};

}  // namespace

namespace {

Sample* FindSample(const char* name) {
  for (Sample& sample : sampleStore) {
    if (sample.name != nullptr && std::strcmp(sample.name, name) == 0) return &sample;
  }
  return nullptr;
}

Sample* FirstFreeSample() {
  for (Sample& sample : sampleStore) {
    if (sample.name == nullptr) return &sample;
  }
  return nullptr;
}

void ClearKeepingName(Sample* sample) {
  char* name = sample->name;
  std::uint32_t flags = sample->flags;
  std::memset(static_cast<void*>(sample), 0, sizeof *sample);
  sample->name = name;
  sample->flags = flags;
}

bool OwnsData(const Sample& sample) { return sample.kind == SAMPLE_PCM || sample.kind == SAMPLE_OGG; }

bool InStore(const Sample* sample) { return sample >= sampleStore && sample < sampleStore + kSampleStoreSize; }

std::uint32_t& FreeCountOf(const Sample* sample) { return sampleFreeCounts[sample - sampleStore]; }

const void*& LoadingThreadOf(const Sample* sample) { return sampleLoadingThreads[sample - sampleStore]; }

// The record, or the fallback if it was freed since it was claimed; ends its load and wakes the
// loads of its name that wait. The caller holds EngineLock.
Sample* EndLoad(Sample* record, std::uint32_t freeCountAtClaim) {
  if (FreeCountOf(record) != freeCountAtClaim) return &fallbackSample;
  LoadingThreadOf(record) = nullptr;
  sampleLoadDone.notify_all();
  return record;
}

// The caller holds EngineLock.
void ForgetLoad(const Sample* sample) {
  if (LoadingThreadOf(sample) == nullptr) return;
  LoadingThreadOf(sample) = nullptr;
  sampleLoadDone.notify_all();
}

}  // namespace

bool HasOggSuffix(const char* name) {
  std::size_t length = std::strlen(name);
  if (length < 4) return false;
  const char* tail = name + length - 4;
  return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'o' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == 'g' &&
         std::tolower(static_cast<unsigned char>(tail[3])) == 'g';
}

Sample* VELT_LoadSample(const char* name, std::uint32_t loadFlags) {
  if (name == nullptr) name = "";
  Sample* record = nullptr;
  Sample loaded{};  // the claimed record as read into without the lock, published under it
  std::uint32_t freeCountAtClaim = 0;
  {
    // Claimed under the lock, so a play or a free on another host thread never sees half a record.
    HostCallLock guard;
    while (Sample* existing = FindSample(name)) {
      // A load from inside the loader's own file reading (a host callback) would wait for itself.
      const void* loader = LoadingThreadOf(existing);
      if (loader == nullptr || loader == &tLoaderTag) return existing;
      // Then the record is whole, or it was freed and the name is looked up again.
      sampleLoadWaiters += 1;
      EngineLockHeld held;
      sampleLoadDone.wait(held);
      sampleLoadWaiters -= 1;
    }
    // A file that is not read gets no record under its name: one would stay empty for every later
    // load of the name, also after a good start, and nobody would ever free it.
    if ((loadFlags & LOAD_NULL) == 0 && !engineInitialised) return &fallbackSample;
    record = FirstFreeSample();
    if (record == nullptr) {
      VELT_Log("VELT Out of free samples.\n");
      return &fallbackSample;
    }
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->name = CopyName(name);
    if (record->name == nullptr) {
      // A record without its name counts as free: what it loaded could never be freed.
      VELT_Log(" out of memory\n");
      return &fallbackSample;
    }
    record->flags = loadFlags;
    freeCountAtClaim = FreeCountOf(record);
    if ((loadFlags & LOAD_NULL) == 0) LoadingThreadOf(record) = &tLoaderTag;
    // Copied here: a free on another host thread may clear the record while its file is read.
    loaded = *record;
  }
  if (loadFlags & LOAD_NULL) {
    VELT_Log(" NULL created ok\n");
    return record;
  }
  if (!engineInitialised || hostServices == nullptr || hostServices->FileOpen == nullptr) {
    // A shutdown on another thread since the claim has freed the record: the host must not keep it.
    HostCallLock guard;
    return EndLoad(record, freeCountAtClaim);
  }

  std::int32_t fileBytes = 0;
  void* file = hostServices->FileOpen(name, "rb", &fileBytes);
  if (file == nullptr) {
    VELT_Log(" File not found:");
    VELT_Log(" FAILED\n");
    HostCallLock guard;
    return EndLoad(record, freeCountAtClaim);
  }
  // Read into the copy without the lock (a file read may take long), then published under it.
  bool ok = HasOggSuffix(name) ? LoadOggVorbis(&loaded, file, fileBytes) : ReadWav(&loaded, file, fileBytes);
  hostServices->FileClose(file);
  if (!ok) {
    if (OwnsData(loaded)) FreeSampleData(&loaded);
    ClearKeepingName(&loaded);
  }
  {
    platform::LockGuard guard(EngineLock);
    if (FreeCountOf(record) == freeCountAtClaim) {
      *record = loaded;
      VELT_Log(ok ? "\n" : " FAILED\n");
      return EndLoad(record, freeCountAtClaim);
    }
  }
  // Freed by another caller while the file was read: what was read goes, and the record stays free.
  if (ok && OwnsData(loaded)) FreeSampleData(&loaded);
  VELT_Log(" (freed while loading) FAILED\n");
  return &fallbackSample;
}

void VELT_FreeSample(Sample* sample) {
  if (sample == nullptr || sample == &fallbackSample) return;
  HostCallLock guard;
  if (sample->name == nullptr) return;  // already free: a second host sound held the same record
  // A stream or play list the update pass fills without the lock reads the sample's bytes, and a
  // list's fill may move on to it as its next member: which channels play it is known once it ends.
  WaitForDecodeOutsideLock(sample);
  for (std::int32_t index = 0; index < channelCount && engineInitialised; ++index) {
    Channel& channel = channels[index];
    // A channel playing the sample as the member of a dynamic sample must not read it either.
    if (channel.id != 0 && (ChannelSample(&channel) == sample || ChannelMember(&channel) == sample)) {
      VELT_StopChannel(channel.id);
    }
  }
  // Play lists drop the member, so no channel moves on to it later. A list without it is left
  // unwritten: the pass may be reading it without the lock.
  for (Sample& list : sampleStore) {
    if (list.kind != SAMPLE_DYNAMIC || &list == sample) continue;
    std::int32_t kept = 0;
    for (std::int32_t slot = 0; slot < list.memberCount && slot < kMaxDynMembers; ++slot) {
      if (list.members[slot] == sample) continue;
      if (kept != slot) list.members[kept] = list.members[slot];
      ++kept;
    }
    for (std::int32_t slot = kept; slot < kMaxDynMembers; ++slot) {
      if (list.members[slot] != nullptr) list.members[slot] = nullptr;
    }
    if (list.memberCount != kept) list.memberCount = kept;
  }
  if (OwnsData(*sample)) FreeSampleData(sample);
  std::free(sample->name);
  if (InStore(sample)) {
    FreeCountOf(sample) += 1;
    ForgetLoad(sample);
  }
  // Cleared whole, so a host sound still pointing here finds a silent record with no data.
  std::memset(static_cast<void*>(sample), 0, sizeof *sample);
}

bool ReadSampleAsNamed(const Sample* sample, const char* name, Sample* copy, std::uint32_t* freeCount) {
  if (sample == nullptr) return false;
  HostCallLock guard;
  if (!InStore(sample)) {
    *copy = *sample;
    *freeCount = 0;
    return true;
  }
  if (sample->name == nullptr || std::strcmp(sample->name, name != nullptr ? name : "") != 0) return false;
  *copy = *sample;
  *freeCount = FreeCountOf(sample);
  return true;
}

bool PublishPlayList(Sample* list, std::uint32_t listFreeCount, const Sample& staged,
                     const std::uint32_t* memberFreeCounts) {
  HostCallLock guard;
  // Freed meanwhile by another host thread, and perhaps taken by another load: there is no list
  // left to publish to.
  if (!InStore(list) || FreeCountOf(list) != listFreeCount) return false;
  // The update pass may be filling a play of this list without the lock, reading its members.
  WaitForDecodeOutsideLock(list);
  list->kind = staged.kind;
  list->channels = staged.channels;
  list->bits = staged.bits;
  list->rate = staged.rate;
  // A member freed while the list was read may hold another sound by now.
  std::int32_t kept = 0;
  for (std::int32_t slot = 0; slot < staged.memberCount && slot < kMaxDynMembers; ++slot) {
    Sample* member = staged.members[slot];
    if (InStore(member) && FreeCountOf(member) != memberFreeCounts[slot]) continue;
    list->members[kept++] = member;
  }
  for (std::int32_t slot = kept; slot < kMaxDynMembers; ++slot) list->members[slot] = nullptr;
  list->memberCount = kept;
  return true;
}

// The caller holds EngineLock: a host thread may be looking a name up or freeing meanwhile.
void FreeAllSamples() {
  for (Sample& sample : sampleStore) {
    if (sample.name == nullptr) continue;
    if (OwnsData(sample)) FreeSampleData(&sample);
    std::free(sample.name);
    FreeCountOf(&sample) += 1;
    ForgetLoad(&sample);
    std::memset(static_cast<void*>(&sample), 0, sizeof sample);
  }
}
