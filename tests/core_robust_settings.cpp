// Robustness against broken configuration: every key the conversion reads
// from the settings file and the format definition file, set to a text that
// is not a number, a negative number and a number far too large. Each row
// runs the command-line tool on a fresh settings folder (the definition
// file is changed before the first run, so that the first-run seeding reads
// it too) and states what must come of it: a clean conversion, a refusal of
// the whole run with a message that names the bad value, or a failed row
// with the engine's reason. Never a crash, a hang, a partial output or a
// changed input.

#include "GlobalUnit.h"
#include "IniFile.h"
#include "RobustSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#ifndef VANTIC_CLI_PATH
#error "VANTIC_CLI_PATH must name the built vantic-cli"
#endif

namespace {

using namespace std::chrono_literals;
using vt::fs::path;

enum class TOutcome {
  Converted, // exit 0, the file converted
  Refused,   // exit 1, the run does not start: "vantic-cli: " and the reason
  Failed,    // exit 1, the row failed with the engine's reason
};

const char *OutcomeName(TOutcome o) {
  switch (o) {
  case TOutcome::Converted:
    return "converted";
  case TOutcome::Refused:
    return "refused";
  case TOutcome::Failed:
    return "failed";
  }
  return "";
}

struct TWrite {
  bool Definition; // the format definition file, else the settings file
  const char *Section;
  const char *Key;
  const char *Value; // "{}" stands for the row's value
};

struct TValue {
  const char *Value;
  TOutcome Outcome;
  const char *Message; // a fragment of the tool's output; "" for none
};

struct TSettingsCase {
  const char *Name;
  std::vector<TWrite> Writes;
  std::vector<TValue> Values;
  bool PassFormat = true; // --format 102 on the command line
};

constexpr const char *S = "formatInfo102";
TWrite Setting(const char *key, const char *value = "{}") {
  return {false, S, key, value};
}
TWrite Definition(const char *key, const char *value = "{}") {
  return {true, S, key, value};
}

// Not a number, negative, beyond 32 bits.
std::vector<TValue> AllConvert() {
  return {{"abc", TOutcome::Converted, ""}, {"-5", TOutcome::Converted, ""}, {"99999999999", TOutcome::Converted, ""}};
}

std::vector<TSettingsCase> Cases() {
  const TOutcome C = TOutcome::Converted, R = TOutcome::Refused, F = TOutcome::Failed;
  return {
      // ---- settings file, section "settings": a code that names no format
      // falls back to the first one (SWF); a priority outside 0..3 keeps the
      // component's.
      {"settings/FormatCode", {{false, "settings", "FormatCode", "{}"}}, AllConvert(), false},
      {"settings/priority", {{false, "settings", "priority", "{}"}}, AllConvert()},
      // ---- settings file, the format's parameters
      // No "x": the size question, answered Yes by the tool (320x240).
      {"paraVideoSize", {Setting("paraVideoSize")}, AllConvert()},
      {"paraVideoSize width",
       {Setting("paraVideoSize", "{}x240")},
       {{"abc", C, ""}, {"-5", F, "Cannot fit the picture"}, {"99999999999", C, ""}}},
      {"paraVideoSize huge",
       {Setting("paraVideoSize")},
       {{"100000x100000", F, "Error while opening encoder for output stream #0.0 (Video)"}}},
      {"paraVideoBitRate", {Setting("paraVideoBitRate")}, AllConvert()},
      {"paraFrameRate",
       {Setting("paraFrameRate")},
       {{"abc", C, ""}, {"-5", C, ""}, {"99999999999", F, "Incorrect frame rate"}}},
      // A name the builder does not know leaves the container's own encoder.
      {"paraVideoEncoder", {Setting("paraVideoEncoder")}, AllConvert()},
      // A saved encoder the builder knows but these libraries do not have.
      {"paraVideoEncoder without an encoder here",
       {Setting("paraVideoEncoder")},
       {{"msmpeg4v1", F, "new_video_stream fail: Unknown encoder 'msmpeg4v1'"}}},
      {"paraZoom", {Setting("paraZoom")}, AllConvert()},
      {"paraAudioEncoder",
       {Setting("paraAudioEncoder")},
       {{"abc", F, "Unknown encoder 'abc'"},
        {"-5", F, "Unknown encoder '-5'"},
        {"99999999999", F, "Unknown encoder '99999999999'"}}},
      {"paraSampleRate", {Setting("paraSampleRate")}, AllConvert()},
      {"paraAudioBitRate", {Setting("paraAudioBitRate")}, AllConvert()},
      {"paraChannel", {Setting("paraChannel")}, AllConvert()},
      // Read as a number without a check: a broken value stops the start and
      // the message names the key and the file.
      {"paraVolume",
       {Setting("paraVolume")},
       {{"abc", R, "'abc' is not a valid integer value (paraVolume in [formatInfo102] of "},
        {"-5", C, ""},
        {"99999999999", R, "'99999999999' is not a valid integer value (paraVolume in [formatInfo102] of "}}},
      // ---- format definition file
      {"Format", {Definition("Format")}, AllConvert()},
      {"FileExt",
       {Definition("FileExt")},
       {{"abc", F, "Unable to find a suitable output format for '"},
        {"-5", F, "Unable to find a suitable output format for '"},
        {"99999999999", F, "Unable to find a suitable output format for '"}}},
      // Lists and factory choices the first run seeds the settings from.
      {"VideoSize list and choice", {Definition("VideoSize"), Definition("iVideoSize")}, AllConvert()},
      {"VideoEncoder list and choice", {Definition("VideoEncoder"), Definition("iVideoEncoder")}, AllConvert()},
      {"AudioEncoder list and choice", {Definition("AudioEncoder"), Definition("iAudioEncoder")}, AllConvert()},
      // Ranges, read when the saved value is "as source".
      {"SampleRate range", {Definition("SampleRate"), Setting("paraSampleRate", "as source")}, AllConvert()},
      {"SampleRate range end",
       {Definition("SampleRate", "as source,8000,{}"), Setting("paraSampleRate", "as source")},
       {{"abc", R, "'abc' is not a valid floating point value (SampleRate in [formatInfo102] of "},
        {"-5", C, ""},
        {"99999999999", C, ""}}},
      {"AudioBitRate range", {Definition("AudioBitRate"), Setting("paraAudioBitRate", "as source")}, AllConvert()},
      {"VideoBitRate range", {Definition("VideoBitRate"), Setting("paraVideoBitRate", "as source")}, AllConvert()},
      // Fallbacks, read when the source's value is outside the range.
      {"paraSampleRate fallback",
       {Definition("paraSampleRate"), Definition("SampleRate", "as source,8000,11025"),
        Setting("paraSampleRate", "as source")},
       {{"abc", R, "'abc' is not a valid integer value (paraSampleRate in [formatInfo102] of "},
        {"-5", C, ""},
        {"99999999999", R, "'99999999999' is not a valid integer value (paraSampleRate in [formatInfo102] of "}}},
      {"paraAudioBitRate fallback",
       {Definition("paraAudioBitRate"), Definition("AudioBitRate", "8,16"), Setting("paraAudioBitRate", "as source")},
       {{"abc", R, "'abc' is not a valid floating point value (paraAudioBitRate in [formatInfo102] of "},
        {"-5", C, ""},
        {"99999999999", C, ""}}},
      {"paraVideoBitRate fallback",
       {Definition("paraVideoBitRate"), Definition("VideoBitRate", "as source,1,2"),
        Setting("paraVideoBitRate", "as source")},
       {{"abc", R, "'abc' is not a valid integer value (paraVideoBitRate in [formatInfo102] of "},
        {"-5", C, ""},
        {"99999999999", R, "'99999999999' is not a valid integer value (paraVideoBitRate in [formatInfo102] of "}}},
      {"ExtOptions", {Definition("ExtOptions")}, AllConvert()},
  };
}

void PrintTo(const TSettingsCase &c, std::ostream *os) {
  *os << c.Name;
}

std::string Fill(const char *pattern, const std::string &value) {
  std::string text = pattern;
  const auto at = text.find("{}");
  if (at != std::string::npos)
    text.replace(at, 2, value);
  return text;
}

class RobustSettings : public vt::SharedMediaTest<RobustSettings>, public ::testing::WithParamInterface<TSettingsCase> {
public:
  static void MakeMedia(const path &dir) {
    Clip = vt::MakeClip(dir / "clip.mp4", {.Seconds = 1.0, .Args = {"-c:v", "mpeg4", "-c:a", "aac", "-shortest"}});
  }

protected:
  static inline path Clip;
};

// One row of the table: its key set to each of its values in turn.
TEST_P(RobustSettings, BadValues) {
  const TSettingsCase &c = GetParam();
  const path shipped = path(VANTIC_TEST_SOURCE_DIR) / ".." / "data" / FORMAT_FILE_NAME;
  ASSERT_TRUE(vt::fs::exists(shipped)) << shipped;
  const std::string input = vt::ReadFileBytes(Clip);
  for (const TValue &value : c.Values) {
    SCOPED_TRACE(std::string(c.Name) + " = " + value.Value);
    vt::TempDir work;
    const path config = work / "config";
    const path out = work / "out";
    vt::fs::create_directories(config);
    vt::fs::create_directories(out);
    std::ofstream(out / "keep.txt") << "the user's own file";
    vt::fs::copy_file(shipped, config / FORMAT_FILE_NAME);
    TIniFile settings(config / SETTINGS_FILE_NAME), definition(config / FORMAT_FILE_NAME);
    const std::vector<std::pair<std::string, std::string>> env = {{"HOME", work.path().string()},
                                                                  {"QT_QPA_PLATFORM", "offscreen"}};
    for (const TWrite &w : c.Writes) {
      if (w.Definition) {
        ASSERT_TRUE(definition.WriteString(w.Section, w.Key, Fill(w.Value, value.Value)));
      }
    }
    // First run: the settings file is made and seeded from the definitions.
    const vt::TBoundedRun first =
        vt::RunBounded({VANTIC_CLI_PATH, "--config-dir", config.string(), "formats"}, env, 60s);
    ASSERT_TRUE(first.Exited()) << first.Describe() << "\n" << first.Output;
    EXPECT_EQ(first.ExitCode, 0) << first.Output;
    for (const TWrite &w : c.Writes) {
      if (!w.Definition) {
        ASSERT_TRUE(settings.WriteString(w.Section, w.Key, Fill(w.Value, value.Value)));
      }
    }

    std::vector<std::string> argv = {VANTIC_CLI_PATH, "--config-dir", config.string(), "convert"};
    if (c.PassFormat)
      argv.insert(argv.end(), {"--format", "102"});
    argv.insert(argv.end(), {"--out", out.string(), "--quiet", Clip.string()});
    const vt::TBoundedRun r = vt::RunBounded(argv, env, 90s);
    ASSERT_TRUE(r.Exited()) << r.Describe() << "\n" << r.Output;

    // What the run made, besides the user's file.
    std::vector<path> made;
    for (const auto &name : vt::FolderNames(out))
      if (name != "keep.txt")
        made.push_back(out / name);
    TOutcome got = TOutcome::Failed;
    if (r.ExitCode == 0)
      got = TOutcome::Converted;
    else if (r.Output.find("vantic-cli: ") != std::string::npos)
      got = TOutcome::Refused;
    EXPECT_EQ(OutcomeName(got), std::string(OutcomeName(value.Outcome))) << r.Output;
    EXPECT_NE(r.Output.find(value.Message), std::string::npos) << r.Output;
    if (got == TOutcome::Converted) {
      // Some formats keep no duration (SWF): count decoded pictures.
      ASSERT_EQ(made.size(), 1u) << r.Output;
      EXPECT_GT(vt::CountPackets(made.front(), 0, true), 10) << made.front() << "\n" << r.Output;
    } else {
      EXPECT_EQ(r.ExitCode, 1) << r.Output;
      EXPECT_TRUE(made.empty()) << made.front() << "\n" << r.Output;
    }
    EXPECT_EQ(vt::ReadFileBytes(out / "keep.txt"), "the user's own file");
    EXPECT_EQ(vt::ReadFileBytes(Clip), input);
  }
}

// The row's name as a test name: letters and digits, the rest "_".
std::string RowName(const ::testing::TestParamInfo<TSettingsCase> &info) {
  std::string name = info.param.Name;
  for (char &ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)))
      ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryKey, RobustSettings, ::testing::ValuesIn(Cases()), RowName);

} // namespace
