// platform::Sleep, timeGetTime and CreateThread over the stand-in's virtual or real clock.
#include "platform/soft/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/soft/soft_control.h"
#include "platform/soft/world.h"

namespace soft {
namespace detail {
namespace {

constexpr std::uint32_t kRealMixPeriodMs = 10;
// A hand-off between the driver and a managed thread is mostly over within microseconds (an
// offline render makes thousands a second): waiting this long awake before blocking saves the
// blocked thread's wake-up, which costs more than the wait.
constexpr std::chrono::microseconds kSpinLimit{50};
// Far longer than any thread needs to reach its next Sleep, even under a sanitizer.
constexpr std::chrono::seconds kSettleLimit{120};

struct Sleeper {
  std::uint64_t deadlineUs;
  std::atomic<bool> woken{false};  // set under the clock's mutex; read without it while spinning
};

// Set when a managed thread first blocks or returns, so its creator may go on.
struct StartRecord {
  bool settled = false;
};

thread_local bool tManaged = false;
thread_local StartRecord* tStart = nullptr;
thread_local bool tInTurn = false;  // running a periodic thread's turn on its driver

// A periodic thread the driver runs itself, at each turn's deadline.
struct PeriodicTask {
  platform::PeriodicProc proc;
  void* param;
  std::uint64_t deadlineUs;
};

// A periodic thread on a thread of its own; firstSleepMs before its first turn.
struct PeriodicStart {
  platform::PeriodicProc proc;
  void* param;
  std::uint32_t firstSleepMs;
};

std::uint32_t PeriodicLoop(void* raw) {
  const PeriodicStart start = *static_cast<PeriodicStart*>(raw);
  delete static_cast<PeriodicStart*>(raw);
  if (start.firstSleepMs != 0) platform::Sleep(start.firstSleepMs);
  for (;;) {
    const std::uint32_t ms = start.proc(start.param);
    if (ms == platform::kPeriodicDone) return 0;
    platform::Sleep(ms);
  }
}

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// True once done() holds, false when kSpinLimit passed first; done() must read only atomics.
template <typename Done>
bool SpinUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpinLimit;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

std::int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Clock {
 public:
  std::uint64_t NowUs() const {
    if (virtual_) return virtualNowUs_;
    return realOffsetUs_ + static_cast<std::uint64_t>(SteadyUs() - realStartUs_);
  }

  bool IsVirtual() const { return virtual_; }

  void Sleep(std::uint32_t ms) {
    if (tInTurn) Fatal("soft: a periodic thread run by its driver tried to sleep inside its turn");
    if (!tManaged) {
      Advance(ms);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!virtual_) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    // A yield still waits for virtual time to move, so a polling loop cannot stall its driver.
    Sleeper sleeper{virtualNowUs_ + std::max<std::uint64_t>(ms, 1) * 1000u + NextJitterUsLocked()};
    sleepers_.push_back(&sleeper);
    --running_;
    if (tStart != nullptr) {
      tStart->settled = true;
      tStart = nullptr;
    }
    // Unlocked before the notification, so the driver does not wake only to wait for the mutex.
    lock.unlock();
    settled_.notify_all();
    // The driver no longer touches the sleeper once it marked it woken.
    auto woken = [&] { return sleeper.woken.load(std::memory_order_acquire); };
    if (SpinUntil(woken)) return;
    lock.lock();
    wake_.wait(lock, woken);
  }

  void Advance(std::uint32_t ms) {
    if (tManaged) Fatal("soft: a thread started with platform::CreateThread tried to advance the clock");
    if (!virtual_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    std::lock_guard<std::mutex> driving(driverMutex_);
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    WaitUntilSettled(lock);
    const std::uint64_t targetUs = virtualNowUs_ + static_cast<std::uint64_t>(ms) * 1000u;
    for (;;) {
      std::uint64_t nextUs = targetUs + 1;
      for (const Sleeper* sleeper : sleepers_) nextUs = std::min(nextUs, sleeper->deadlineUs);
      for (const PeriodicTask* task : tasks_) nextUs = std::min(nextUs, task->deadlineUs);
      if (nextUs > targetUs) break;
      // Managed threads wake to cursors and output that already reflect their deadline.
      RenderUpTo(nextUs);
      virtualNowUs_ = nextUs;
      MarkWokenLocked([&](const Sleeper& sleeper) { return sleeper.deadlineUs <= nextUs; });
      std::vector<PeriodicTask*> due;
      for (PeriodicTask* task : tasks_) {
        if (task->deadlineUs <= nextUs) due.push_back(task);
      }
      lock.unlock();
      wake_.notify_all();
      for (PeriodicTask* task : due) RunTurn(task);
      WaitUntilSettled(lock);
    }
    RenderUpTo(targetUs);
    virtualNowUs_ = targetUs;
  }

  bool Start(platform::ThreadProc proc, void* param) {
    auto record = std::make_shared<StartRecord>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++running_;
      ++live_;
    }
    try {
      std::thread([this, proc, param, record] {
        tManaged = true;
        tStart = record.get();
        // A thread the scheduler has not run yet: its creator goes on before it starts.
        const std::uint32_t delayMs = startDelayMs_.load();
        if (delayMs != 0) platform::Sleep(delayMs);
        proc(param);
        std::lock_guard<std::mutex> lock(mutex_);
        record->settled = true;
        tStart = nullptr;
        --running_;
        --live_;
        settled_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      --live_;
      return false;
    }
    // New threads run until they block before the creator continues, so thread start is deterministic.
    std::unique_lock<std::mutex> lock(mutex_);
    if (virtual_) WaitUntil(lock, [&] { return record->settled; });
    return true;
  }

  void UseVirtual() {
    StopMixer();
    std::lock_guard<std::mutex> lock(mutex_);
    if (virtual_) return;
    virtualNowUs_ = NowUs();
    virtual_ = true;
  }

  void UseReal() {
    std::vector<PeriodicStart> resumed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!virtual_) return;
      realOffsetUs_ = virtualNowUs_.load();
      realStartUs_ = SteadyUs();
      virtual_ = false;
      MarkWokenLocked([](const Sleeper&) { return true; });
      // Periodic threads the driver ran go on as threads of their own, from their next deadline.
      for (PeriodicTask* task : tasks_) {
        const std::uint64_t leftUs = task->deadlineUs > virtualNowUs_ ? task->deadlineUs - virtualNowUs_ : 0;
        resumed.push_back({task->proc, task->param, static_cast<std::uint32_t>((leftUs + 999) / 1000)});
        delete task;
        --live_;
      }
      tasks_.clear();
    }
    wake_.notify_all();
    for (const PeriodicStart& start : resumed) StartPeriodicThread(start.proc, start.param, start.firstSleepMs);
    StartMixer();
  }

  // A periodic thread: run by the driver at its deadlines while the clock is virtual and
  // DrivePeriodicThreads is set, else a managed thread of its own.
  bool StartPeriodic(platform::PeriodicProc proc, void* param) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!virtual_ || !drivePeriodic_) {
      lock.unlock();
      return StartPeriodicThread(proc, param, 0);
    }
    if (tManaged) Fatal("soft: a periodic thread run by the driver must be started by a driver");
    auto* task = new PeriodicTask{proc, param, virtualNowUs_ + startDelayMs_.load() * 1000ull};
    tasks_.push_back(task);
    ++live_;
    const bool now = startDelayMs_.load() == 0;
    lock.unlock();
    // As a new thread, it runs until it first pauses before its creator goes on.
    if (now) RunTurn(task);
    return true;
  }

