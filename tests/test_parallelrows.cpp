// Row bands run on the helper threads: every row exactly once, aligned band
// edges, errors rethrown after all bands, and many callers at once.
//
// Test labels: threads
#include "core/ParallelRows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Band {
  int Top, Bottom;
};

std::vector<Band> Bands(int rows, int align, int minRows, std::vector<std::atomic<int>> &hits) {
  std::mutex m;
  std::vector<Band> bands;
  ParallelRows(rows, align, minRows, [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y)
      hits[static_cast<size_t>(y)]++;
    std::lock_guard lock(m);
    bands.push_back({top, bottom});
  });
  return bands;
}

TEST(ParallelRows, EveryRowOnceInAlignedBands) {
  struct Case {
    int Rows, Align, MinRows;
  } cases[] = {{1, 1, 1}, {7, 2, 1}, {63, 1, 64}, {128, 2, 64}, {1080, 2, 64}, {1081, 4, 16}, {33, 8, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rows << " rows, align " << c.Align << ", min " << c.MinRows);
    std::vector<std::atomic<int>> hits(static_cast<size_t>(c.Rows));
    const std::vector<Band> bands = Bands(c.Rows, c.Align, c.MinRows, hits);
    for (int y = 0; y < c.Rows; ++y)
      ASSERT_EQ(hits[static_cast<size_t>(y)].load(), 1) << "row " << y;
    ASSERT_FALSE(bands.empty());
    EXPECT_LE(static_cast<int>(bands.size()), ParallelRowsBands());
    if (c.Rows < 2 * c.MinRows) {
      EXPECT_EQ(bands.size(), 1u) << "too few rows to split";
    }
    for (const Band &b : bands) {
      EXPECT_EQ(b.Top % c.Align, 0);
      EXPECT_TRUE(b.Bottom == c.Rows || b.Bottom % c.Align == 0) << b.Bottom;
    }
  }
  std::vector<std::atomic<int>> none(1);
  EXPECT_TRUE(Bands(0, 2, 1, none).empty());
}

TEST(ParallelRows, FirstErrorIsRethrownAfterEveryBandRan) {
  std::atomic<int> rowsDone{0};
  EXPECT_THROW(ParallelRows(1000, 1, 10,
                            [&](int top, int bottom) {
                              rowsDone += bottom - top;
                              if (top == 0)
                                throw std::runtime_error("band failed");
                            }),
               std::runtime_error);
  EXPECT_EQ(rowsDone.load(), 1000);
}

// Several tasks' hook passes at once: each call finishes with its own rows,
// whichever thread ran them.
TEST(ParallelRows, ManyCallersAtOnce) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const int rows = 100 + 37 * t + i;
        std::vector<std::atomic<int>> hits(static_cast<size_t>(rows));
        Bands(rows, 2, 8, hits);
        for (const auto &h : hits)
          if (h.load() != 1)
            ++wrong;
      }
    });
  for (std::thread &c : callers)
    c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A task at a lowered priority (idle scheduling, a higher nice value) keeps
// all its bands on its own thread, numbered as they would be on the helpers.
TEST(ParallelRows, LoweredCallerRunsEveryBandItself) {
  for (const bool idle : {true, false}) {
    std::thread caller([&] {
      if (idle) {
        sched_param param{};
        ASSERT_EQ(sched_setscheduler(0, SCHED_IDLE, &param), 0);
      } else {
        errno = 0;
        const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(process + 5, 19)), 0);
      }
      const std::thread::id self = std::this_thread::get_id();
      std::vector<int> numbers;
      int covered = 0;
      ParallelRows(1080, 2, 64, [&](int band, int top, int bottom) {
        EXPECT_EQ(std::this_thread::get_id(), self) << (idle ? "idle" : "nice");
        numbers.push_back(band);
        covered += bottom - top;
        // Long enough for an idle helper to take the next band if it could.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
      EXPECT_EQ(covered, 1080);
      for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], static_cast<int>(i));
      EXPECT_EQ(static_cast<int>(numbers.size()), std::min(ParallelRowsBands(), 1080 / 64));
    });
    caller.join();
  }
}

} // namespace
