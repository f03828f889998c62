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

}  // namespace

Sample* CreatePlayList(const char* name) {
  Sample* list = engineTable->LoadSample(name, LOAD_NULL);
  // The store's shared fallback record (it has no name) must not become anybody's play list.
  if (list == nullptr || list->name == nullptr) return list;
  list->kind = SAMPLE_DYNAMIC;
  list->channels = 2;
  list->bits = kPresetBits;
  list->rate = 0;
  list->memberCount = 0;
  for (Sample*& member : list->members) member = nullptr;
  return list;
}

void AddPlayListMember(Sample* list, Sample* member) {
  if (list->memberCount >= kMaxDynMembers) return;
  // The rate is compared too: the buffer plays every member at the list's one frequency. A play
  // list (another, or this one) is no sound: a list would stick on it as a member.
  if (member->kind == SAMPLE_DYNAMIC ||
      (list->memberCount > 0 &&
       (member->bits != list->bits || member->channels != list->channels || member->rate != list->rate))) {
    HostLog("Sample format of '%s' differs from the first play list sample.\n", member->name != nullptr ? member->name : "");
    return;
  }
  list->members[list->memberCount++] = member;
  if (list->memberCount == 1) {
    list->bits = member->bits;
    list->channels = member->channels;
    list->rate = member->rate;
  }
}

bool ReadPlayList(HostSound* sound, const char* name) {
  Sample* list = CreatePlayList(name);
  sound->sample = list;
  if (list == nullptr || list->name == nullptr) return false;
  std::int32_t sizeBytes = 0;
  void* file = hostServices->FileOpen(name, "rb", &sizeBytes);
  if (file == nullptr) return false;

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
      AddPlayListMember(list, engineTable->LoadSample(line, LOAD_STREAMED));
    }
    hostServices->FileSeek(file, position, 0);
  }
  hostServices->FileClose(file);
  return true;
}
