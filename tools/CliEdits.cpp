/*
 * Turns the command-line tool's argv into a TCliArgs and applies its per-file edits to a row
 * record. ParseCliArgs walks argv once, taking the first bare word as the command and later ones
 * as files, and checks each option's value with ParseInt, ParseDouble and Split as it reads it.
 * Watermark specs go to ParseTextMark or ParsePictureMark, which share WalkMarkItems and
 * ParseMarkKey for the keys both kinds have. ApplyEdits runs on the parsed result and copies only
 * the edits that were given into a TlvFilesRecord. Failures come back as messages in error;
 * nothing here prints.
 */
#include "CliEdits.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

// The ranges and defaults in this text repeat the bounds checked in ParseCliArgs and
// ParseTextMark, so changing a bound in one place means changing it in the other.
const char *const CLI_USAGE = R"(Usage: vantic-cli [--config-dir DIR] [--log-level LEVEL] COMMAND [OPTIONS] [FILE...]

Commands:
  formats                 list the output formats with their codes, extension and parameters
  info FILE...            describe each file's streams
  options [EDITS] FILE... print the option records a conversion would use, without converting
  convert [EDITS] FILE... convert the files (one after another, or --jobs at once)

Options of options and convert:
  --format CODE|TEXT      output format by code (see formats) or a fragment of its caption
  --out DIR               output folder
  --set KEY=VALUE         change a parameter of the chosen format in the settings file (kept),
                          checked as the format settings dialog checks it; KEY is one of
                          paraVideoSize, paraVideoBitRate, paraVideoEncoder, paraFrameRate,
                          paraZoom, paraSampleRate, paraAudioBitRate, paraChannel, paraVolume,
                          paraAudioEncoder; a list parameter takes one of the format's items
                          (by its text or its stored value, see formats)
  --priority idle|normal|lower|lowest
  --jobs N                convert N files at once (0: one per processor core; default 1)
  --quiet                 no progress lines
  --keep-file-time        each output keeps its source file's modification time
Edits (applied to every file):
  --trim START,LENGTH     seconds; LENGTH 0 converts to the end
  --crop TOP,LEFT,BOTTOM,RIGHT   margins in source pixels
  --zoom full|lbox|pan|center
  --brightness N (0..512, 255 neutral)   --contrast N (-100..100, 0 neutral)
  --saturation N (0..512, 255 neutral)   --exposure N (-255..512, 0 neutral)
  --text-mark 'text=Hello;x=10;y=10;opacity=255;period=0-5;font=DejaVu Sans;size=24;color=#FFFFFF;back=#000000;bold;italic'
  --picture-mark 'file=logo.bmp;x=10;y=10;opacity=128;period=2-4'

--format, --out, --zoom, --priority, --jobs and --keep-file-time apply to this run
only; --set is kept.
Exit code: 0 every file converted, 1 a file failed or was skipped, 2 every
file converted but some with problems (e.g. a damaged source ended early),
64 bad arguments, 70 the program cannot start.
)";

namespace {

// Only a whole base-10 string passes: strtol skips leading blanks, so " 5" is accepted but "5 " or
// "5x" fails on the end check. errno is cleared first because strtol only sets it on overflow. The
// ±1e9 limit keeps the cast to int in range even where long is 64-bit, so "3000000000" fails. On
// failure value is left as it was.
bool ParseInt(const std::string &text, int &value) {
  if (text.empty())
    return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < -1000000000L || v > 1000000000L)
    return false;
  value = static_cast<int>(v);
  return true;
}

// The whole string must parse, as in ParseInt; isfinite rejects "inf" and "nan", which strtod
// accepts. For example "1.5" gives 1.5 and "1.5s" fails.
bool ParseDouble(const std::string &text, double &value) {
  if (text.empty())
    return false;
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v))
    return false;
  value = v;
  return true;
}

// getline drops a trailing empty field, so it is added back: "1,2," gives {"1","2",""} and ","
// gives {"",""}, while empty text gives no parts. This makes "--trim 5," yield two parts with an
// empty one that ParseDouble then rejects.
std::vector<std::string> Split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep))
    parts.push_back(part);
  if (!text.empty() && text.back() == sep)
    parts.emplace_back();
  return parts;
}

