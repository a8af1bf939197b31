/*
 * Collects log output from the media libraries and from engine code and hands it line by line to
 * one handler. Library messages are filtered in the callback by gLibraryLevel, a number on the
 * libraries' scale in steps of 8. Engine messages are filtered by the instance's FLogLevel, and
 * SetLogLevel keeps the two in step. Library text is buffered per kernel thread until a line feed
 * completes a line, and each line then goes through Deliver, which either posts it to the main
 * thread or calls the handler under the delivery mutex. The one instance is registered in
 * gInstance, and FFLogger creates it on demand.
 */
#include "core/FFmpegLogger.h"

#include "core/FFmpegEntries.h"
#include "core/MainThread.h"
#include "core/StrFormat.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// 32 is the libraries' info level.
std::atomic<int> gLibraryLevel{32};
std::mutex gInstanceMutex;
TFFLogger *gInstance = nullptr;

// Text received per thread since its last complete line.
struct TPendingTable {
  std::mutex Mutex;
  std::unordered_map<uint32_t, std::string> Pending;
};
TPendingTable &PendingTable() {
  // Entries are never removed: one string is kept per thread that has ever logged.
  static auto *table = new TPendingTable; // outlives late logging threads
  return *table;
}

constexpr size_t kMessageBuffer = 2048;

} // namespace

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(gettid());
}

// Maps the ordinal n to (n - 1) * 8: llQuiet gives -8, llError 16, llInfo 32 and llDebug 48.
int LogLevelToLibrary(TLogLevel level) {
  return (static_cast<int>(level) - 1) * 8;
}

// For example, -8 gives shifted -1, floorDiv -1 and llQuiet; 20 gives floorDiv 2 and llError.
TLogLevel LibraryToLogLevel(int n) {
  if (n < -8)
    return llQuiet;
  if (n >= 48)
    return llDebug;
  // Floor division: C++ division truncates toward zero, which would map -8
  // to llPanic instead of llQuiet.
  const int shifted = n < 0 ? n + 7 : n;
  const int floorDiv = shifted >= 0 ? shifted / 8 : -((-shifted + 7) / 8);
  const int ordinal = floorDiv + 1;
  return static_cast<TLogLevel>(ordinal);
}

