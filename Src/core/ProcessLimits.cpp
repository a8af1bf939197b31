#include "core/ProcessLimits.h"

#include <atomic>
#include <fstream>
#include <malloc.h>
#include <sys/resource.h>

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return;
  rlim_t want = limit.rlim_max;
  if (want == RLIM_INFINITY) {
    // The kernel refuses more than its per-process maximum.
    long long maximum = 0;
    std::ifstream("/proc/sys/fs/nr_open") >> maximum;
    if (maximum <= 0)
      return;
    want = static_cast<rlim_t>(maximum);
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= want)
    return;
  limit.rlim_cur = want;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void TuneAllocatorForBatches() {
  ::mallopt(M_ARENA_MAX, 1);
  // Setting the bound also stops the allocator from moving it.
  ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

void ReturnFreedMemoryNowAndThen() {
  static std::atomic<unsigned> calls{0};
  if (calls.fetch_add(1, std::memory_order_relaxed) % 32 == 31)
    ::malloc_trim(0);
}