  void DrivePeriodic(bool drive) {
    std::lock_guard<std::mutex> lock(mutex_);
    drivePeriodic_ = drive;
  }

  // Moves virtual time to nowUs; sleepers keep the time they have left.
  void Relabel(std::uint64_t nowUs) {
    std::lock_guard<std::mutex> driving(driverMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t oldUs = virtualNowUs_;
    for (Sleeper* sleeper : sleepers_) sleeper->deadlineUs = sleeper->deadlineUs - oldUs + nowUs;
    for (PeriodicTask* task : tasks_) task->deadlineUs = task->deadlineUs - oldUs + nowUs;
    virtualNowUs_ = nowUs;
    RebaseOutput(nowUs);
  }

  void DelayStarts(std::uint32_t ms) { startDelayMs_ = ms; }

  void Jitter(std::uint32_t maxMs, std::uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    jitterMaxUs_ = static_cast<std::uint64_t>(maxMs) * 1000u;
    jitterState_ = seed * 2654435761u + 1;
  }

  std::int32_t Live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
  }

 private:
  [[noreturn]] static void Fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
  }

  bool StartPeriodicThread(platform::PeriodicProc proc, void* param, std::uint32_t firstSleepMs) {
    auto* start = new PeriodicStart{proc, param, firstSleepMs};
    if (Start(PeriodicLoop, start)) return true;
    delete start;
    return false;
  }

