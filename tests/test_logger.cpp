// The engine log: library output assembled into whole lines per thread with
// one prefix each, level mappings, SetLogLevelByName, the delivery rules of
// engine messages and delivery in the main thread.
//
// Test labels: threads

#include "TestSupport.h"
#include "core/FFmpegEntries.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One delivered log line as the OnLog handler saw it: the sender, the writer's thread id, the
// mapped engine level and the text without its line end.
struct TLine {
  const void *Sender;
  uint32_t Thread;
  TLogLevel Level;
  std::string Text;
};

// A library context: its first member points at its class.
struct TFakeContext {
  // Only the class pointer is set; the expected prefix depends on the context's address and the
  // class's item name, not on any other field.
  const AVClass *Class;
};

// Item-name callback for FakeClass: any non-null context is named "fakectx", the name PrefixOf
// puts in front of prefixed lines; only a null context gets "?".
const char *FakeItemName(void *ctx) {
  return static_cast<TFakeContext *>(ctx) == nullptr ? "?" : "fakectx";
}

const AVClass *FakeClass() {
  // Built once by the lambda on first call, so every TFakeContext shares one class whose address
  // stays valid for the whole run; all other fields are zeroed.
  static AVClass cls = [] {
    AVClass c{};
    c.class_name = "FakeClass";
    c.item_name = FakeItemName;
    return c;
  }();
  return &cls;
}

// Builds the prefix expected before a line from the context at ctx: the item name and the address
// as 16 upper-case hex digits, in brackets; 64 bytes hold it with room to spare.
std::string PrefixOf(const void *ctx) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[fakectx @ %016" PRIXPTR "]", reinterpret_cast<uintptr_t>(ctx));
  return buf;
}

// What the libraries do: call the installed callback with a va_list.
void Feed(void *ctx, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Packs the variable arguments into a va_list and calls LibraryCallback directly, so most tests
// drive the callback without going through the loaded library.
void Feed(void *ctx, int level, const char *fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  TFFLogger::LibraryCallback(ctx, level, fmt, vl);
  va_end(vl);
}

class LoggerTest : public ::testing::Test {
protected:
  // Each test starts at llInfo with main-thread delivery off, so the handler runs at once on
  // whichever thread logs and lines never wait in a queue.
  void SetUp() override {
    Logger().SetLogLevel(llInfo);
    Logger().TriggerEventInMainThread = false;
    // The handler may run on worker threads, so appends are made under FMutex.
    Logger().SetOnLog([this](const void *sender, uint32_t thread, TLogLevel level, const std::string &msg) {
      std::lock_guard lock(FMutex);
      FLines.push_back({sender, thread, level, msg});
    });
  }
  // Restores the state the rest of the run expects: no handler, main-thread delivery on and the
  // level llInfo.
  void TearDown() override {
    Logger().SetOnLog(nullptr);
    Logger().TriggerEventInMainThread = true;
    Logger().SetLogLevel(llInfo);
  }
  static TFFLogger &Logger() { return FFLogger(); }
  // Returns a copy taken under the lock, so callers can iterate while other threads still append.
  std::vector<TLine> Lines() {
    std::lock_guard lock(FMutex);
    return FLines;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto &l : Lines())
      out.push_back(l.Text);
    return out;
  }
  void ClearLines() {
    std::lock_guard lock(FMutex);
    FLines.clear();
  }

  // Two distinct contexts with the same class, so their prefixes differ only in the address.
  TFakeContext Ctx{FakeClass()};
  TFakeContext Ctx2{FakeClass()};

private:
  std::mutex FMutex;
  std::vector<TLine> FLines;
};

TEST_F(LoggerTest, HalfLinesJoinIntoOneLineWithOnePrefix) {
  // "abc" has no line end, so it stays in this thread's buffer and nothing is delivered yet.
  Feed(&Ctx, AV_LOG_INFO, "abc");
  EXPECT_TRUE(Lines().empty()) << "nothing before the line feed";
  Feed(&Ctx2, AV_LOG_INFO, "d%sf\n", "e"); // a continuation gets no prefix of its own
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The prefix comes from Ctx, the context of the first piece, even though the piece ending the
  // line was sent with Ctx2.
  EXPECT_EQ(lines[0].Text, PrefixOf(&Ctx) + "abcdef");
  EXPECT_EQ(lines[0].Level, llInfo);
  EXPECT_EQ(lines[0].Thread, CurrentThreadId());
  // Library lines are reported with the logger itself as sender, not the library context.
  EXPECT_EQ(lines[0].Sender, &Logger());
}

