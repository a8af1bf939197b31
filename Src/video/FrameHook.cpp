#include "video/FrameHook.h"

#include "core/FFmpegEntries.h"
#include "core/FFmpegLogger.h"

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <mutex>

namespace {

// Modules loaded by this process, by the file name they were loaded with.
// They are never unloaded: a task of another thread may still run their code.
struct TModuleCache {
  std::mutex Mutex;
  std::map<std::string, void *> Handles;
};
TModuleCache &ModuleCache() {
  static auto *cache = new TModuleCache;
  return *cache;
}

// Writes one error line through the libraries' log, as the libraries' own
// errors are; through the engine log while avutil is not bound.
void HookError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void HookError(const char *fmt, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (ff.av_log)
    ff.av_log(nullptr, AV_LOG_ERROR, "%s", line);
  else
    FFLogger().Log(nullptr, llError, line);
}

// The module's handle, loading it on first use; nullptr after a load failure
// (logged).
void *ModuleHandle(const std::string &fileName) {
  TModuleCache &cache = ModuleCache();
  std::lock_guard lock(cache.Mutex);
  auto it = cache.Handles.find(fileName);
  if (it != cache.Handles.end())
    return it->second;
  dlerror();
  void *handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *err = dlerror();
    HookError("%s\n", err ? err : fileName.c_str());
    return nullptr;
  }
  cache.Handles.emplace(fileName, handle);
  return handle;
}

} // namespace

std::vector<std::string> TFrameHookList::SplitWords(const std::string &value) {
  const char separator = value.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < value.size()) {
    if (value[pos] == separator) {
      ++pos; // consecutive separators count once
      continue;
    }
    size_t end = value.find(separator, pos);
    if (end == std::string::npos)
      end = value.size();
    words.push_back(value.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

int TFrameHookList::Add(const std::string &value) {
  std::vector<std::string> words = SplitWords(value);
  if (words.empty())
    return -2;
  if (static_cast<int>(words.size()) > MAX_WORDS) {
    HookError("Too many arguments for %s (at most %d words)\n", words[0].c_str(), MAX_WORDS);
    return -2;
  }
  const std::string &module = words[0];

  void *handle = ModuleHandle(module);
  if (!handle)
    return -2;

  THook hook;
  hook.Configure = reinterpret_cast<TFrameHookConfigureFunc>(dlsym(handle, "Configure"));
  hook.Process = reinterpret_cast<TFrameHookProcessFunc>(dlsym(handle, "Process"));
  hook.Release = reinterpret_cast<TFrameHookReleaseFunc>(dlsym(handle, "Release"));

  if (!hook.Process) {
    HookError("Failed to find Process entrypoint in %s\n", module.c_str());
    return -2;
  }
  if (!hook.Configure && words.size() > 1) {
    HookError("Failed to find Configure entrypoint in %s\n", module.c_str());
    return -2;
  }
  if (hook.Configure) {
    std::vector<char *> argv;
    for (std::string &w : words)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    if (hook.Configure(&hook.Context, static_cast<int>(words.size()), argv.data()) != 0) {
      HookError("Failed to Configure %s\n", module.c_str());
      return -22;
    }
  }
  FHooks.push_back(hook);
  return 0;
}

void TFrameHookList::Process(TFrameHookPicture *picture, int pixFmt, int width, int height, int64_t pts) const {
  for (const THook &hook : FHooks)
    hook.Process(hook.Context, picture, pixFmt, width, height, pts);
}

void TFrameHookList::ReleaseAll() {
  for (THook &hook : FHooks)
    if (hook.Release)
      hook.Release(hook.Context);
  FHooks.clear();
}
