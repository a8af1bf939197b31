#pragma once
// Start-up shared by the fuzz targets that call the media libraries: load
// them once and silence every log line (engine and library), so that a run
// spends its time on inputs, not on printing.

#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"

#include <cstdio>
#include <cstdlib>

inline void LoadMediaLibsForFuzzing() {
  FFLogger().TriggerEventInMainThread = false;
  FFLogger().SetLogLevel(llQuiet);
  if (!FFLoader().LoadLibs(CONVERTER_LIBS)) {
    std::fprintf(stderr, "cannot load the media libraries: %s\n", FFLoader().LastErrMsg().c_str());
    std::abort();
  }
  FFLogger().SetLogLevel(llQuiet);
}