TEST_F(LoggerTest, PrefixOnlyForAContextWithAClass) {
  TFakeContext noClass{nullptr};
  // A null context and a context whose class is null both give bare text; only Ctx, which has a
  // class, gets the bracketed prefix.
  Feed(nullptr, AV_LOG_ERROR, "no context\n");
  Feed(&noClass, AV_LOG_ERROR, "no class\n");
  Feed(&Ctx, AV_LOG_ERROR, "with class\n");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"no context", "no class", PrefixOf(&Ctx) + "with class"}));
}

TEST_F(LoggerTest, OverlongMessageIsCutButKeepsItsLineEnd) {
  // 3000 characters are more than a line can hold; the test expects 2046 of them kept and the line
  // end still honoured, so "next" starts a line of its own instead of being appended.
  const std::string big(3000, 'x');
  Feed(nullptr, AV_LOG_WARNING, "%s\n", big.c_str());
  Feed(nullptr, AV_LOG_WARNING, "next\n");
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(2046, 'x'));
  EXPECT_EQ(texts[1], "next");
}

TEST_F(LoggerTest, TwoThreadsHalfLinesNeverMix) {
  // Each thread writes its lines in three pieces while the other does the
  // same; every delivered line must be one thread's whole line.
  constexpr int kLines = 300;
  // Start barrier: each thread counts itself in and spins until both have, so the two threads
  // write at the same time instead of one after the other.
  std::atomic<int> ready{0};
  const auto writer = [&](TFakeContext *ctx, char tag) {
    ++ready;
    while (ready < 2) {
    }
    for (int i = 0; i < kLines; ++i) {
      // Three calls per line with only the last ending it, so any shared line buffer would mix
      // pieces of A and B.
      Feed(ctx, AV_LOG_INFO, "%c%d", tag, i);
      Feed(ctx, AV_LOG_INFO, "-");
      Feed(ctx, AV_LOG_INFO, "%c\n", tag);
    }
  };
  // The ids are written inside the threads and read only after join, which orders the writes
  // before the reads.
  uint32_t tidA = 0, tidB = 0;
  std::thread a([&] {
    tidA = CurrentThreadId();
    writer(&Ctx, 'A');
  });
  std::thread b([&] {
    tidB = CurrentThreadId();
    writer(&Ctx2, 'B');
  });
  a.join();
  b.join();

  int seenA = 0, seenB = 0;
  for (const auto &line : Lines()) {
    // Each thread's lines must keep their order: n counts that thread's lines seen so far and must
    // match the number in the text, e.g. the third A line is the prefix plus "A2-A".
    const bool isA = line.Thread == tidA;
    ASSERT_TRUE(isA || line.Thread == tidB);
    const int n = isA ? seenA++ : seenB++;
    const char tag = isA ? 'A' : 'B';
    EXPECT_EQ(line.Text, PrefixOf(isA ? &Ctx : &Ctx2) + tag + std::to_string(n) + "-" + tag);
  }
  EXPECT_EQ(seenA, kLines);
  EXPECT_EQ(seenB, kLines);
}

TEST_F(LoggerTest, LibraryLevelsFilterAndIgnoreTintBits) {
  // The setting llInfo maps to library level 32, so a verbose message at 40 is filtered out.
  Feed(nullptr, AV_LOG_VERBOSE, "dropped at level 32\n");
  // The bits shifted up by 8 are ignored for the level, so AV_LOG_INFO | (3 << 8) still counts as
  // info and passes; the tinted debug line is dropped.
  Feed(nullptr, AV_LOG_INFO | (3 << 8), "tinted info\n");
  Feed(nullptr, AV_LOG_DEBUG | (5 << 8), "tinted debug\n");
  // Panic, library level 0, is delivered at every setting but quiet and is mapped to llPanic.
  Feed(nullptr, AV_LOG_PANIC, "panic\n");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, "tinted info");
  EXPECT_EQ(lines[0].Level, llInfo);
  EXPECT_EQ(lines[1].Level, llPanic);

  Logger().SetLogLevel(llDebug);
  Feed(nullptr, AV_LOG_DEBUG | (2 << 8), "debug\n");
  // Trace is 56 while llDebug maps to 48, so trace stays filtered even at the most detailed engine
  // level.
  Feed(nullptr, AV_LOG_TRACE, "trace is above the debug level 48\n");
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[2].Text, "debug");
  EXPECT_EQ(Lines()[2].Level, llDebug);
}

