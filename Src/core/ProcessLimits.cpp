#include "core/ProcessLimits.h"

#include <fstream>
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
