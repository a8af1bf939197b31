#pragma once
// Common base of the engine's components and the engine's error class.

#include <stdexcept>
#include <string>

// Empty common base of TFFmpegVCL, TFFLogger, TCustomAVProbe and the player.
// Components are neither copyable nor movable: tasks and callbacks keep
// pointers to them.
class TFFBaseComponent {
public:
  TFFBaseComponent() = default;
  virtual ~TFFBaseComponent() = default;
  TFFBaseComponent(const TFFBaseComponent &) = delete;
  TFFBaseComponent &operator=(const TFFBaseComponent &) = delete;
};

// The engine's error: thrown inside the engine, caught at the component
// boundary (set-up operations turn it into -1/false plus LastErrMsg, a run
// turns it into the terminate record). Never crosses a thread.
class EFFmpegError : public std::runtime_error {
public:
  explicit EFFmpegError(const std::string &msg) : std::runtime_error(msg) {}
};

// Misuse of a component ("Cannot %s while working."): the one error that
// reaches the caller as an exception.
class EFFmpegMisuse : public std::logic_error {
public:
  explicit EFFmpegMisuse(const std::string &msg) : std::logic_error(msg) {}
};