TEST(LogLevelTest, MappingBothWays) {
  // Each engine level covers its own library value up to the next one minus one, e.g. 39 is llInfo
  // and 40 llVerbose; everything at or below -8 is llQuiet and everything from 48 up is llDebug.
  const std::pair<int, TLogLevel> fromLibrary[] = {
      {-100, llQuiet}, {-9, llQuiet},   {-8, llQuiet},   {-7, llPanic}, {-1, llPanic},   {0, llPanic},    {7, llPanic},
      {8, llFatal},    {15, llFatal},   {16, llError},   {23, llError}, {24, llWarning}, {31, llWarning}, {32, llInfo},
      {39, llInfo},    {40, llVerbose}, {47, llVerbose}, {48, llDebug}, {56, llDebug},   {1000, llDebug},
  };
  for (const auto &[n, level] : fromLibrary)
    EXPECT_EQ(LibraryToLogLevel(n), level) << "library level " << n;

  // The reverse map gives the bottom of each range, and mapping that value again must return the
  // same engine level.
  const std::pair<TLogLevel, int> toLibrary[] = {{llQuiet, -8},   {llPanic, 0}, {llFatal, 8},    {llError, 16},
                                                 {llWarning, 24}, {llInfo, 32}, {llVerbose, 40}, {llDebug, 48}};
  for (const auto &[level, n] : toLibrary) {
    EXPECT_EQ(LogLevelToLibrary(level), n) << LogLevelName(level);
    EXPECT_EQ(LibraryToLogLevel(n), level) << "round trip of " << LogLevelName(level);
  }
}

TEST_F(LoggerTest, SetLogLevelByName) {
  // Each case gives the text to parse, the engine level it should select and the library level
  // that must follow; a number picks its range, e.g. "20" lies in 16..23 and selects llError with
  // library level 16.
  const struct {
    const char *Name;
    TLogLevel Level;
    int Library;
  } cases[] = {
      {"warning", llWarning, 24}, {"WARNING", llWarning, 24}, {"20", llError, 16},  {"quiet", llQuiet, -8},
      {"Panic", llPanic, 0},      {"fatal", llFatal, 8},      {"info", llInfo, 32}, {"verbose", llVerbose, 40},
      {"debug", llDebug, 48},     {"-8", llQuiet, -8},        {"56", llDebug, 48},  {"0", llPanic, 0},
  };
  for (const auto &c : cases) {
    // Moving to another level first makes sure the checked level comes from the name and not from
    // the previous state.
    Logger().SetLogLevel(c.Level == llInfo ? llError : llInfo); // make each case a change
    Logger().SetLogLevelByName(c.Name);
    EXPECT_EQ(Logger().LogLevel(), c.Level) << c.Name;
    // Checks the library level as well as the stored engine level, so the setting must have been
    // forwarded.
    EXPECT_EQ(TFFLogger::LibraryLevel(), c.Library) << c.Name;
  }
  Logger().SetLogLevel(llInfo);
  // Trailing text, an empty string, an unknown word and a number beyond int range all throw
  // EFFmpegError and leave the level at llInfo.
  for (const char *bad : {"20abc", "", "abc", "99999999999"}) {
    EXPECT_THROW(Logger().SetLogLevelByName(bad), EFFmpegError) << '"' << bad << '"';
    EXPECT_EQ(Logger().LogLevel(), llInfo) << "unchanged after \"" << bad << '"';
  }
}

TEST_F(LoggerTest, EngineMessageDeliveryRules) {
  // Apart from the commented exceptions, a message passes when its level is at or below the
  // setting, e.g. llWarning under llInfo passes and llInfo under llWarning does not.
  const struct {
    TLogLevel Setting;
    TLogLevel Message;
    bool Delivered;
  } cases[] = {
      {llError, llVerbose, true},                            // verbose reports show at every level but quiet
      {llQuiet, llVerbose, false}, {llQuiet, llQuiet, true}, // the always-shown level
      {llError, llError, true},    {llError, llWarning, false}, {llInfo, llDebug, false},
      {llDebug, llDebug, true},    {llWarning, llInfo, false},  {llInfo, llWarning, true},
  };
  int sender = 0;
  for (const auto &c : cases) {
    Logger().SetLogLevel(c.Setting);
    ClearLines();
    // The plain and the printf-style call are checked under the same case, so both must follow the
    // same filter.
    Logger().Log(&sender, c.Message, "engine message");
    Logger().LogFmt(&sender, c.Message, "formatted %d/%s", 7, "x");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), c.Delivered ? 2u : 0u)
        << "setting " << LogLevelName(c.Setting) << ", message " << LogLevelName(c.Message);
    if (c.Delivered) {
      EXPECT_EQ(lines[0].Text, "engine message");
      EXPECT_EQ(lines[1].Text, "formatted 7/x");
      EXPECT_EQ(lines[0].Sender, &sender);
      EXPECT_EQ(lines[0].Level, c.Message);
      // Direct delivery runs on this thread and records it as the writer.
      EXPECT_EQ(lines[0].Thread, CurrentThreadId());
    }
  }
}

