#include "video/Previewer.h"

#include "core/Bitmap24.h"
#include "core/FFUtils.h"
#include "core/FFmpegEntries.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"

#include <unordered_set>

namespace {

// Windows the user closed, by SDL id. Every previewer drains SDL's window
// events, so one previewer may see another's close; they meet here.
// Main thread only.
std::unordered_set<uint32_t> &ClosedWindows() {
  static std::unordered_set<uint32_t> ids;
  return ids;
}

// Collects close requests and drops input events nobody reads (they would
// pile up in SDL's queue). Other event kinds stay for whoever wants them.
void PumpWindowEvents() {
  ff.SDL_PumpEvents();
  SDL_Event events[32];
  int n;
  while ((n = ff.SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT)) > 0) {
    for (int i = 0; i < n; ++i)
      if (events[i].window.event == SDL_WINDOWEVENT_CLOSE)
        ClosedWindows().insert(events[i].window.windowID);
  }
  ff.SDL_FlushEvents(SDL_QUIT, SDL_QUIT);
  ff.SDL_FlushEvents(SDL_KEYDOWN, SDL_MULTIGESTURE);
}

// Pressing anywhere on the picture moves the window.
SDL_HitTestResult DragAnywhere(SDL_Window *, const SDL_Point *, void *) {
  return SDL_HITTEST_DRAGGABLE;
}

} // namespace

// The SDL objects of one window. Destroyed in the main thread; skips what
// can no longer be destroyed because SDL has been unloaded meanwhile.
struct TPreviewer::TWindow {
  SDL_Window *Window = nullptr;
  SDL_Renderer *Renderer = nullptr;
  SDL_Texture *Texture = nullptr;
  int Width = 0;
  int Height = 0;
  bool VideoStarted = false;

  TWindow() = default;
  TWindow(const TWindow &) = delete;
  TWindow &operator=(const TWindow &) = delete;
  ~TWindow() {
    if (!ff.SDL_DestroyWindow)
      return;
    if (Texture)
      ff.SDL_DestroyTexture(Texture);
    if (Renderer)
      ff.SDL_DestroyRenderer(Renderer);
    if (Window) {
      ClosedWindows().erase(ff.SDL_GetWindowID(Window));
      ff.SDL_DestroyWindow(Window);
    }
    if (VideoStarted)
      ff.SDL_QuitSubSystem(SDL_INIT_VIDEO); // SDL counts the starts
  }
};

TPreviewer::TPreviewer(const void *logSender) : FLogSender(logSender) {}

TPreviewer::~TPreviewer() {
  if (!FWindow)
    return;
  if (MainThread::IsMainThread()) {
    FWindow.reset();
  } else {
    TWindow *window = FWindow.release();
    MainThread::PostToMainThread([window] { delete window; });
  }
}

bool TPreviewer::Show(const TBitmap24 *bitmap, int32_t /*frameNumber*/, int64_t pts) {
  if (FReleased)
    return true;
  if (FClosed)
    return false;
  if (!bitmap || bitmap->Empty())
    return true;
  bool open = false;
  MainThread::CallInMainThread([&] { open = Display(*bitmap, pts); });
  return open;
}

void TPreviewer::Release() {
  FReleased = true;
  // Off the main thread the window waits for the destructor, which hands it
  // to the main thread; Show, which might be painting it, holds a reference.
  if (MainThread::IsMainThread())
    FWindow.reset();
}

uint32_t TPreviewer::WindowID() const {
  return FWindow && FWindow->Window ? ff.SDL_GetWindowID(FWindow->Window) : 0;
}

void TPreviewer::LogOnce(const std::string &text) {
  if (FLogged)
    return;
  FLogged = true;
  FFLogger().Log(FLogSender, llWarning, text);
}

bool TPreviewer::CreateWindow(int width, int height) {
  if (!ff.SDL_CreateWindow) {
    LogOnce("Preview window unavailable: SDL is not loaded");
    return false;
  }
  auto window = std::make_unique<TWindow>();
  // SDL would otherwise turn SIGINT and SIGTERM into quit events nobody reads.
  ff.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (ff.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    LogOnce(std::string("Preview window unavailable: ") + ff.SDL_GetError());
    return false;
  }
  window->VideoStarted = true;
  window->Window = ff.SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                       SDL_WINDOW_SHOWN | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_UTILITY);
  if (window->Window) {
    window->Renderer = ff.SDL_CreateRenderer(window->Window, -1, 0);
    if (!window->Renderer)
      window->Renderer = ff.SDL_CreateRenderer(window->Window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (window->Renderer)
    window->Texture =
        ff.SDL_CreateTexture(window->Renderer, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!window->Texture) {
    LogOnce(std::string("Preview window unavailable: ") + ff.SDL_GetError());
    return false;
  }
  ff.SDL_SetWindowHitTest(window->Window, DragAnywhere, nullptr); // not every video driver can; harmless then
  window->Width = width;
  window->Height = height;
  FWindow = std::move(window);
  return true;
}

bool TPreviewer::Display(const TBitmap24 &bitmap, int64_t pts) {
  if (FReleased) {
    FWindow.reset();
    return true;
  }
  if (FFailed || FClosed)
    return false;
  if (FWindow) {
    PumpWindowEvents();
    if (ClosedWindows().count(ff.SDL_GetWindowID(FWindow->Window))) {
      FClosed = true;
      FWindow.reset();
      return false;
    }
  }
  if (FWindow && (FWindow->Width != bitmap.Width() || FWindow->Height != bitmap.Height())) {
    // A new picture size: a texture of that size, the window fitted to it.
    SDL_Texture *texture = ff.SDL_CreateTexture(FWindow->Renderer, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING,
                                                bitmap.Width(), bitmap.Height());
    if (!texture) {
      LogOnce(std::string("Preview window unavailable: ") + ff.SDL_GetError());
      FFailed = true;
      FWindow.reset();
      return false;
    }
    ff.SDL_DestroyTexture(FWindow->Texture);
    FWindow->Texture = texture;
    FWindow->Width = bitmap.Width();
    FWindow->Height = bitmap.Height();
    ff.SDL_SetWindowSize(FWindow->Window, bitmap.Width(), bitmap.Height());
  }
  if (!FWindow && !CreateWindow(bitmap.Width(), bitmap.Height())) {
    FFailed = true;
    return false;
  }
  ff.SDL_SetWindowTitle(FWindow->Window, TimeText(pts).c_str());
  ff.SDL_UpdateTexture(FWindow->Texture, nullptr, bitmap.Bits(), bitmap.Stride());
  ff.SDL_RenderClear(FWindow->Renderer);
  ff.SDL_RenderCopy(FWindow->Renderer, FWindow->Texture, nullptr, nullptr);
  ff.SDL_RenderPresent(FWindow->Renderer);
  return true;
}