  // One turn on the driver's thread, then its next deadline as a managed sleep's would be; a turn
  // that ends the thread removes it. Called without the mutex.
  void RunTurn(PeriodicTask* task) {
    tInTurn = true;
    const std::uint32_t ms = task->proc(task->param);
    tInTurn = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (ms == platform::kPeriodicDone) {
      tasks_.erase(std::find(tasks_.begin(), tasks_.end(), task));
      delete task;
      --live_;
      return;
    }
    task->deadlineUs = virtualNowUs_ + std::max<std::uint64_t>(ms, 1) * 1000u + NextJitterUsLocked();
  }

  // A managed sleep's lateness, 0 to jitterMaxUs_ in whole microseconds; the same seed gives the
  // same lateness in the same order.
  std::uint64_t NextJitterUsLocked() {
    if (jitterMaxUs_ == 0) return 0;
    jitterState_ = jitterState_ * 6364136223846793005u + 1442695040888963407u;
    return (jitterState_ >> 33) % (jitterMaxUs_ + 1);
  }

  // The caller notifies wake_ once it let go of the mutex.
  template <typename Due>
  void MarkWokenLocked(Due due) {
    auto it = std::partition(sleepers_.begin(), sleepers_.end(), [&](const Sleeper* s) { return !due(*s); });
    for (auto woken = it; woken != sleepers_.end(); ++woken) {
      ++running_;  // counted before it runs, so the driver cannot see a false idle
      (*woken)->woken.store(true, std::memory_order_release);
    }
    sleepers_.erase(it, sleepers_.end());
  }

  // Until every managed thread blocks in a virtual Sleep (or returned). Takes the lock unlocked
  // and returns it locked: first a short spin without the mutex, in which they can get to their Sleep.
  void WaitUntilSettled(std::unique_lock<std::mutex>& lock) {
    auto settled = [&] { return running_.load(std::memory_order_acquire) == 0; };
    SpinUntil(settled);
    lock.lock();
    WaitUntil(lock, settled);
  }

  template <typename Done>
  void WaitUntil(std::unique_lock<std::mutex>& lock, Done done) {
    if (!settled_.wait_for(lock, kSettleLimit, done)) {
      Fatal("soft: a managed thread never blocked again in platform::Sleep (blocked on a lock its driver holds?)");
    }
  }

  void StartMixer() {
    std::lock_guard<std::mutex> lock(mixerMutex_);
    if (mixer_.joinable()) return;
    mixerStop_ = false;
    mixer_ = std::thread([this] {
      std::unique_lock<std::mutex> mixerLock(mixerMutex_);
      while (!mixerWake_.wait_for(mixerLock, std::chrono::milliseconds(kRealMixPeriodMs), [&] { return mixerStop_; })) {
        mixerLock.unlock();
        RenderUpTo(NowUs());
        mixerLock.lock();
      }
    });
  }

