// vantic-cli: the converter from a terminal, on the same pieces as the
// window: the settings store and format catalogue, the file-list model, the
// option builder, the conversion component and the frame rendering.

#include "AppSettings.h"
#include "CliEdits.h"
#include "CliRecords.h"
#include "ConversionRun.h"
#include "FileList.h"
#include "FormatCatalogue.h"
#include "FormatSettings.h"
#include "FrameRender.h"
#include "GlobalUnit.h"
#include "OptionBuilder.h"
#include "ProbeAdapters.h"
#include "WatermarkText.h"
#include "component/FFmpegVCL.h"
#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"
#include "core/OutputFiles.h"
#include "core/ProcessLimits.h"
#include "probe/AVProbe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitProblems = 2;
constexpr int kExitUsage = 64;
constexpr int kExitCannotStart = 70;

// Loads the text module from beside the program and installs its renderer
// (it stays loaded for the process's life).
bool LoadTextModule(std::string &error) {
  // The module is looked up only in the program's own folder, so it is found the same way whatever
  // the current directory is; dlerror's text is preferred and the generic message is used only
  // when dlerror gives none.
  const fs::path module = fs::path(TGlobalObject::ProgramFolder()) / kWatermarkTextModule;
  void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *why = dlerror();
    error = why ? why : module.string() + ": cannot be loaded";
    return false;
  }
  // The entry symbol is resolved by name and then called to obtain the renderer; a missing symbol
  // and an entry that returns null end in the same error.
  auto start = reinterpret_cast<TWatermarkTextStart>(dlsym(handle, kWatermarkTextEntry));
  const TWatermarkTextRenderer *renderer = start ? start() : nullptr;
  if (!renderer) {
    error = module.string() + ": no text renderer in it";
    return false;
  }
  InstallWatermarkTextRenderer(renderer);
  return true;
}

// Counts SIGINT and SIGTERM deliveries; the handler only increments it, and the conversion loop
// polls it, so all real stopping work runs outside the signal handler.
std::atomic<int> gInterrupts{0};

void OnSignal(int) {
  gInterrupts.fetch_add(1);
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing, so a Ctrl+C
  // does not break the output or the wait in progress.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Formats microseconds as hours:minutes:seconds with the hours unpadded, e.g. 3723000000 us gives
// s = 3723, so "1:02:03"; a negative value stands for unknown.
std::string ClockText(int64_t us) {
  if (us < 0)
    return "-:--:--";
  const int64_t s = us / 1000000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64 ":%02d:%02d", s / 3600, int(s / 60 % 60), int(s % 60));
  return buf;
}

