#pragma once
// Adapters from the media probe to the application's models: the facts the
// option builder reads, and the duration the file list shows. Both open the
// file with the conversion component's own probe, as the window does.
//
// Threads: main thread (the probe and the component are main-thread objects).

#include "FileList.h"
#include "OptionBuilder.h"

class TAVProbe;
class TFFmpegVCL;

// Copies the facts of an opened probe.
TProbeFacts ProbeFactsFromProbe(TAVProbe &probe);

// Opens the source with the component's probe (AVProbe()), reads its facts
// and closes it again.
TSourceProbe MakeSourceProbe(TFFmpegVCL &component);

// Probes a file for the list through the component: a temporary task opens
// it, its probe gives the duration, and the task is removed again. The
// component must not be working.
TDurationProbe MakeDurationProbe(TFFmpegVCL &component);
