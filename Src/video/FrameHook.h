#pragma once
// Frame hook modules ("vhook") of a transcoder task: shared objects with the
// entry points of FrameHookApi.h, loaded once per process and kept loaded,
// configured per task and called for every decoded video picture.
//
// Threads: Add runs on the main thread while the task is set up; Process and
// ReleaseAll run on the task's worker thread during and after the run (or on
// the main thread when the task is cleaned up there). The list itself is not
// locked: the task never adds and processes at the same time. The module
// cache is shared by all tasks and locked.

#include "video/FrameHookApi.h"

#include <cstdint>
#include <string>
#include <vector>

class TFrameHookList {
public:
  // Most words (module file name plus its arguments) one hook takes.
  static constexpr int MAX_WORDS = 63;

  TFrameHookList() = default;
  TFrameHookList(const TFrameHookList &) = delete;
  TFrameHookList &operator=(const TFrameHookList &) = delete;
  ~TFrameHookList() { ReleaseAll(); }

  // Adds a hook from the text of option "vhook": the module file name and
  // its arguments, separated by "|" when the text contains one, otherwise by
  // spaces. Loads the module when this process has not loaded it yet, looks
  // up its entry points and calls its Configure. Returns 0 on success, -2
  // when the text is empty, has too many words, the module does not load or
  // lacks an entry point it needs, -22 when Configure refuses; the reason is
  // written to the library log at error level.
  int Add(const std::string &value);

  // Runs every hook on the picture, in the order they were added.
  void Process(TFrameHookPicture *picture, int pixFmt, int width, int height, int64_t pts) const;

  // Calls every hook's Release and empties the list (the modules stay
  // loaded for later tasks).
  void ReleaseAll();

  bool Empty() const { return FHooks.empty(); }
  size_t Count() const { return FHooks.size(); }

  // Splits a "vhook" text into words as Add does (for tests and messages).
  static std::vector<std::string> SplitWords(const std::string &value);

private:
  struct THook {
    TFrameHookConfigureFunc Configure = nullptr;
    TFrameHookProcessFunc Process = nullptr;
    TFrameHookReleaseFunc Release = nullptr;
    void *Context = nullptr;
  };
  std::vector<THook> FHooks;
};