// Picks the largest unit that keeps the number at or above 1, e.g. 1536 bytes gives "1.5 KB" and
// 5000000 gives "4.8 MB"; a negative size prints "-".
std::string SizeShort(int64_t bytes) {
  if (bytes < 0)
    return "-";
  char buf[32];
  if (bytes < 1024)
    std::snprintf(buf, sizeof buf, "%" PRId64 " B", bytes);
  else if (bytes < 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f KB", bytes / 1024.0);
  else if (bytes < 1024LL * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.2f GB", bytes / 1073741824.0);
  return buf;
}

// Settings changed for this run only; the previous values come back at the end.
class TTemporarySettings {
public:
  explicit TTemporarySettings(TIniFile ini) : FIni(std::move(ini)) {}
  ~TTemporarySettings() {
    // A key that was not there goes again: written back empty it would
    // read as "" instead of its default (an empty output folder).
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it)
      if (it->Existed)
        FIni.WriteString(it->Section, it->Key, it->Value);
      else
        FIni.DeleteKey(it->Section, it->Key);
  }
  void Set(const std::string &section, const std::string &key, const std::string &value) {
    // The old value and whether the key existed are read before the write; when the same key is
    // Set twice, the destructor's reverse walk restores the older record last, so the value from
    // before the run wins.
    FSaved.push_back({section, key, FIni.ReadString(section, key, ""), FIni.ValueExists(section, key)});
    FIni.WriteString(section, key, value);
  }

private:
  struct TSaved {
    std::string Section, Key, Value;
    bool Existed = true;
  };
  // A copy of the settings handle kept for the whole run, so the destructor can write the saved
  // values back through it.
  TIniFile FIni;
  std::vector<TSaved> FSaved;
};

// A code, or a fragment of exactly one caption (case-insensitive).
std::optional<int> ResolveFormat(const std::string &text, std::string &error) {
  char *end = nullptr;
  const long code = std::strtol(text.c_str(), &end, 10);
  // Text is taken as a code only when strtol consumed all of it, so "12" is a code while "12x" or
  // "mp4" falls through to the caption search.
  if (!text.empty() && *end == '\0') {
    if (IsFormatCode(static_cast<int>(code)))
      return static_cast<int>(code);
    error = "no format has the code " + text + " (see: vantic-cli formats)";
    return std::nullopt;
  }
  auto lower = [](std::string s) {
    for (auto &c : s)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Both the caption and the text are lowered before the substring test, so "MP4" and "mp4" find
  // the same formats; each code whose caption contains the text counts once.
  std::vector<int> matches;
  for (int c : AllFormatCodes())
    if (lower(FormatCaption(c)).find(lower(text)) != std::string::npos)
      matches.push_back(c);
  // A fragment is accepted only when it names one format; several matches are listed with their
  // codes so the user can retry with a code.
  if (matches.size() == 1)
    return matches[0];
  if (matches.empty())
    error = "no format caption contains \"" + text + "\" (see: vantic-cli formats)";
  else {
    error = "\"" + text + "\" matches several formats:";
    for (int c : matches)
      error += "\n  " + std::to_string(c) + "  " + FormatCaption(c);
  }
  return std::nullopt;
}

// One line that tells at a glance what a conversion takes from the file:
// the picture as shown (turned, HDR), or none (cover art), and the sound.
std::string ConversionSummary(TAVProbe &probe) {
  // Facts.Width and Height are the picture as shown, while v.Width and v.Height are the stored
  // frame, so a rotated clip reads e.g. "video 1080x1920 (turned upright from 1920x1080: 90°
  // clockwise)".
  const TProbeFacts facts = ProbeFactsFromProbe(probe);
  std::string text = "Converts as: ";
  const bool sound = facts.FirstAudioStream >= 0;
  if (facts.FirstVideoStream >= 0) {
    TVideoStreamInfo v;
    probe.GetVideoStreamInfo(facts.FirstVideoStream, v);
    text += "video " + std::to_string(facts.Width) + "x" + std::to_string(facts.Height);
    std::vector<std::string> notes;
    if (v.Rotation != 0 || v.Mirrored)
      notes.push_back("turned upright from " + std::to_string(v.Width) + "x" + std::to_string(v.Height) + ": " +
                      (v.Rotation != 0 ? std::to_string(v.Rotation) + "\u00B0 clockwise" : std::string()) +
                      (v.Mirrored ? (v.Rotation != 0 ? ", mirrored" : "mirrored") : ""));
    if (v.ColorTransfer == "smpte2084" || v.ColorTransfer == "arib-std-b67")
      notes.push_back(std::string("HDR (") + (v.ColorTransfer == "smpte2084" ? "PQ" : "HLG") +
                      "), tone-mapped to BT.709 for 8-bit formats");
    // Notes are joined inside one pair of brackets: the first opens with " (", the others are
    // separated by "; " and the last closes, e.g. two notes give " (a; b)".
    for (size_t i = 0; i < notes.size(); ++i)
      text += (i == 0 ? " (" : "; ") + notes[i] + (i + 1 == notes.size() ? ")" : "");
    text += sound ? ", with sound" : ", without sound (the file has no audio stream)";
  } else if (sound) {
    text += "sound only";
    if (facts.AttachedPictureCount > 0)
      text += " (its picture is cover art, not video)";
  } else {
    text += "nothing: the file has neither video nor audio";
  }
  return text;
}

// Runs one command: Run validates the command and files, StartEngine loads settings and libraries,
// then one of Formats, Info or OptionsOrConvert does the work and decides the exit code.
class TCli {
public:
  explicit TCli(TCliArgs args) : FArgs(std::move(args)) {}
  int Run();

private:
  bool StartEngine();
  int Formats();
  int Info();
  int OptionsOrConvert(bool convert);
  bool ApplyFormatSettings(TTemporarySettings &temp, int &code);
  void FillWatermarkSizes(TlvFilesRecord &rec);
  void PrintProgress(int row, int percent, const TProgressInfo &info);
  int Summary(const TConversionRun &run, const std::vector<std::string> &skipped);

  TCliArgs FArgs;
  std::unique_ptr<TGlobalObject> FGlobal;
  std::unique_ptr<TFFmpegVCL> FComponent;
  // Decided once at construction; when stdout is not a terminal the progress is printed as plain
  // lines even for a single job.
  bool FTerminal = isatty(STDOUT_FILENO) != 0;
  // Per row: the last tenth printed as a plain line, and when its first
  // report came.
  std::map<int, int> FLastPlainStep;
  std::map<int, std::chrono::steady_clock::time_point> FRowStart;
  bool FLineOpen = false;
  TFileListModel *FList = nullptr;
  // Set in OptionsOrConvert before any progress is printed; PrintProgress reads it to choose
  // between the in-place line and plain lines.
  int FJobs = 1; // tasks at once
};

bool TCli::StartEngine() {
  if (!FArgs.ConfigDir.empty()) {
    std::error_code ec;
    fs::create_directories(FArgs.ConfigDir, ec);
    // The variable is set ahead of building the global object and preparing the settings files; a
    // failure to create the folder is not reported here.
    setenv("VANTIC_CONFIG_DIR", FArgs.ConfigDir.c_str(), 1);
  }
  FGlobal = std::make_unique<TGlobalObject>();
  FGlobal->OnWarning = [](const std::string &caption, const std::string &text) {
    std::cerr << caption << ": " << text << "\n";
  };
  if (!PrepareSettingsFiles(*FGlobal)) {
    std::cerr << "vantic-cli: cannot prepare the settings folder " << TGlobalObject::GetSpecialFolder()
              << " (is the format definition file vanticswfformat.ini installed?)\n";
    return false;
  }
  // The logger is configured only when a level was given; an unknown level name makes the engine
  // fail to start rather than run without the requested log.
  if (!FArgs.LogLevel.empty()) {
    try {
      FFLogger().SetLogLevelByName(FArgs.LogLevel);
    } catch (const std::exception &e) {
      std::cerr << "vantic-cli: --log-level: " << e.what() << "\n";
      return false;
    }
    FFLogger().SetOnLog([](const void *, uint32_t tid, TLogLevel level, const std::string &msg) {
      std::cerr << "[" << LogLevelName(level) << " " << tid << "] " << msg << "\n";
    });
  }
  // The media libraries are loaded last, after the settings are ready, and a failure here also
  // ends the run with kExitCannotStart.
  FComponent = std::make_unique<TFFmpegVCL>();
  if (!FComponent->LoadAVLib(TGlobalObject::MediaLibraryFolder())) {
    std::cerr << "vantic-cli: cannot load the media libraries: " << FComponent->LastErrMsg() << "\n";
    return false;
  }
  return true;
}

// Help, version and usage errors are handled before StartEngine, so they work even when the
// settings or media libraries cannot be loaded.
int TCli::Run() {
  if (FArgs.Command == "help") {
    std::cout << CLI_USAGE;
    return kExitOk;
  }
  if (FArgs.Command == "version") {
    std::cout << "vantic-cli" << TGlobalObject::GetVersionText() << "\n";
    return kExitOk;
  }
  if (FArgs.Command != "formats" && FArgs.Command != "info" && FArgs.Command != "options" &&
      FArgs.Command != "convert") {
    std::cerr << "vantic-cli: unknown command " << FArgs.Command << "\n" << CLI_USAGE;
    return kExitUsage;
  }
  // Every command except formats needs files; help and version have already returned.
  if (FArgs.Command != "formats" && FArgs.Files.empty()) {
    std::cerr << "vantic-cli: " << FArgs.Command << " needs at least one file\n";
    return kExitUsage;
  }
  if (!StartEngine())
    return kExitCannotStart;
  if (FArgs.Command == "formats")
    return Formats();
  if (FArgs.Command == "info")
    return Info();
  return OptionsOrConvert(FArgs.Command == "convert");
}

// Lists every format grouped by category, marking the current one with "*", with its extension and
// all of its stored keys.
int TCli::Formats() {
  TIniFile s = FGlobal->Settings();
  const TIniFile d = FGlobal->Formats();
  const int current = ReadCurrentFormat(s).Code;
  int lastCategory = -1;
  for (int code : AllFormatCodes()) {
    // A header is printed each time code / 100 changes, e.g. 201 after 104 starts category 2;
    // codes of one category are expected to come together from AllFormatCodes.
    if (code / 100 != lastCategory) {
      lastCategory = code / 100;
      std::cout << "\n" << CategoryHeader(lastCategory) << "\n";
    }
    // Writes the format's missing settings before listing, so each format shows its full key set
    // even if it was never used.
    EnsureFormatSettings(s, d, code);
    std::cout << (code == current ? "* " : "  ") << code << "  " << FormatCaption(code) << "  [."
              << d.ReadString(FormatSection(code), "FileExt", "") << "]\n";
    for (const auto &key : s.ReadSectionKeys(FormatSection(code)))
      std::cout << "        " << key << "=" << s.ReadString(FormatSection(code), key, "") << "\n";
  }
  return kExitOk;
}

// A file that fails to load sets the exit code to kExitFailed but does not stop the remaining
// files from being shown.
int TCli::Info() {
  int rc = kExitOk;
  for (const auto &file : FArgs.Files) {
    TAVProbe probe;
    bool ok = false;
    try {
      ok = probe.LoadFile(file);
    } catch (const std::exception &e) {
      std::cerr << file << ": " << e.what() << "\n";
    }
    if (!ok) {
      if (!probe.LastErrMsg().empty())
        std::cerr << file << ": " << probe.LastErrMsg() << "\n";
      rc = kExitFailed;
      continue;
    }
    // Prints the probe's dump followed by the one-line summary of what a conversion would take; a
    // blank line separates files only when there are several.
    std::cout << probe.DumpInfo() << ConversionSummary(probe) << "\n";
    if (FArgs.Files.size() > 1)
      std::cout << "\n";
    probe.Close();
  }
  return rc;
}

// Works out the format code for this run and writes the command-line choices; the choices go
// through temp so they are undone when temp is destroyed, except the --set values, which
// SetFormatParams stores directly in the settings.
bool TCli::ApplyFormatSettings(TTemporarySettings &temp, int &code) {
  TIniFile s = FGlobal->Settings();
  const TIniFile d = FGlobal->Formats();
  code = TAppSettings(s).FormatCode();
  if (!FArgs.Format.empty()) {
    std::string error;
    const auto chosen = ResolveFormat(FArgs.Format, error);
    if (!chosen) {
      std::cerr << "vantic-cli: " << error << "\n";
      return false;
    }
    code = *chosen;
    // Both the code and its caption are stored, so the current format reads as the chosen one for
    // the rest of the run.
    temp.Set(skey::Section, skey::FormatCode, std::to_string(code));
    temp.Set(skey::Section, skey::FormatName, FormatCaption(code));
  }
  // Runs after the code is final, so the defaults and the --set checks below apply to the chosen
  // format rather than the stored one.
  EnsureFormatSettings(s, d, code);
  const std::string section = FormatSection(code);
  if (!FArgs.Sets.empty()) {
    // The same checks and the same write as the format settings dialog's Ok.
    std::vector<std::string> notes;
    std::string error;
    // Notes are printed whether or not the values were stored; multi-line texts are flattened so
    // each message stays on one stderr line.
    const bool stored = SetFormatParams(s, d, code, FArgs.Sets, notes, error);
    const auto oneLine = [](std::string text) {
      std::replace(text.begin(), text.end(), '\n', ' ');
      return text;
    };
    for (const auto &note : notes)
      std::cerr << "vantic-cli: --set: " << oneLine(note) << "\n";
    if (!stored) {
      std::cerr << "vantic-cli: --set: " << oneLine(error) << " (see: vantic-cli formats)\n";
      return false;
    }
  }
  // Made absolute so the stored folder stays right even if the working directory is not the one
  // the user typed it from.
  if (!FArgs.OutDir.empty())
    temp.Set(skey::Section, skey::OutputDir, fs::absolute(FArgs.OutDir).string());
  // Zoom belongs to the format's own section, unlike the other overrides, which go to the general
  // section.
  if (!FArgs.Zoom.empty())
    temp.Set(section, skey::Zoom, FArgs.Zoom);
  if (FArgs.KeepFileTime)
    temp.Set(skey::Section, skey::KeepFileTime, "1");
  if (!FArgs.Priority.empty()) {
    static const std::map<std::string, std::string> priorities = {
        {"idle", "0"}, {"normal", "1"}, {"lower", "2"}, {"lowest", "3"}};
    // Maps the priority word to its stored number, e.g. "lower" to "2".
    temp.Set(skey::Section, skey::Priority, priorities.at(FArgs.Priority));
  }
  return true;
}

// Only text watermarks without a positive width and height are measured; sizes already set are
// kept as given.
void TCli::FillWatermarkSizes(TlvFilesRecord &rec) {
  for (auto &wm : rec.Watermarks) {
    if (wm.Kind == wmkText && (wm.TextWidth <= 0 || wm.TextHeight <= 0)) {
      const TTextExtent extent = MeasureWatermarkText(wm.Font, wm.Text);
      wm.TextWidth = extent.Width;
      wm.TextHeight = extent.Height;
    }
  }
}

// Speed is media seconds converted per wall second since the row's first report, e.g. 30 s of
// media after 10 s gives 3.0x; with 120 s in total the remaining 90 s at 3.0x give ETA 0:00:30.
void TCli::PrintProgress(int row, int percent, const TProgressInfo &info) {
  if (FArgs.Quiet)
    return;
  const auto now = std::chrono::steady_clock::now();
  // try_emplace keeps the first report's time, so later reports measure from the row's start
  // rather than from the previous report.
  const auto started = FRowStart.try_emplace(row, now).first->second;
  const double wall = std::chrono::duration<double>(now - started).count();
  // Under 0.05 s of wall time the speed is left at zero, which keeps a first report from producing
  // an absurd figure and shows "--x" instead.
  const double speed = wall > 0.05 ? (info.Time / 1e6) / wall : 0.0;
  std::string eta = "-:--:--";
  // No ETA is shown without a speed, without a known total, or once the reported time has run past
  // the total.
  if (speed > 0 && info.TotalDuration > 0 && info.Time <= info.TotalDuration)
    eta = ClockText(static_cast<int64_t>((info.TotalDuration - info.Time) / speed));
  // A file done before its second report has no measured speed yet.
  char speedText[32] = "--x";
  if (speed > 0)
    std::snprintf(speedText, sizeof speedText, "%.1fx", speed);
  char line[512];
  std::snprintf(
      line, sizeof line, "[%d/%d] %s  %s  %s / %s  %s  ETA %s", info.TaskIndex + 1, FComponent->TaskCount(),
      TConversionRun::FileLabel(FList && row >= 0 && row < FList->Count() ? FList->Row(row).Caption : "").c_str(),
      percent < 0 ? "--%" : (std::to_string(percent) + "%").c_str(), ClockText(info.Time).c_str(),
      ClockText(info.TotalDuration).c_str(), speedText, eta.c_str());
  // One line rewritten in place on a terminal while one file converts;
  // with several at once, each file's tenths as lines of their own.
  if (FTerminal && FJobs == 1) {
    // Carriage return plus the erase-line sequence overwrite the previous progress text; FLineOpen
    // records that the line still needs a newline before other output.
    std::printf("\r\033[K%s", line);
    std::fflush(stdout);
    FLineOpen = true;
  } else {
    // A row prints only when its tenth changes, e.g. 37% and 39% are both step 3 and print once;
    // an unknown percent counts as step 0.
    const int step = percent < 0 ? 0 : percent / 10;
    // New rows start at -1, so the first report of each row is always printed.
    const auto last = FLastPlainStep.try_emplace(row, -1).first;
    if (step != last->second) {
      last->second = step;
      std::printf("%s\n", line);
      std::fflush(stdout);
    }
  }
}

// Builds the file list with the edits applied, then either prints each row's options (options) or
// runs the conversion (convert); temp restores the changed settings when the function returns, on
// every path after it is built.
int TCli::OptionsOrConvert(bool convert) {
  // Text watermarks are measured and drawn by the Qt text module, which
  // starts a GUI application; that costs more than a short audio conversion,
  // so it is loaded only for runs that draw text.
  if (std::any_of(FArgs.Watermarks.begin(), FArgs.Watermarks.end(),
                  [](const TWmRec &wm) { return wm.Kind == wmkText; })) {
    std::string error;
    if (!LoadTextModule(error)) {
      std::cerr << "vantic-cli: text watermarks cannot be drawn: " << error << "\n";
      return kExitCannotStart;
    }
  }

  // From here on Ctrl+C only asks for a stop: the settings changed for
  // this run must come back, and a conversion stops cleanly (the loop
  // below cancels the run; before it starts, nothing is converted).
  InstallSignalHandlers();
  // Built after the signal handlers, so an early Ctrl+C still lets the function return and temp
  // put the settings back.
  TTemporarySettings temp(FGlobal->Settings());
  int code = 0;
  if (!ApplyFormatSettings(temp, code))
    return kExitUsage;

  // The list lives on this stack frame; FList points at it so PrintProgress can find row captions
  // while the run lasts.
  TFileListModel list;
  FList = &list;
  std::vector<std::string> absolute;
  for (const auto &f : FArgs.Files)
    absolute.push_back(fs::absolute(f).lexically_normal().string());
  // Each source is probed once: for the list, then for its options; as
  // many at once as files are converted at once.
  FJobs = FArgs.Jobs > 0 ? FArgs.Jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  TProbeCache probes(MakeSourceProbe(*FComponent));
  // With several jobs the sources are probed ahead in parallel; with one job each is probed when
  // the list first asks.
  if (FJobs > 1)
    probes.ProbeAhead(absolute, FJobs);
  // Files the list refuses come back in added.Skipped as text rather than as rows.
  const auto added = list.AddFiles(*FGlobal, absolute, probes.DurationProbe());
  // The list gives "path: reason"; the summary shows "path: skipped:
  // reason", the form of every other row's line.
  std::vector<std::string> skipped;
  for (const auto &entry : added.Skipped) {
    std::string line = entry;
    for (const auto &p : absolute)
      if (entry.rfind(p + ": ", 0) == 0) {
        // Rewrites the prefix for the matching source, e.g. "/a/b.mp4: too short" becomes
        // "/a/b.mp4: skipped: too short"; an entry matching no source is kept unchanged.
        line = p + ": skipped: " + entry.substr(p.size() + 2);
        break;
      }
    skipped.push_back(line);
  }
  // Edits are applied before measuring, so text watermarks added by the edits get their sizes too.
  for (int i = 0; i < list.Count(); ++i) {
    ApplyEdits(FArgs, *list.Row(i).Record);
    FillWatermarkSizes(*list.Row(i).Record);
  }

  if (!convert) {
    TOptionBuilder builder(*FGlobal);
    const TSourceProbe probe = probes.SourceProbe();
    // Any skipped file makes options end with kExitFailed, as does any row whose options cannot be
    // assembled.
    int rc = skipped.empty() ? kExitOk : kExitFailed;
    for (const auto &s : skipped)
      std::cerr << s << "\n";
    // The names a conversion would hand out: an earlier row's destination
    // is taken for the later rows, as in a run.
    std::vector<TOutputNameReservation> handedOut;
    for (int i = 0; i < list.Count(); ++i) {
      TRowOptions options;
      std::string error;
      try {
        if (!builder.AssembleRow(*list.Row(i).Record, probe, options, error)) {
          std::cerr << error << "\n";
          rc = kExitFailed;
          continue;
        }
      } catch (const std::exception &e) {
        std::cerr << list.Row(i).Caption << ": " << e.what() << "\n";
        rc = kExitFailed;
        continue;
      }
      // Kept until the function returns, so every later row is assembled with this row's
      // destination already taken.
      handedOut.emplace_back(options.Destination);
      std::cout << "# " << list.Row(i).Caption << "\n";
      for (const auto &[k, v] : InputOptionFields(options.Input))
        std::cout << "input." << k << "=" << v << "\n";
      for (const auto &[k, v] : OutputOptionFields(options.Output))
        std::cout << "output." << k << "=" << v << "\n";
      std::cout << "\n";
    }
    return rc;
  }

  // The run gets the same probe cache as the list, so each source is not probed a second time for
  // its options.
  TConversionRun run(*FGlobal, *FComponent, list);
  run.WantPreview = false;
  run.AheadThreads = FJobs;
  run.SourceProbe = probes.SourceProbe();
  // There is nobody to ask in a terminal run, so the frame-size question is printed and answered
  // Yes.
  run.OnFrameSizeQuestion = [](const std::string &, const std::string &text) {
    std::cerr << text << " (answered Yes)\n";
    return true;
  };
  run.OnProgress = [this](int row, int percent, const TProgressInfo &info) { PrintProgress(row, percent, info); };
  // The open progress line is ended first so the result starts on a line of its own; with --quiet
  // only rows that did not convert cleanly are reported.
  run.OnRowDone = [this](const TRunRowResult &r) {
    if (FLineOpen) {
      std::printf("\n");
      FLineOpen = false;
    }
    if (!FArgs.Quiet || r.Outcome != TRowOutcome::Converted) {
      std::printf("%s: %s%s%s\n", r.Source.c_str(), RowOutcomeText(r.Outcome), r.Message.empty() ? "" : ": ",
                  r.Message.c_str());
      std::fflush(stdout);
    }
  };
  bool allDone = false;
  run.OnAllDone = [&allDone] { allDone = true; };

  try {
    // Rows that cannot be prepared are reported now, before any conversion starts; an exception
    // here ends the run without a summary.
    run.Prepare();
  } catch (const std::exception &e) {
    std::cerr << "vantic-cli: " << e.what() << "\n";
    return kExitFailed;
  }
  for (const auto &r : run.Results())
    if (r.Outcome == TRowOutcome::Skipped || r.Outcome == TRowOutcome::Failed)
      std::printf("%s: %s: %s\n", r.Source.c_str(), RowOutcomeText(r.Outcome), r.Message.c_str());
  run.Start(FJobs);
  bool cancelled = false;
  // The main thread waits in 50 ms steps while processing its queued work; allDone is set by
  // OnAllDone.
  while (!allDone) {
    MainThread::WaitAndProcess(std::chrono::milliseconds(50));
    // Only the first interrupt cancels; later ones are counted but change nothing, so the run
    // still ends through the normal summary.
    if (gInterrupts.load() > 0 && !cancelled) {
      cancelled = true;
      if (FLineOpen) {
        std::printf("\n");
        FLineOpen = false;
      }
      std::fprintf(stderr, "Stopping...\n");
      run.Cancel();
    }
  }
  if (FLineOpen)
    std::printf("\n");
  return Summary(run, skipped);
}

// The exit code is kExitFailed if anything was skipped or not converted, otherwise kExitProblems
// if any row converted with problems, otherwise kExitOk.
int TCli::Summary(const TConversionRun &run, const std::vector<std::string> &skipped) {
  int rc = kExitOk;
  for (const auto &s : skipped) {
    std::printf("%s\n", s.c_str());
    rc = kExitFailed;
  }
  // Starting widths are the header lengths ("File" is 4, "Result" and "Output" are 6), so the
  // headers always fit their columns.
  size_t wFile = 4, wResult = 6, wOut = 6;
  for (const auto &r : run.Results()) {
    wFile = std::max(wFile, fs::path(r.Source).filename().string().size());
    wResult = std::max(wResult, std::string(RowOutcomeText(r.Outcome)).size());
    wOut = std::max(wOut, r.Destination.size());
  }
  std::printf("\n%-*s  %-*s  %-*s  %10s  %8s\n", int(wFile), "File", int(wResult), "Result", int(wOut), "Output",
              "Size", "Time");
  for (const auto &r : run.Results()) {
    // Only converted rows, with or without problems, show an output, size and time; the others
    // show "-".
    const bool done = r.Outcome == TRowOutcome::Converted || r.Outcome == TRowOutcome::Problems;
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f s", r.Seconds);
    std::printf("%-*s  %-*s  %-*s  %10s  %8s\n", int(wFile), fs::path(r.Source).filename().string().c_str(),
                int(wResult), RowOutcomeText(r.Outcome), int(wOut), done ? r.Destination.c_str() : "-",
                done ? SizeShort(r.OutputSize).c_str() : "-", done ? secs : "-");
    // A failure outranks problems whatever the order: Failed then Problems leaves 1 because rc is
    // no longer kExitOk, and Problems then Failed overwrites 2 with 1.
    if (r.Outcome == TRowOutcome::Problems && rc == kExitOk)
      rc = kExitProblems;
    if (!done)
      rc = kExitFailed;
  }
  return rc;
}

} // namespace

int main(int argc, char **argv) {
  // Process-wide setup runs before parsing, and SetMainThread marks this thread as the one
  // WaitAndProcess later serves.
  RaiseOpenFileLimit();
  TuneAllocatorForBatches();
  MainThread::SetMainThread();
  TCliArgs args;
  std::string error;
  if (!ParseCliArgs(argc, argv, args, error)) {
    std::cerr << "vantic-cli: " << error << "\nTry vantic-cli --help\n";
    return kExitUsage;
  }
  // Anything thrown while building or running the command and not caught below ends the process
  // with kExitCannotStart and the message on stderr.
  try {
    TCli cli(std::move(args));
    return cli.Run();
  } catch (const std::exception &e) {
    std::cerr << "vantic-cli: " << e.what() << "\n";
    return kExitCannotStart;
  }
}
