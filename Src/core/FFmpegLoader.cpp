/*
 * Loads the media libraries with dlopen at run time and fills the process-wide entry-point table
 * ff from each one with dlsym. Each library has a row in kLibraries with its default soname and a
 * generated bind/unbind pair. LoadLibs walks kLoadOrder and calls LoadLib, which opens the module
 * (from the library folder when the file is there, else by bare name), binds it, and unloads it
 * again if binding fails. Per-library state lives in FStatus: the handle, the path it came from,
 * the bound flag and the bind count. Binding avutil hooks the engine logger, binding avdevice
 * registers its devices, and loading avfilter may also open libpostproc from the same folder,
 * which unloading avfilter closes.
 */
#include "core/FFmpegLoader.h"

#include "core/FFBaseComponent.h"
#include "core/FFmpegLogger.h"

#include <cassert>
#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>

// Each slot stays nullptr until its library binds and is set back to nullptr when that library
// unloads.
TFFEntryPoints ff;

namespace {

struct TLibraryItem {
  const char *BaseName;
  const char *SoName;
  void (*Bind)(void *handle, const std::string &fileName);
  void (*Unbind)();
};

// Formats with up to three string arguments, so fmt may use only %s conversions, at most three of
// them; snprintf truncates any result longer than 4095 characters.
std::string Format(const char *fmt, const std::string &a, const std::string &b, const std::string &c = {}) {
  char buf[4096];
  std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str(), c.c_str());
  return buf;
}

// The first dlerror() clears any pending error, so the text read after a failed dlsym belongs to
// this lookup. slot is written only on success; a miss throws EFFmpegError naming both the symbol
// and the file.
template <typename T> void Resolve(void *handle, const char *name, const std::string &fileName, T &slot) {
  dlerror();
  void *p = dlsym(handle, name);
  if (!p) {
    const char *err = dlerror();
    throw EFFmpegError(Format("Load function %s@%s error: %s", name, fileName, err ? err : "symbol not found"));
  }
  slot = reinterpret_cast<T>(p);
}

// Each library binds into a scratch table first and commits only when every
// entry point resolved, so a failed bind never leaves stale slots behind.
#define FF_RESOLVE(name) Resolve(handle, #name, fileName, tmp.name);
#define FF_COMMIT(name) ff.name = tmp.name;
#define FF_CLEAR(name) ff.name = nullptr;
// Each UnbindX clears exactly the slots its BindX fills, so unloading one library leaves the other
// libraries' slots intact.
#define FF_BINDER(fn, LIST)                                                                                            \
  void Bind##fn(void *handle, const std::string &fileName) {                                                           \
    TFFEntryPoints tmp;                                                                                                \
    LIST(FF_RESOLVE)                                                                                                   \
    LIST(FF_COMMIT)                                                                                                    \
  }                                                                                                                    \
  void Unbind##fn() {                                                                                                  \
    LIST(FF_CLEAR)                                                                                                     \
  }

FF_BINDER(AVCodec, FF_AVCODEC_ENTRIES)
FF_BINDER(AVDevice, FF_AVDEVICE_ENTRIES)
FF_BINDER(AVFilter, FF_AVFILTER_ENTRIES)
FF_BINDER(AVFormat, FF_AVFORMAT_ENTRIES)
FF_BINDER(AVUtil, FF_AVUTIL_ENTRIES)
FF_BINDER(SWScale, FF_SWSCALE_ENTRIES)
FF_BINDER(SWResample, FF_SWRESAMPLE_ENTRIES)
FF_BINDER(SDL, FF_SDL_ENTRIES)

#undef FF_BINDER
#undef FF_CLEAR
#undef FF_COMMIT
#undef FF_RESOLVE

const TLibraryItem kLibraries[LIBRARY_COUNT] = {
    {"avcodec", "libavcodec.so.59", BindAVCodec, UnbindAVCodec},
    {"avdevice", "libavdevice.so.59", BindAVDevice, UnbindAVDevice},
    {"avfilter", "libavfilter.so.8", BindAVFilter, UnbindAVFilter},
    {"avformat", "libavformat.so.59", BindAVFormat, UnbindAVFormat},
    {"avutil", "libavutil.so.57", BindAVUtil, UnbindAVUtil},
    {"swscale", "libswscale.so.6", BindSWScale, UnbindSWScale},
    {"swresample", "libswresample.so.4", BindSWResample, UnbindSWResample},
    {"SDL", "libSDL2-2.0.so.0", BindSDL, UnbindSDL},
};

// Dependency order: every library's own dependencies are loaded before it,
// so that a library taken from the folder links against the folder's copies
// and no second copy of avutil is mapped from the system.
const TLibraryIndex kLoadOrder[LIBRARY_COUNT] = {libAVUtil,   libSWResample, libSWScale,  libAVCodec,
                                                 libAVFormat, libAVFilter,   libAVDevice, libSDL};

// Only looked for in the library folder and only kept open for avfilter; none of its symbols are
// bound.
const char *kPostProcSoName = "libpostproc.so.56";