// Workers log while the main thread changes the level (the "loglevel"
// option of a task being set up while another runs).
TEST_F(LoggerTest, LevelChangesWhileOtherThreadsLog) {
  // The worker logs engine and library warnings nonstop while this thread switches between llError
  // and llDebug 200 times.
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      Logger().Log(nullptr, llWarning, "engine warning");
      Feed(nullptr, AV_LOG_WARNING, "library warning\n");
    }
  });
  for (int i = 0; i < 200; ++i)
    Logger().SetLogLevel(i % 2 ? llError : llDebug);
  stop = true;
  worker.join();
  // Whatever the setting was at the moment of writing, each line that got through must carry
  // llWarning; the count is not checked because the filtering depends on timing.
  for (const auto &line : Lines())
    EXPECT_EQ(line.Level, llWarning);
}

TEST_F(LoggerTest, LinesFromOtherThreadsReachTheMainThreadInOrder) {
  // With main-thread delivery on, lines written on other threads are queued until the main thread
  // processes pending calls.
  Logger().TriggerEventInMainThread = true;
  struct TSeen {
    uint32_t HandlerThread;
    uint32_t Thread;
    std::string Text;
  };
  std::vector<TSeen> seen; // main thread only
  // The handler appends without a lock because the test expects it to run only on the main thread.
  Logger().SetOnLog([&](const void *, uint32_t thread, TLogLevel, const std::string &msg) {
    seen.push_back({CurrentThreadId(), thread, msg});
  });
  uint32_t workerTid = 0;
  std::thread worker([&] {
    workerTid = CurrentThreadId();
    // A library line, an engine line and a line sent in two pieces must keep one queue order:
    // first, second, third.
    Feed(&Ctx, AV_LOG_ERROR, "first\n");
    Logger().Log(nullptr, llError, "second");
    Feed(&Ctx, AV_LOG_ERROR, "thi");
    Feed(&Ctx, AV_LOG_ERROR, "rd\n");
  });
  worker.join(); // the worker never waits for the main thread
  // Nothing reaches the handler while the queue is unprocessed, even though the worker has already
  // finished.
  EXPECT_TRUE(seen.empty());
  // Runs the queued deliveries on this thread, which the test treats as the main thread.
  MainThread::ProcessPendingCalls();
  const std::vector<std::string> expected = {PrefixOf(&Ctx) + "first", "second", PrefixOf(&Ctx) + "third"};
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Text, expected[i]);
    EXPECT_EQ(seen[i].Thread, workerTid) << "the line keeps the thread that wrote it";
    EXPECT_EQ(seen[i].HandlerThread, CurrentThreadId()) << "the handler runs on the main thread";
  }

  // On the main thread itself delivery is direct.
  seen.clear();
  // From the main thread itself the handler runs during the call, without ProcessPendingCalls.
  Logger().Log(nullptr, llError, "direct");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "direct");
}

TEST_F(LoggerTest, ThroughTheLoadedLibrary) {
  // Loads the real libraries so this test goes through the library's own logging entry and the
  // installed callback.
  vt::LoadLibrariesOrFail();
  Logger().SetLogLevel(llWarning);
  EXPECT_EQ(ff.av_log_get_level(), AV_LOG_WARNING) << "the level reaches the library";
  // These two calls join into one line with the prefix of Ctx; the info line below is dropped
  // because the library level is now 24.
  ff.av_log(&Ctx, AV_LOG_WARNING, "from the %s ", "library");
  ff.av_log(&Ctx, AV_LOG_WARNING, "itself\n");
  ff.av_log(&Ctx, AV_LOG_INFO, "below the level\n");
  EXPECT_EQ(Texts(), std::vector<std::string>{PrefixOf(&Ctx) + "from the library itself"});
}

TEST(LoggerInstanceTest, OneInstanceAndANewOneKeepsTheLevel) {
  // FFLogger returns the one existing instance, creating it when there is none.
  TFFLogger &logger = FFLogger();
  try {
    // A second construction throws EFFmpegMisuse and leaves the first instance registered.
    TFFLogger second;
    ADD_FAILURE() << "a second logger was created";
  } catch (const EFFmpegMisuse &e) {
    EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
  }
  EXPECT_EQ(&FFLogger(), &logger) << "the existing logger stays";

  logger.SetLogLevel(llVerbose);
  // After the delete FFLogger makes a new instance, which reads its level from the library, still
  // holding the verbose level set just before.
  delete &logger; // FFLogger's logger has no owner
  TFFLogger &fresh = FFLogger();
  EXPECT_EQ(fresh.LogLevel(), llVerbose) << "a new logger starts from the library level";
  EXPECT_TRUE(fresh.TriggerEventInMainThread);
  // Back to llInfo so later tests start from the usual level.
  fresh.SetLogLevel(llInfo);
}

} // namespace