// Takes an optional '#' and exactly six hex digits, red in the top byte, then green, then blue:
// "#FF8000" gives 0xFF8000, so red 255, green 128, blue 0. The digit check beforehand means
// strtoul's result needs no end or error check.
bool ParseColor(const std::string &text, TColorRef &color) {
  std::string hex = text;
  if (!hex.empty() && hex[0] == '#')
    hex.erase(0, 1);
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  const unsigned long rgb = std::strtoul(hex.c_str(), nullptr, 16);
  color = MakeColorRef(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
  return true;
}

// Common keys of both watermark kinds; false when key is not one of them.
bool ParseMarkKey(const std::string &key, const std::string &value, TWmRec &wm, int &x, int &y, int &opacity,
                  std::string &error, bool &handled) {
  // The return value reports a bad value of a common key; handled tells the caller whether the key
  // was common at all, and is reset to false only at the end, when none matched. x and y take any
  // whole number ParseInt accepts, negatives included; only opacity is limited.
  handled = true;
  if (key == "x" || key == "y" || key == "opacity") {
    int v;
    if (!ParseInt(value, v)) {
      error = "watermark " + key + " is not a whole number: " + value;
      return false;
    }
    if (key == "opacity" && (v < 0 || v > 255)) {
      error = "watermark opacity must lie in 0..255";
      return false;
    }
    (key == "x" ? x : key == "y" ? y : opacity) = v;
    return true;
  }
  // The value is split at the first dash, so a negative start cannot be written: "-1-5" leaves an
  // empty start that fails. START may equal END, as in "3-3", but END below START fails.
  if (key == "period") {
    const auto dash = value.find('-');
    int a, b;
    if (dash == std::string::npos || !ParseInt(value.substr(0, dash), a) || !ParseInt(value.substr(dash + 1), b) ||
        a < 0 || b < a) {
      error = "watermark period must be START-END in whole seconds: " + value;
      return false;
    }
    wm.Start = a;
    wm.End = b;
    return true;
  }
  handled = false;
  return true;
}

// Walks "key=value;key;..." items: the keys common to both kinds are handled
// here, the others go to onKey. x, y and opacity are stored through place.
template <typename OnKey>
bool WalkMarkItems(const std::string &items, TWmRec &wm, int &x, int &y, int &opacity, std::string &error,
                   OnKey onKey) {
  // Empty items from ";;" or a trailing ';' are skipped. An item without '=' becomes a key with an
  // empty value, which is how flags such as "bold" arrive; only the first '=' splits, so
  // "text=a=b" gives the text "a=b". A ';' can never be part of a value, and a repeated key
  // overwrites the earlier one.
  for (const auto &item : Split(items, ';')) {
    if (item.empty())
      continue;
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    bool handled;
    if (!ParseMarkKey(key, value, wm, x, y, opacity, error, handled))
      return false;
    // Common keys are tried first, so onKey never sees x, y, opacity or period.
    if (!handled && !onKey(key, value))
      return false;
  }
  return true;
}

} // namespace

bool ParseTextMark(const std::string &items, TWmRec &wm, std::string &error) {
  wm = TWmRec();
  wm.Kind = wmkText;
  wm.TextOpacity = 255;
  wm.Font.Face = "DejaVu Sans";
  wm.Font.Size = 24;
  wm.Font.Color = MakeColorRef(255, 255, 255);
  wm.Start = 0;
  wm.End = 1000000;
  int x = 10, y = 10, opacity = 255;
  const bool ok = WalkMarkItems(items, wm, x, y, opacity, error, [&](const std::string &key, const std::string &value) {
    if (key == "text")
      wm.Text = value;
    else if (key == "font" && !value.empty())
      wm.Font.Face = value;
    else if (key == "size") {
      // ParseInt writes straight into Font.Size, and the 1..1000 range is checked after it has
      // parsed.
      if (!ParseInt(value, wm.Font.Size) || wm.Font.Size < 1 || wm.Font.Size > 1000) {
        error = "text watermark size must lie in 1..1000: " + value;
        return false;
      }
    } else if (key == "color" || key == "back") {
      TColorRef c;
      if (!ParseColor(value, c)) {
        error = "colour must be #RRGGBB: " + value;
        return false;
      }
      if (key == "color")
        wm.Font.Color = c;
      else {
        // BackOpaque stays false unless back= appears, so color= alone changes only the text
        // colour.
        wm.BackColor = c;
        wm.BackOpaque = true;
      }
    } else if (key == "bold")
      wm.Font.Style |= fsBold;
    else if (key == "italic")
      wm.Font.Style |= fsItalic;
    else if (key == "underline")
      wm.Font.Style |= fsUnderline;
    else {
      error = "unknown text watermark key: " + key;
      return false;
    }
    return true;
  });
  if (!ok)
    return false;
  // Fails both when text= is missing and when it is given empty, as in "text=;x=5".
  if (wm.Text.empty()) {
    error = "a text watermark needs text=...";
    return false;
  }
  wm.TextX = x;
  wm.TextY = y;
  wm.TextOpacity = opacity;
  return true;
}