  void StopMixer() {
    std::thread mixer;
    {
      std::lock_guard<std::mutex> lock(mixerMutex_);
      mixerStop_ = true;
      mixer.swap(mixer_);
    }
    mixerWake_.notify_all();
    if (mixer.joinable()) mixer.join();
  }

  std::mutex mutex_;
  std::condition_variable wake_;     // sleepers wait here
  std::condition_variable settled_;  // drivers and creators wait here
  std::mutex driverMutex_;           // one advance at a time
  std::atomic<bool> virtual_{true};
  std::atomic<std::uint64_t> virtualNowUs_{0};
  std::atomic<std::uint64_t> realOffsetUs_{0};
  std::atomic<std::int64_t> realStartUs_{0};
  std::atomic<std::int32_t> running_{0};  // managed threads not blocked in a virtual Sleep; changed under mutex_
  std::int32_t live_ = 0;
  std::atomic<std::uint32_t> startDelayMs_{0};  // of the clock's time, before a new thread runs its procedure
  std::uint64_t jitterMaxUs_ = 0;    // a managed virtual sleep ends up to this much late; under mutex_
  std::uint64_t jitterState_ = 1;    // the lateness generator's state; under mutex_
  std::vector<Sleeper*> sleepers_;
  std::vector<PeriodicTask*> tasks_;  // periodic threads the driver runs; under mutex_
  bool drivePeriodic_ = false;        // new periodic threads are run by the driver; under mutex_

  std::mutex mixerMutex_;
  std::condition_variable mixerWake_;
  bool mixerStop_ = false;
  std::thread mixer_;
};

// Never destroyed: detached threads may still sleep on it while the process exits.
Clock& TheClock() {
  static Clock* clock = new Clock;
  return *clock;
}

}  // namespace

std::uint64_t ClockNowUs() { return TheClock().NowUs(); }

}  // namespace detail

void Reset() {
  detail::Clock& clock = detail::TheClock();
  clock.UseVirtual();
  clock.DelayStarts(0);
  clock.Jitter(0, 0);
  clock.DrivePeriodic(false);
  clock.Relabel(0);
  detail::ResetWorld();
}

void UseVirtualClock() { detail::TheClock().UseVirtual(); }
void UseRealClock() { detail::TheClock().UseReal(); }
bool IsVirtualClock() { return detail::TheClock().IsVirtual(); }
void AdvanceMs(std::uint32_t ms) { detail::TheClock().Advance(ms); }
std::uint64_t NowUs() { return detail::TheClock().NowUs(); }
void SetVirtualTimeUs(std::uint64_t us) {
  if (detail::TheClock().IsVirtual()) detail::TheClock().Relabel(us);
}
std::int32_t ManagedThreads() { return detail::TheClock().Live(); }
void DelayThreadStarts(std::uint32_t ms) { detail::TheClock().DelayStarts(ms); }
void JitterSleeps(std::uint32_t maxMs, std::uint32_t seed) { detail::TheClock().Jitter(maxMs, seed); }
void DrivePeriodicThreads(bool drive) { detail::TheClock().DrivePeriodic(drive); }

}  // namespace soft

namespace platform {

bool CreateThread(ThreadProc proc, void* param) {
  if (proc == nullptr) return false;
  return soft::detail::TheClock().Start(proc, param);
}

bool CreatePeriodicThread(PeriodicProc proc, void* param) {
  if (proc == nullptr) return false;
  return soft::detail::TheClock().StartPeriodic(proc, param);
}

bool InTurnOnClockDriver() { return soft::detail::tInTurn; }

void Sleep(std::uint32_t ms) { soft::detail::TheClock().Sleep(ms); }

std::uint32_t timeGetTime() { return static_cast<std::uint32_t>(soft::detail::TheClock().NowUs() / 1000u); }

}  // namespace platform