// stat follows symbolic links, so a link to a regular file also counts.
bool IsRegularFile(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// A function-local static is built on the first call, and C++ makes that construction thread-safe.
TFFmpegLoader &FFLoader() {
  static TFFmpegLoader loader;
  return loader;
}

std::mutex &CodecLock() {
  static std::mutex lock;
  return lock;
}

void TFFmpegLoader::SetLibPath(const std::string &folder) {
  FLibPath = folder;
}

void TFFmpegLoader::SetLibFileName(TLibraryIndex index, const std::string &fileName) {
  assert(index >= 0 && index < LIBRARY_COUNT);
  FStatus[index].FileName = fileName;
}

std::string TFFmpegLoader::GetLibFileName(TLibraryIndex index) const {
  assert(index >= 0 && index < LIBRARY_COUNT);
  // An empty override falls back to the soname in kLibraries.
  return FStatus[index].FileName.empty() ? kLibraries[index].SoName : FStatus[index].FileName;
}

std::string TFFmpegLoader::LoadedPath(TLibraryIndex index) const {
  return FStatus[index].LoadedPath;
}

int TFFmpegLoader::BindCount(TLibraryIndex index) const {
  return FStatus[index].BindCount;
}

// With a folder set and folder + file present as a regular file, that full path is opened;
// otherwise the bare name goes to dlopen's normal search. triedPath records which one was used.
// RTLD_NOW makes an unresolved symbol fail here rather than at the first call.
void *TFFmpegLoader::OpenModule(const std::string &folder, const std::string &file, std::string &triedPath) {
  const std::string full = folder + file;
  dlerror();
  if (!folder.empty() && IsRegularFile(full)) {
    triedPath = full;
    return dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  triedPath = file;
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Each stage is skipped when it is already done: an open handle is kept and a bound library is not
// bound again. The avutil log hook and avdevice registration at the end still run on every
// successful call.
bool TFFmpegLoader::LoadLib(TLibraryIndex index) {
  assert(index >= 0 && index < LIBRARY_COUNT);
  TLibraryStatus &st = FStatus[index];
  if (!st.Handle) {
    const std::string name = GetLibFileName(index);
    // Split at the last "/" only: ":" is an ordinary file-name character here.
    std::string folder, file = name;
    // For example, "/opt/av/libavcodec.so.59" splits into folder "/opt/av/" and file
    // "libavcodec.so.59". A bare name with FLibPath "/app/LibAV" gets folder "/app/LibAV/".
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) {
      folder = name.substr(0, slash + 1);
      file = name.substr(slash + 1);
    } else if (!FLibPath.empty()) {
      folder = FLibPath;
      if (folder.back() != '/')
        folder += '/';
    }
    // avfilter needs libpostproc; take it from the folder too when it is there.
    if (index == libAVFilter && !FPostProc && !folder.empty() && IsRegularFile(folder + kPostProcSoName))
      FPostProc = dlopen((folder + kPostProcSoName).c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string tried;
    st.Handle = OpenModule(folder, file, tried);
    if (!st.Handle) {
      const char *err = dlerror();
      // The message names folder + file even when only the bare name was tried.
      FLastErrMsg = Format("Load library %s error: %s", folder + file, err ? err : "unknown error");
      return false;
    }
    // The path actually passed to dlopen; Bind reports it in its error texts.
    st.LoadedPath = tried;
  }
  if (!st.Bound) {
    // On a bind failure the exception text becomes the last error and Bound stays false.
    try {
      kLibraries[index].Bind(st.Handle, st.LoadedPath);
      st.Bound = true;
      ++st.BindCount;
    } catch (const std::exception &e) {
      FLastErrMsg = e.what();
    }
  }
  // Closing the handle here means a later call retries from opening the file.
  if (!st.Bound) {
    UnloadLib(index);
    return false;
  }
  if (index == libAVUtil && LogHook)
    TFFLogger::HookLibraryLog();
  if (index == libAVDevice)
    ff.avdevice_register_all();
  return true;
}

// For example, with avutil loaded earlier and swscale failing to load, loadedHere holds only
// swresample, so only swresample is unloaded. The failing library was already unloaded by LoadLib.
bool TFFmpegLoader::LoadLibs(TLibSet set) {
  assert(set != 0 && "an empty library set is a programming error");
  TLibSet loadedHere = 0;
  for (TLibraryIndex index : kLoadOrder) {
    if (!(set & LibBit(index)))
      continue;
    const bool wasLoaded = IsLibLoaded(index);
    if (!LoadLib(index)) {
      // Unload only what this call loaded: libraries loaded earlier may be
      // in use by live tasks or players.
      UnloadLibs(loadedHere);
      return false;
    }
    if (!wasLoaded)
      loadedHere |= LibBit(index);
  }
  return true;
}

bool TFFmpegLoader::IsLibLoaded(TLibraryIndex index) const {
  return FStatus[index].Handle != nullptr && FStatus[index].Bound;
}

// Bits at or above LIBRARY_COUNT are ignored.
bool TFFmpegLoader::LibsLoaded(TLibSet set) const {
  assert(set != 0 && "an empty library set is a programming error");
  for (int i = 0; i < LIBRARY_COUNT; ++i)
    if ((set & LibBit(TLibraryIndex(i))) && !IsLibLoaded(TLibraryIndex(i)))
      return false;
  return true;
}

// Does nothing harmful for a library that was never loaded: Unbind only clears slots and the
// handle check skips dlclose. The log hook is removed first, while av_log_set_callback is still
// bound.
void TFFmpegLoader::UnloadLib(TLibraryIndex index) {
  TLibraryStatus &st = FStatus[index];
  if (index == libAVUtil && st.Bound)
    TFFLogger::UnhookLibraryLog();
  // Slots are cleared before the module goes, whatever state the bind left.
  kLibraries[index].Unbind();
  st.Bound = false;
  if (st.Handle) {
    dlclose(st.Handle);
    st.Handle = nullptr;
  }
  st.LoadedPath.clear();
  if (index == libAVFilter && FPostProc) {
    dlclose(FPostProc);
    FPostProc = nullptr;
  }
}

// Dependents go first and avutil last, so no library is closed while one that links against it is
// still mapped.
void TFFmpegLoader::UnloadLibs(TLibSet set) {
  // Reverse dependency order.
  for (int i = LIBRARY_COUNT - 1; i >= 0; --i)
    if (set & LibBit(kLoadOrder[i]))
      UnloadLib(kLoadOrder[i]);
}