// Besides the common keys only file= is known; the path is stored as given and not opened here,
// and an empty one fails below.
bool ParsePictureMark(const std::string &items, TWmRec &wm, std::string &error) {
  wm = TWmRec();
  wm.Kind = wmkPicture;
  wm.Start = 0;
  wm.End = 1000000;
  int x = 10, y = 10, opacity = 255;
  const bool ok = WalkMarkItems(items, wm, x, y, opacity, error, [&](const std::string &key, const std::string &value) {
    if (key != "file") {
      error = "unknown picture watermark key: " + key;
      return false;
    }
    wm.PicturePath = value;
    return true;
  });
  if (!ok)
    return false;
  if (wm.PicturePath.empty()) {
    error = "a picture watermark needs file=...";
    return false;
  }
  wm.PicX = x;
  wm.PicY = y;
  wm.PicOpacity = opacity;
  return true;
}

// args is not cleared, so fields no option touches keep what they held. Options may appear before,
// between or after the command and files. need advances i past the value, so the value is never
// taken as a command or file, and it may itself start with '-', as in "--out -x". number writes
// out only when the value lies within lo..hi inclusive.
bool ParseCliArgs(int argc, char **argv, TCliArgs &args, std::string &error) {
  auto need = [&](int &i, const std::string &opt, std::string &value) {
    if (i + 1 >= argc) {
      error = opt + " needs a value";
      return false;
    }
    value = argv[++i];
    return true;
  };
  auto number = [&](const std::string &opt, const std::string &text, int lo, int hi, std::optional<int> &out) {
    int v;
    if (!ParseInt(text, v) || v < lo || v > hi) {
      error = opt + " must be a whole number in " + std::to_string(lo) + ".." + std::to_string(hi);
      return false;
    }
    out = v;
    return true;
  };

  bool filesOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    // A word not starting with '-', a lone "-", an empty word or anything after "--" is
    // positional: the first is the command, later ones files. For "convert -j 2 a.mp4 b.mp4" this
    // gives Command convert, Jobs 2 and files a.mp4 and b.mp4.
    if (filesOnly || a.empty() || a[0] != '-' || a == "-") {
      if (args.Command.empty())
        args.Command = a;
      else
        args.Files.push_back(a);
      continue;
    }
    if (a == "--") {
      filesOnly = true;
    } else if (a == "-h" || a == "--help") {
      // This overwrites any command already read, and since Command is then not empty a later bare
      // word becomes a file: "--help convert" gives Command help with the file "convert".
      args.Command = "help";
    } else if (a == "--version") {
      args.Command = "version";
    } else if (a == "--quiet" || a == "-q") {
      args.Quiet = true;
    } else if (a == "--keep-file-time") {
      args.KeepFileTime = true;
    } else if (a == "--config-dir") {
      if (!need(i, a, args.ConfigDir))
        return false;
    } else if (a == "--log-level") {
      if (!need(i, a, args.LogLevel))
        return false;
    } else if (a == "--format") {
      if (!need(i, a, args.Format))
        return false;
    } else if (a == "--out") {
      if (!need(i, a, args.OutDir))
        return false;
    } else if (a == "--zoom") {
      if (!need(i, a, args.Zoom))
        return false;
      if (args.Zoom != "full" && args.Zoom != "lbox" && args.Zoom != "pan" && args.Zoom != "center") {
        error = "--zoom must be full, lbox, pan or center";
        return false;
      }
    } else if (a == "--priority") {
      if (!need(i, a, args.Priority))
        return false;
      if (args.Priority != "idle" && args.Priority != "normal" && args.Priority != "lower" &&
          args.Priority != "lowest") {
        error = "--priority must be idle, normal, lower or lowest";
        return false;
      }
    } else if (a == "--jobs" || a == "-j") {
      std::optional<int> jobs;
      // The short-circuit returns before jobs is dereferenced when number fails, so *jobs is
      // always set here.
      if (!need(i, a, v) || !number("--jobs", v, 0, 256, jobs))
        return false;
      args.Jobs = *jobs;
    } else if (a == "--set") {
      if (!need(i, a, v))
        return false;
      // Splits at the first '=', so the value may hold '=' or be empty, but an empty key is
      // refused. Each --set is appended in command-line order.
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        error = "--set needs KEY=VALUE";
        return false;
      }
      args.Sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--trim") {
      if (!need(i, a, v))
        return false;
      // Exactly two parts are needed, so "5" and "5,10,1" both fail; a later --trim replaces an
      // earlier one.
      const auto parts = Split(v, ',');
      double start, length;
      if (parts.size() != 2 || !ParseDouble(parts[0], start) || !ParseDouble(parts[1], length) || start < 0 ||
          length < 0) {
        error = "--trim needs START,LENGTH in seconds (not negative)";
        return false;
      }
      args.Trim = std::make_pair(start, length);
    } else if (a == "--crop") {
      if (!need(i, a, v))
        return false;
      const auto parts = Split(v, ',');
      std::vector<int> crop;
      for (const auto &p : parts) {
        int n;
        if (!ParseInt(p, n) || n < 0) {
          // Clearing on a bad part lets the size check below give one message for both a bad
          // number and a wrong count.
          crop.clear();
          break;
        }
        crop.push_back(n);
      }
      if (crop.size() != 4) {
        error = "--crop needs TOP,LEFT,BOTTOM,RIGHT (whole numbers, not negative)";
        return false;
      }
      args.Crop = crop;
    } else if (a == "--brightness" || a == "--saturation") {
      // One branch serves both options, choosing the target field by the option's name with the
      // same 0..512 range.
      if (!need(i, a, v) || !number(a, v, 0, 512, a == "--brightness" ? args.Brightness : args.Saturation))
        return false;
    } else if (a == "--contrast") {
      if (!need(i, a, v) || !number(a, v, -100, 100, args.Contrast))
        return false;
    } else if (a == "--exposure") {
      if (!need(i, a, v) || !number(a, v, -255, 512, args.Exposure))
        return false;
    } else if (a == "--text-mark" || a == "--picture-mark") {
      if (!need(i, a, v))
        return false;
      TWmRec wm;
      if (!(a == "--text-mark" ? ParseTextMark(v, wm, error) : ParsePictureMark(v, wm, error)))
        return false;
      args.Watermarks.push_back(wm);
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // A run with options but no bare word, such as just "--quiet", falls back to help.
  if (args.Command.empty())
    args.Command = "help";
  return true;
}

