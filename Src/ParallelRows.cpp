#include "ParallelRows.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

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

  // Under FMutex.
  void StartHelpers() {
    for (; FHelpers < FBands - 1; ++FHelpers)
      std::thread([this] { HelperLoop(); }).detach();
  }

  void HelperLoop() {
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
  int FBands = 1;
};

} // namespace

int ParallelRowsBands() { return TRowPool::Instance().Bands(); }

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
  std::vector<TBand> bands;
  TBatch batch;
  batch.Fn = &fn;
  int top = 0;
  for (int i = 0; i < count && top < rows; ++i) {
    int bottom = i + 1 == count ? rows : static_cast<int>(static_cast<long long>(rows) * (i + 1) / count);
    bottom -= bottom % align;
    if (bottom <= top)
      continue;
    bands.push_back({&batch, static_cast<int>(bands.size()), top, i + 1 == count ? rows : bottom});
    top = bands.back().Bottom;
  }
  if (top < rows) // alignment left rows over: the last band takes them
    bands.back().Bottom = rows;
  pool.Run(batch, bands);
  if (batch.Error)
    std::rethrow_exception(batch.Error);
}

void ParallelRows(int rows, int align, int minRows, const std::function<void(int top, int bottom)> &fn) {
  ParallelRows(rows, align, minRows, [&fn](int, int top, int bottom) { fn(top, bottom); });
}
