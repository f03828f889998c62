// The DLL's side of the steady-decode comparison, run under Wine: si_velt.dll is loaded through its
// export as the game loads it, and 8 streamed Ogg channels (every stereo record) play the file to
// its end in real time while the plug-in's update thread refills them with the DLL's own libvorbis.
// The update thread's CPU time over that play, less its CPU time over the same play of a PCM sample
// of the same format and length (the same passes, the same DirectSound calls, a copy instead of
// the decode), divided by the bytes the refills decoded (everything after each start's first half,
// which PlaySound decodes on this thread), is the DLL's steady decode cost per byte.
// Usage: velt_steady_decode_dll.exe FILE.ogg [PITCH]
// Prints "dll_steady_ns_per_byte NS_PER_BYTE OGG_CPU_MS PCM_CPU_MS DECODED_BYTES".
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>
#undef PlaySound

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dll_bench.h"

namespace {

constexpr std::int32_t kOutputRate = 44100;
constexpr std::int32_t kChannels = 16;  // the last 8 records are the stereo ones
constexpr int kStreams = 8;
constexpr long kThreadQuerySetWin32StartAddress = 9;

int Fail(const std::string& message) {
  std::fprintf(stderr, "velt_steady_decode_dll: %s\n", message.c_str());
  return 1;
}

// The plug-in's update thread is the one thread of this process that starts inside si_velt.dll.
HANDLE FindUpdateThread(std::string* error) {
  HMODULE dll = GetModuleHandleA("si_velt.dll");
  if (dll == nullptr) {
    *error = "si_velt.dll is not loaded";
    return nullptr;
  }
  auto* base = reinterpret_cast<const std::uint8_t*>(dll);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t end = begin + nt->OptionalHeader.SizeOfImage;
  using QueryFn = LONG(WINAPI*)(HANDLE, LONG, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
  if (query == nullptr) {
    *error = "no NtQueryInformationThread";
    return nullptr;
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    *error = "no thread snapshot";
    return nullptr;
  }
  HANDLE found = nullptr;
  int matches = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    void* start = nullptr;
    if (query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof(start), nullptr) >= 0 &&
        reinterpret_cast<std::uintptr_t>(start) >= begin && reinterpret_cast<std::uintptr_t>(start) < end) {
      ++matches;
      if (found != nullptr) CloseHandle(found);
      found = thread;
    } else {
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
  if (matches != 1) {
    if (found != nullptr) CloseHandle(found);
    *error = "found " + std::to_string(matches) + " threads started in si_velt.dll, not 1";
    return nullptr;
  }
  return found;
}

double ThreadCpuMs(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1.0;
  auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 10000.0;  // 100 ns units
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: velt_steady_decode_dll.exe FILE.ogg [PITCH]\n");
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: velt_steady_decode_dll.exe FILE.ogg [PITCH]\n");
    return 2;
  }
  // A higher pitch plays the file faster; a half must still last longer than an update period.
  const float pitch = argc >= 3 ? static_cast<float>(std::atof(argv[2])) : 2.0f;
  if (!(pitch >= 1.0f && pitch <= 3.0f)) return Fail("PITCH must be 1 to 3");
  std::vector<std::uint8_t> ogg = velt_bench::ReadFileBytes(argv[1]);
  if (ogg.empty()) return Fail(std::string("cannot read ") + argv[1]);

  std::string error;
  velt_bench::Dll dll;
  if (!velt_bench::StartDll(ogg, kOutputRate, kChannels, &dll, &error)) return Fail(error);
  SoundImp* imp = dll.imp;
  HostFunctions* fn = dll.fn;
  HostSound* stream = dll.records->AddSound();
  if (!imp->LoadSound(stream, "stream.ogg")) return Fail("LoadSound of the Ogg failed");
  const std::int32_t pcmBytes = stream->byteLength;
  const std::int32_t halfBytes = kOutputRate;  // a channel buffer is two halves of the output rate's bytes
  if (pcmBytes <= 4 * halfBytes) return Fail("the file must be longer than four halves");
  // The PCM sample is written in the file's format, which the bench's files have.
  constexpr double kFileBytesPerSecond = 44100.0 * 4.0;
  if (std::fabs(stream->duration * kFileBytesPerSecond - pcmBytes) > 0.01 * kFileBytesPerSecond) {
    return Fail("the file must be 16-bit stereo at 44100 Hz");
  }
  velt_host::AddMemoryFile("pcm.wav", velt_bench::PcmWav(44100, static_cast<std::uint32_t>(pcmBytes)));
  HostSound* pcm = dll.records->AddSound();
  if (!imp->LoadSound(pcm, "pcm.wav")) return Fail("LoadSound of the PCM sample failed");
  if (pcm->byteLength != pcmBytes) return Fail("the PCM sample's length differs from the Ogg's");
  HANDLE updateThread = FindUpdateThread(&error);
  if (updateThread == nullptr) return Fail(error);

  // Plays kStreams channels of the sound to their end; returns the update thread's CPU time.
  auto play = [&](HostSound* sound, double* cpuMs) -> bool {
    const double expectedSeconds = static_cast<double>(pcmBytes) / kFileBytesPerSecond / pitch;
    std::vector<std::int32_t> ids;
    const double before = ThreadCpuMs(updateThread);
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kStreams; ++n) ids.push_back(fn->PlaySound(sound, 1.0f, 0.0f, pitch));
    for (std::int32_t id : ids) {
      if (id == 0) return false;
    }
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      bool playing = false;
      for (std::int32_t id : ids) playing = playing || fn->IsChannelPlaying(id);
      if (!playing) break;
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > 2 * expectedSeconds + 5) {
        std::fprintf(stderr, "velt_steady_decode_dll: the channels did not end\n");
        return false;
      }
    }
    // Ended by its length, a play must have lasted that long, or its refills did not all run.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < 0.9 * expectedSeconds) {
      std::fprintf(stderr, "velt_steady_decode_dll: played %.1f s, not %.1f s\n", seconds, expectedSeconds);
      return false;
    }
    *cpuMs = ThreadCpuMs(updateThread) - before;
    return before >= 0.0 && *cpuMs >= 0.0;
  };
  double oggMs = 0.0, pcmMs = 0.0;
  if (!play(stream, &oggMs)) return Fail("the Ogg play failed");
  if (!play(pcm, &pcmMs)) return Fail("the PCM play failed");
  CloseHandle(updateThread);
  imp->FreeSound(stream);
  imp->FreeSound(pcm);
  imp->Shutdown();
  // Every byte after each start's first half was decoded by a refill.
  const double decodedBytes = static_cast<double>(kStreams) * static_cast<double>(pcmBytes - halfBytes);
  std::printf("dll_steady_ns_per_byte %.4f %.1f %.1f %.0f\n", (oggMs - pcmMs) * 1e6 / decodedBytes, oggMs, pcmMs,
              decodedBytes);
  return 0;
}
