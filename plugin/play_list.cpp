#include "plugin/play_list.h"

#include "plugin/plugin_state.h"
#include "samples/sample.h"

namespace {

constexpr int kLineBytes = 512;             // 511 characters and the terminating zero
constexpr std::int32_t kIgnoredTailBytes = 4;
constexpr std::int32_t kPresetBits = 44100;  // replaced by the first member's bits

void HostLog(const char* format, const char* text) {
  if (hostServices != nullptr && hostServices->Log != nullptr) hostServices->Log(format, text);
}

// An empty play list's fields, before its first member.
void EmptyPlayList(Sample* list) {
  list->kind = SAMPLE_DYNAMIC;
  list->channels = 2;
  list->bits = kPresetBits;
  list->rate = 0;
  list->memberCount = 0;
  for (Sample*& member : list->members) member = nullptr;
}

}  // namespace

Sample* CreatePlayList(const char* name, std::uint32_t* listFreeCount) {
  Sample* list = engineTable->LoadSample(name, LOAD_NULL);
  Sample seen{};
  // The store's shared fallback record (it has no name) must not become anybody's play list, nor
  // may a record that another thread has freed since the load returned it.
  if (list == nullptr || !ReadSampleAsNamed(list, name, &seen, listFreeCount) || seen.name == nullptr) return nullptr;
  // A list read again may be playing: it keeps its members until the new ones are published.
  if (seen.kind != SAMPLE_DYNAMIC) {
    Sample empty{};
    EmptyPlayList(&empty);
    if (!PublishPlayList(list, *listFreeCount, empty, nullptr)) return nullptr;
  }
  return list;
}

bool AddPlayListMember(Sample* list, Sample* member, const Sample& seen) {
  if (list->memberCount >= kMaxDynMembers) return false;
  // The rate is compared too: the buffer plays every member at the list's one frequency. A play
  // list (another, or this one) is no sound: a list would stick on it as a member.
  if (seen.kind == SAMPLE_DYNAMIC ||
      (list->memberCount > 0 &&
       (seen.bits != list->bits || seen.channels != list->channels || seen.rate != list->rate))) {
    HostLog("Sample format of '%s' differs from the first play list sample.\n", seen.name != nullptr ? seen.name : "");
    return false;
  }
  list->members[list->memberCount++] = member;
  if (list->memberCount == 1) {
    list->bits = seen.bits;
    list->channels = seen.channels;
    list->rate = seen.rate;
  }
  return true;
}

bool ReadPlayList(HostSound* sound, const char* name) {
  std::uint32_t listFreeCount = 0;
  Sample* list = CreatePlayList(name, &listFreeCount);
  sound->sample = list;
  if (list == nullptr) return false;
  // Members are gathered here, unseen by the update thread, and published in one step at the end.
  Sample staged{};
  EmptyPlayList(&staged);
  std::uint32_t memberFreeCounts[kMaxDynMembers] = {};
  std::int32_t sizeBytes = 0;
  void* file = hostServices->FileOpen(name, "rb", &sizeBytes);
  if (file == nullptr) {
    PublishPlayList(list, listFreeCount, staged, memberFreeCounts);
    return false;
  }

  std::int32_t unreadBytes = sizeBytes;
  char line[kLineBytes];
  while (unreadBytes > kIgnoredTailBytes) {
    int length = 0;
    bool tooLong = false;
    while (unreadBytes > 0) {
      std::int32_t c = hostServices->FileGetChar(file);
      --unreadBytes;
      if (c < 0) {  // the file ended before its size said
        unreadBytes = 0;
        break;
      }
      if (c == '\r' || c == '\n') {
        if (length == 0 && !tooLong) continue;
        break;
      }
      if (length < kLineBytes - 1) {
        line[length++] = static_cast<char>(c);
      } else {
        tooLong = true;
      }
    }
    line[length] = '\0';
    std::int32_t position = hostServices->FileTell(file);
    // A name cut to the buffer would open another file than the one meant: the line is skipped.
    if (tooLong) {
      HostLog("Play list line longer than 511 characters skipped: '%s...'\n", line);
    } else if (length > 0 && line[0] != ' ' && line[0] != '\t') {
      Sample* member = engineTable->LoadSample(line, LOAD_STREAMED);
      // Read under the lock: another host thread may free the member and a load take its record.
      Sample seen{};
      std::uint32_t freeCount = 0;
      if (ReadSampleAsNamed(member, line, &seen, &freeCount)) {
        seen.name = line;
        std::int32_t slot = staged.memberCount;
        if (AddPlayListMember(&staged, member, seen)) memberFreeCounts[slot] = freeCount;
      }
    }
    hostServices->FileSeek(file, position, 0);
  }
  hostServices->FileClose(file);
  // A list freed while it was read is left free, whatever took its record since.
  if (!PublishPlayList(list, listFreeCount, staged, memberFreeCounts)) {
    sound->sample = nullptr;
    return false;
  }
  return true;
}
