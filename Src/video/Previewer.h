#pragma once
// TPreviewer: the engine's own preview window, used when a task is asked for
// preview pictures (bit 0 of its preview flags) and nobody takes them as
// bitmaps. It is a small SDL2 window that stays on top, is centred on the
// screen, sized to the picture, captioned with the picture's time and moved by
// dragging the picture.
//
// Threads: Show may be called from any thread; the window is created, painted,
// pumped and destroyed only in the main thread (Show hands its work over
// through MainThread::CallInMainThread and waits). Release and the destructor
// may run on any thread: a previewer released or destroyed off the main
// thread has its window destroyed by a call posted to the main thread.
//
// SDL must have been loaded (the player's library set); without it, or when
// the video subsystem cannot start (no display), Show logs why once and
// answers false, which turns the task's window preview off.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TBitmap24;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

class TPreviewer {
public:
  explicit TPreviewer(const void *logSender = nullptr);
  ~TPreviewer();
  TPreviewer(const TPreviewer &) = delete;
  TPreviewer &operator=(const TPreviewer &) = delete;

  // Shows bitmap (captioned with the time text of pts, microseconds) and
  // answers whether the window is still open: false once the user closed it
  // or it could not be shown. After Release it shows nothing and answers true.
  bool Show(const TBitmap24 *bitmap, int32_t frameNumber, int64_t pts);

  // Ends the window's life: it is destroyed (in the main thread) and never
  // made again by this previewer. Any thread.
  void Release();

  // The window's SDL id (0 while there is none) and whether the user closed
  // it. Main thread.
  uint32_t WindowID() const;
  bool Closed() const { return FClosed; }

private:
  struct TWindow;
  bool Display(const TBitmap24 &bitmap, int64_t pts); // main thread
  bool CreateWindow(int width, int height);           // main thread
  void LogOnce(const std::string &text);

  const void *FLogSender;
  std::unique_ptr<TWindow> FWindow; // touched only in the main thread
  std::atomic<bool> FReleased{false};
  std::atomic<bool> FClosed{false};
  bool FFailed = false; // the window could not be made; main thread
  bool FLogged = false;
};