// Only edits that were given overwrite rec; watermarks are appended after any rec already holds.
void ApplyEdits(const TCliArgs &args, TlvFilesRecord &rec) {
  if (args.Trim) {
    // Seconds become whole microseconds, rounded to nearest: 1.5 gives 1500000 and 0.0000004 gives
    // 0.
    rec.TrimStart = static_cast<int64_t>(std::llround(args.Trim->first * 1e6));
    rec.TrimLength = static_cast<int64_t>(std::llround(args.Trim->second * 1e6));
  }
  if (args.Crop) {
    // Margins are kept even: odd sizes do not suit 4:2:0 pictures.
    const auto &c = *args.Crop;
    // Clearing the low bit rounds each margin down to even: 5 gives 4, 7 gives 6 and 0 stays 0.
    rec.CropTop = c[0] & ~1;
    rec.CropLeft = c[1] & ~1;
    rec.CropBottom = c[2] & ~1;
    rec.CropRight = c[3] & ~1;
  }
  if (args.Brightness)
    rec.Brightness = *args.Brightness;
  if (args.Contrast)
    rec.Contrast = *args.Contrast;
  if (args.Saturation)
    rec.Saturation = *args.Saturation;
  if (args.Exposure)
    rec.Exposure = *args.Exposure;
  for (const auto &wm : args.Watermarks)
    rec.Watermarks.push_back(wm);
}
