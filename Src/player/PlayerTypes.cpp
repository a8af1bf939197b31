/*
 * Queues play events in a fixed ring under one mutex: Put replaces the newest entry when its kind
 * repeats, Take returns the oldest, and the signal stays set while entries wait.
 */
#include "player/PlayerTypes.h"

void TPlayEventRing::Put(TKind kind, TPlayState state, int64_t pts) {
  std::lock_guard lock(FMutex);
  // Empty means read == write; the newest entry sits at the write index.
  if (FRead != FWrite && FEntries[FWrite].Kind == kind) {
    FEntries[FWrite] = {kind, state, pts};
  } else {
    FWrite = (FWrite + 1) % kSize;
    // When full, the oldest entry is dropped, so at most kSize - 1 entries wait.
    if (FWrite == FRead)
      FRead = (FRead + 1) % kSize;
    FEntries[FWrite] = {kind, state, pts};
  }
  FSignal.Set();
}

TPlayEventRing::TEntry TPlayEventRing::Take() {
  std::lock_guard lock(FMutex);
  if (FRead == FWrite)
    return {};
  FRead = (FRead + 1) % kSize;
  const TEntry entry = FEntries[FRead];
  if (FRead == FWrite)
    FSignal.Reset();
  return entry;
}

void TPlayEventRing::Clear() {
  std::lock_guard lock(FMutex);
  FRead = FWrite = 0;
  FSignal.Reset();
}
