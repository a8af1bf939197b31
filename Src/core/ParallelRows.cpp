#include "core/ParallelRows.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// True when the calling thread runs below the process's normal priority (a
// task at a lowered priority: idle scheduling or a higher nice value than
// the main thread's). Its bands then stay on its own thread: the helpers run
// at normal priority and would take the time the user gave away.
bool CallerRunsLowered() {
  const int policy = sched_getscheduler(0);
  if (policy == SCHED_IDLE || policy == SCHED_BATCH)
    return true;
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  return errno == 0 && own > process;
}

// One ParallelRows call: its bands still to finish and its first error.
struct TBatch {
  const std::function<void(int, int, int)> *Fn = nullptr;
  int Pending = 0; // guarded by the pool's mutex
  std::exception_ptr Error;
  std::condition_variable Done;
};

struct TBand {
  TBatch *Batch;
  int Index, Top, Bottom;
};

class TRowPool {
public:
  static TRowPool &Instance() {
    // Never destroyed: helper threads may still wait on it while the
    // process exits.
    static auto *pool = new TRowPool;
    return *pool;
  }

  int Bands() const { return FBands; }

  void Run(TBatch &batch, const std::vector<TBand> &bands) {
    std::unique_lock lock(FMutex);
    StartHelpers();
    batch.Pending = static_cast<int>(bands.size());
    // The caller's own band is the first; the others are queued.
    for (size_t i = 1; i < bands.size(); ++i)
      FQueue.push_back(bands[i]);
    FWork.notify_all();
    lock.unlock();
    Execute(bands[0]);
    lock.lock();
    // Bands of this call that no helper has taken yet run here.
    for (auto it = FQueue.begin(); it != FQueue.end();) {
      if (it->Batch != &batch) {
        ++it;
        continue;
      }
      const TBand band = *it;
      FQueue.erase(it);
      lock.unlock();
      Execute(band);
      lock.lock();
      it = FQueue.begin();
    }
    batch.Done.wait(lock, [&] { return batch.Pending == 0; });
  }

private:
  TRowPool() {
    const unsigned cores = std::thread::hardware_concurrency();
    FBands = static_cast<int>(std::clamp(cores, 1u, 8u));
  }

  // Under FMutex. When the system refuses a thread (a process or memory
  // limit), the pool makes do with the helpers it has: callers take the
  // bands no helper takes, so every call still finishes.
  void StartHelpers() {
    while (FHelpers < FBands - 1 && !FNoMoreHelpers) {
      try {
        std::thread([this] { HelperLoop(); }).detach();
        ++FHelpers;
      } catch (const std::system_error &) {
        FNoMoreHelpers = true;
      }
    }
  }

  void HelperLoop() {
    // A helper inherits its creator's nice value, which may be raised (a task
    // at a higher priority): helpers run at the process's normal one.
    errno = 0;
    const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno == 0)
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), process);
    std::unique_lock lock(FMutex);
    for (;;) {
      FWork.wait(lock, [&] { return !FQueue.empty(); });
      const TBand band = FQueue.front();
      FQueue.pop_front();
      lock.unlock();
      Execute(band);
      lock.lock();
    }
  }

  // Runs one band and counts it done (takes FMutex for the count).
  void Execute(const TBand &band) {
    std::exception_ptr error;
    try {
      (*band.Batch->Fn)(band.Index, band.Top, band.Bottom);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(FMutex);
    if (error && !band.Batch->Error)
      band.Batch->Error = error;
    if (--band.Batch->Pending == 0)
      band.Batch->Done.notify_all();
  }

  std::mutex FMutex;
  std::condition_variable FWork;
  std::deque<TBand> FQueue;
  int FHelpers = 0; // started so far (detached; they live as long as the process)
  bool FNoMoreHelpers = false;
  int FBands = 1;
};

// count bands over rows [0, rows), edges on multiples of align.
std::vector<TBand> SplitBands(TBatch *batch, int rows, int align, int count) {
  std::vector<TBand> bands;
  int top = 0;
  for (int i = 0; i < count && top < rows; ++i) {
    int bottom = i + 1 == count ? rows : static_cast<int>(static_cast<long long>(rows) * (i + 1) / count);
    bottom -= bottom % align;
    if (bottom <= top)
      continue;
    bands.push_back({batch, static_cast<int>(bands.size()), top, i + 1 == count ? rows : bottom});
    top = bands.back().Bottom;
  }
  if (top < rows) // alignment left rows over: the last band takes them
    bands.back().Bottom = rows;
  return bands;
}

} // namespace

int ParallelRowsBands() {
  return TRowPool::Instance().Bands();
}

void ParallelRows(int rows, int align, int minRows, const std::function<void(int band, int top, int bottom)> &fn) {
  if (rows <= 0)
    return;
  align = std::max(align, 1);
  minRows = std::max(minRows, 1);
  TRowPool &pool = TRowPool::Instance();
  const int count = std::clamp(rows / minRows, 1, pool.Bands());
  if (count == 1) {
    fn(0, 0, rows);
    return;
  }
  if (CallerRunsLowered()) {
    // The same bands, one after another on this thread (per-band state
    // stays the same whichever way they run).
    std::vector<TBand> bands = SplitBands(nullptr, rows, align, count);
    for (const TBand &band : bands)
      fn(band.Index, band.Top, band.Bottom);
    return;
  }
  TBatch batch;
  batch.Fn = &fn;
  pool.Run(batch, SplitBands(&batch, rows, align, count));
  if (batch.Error)
    std::rethrow_exception(batch.Error);
}

void ParallelRows(int rows, int align, int minRows, const std::function<void(int top, int bottom)> &fn) {
  ParallelRows(rows, align, minRows, [&fn](int, int top, int bottom) { fn(top, bottom); });
}
