#pragma once
// Run-time loading of the media libraries and binding of their entry points
// (see FFmpegEntries.h for the table every engine unit calls through).
//
// Libraries are looked for in the library folder (the folder "LibAV" beside
// the program, as a rule) and, when a file is not there, by soname through
// the normal search order. Loading is idempotent. Thread: main thread only,
// while no task or player runs.

#include "core/FFmpegEntries.h"

#include <cstdint>
#include <mutex>
#include <string>

// Library table indexes.
enum TLibraryIndex : int {
  libAVCodec = 0,
  libAVDevice = 1,
  libAVFilter = 2,
  libAVFormat = 3,
  libAVUtil = 4,
  libSWScale = 5,
  libSWResample = 6,
  libSDL = 7,
  LIBRARY_COUNT = 8
};

// A set of libraries: bit i is the library with index i.
using TLibSet = uint32_t;
constexpr TLibSet LibBit(TLibraryIndex i) {
  return TLibSet(1) << i;
}
// The conversion component, task preparation and the probe.
constexpr TLibSet CONVERTER_LIBS = LibBit(libAVCodec) | LibBit(libAVFilter) | LibBit(libAVFormat) | LibBit(libAVUtil) |
                                   LibBit(libSWScale) | LibBit(libSWResample);
// The player: the converter set plus SDL.
constexpr TLibSet PLAYER_LIBS = CONVERTER_LIBS | LibBit(libSDL);

class TFFmpegLoader {
public:
  TFFmpegLoader() = default;
  TFFmpegLoader(const TFFmpegLoader &) = delete;
  TFFmpegLoader &operator=(const TFFmpegLoader &) = delete;

  // The library folder; empty means the normal search order only.
  void SetLibPath(const std::string &folder);
  const std::string &LibPath() const { return FLibPath; }
  const std::string &LastErrMsg() const { return FLastErrMsg; }

  // Overrides a library's file name (empty restores the default soname).
  void SetLibFileName(TLibraryIndex index, const std::string &fileName);
  // The override if set, else the default soname ("libavcodec.so.59", ...).
  std::string GetLibFileName(TLibraryIndex index) const;
  // The file a loaded library came from (empty when not loaded).
  std::string LoadedPath(TLibraryIndex index) const;

  bool LoadLib(TLibraryIndex index);
  // Loads every library of the set in dependency order. On failure the
  // libraries this call loaded are unloaded again; those loaded before stay.
  bool LoadLibs(TLibSet set);
  bool IsLibLoaded(TLibraryIndex index) const;
  bool LibsLoaded(TLibSet set) const;
  void UnloadLib(TLibraryIndex index);
  void UnloadLibs(TLibSet set);

  // How many times a library was bound since start (tests: idempotence).
  int BindCount(TLibraryIndex index) const;

  bool LogHook = true; // install the engine log callback when avutil binds

private:
  struct TLibraryStatus {
    std::string FileName; // override
    std::string LoadedPath;
    void *Handle = nullptr;
    bool Bound = false;
    int BindCount = 0;
  };
  void *OpenModule(const std::string &folder, const std::string &file, std::string &triedPath);

  std::string FLibPath;
  std::string FLastErrMsg;
  TLibraryStatus FStatus[LIBRARY_COUNT];
  void *FPostProc = nullptr; // avfilter's dependency, loaded from the folder when there
};

// The one loader of the process.
TFFmpegLoader &FFLoader();

// Held around every codec open and close and around the transcoder's
// stream-information read, so that no two threads open or close codecs at
// once.
std::mutex &CodecLock();
