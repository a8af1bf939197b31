#pragma once
// The engine log: one TFFLogger per process receives the media libraries'
// own log output (through a callback installed in avutil) and the engine's
// messages, filters them by level, assembles library output into whole lines
// per thread and hands each line to OnLog.
//
// Threads: Log/LogFmt and the library callback may be called from any
// thread. With TriggerEventInMainThread, lines from other threads are queued
// to the main thread (MainThread.h) in order; the calling thread does not
// wait, so a worker holding the codec lock can never deadlock against a main
// thread that wants it. Handlers run one at a time.

#include "core/FFBaseComponent.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// (Sender, thread id, level, line)
using TLogEvent = std::function<void(const void *sender, uint32_t threadId, TLogLevel level, const std::string &msg)>;

// Level mapping between TLogLevel and the libraries' numeric levels.
int LogLevelToLibrary(TLogLevel level);
TLogLevel LibraryToLogLevel(int level);
// "%s" of the level: "quiet", "panic", ... (for front ends).
const char *LogLevelName(TLogLevel level);

class TFFLogger : public TFFBaseComponent {
public:
  // Throws EFFmpegMisuse "Allow creating only one instance of TFFLogger."
  // when a logger exists already.
  TFFLogger();
  ~TFFLogger() override;

  TLogLevel LogLevel() const { return FLogLevel; }
  void SetLogLevel(TLogLevel level);
  // "quiet", "panic", "fatal", "error", "warning", "info", "verbose",
  // "debug" (any case) or a decimal library level. Throws EFFmpegError for
  // any other text.
  void SetLogLevelByName(const std::string &name);

  std::atomic<bool> TriggerEventInMainThread{true};
  void SetOnLog(TLogEvent handler);

  // A message from engine code: delivered when its level is at most
  // LogLevel, or when it is llVerbose and LogLevel is not llQuiet.
  void Log(const void *sender, TLogLevel level, const std::string &msg);
  void LogFmt(const void *sender, TLogLevel level, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

  // Installs the library callback and applies the level (the loader calls it
  // when avutil has been bound); UnhookLibraryLog restores the default.
  static void HookLibraryLog();
  static void UnhookLibraryLog();
  // The current library level (32 at start).
  static int LibraryLevel();

  // The library callback itself (exposed for tests that feed it directly).
  static void LibraryCallback(void *avcl, int level, const char *fmt, va_list vl);

private:
  void ApplyLevel();
  void Deliver(const void *sender, uint32_t threadId, TLogLevel level, const std::string &msg);

  // Read by Log on any thread while the main thread may change it.
  std::atomic<TLogLevel> FLogLevel;
  std::mutex FHandlerMutex;
  TLogEvent FOnLog;
  std::recursive_mutex FDeliveryMutex;
};

// The process-wide logger, created on first use.
TFFLogger &FFLogger();

// The kernel thread id of the caller.
uint32_t CurrentThreadId();
