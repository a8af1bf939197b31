#pragma once
// Parsing of the command-line tool's arguments: the global options, the
// command and the per-file edits. Pure functions: every error is a message
// in the result, nothing is printed here.

#include "FilesRecord.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TCliArgs {
  std::string Command; // formats, info, options, convert, help, version
  std::string ConfigDir;
  std::string LogLevel; // engine log to stderr at this level; empty: off
  std::string Format;   // a code or a fragment of a caption
  std::string OutDir;
  std::string Zoom;     // full, lbox, pan, center
  std::string Priority; // idle, normal, lower, lowest
  bool Quiet = false;
  bool KeepFileTime = false;                             // outputs take their source's modification time
  int Jobs = 1;                                          // files converted at once; 0: one per core
  std::vector<std::pair<std::string, std::string>> Sets; // --set KEY=VALUE
  std::vector<std::string> Files;

  // Edits applied to every file's row record.
  std::optional<std::pair<double, double>> Trim; // start, length in seconds (length 0: to the end)
  std::optional<std::vector<int>> Crop;          // top, left, bottom, right
  std::optional<int> Brightness, Contrast, Saturation, Exposure;
  std::vector<TWmRec> Watermarks; // in command-line order
};

// Parses argv[1..]. On error returns false with the message in error.
bool ParseCliArgs(int argc, char **argv, TCliArgs &args, std::string &error);

// "text=Hello;x=10;y=20;opacity=200;period=0-5;font=DejaVu Sans;size=24;
// color=#RRGGBB;back=#RRGGBB;bold;italic" and
// "file=logo.bmp;x=10;y=10;opacity=128;period=2-4". Sizes of the text box
// and the picture are filled in later (they need the font and the file).
bool ParseTextMark(const std::string &items, TWmRec &wm, std::string &error);
bool ParsePictureMark(const std::string &items, TWmRec &wm, std::string &error);

// Applies the edits to one row record.
void ApplyEdits(const TCliArgs &args, TlvFilesRecord &rec);

extern const char *const CLI_USAGE;