// Indexed by ordinal, so level must be one of the eight enumerators.
const char *LogLevelName(TLogLevel level) {
  static const char *const names[] = {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug"};
  return names[level];
}

// Starts from the current library level, so a logger created after an earlier one was destroyed
// keeps that logger's level.
TFFLogger::TFFLogger() : FLogLevel(LibraryToLogLevel(gLibraryLevel.load())) {
  std::lock_guard lock(gInstanceMutex);
  if (gInstance)
    throw EFFmpegMisuse("Allow creating only one instance of TFFLogger.");
  gInstance = this;
}

TFFLogger::~TFFLogger() {
  std::lock_guard lock(gInstanceMutex);
  if (gInstance == this)
    gInstance = nullptr;
}

// The lock is released before construction because the constructor takes gInstanceMutex, which is
// not recursive. A thread that loses the race gets EFFmpegMisuse, ignores it and finds the
// winner's instance on the next check.
TFFLogger &FFLogger() {
  std::unique_lock lock(gInstanceMutex);
  while (!gInstance) {
    // Created without owner; lives for the rest of the process unless
    // someone destroys it explicitly. Another thread may win the race.
    lock.unlock();
    try {
      new TFFLogger();
    } catch (const EFFmpegMisuse &) {
    }
    lock.lock();
  }
  return *gInstance;
}

int TFFLogger::LibraryLevel() {
  return gLibraryLevel.load();
}

void TFFLogger::SetLogLevel(TLogLevel level) {
  if (level == FLogLevel)
    return;
  FLogLevel = level;
  ApplyLevel();
}

// Without avutil bound, only the number is stored; HookLibraryLog applies it when avutil binds.
void TFFLogger::ApplyLevel() {
  gLibraryLevel = LogLevelToLibrary(FLogLevel);
  if (ff.av_log_set_level)
    ff.av_log_set_level(gLibraryLevel);
}

void TFFLogger::SetLogLevelByName(const std::string &name) {
  static const struct {
    const char *Name;
    int Level;
  } names[] = {{"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
               {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
  for (const auto &n : names)
    if (strcasecmp(name.c_str(), n.Name) == 0) {
      // Names go through the library scale as well, for example "error" gives 16 and then llError.
      SetLogLevel(LibraryToLogLevel(n.Level));
      return;
    }
  // The whole text must be a decimal number ("20abc" is not).
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(name.c_str(), &end, 10);
  if (name.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    throw EFFmpegError("'" + name + "' is not a valid integer value");
  // A number is rounded down to its level: "20" gives llError, and the library level then becomes
  // 16, not 20.
  SetLogLevel(LibraryToLogLevel(static_cast<int>(value)));
}

void TFFLogger::SetOnLog(TLogEvent handler) {
  std::lock_guard lock(FHandlerMutex);
  FOnLog = std::move(handler);
}

// The handler is copied under FHandlerMutex, so SetOnLog may run concurrently and the call itself
// happens outside that lock. The recursive delivery mutex makes handlers run one at a time while
// letting a handler that logs re-enter on the same thread.
void TFFLogger::Deliver(const void *sender, uint32_t threadId, TLogLevel level, const std::string &msg) {
  TLogEvent handler;
  {
    std::lock_guard lock(FHandlerMutex);
    handler = FOnLog;
  }
  if (!handler)
    return;
  if (TriggerEventInMainThread && !MainThread::IsMainThread()) {
    MainThread::PostToMainThread([handler, sender, threadId, level, msg] { handler(sender, threadId, level, msg); });
    return;
  }
  std::lock_guard lock(FDeliveryMutex);
  handler(sender, threadId, level, msg);
}

namespace {
// Engine messages: up to the setting, and verbose reports at every setting
// but quiet.
bool EngineMessageShown(TLogLevel level, TLogLevel setting) {
  // For example, with the setting llError, llVerbose messages are shown but llInfo messages are
  // not.
  return level <= setting || (level == llVerbose && setting != llQuiet);
}
} // namespace

void TFFLogger::Log(const void *sender, TLogLevel level, const std::string &msg) {
  if (EngineMessageShown(level, FLogLevel))
    Deliver(sender, CurrentThreadId(), level, msg);
}

void TFFLogger::LogFmt(const void *sender, TLogLevel level, const char *fmt, ...) {
  if (!EngineMessageShown(level, FLogLevel))
    return;
  va_list vl;
  va_start(vl, fmt);
  const std::string text = VFormat(fmt, vl);
  va_end(vl);
  Deliver(sender, CurrentThreadId(), level, text);
}

// The filter uses the library level, not FLogLevel. A prefix "[name @ address]" is added only at
// the start of a new line, taken from the AVClass that the libraries' convention places first in
// avcl.
void TFFLogger::LibraryCallback(void *avcl, int level, const char *fmt, va_list vl) {
  if (level >= 0)
    level &= 0xff; // strip colour tint bits
  if (level > gLibraryLevel.load())
    return;

  char prefix[256] = "";
  const AVClass *cls = avcl ? *static_cast<const AVClass *const *>(avcl) : nullptr;
  if (cls) {
    const char *name = cls->item_name ? cls->item_name(avcl) : cls->class_name;
    std::snprintf(prefix, sizeof prefix, "[%s @ %016" PRIXPTR "]", name ? name : "", reinterpret_cast<uintptr_t>(avcl));
  }

  // One library message fits in 2048 bytes; a longer one is cut, keeping its
  // final line feed so that it does not merge with the next line.
  char buf[kMessageBuffer] = {};
  va_list copy;
  va_copy(copy, vl);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
  va_end(copy);
  // n at or above the buffer size means vsnprintf cut the text. It is formatted again in full only
  // to check its last character, and then buf[2046] becomes the line feed in front of the
  // terminator.
  if (n >= static_cast<int>(sizeof buf)) {
    std::vector<char> full(static_cast<size_t>(n) + 1);
    std::vsnprintf(full.data(), full.size(), fmt, vl);
    if (full[static_cast<size_t>(n) - 1] == '\n')
      buf[sizeof buf - 2] = '\n';
  }

  const uint32_t tid = CurrentThreadId();
  std::vector<std::string> lines;
  {
    TPendingTable &table = PendingTable();
    std::lock_guard lock(table.Mutex);
    // Text without a line feed stays pending until a later message on the same thread completes
    // it.
    std::string &pending = table.Pending[tid];
    if (pending.empty())
      pending = std::string(prefix) + buf;
    else
      pending += buf;
    size_t lf;
    while ((lf = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, lf));
      pending.erase(0, lf + 1);
    }
  }
  if (lines.empty())
    return;
  TFFLogger *logger;
  {
    std::lock_guard lock(gInstanceMutex);
    logger = gInstance;
  }
  // Lines are already removed from the pending text, so without a logger they are lost.
  if (!logger)
    return;
  // All lines of one message share its mapped level and have the logger itself as sender.
  const TLogLevel mapped = LibraryToLogLevel(level);
  for (const auto &line : lines)
    logger->Deliver(logger, tid, mapped, line);
}

namespace {
void LibraryCallbackThunk(void *avcl, int level, const char *fmt, va_list vl) {
  TFFLogger::LibraryCallback(avcl, level, fmt, vl);
}
} // namespace

// Does nothing until avutil is bound.
void TFFLogger::HookLibraryLog() {
  if (!ff.av_log_set_callback)
    return;
  ff.av_log_set_callback(LibraryCallbackThunk);
  if (ff.av_log_set_level)
    ff.av_log_set_level(gLibraryLevel);
}

// The default callback is restored only when both slots are bound.
void TFFLogger::UnhookLibraryLog() {
  if (ff.av_log_set_callback && ff.av_log_default_callback)
    ff.av_log_set_callback(ff.av_log_default_callback);
}
