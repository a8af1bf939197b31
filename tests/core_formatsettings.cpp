// Format settings: the key filter, the checks on leaving a box, the boxes
// restored from the two files, the ordered write of Ok, Default and Cancel on
// the settings file, and vantic-cli --set going through the same rules.

#include "FormatSettings.h"
#include "GlobalUnit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#ifndef VANTIC_CLI_PATH
#error "VANTIC_CLI_PATH must name the built vantic-cli"
#endif

namespace fs = std::filesystem;

namespace {

// Path of the shipped definition file, built from the VANTIC_SOURCE_DATA_DIR macro; every
// SettingsFolder test seeds its folder from it.
const std::string kShipped = std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini";

using vt::WriteText;

// A data folder with the shipped definition file and a settings file seeded
// as on first start.
class SettingsFolder : public ::testing::Test {
protected:
  void SetUp() override {
    // The variable is set before TGlobalObject is made, so the object is built while it already
    // points at this test's temporary folder; the third argument 1 replaces any value inherited
    // from the environment.
    setenv("VANTIC_CONFIG_DIR", Dir.path().c_str(), 1);
    G = std::make_unique<TGlobalObject>();
    // ASSERT in SetUp stops the test before its body runs if seeding the two files fails, so no
    // test works on a half-made folder.
    ASSERT_TRUE(PrepareSettingsFiles(*G, kShipped));
  }
  // Clears the variable so a later test never sees the folder of a fixture that is already gone.
  void TearDown() override { unsetenv("VANTIC_CONFIG_DIR"); }

  // Raw bytes of the settings file, so a test can prove that an operation wrote nothing by
  // comparing the whole file before and after.
  std::string SettingsText() const { return vt::ReadFileBytes(G->SettingsFileName()); }

  // Dir is declared before G, so members are destroyed in reverse order and G goes first while Dir
  // still exists.
  vt::TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
};

} // namespace

// Each row gives a box, the text left in it, the number of items in its list and what the check
// must say. Odd sizes are rounded down to even and zero is raised to 2: 321x241 becomes 320x240,
// 0x480 becomes 2x480.
TEST(FormatSettingsRules, LeaveChecks) {
  using O = TLeaveCheck::TOutcome;
  const std::string invalidSize = "Frame Size is not a valid value!";
  struct Case {
    TParamBox Box;
    const char *Text;
    int Items;
    O Outcome;
    std::string Caption, Message, NewText;
    // Select is the list index a reselection falls back to: 1 when the list has 8 items, 0 when it
    // has one, -1 when it is empty.
    int Select;
  };
  // The corrected size follows "The correct value:" directly, with no space, as in
  // "...value:320x240".
  const std::string fix = "Frame Size must be a multiple of 2.\nThe correct value:";
  const Case cases[] = {
      {TParamBox::VideoSize, "640x480", 8, O::Accepted, "", "", "", -1},
      {TParamBox::VideoSize, "as source", 8, O::Accepted, "", "", "", -1},
      {TParamBox::VideoSize, "AS Source", 8, O::Accepted, "", "", "", -1},
      {TParamBox::VideoSize, "321x241", 8, O::Corrected, "Input Error!", fix + "320x240", "320x240", -1},
      {TParamBox::VideoSize, "1x1", 8, O::Corrected, "Input Error!", fix + "2x2", "2x2", -1},
      {TParamBox::VideoSize, "0x480", 8, O::Corrected, "Input Error!", fix + "2x480", "2x480", -1},
      {TParamBox::VideoSize, "320x0", 8, O::Corrected, "Input Error!", fix + "320x2", "320x2", -1},
      // A negative size is no size: it is refused, not "corrected" to -4x2.
      {TParamBox::VideoSize, "-5x3", 8, O::Reselected, "Warning", invalidSize, "", 1},
      {TParamBox::VideoSize, "abc", 8, O::Reselected, "Warning", invalidSize, "", 1},
      {TParamBox::VideoSize, "abc", 1, O::Reselected, "Warning", invalidSize, "", 0},
      {TParamBox::VideoSize, "abc", 0, O::Reselected, "Warning", invalidSize, "", -1},
      {TParamBox::VideoSize, "12x", 8, O::Reselected, "Warning", invalidSize, "", 1},
      {TParamBox::VideoSize, "x12", 8, O::Reselected, "Warning", invalidSize, "", 1},
      {TParamBox::VideoSize, "2x4x6", 8, O::Reselected, "Warning", invalidSize, "", 1},
      {TParamBox::VideoSize, "99999999999x2", 8, O::Reselected, "Warning", invalidSize, "", 1},
      {TParamBox::VideoBitRate, "800", 8, O::Accepted, "", "", "", -1},
      {TParamBox::VideoBitRate, "as source", 8, O::Accepted, "", "", "", -1},
      {TParamBox::VideoBitRate, "8.5", 8, O::Reselected, "Warning", "Video BitRate is not a valid value!", "", 1},
      {TParamBox::VideoBitRate, "", 8, O::Reselected, "Warning", "Video BitRate is not a valid value!", "", 1},
      {TParamBox::VideoBitRate, "-5", 8, O::Reselected, "Warning", "Video BitRate is not a valid value!", "", 1},
      {TParamBox::SampleRate, "44100", 3, O::Accepted, "", "", "", -1},
      {TParamBox::SampleRate, "4.4", 3, O::Reselected, "Warning", "Audio SampleRate is not a valid value!", "", 1},
      {TParamBox::AudioBitRate, "96.5", 7, O::Accepted, "", "", "", -1},
      {TParamBox::AudioBitRate, "as source", 7, O::Accepted, "", "", "", -1},
      {TParamBox::AudioBitRate, "9x", 7, O::Reselected, "Warning", "Audio BitRate is not a valid value!", "", 1},
      {TParamBox::AudioBitRate, "-96", 7, O::Reselected, "Warning", "Audio BitRate is not a valid value!", "", 1},
      {TParamBox::Channel, "anything", 2, O::Accepted, "", "", "", -1},
  };
  for (const auto &c : cases) {
    // Labels every failure with the box's parameter key and the typed text, so one failing row out
    // of the table can be found.
    SCOPED_TRACE(std::string(ParamBoxInfo(c.Box).ParaKey) + " \"" + c.Text + "\"");
    const TLeaveCheck r = CheckLeave(c.Box, c.Text, c.Items);
    EXPECT_EQ(r.Outcome, c.Outcome);
    EXPECT_EQ(r.Caption, c.Caption);
    EXPECT_EQ(r.Message, c.Message);
    // The new text is compared only for corrections and the index only for reselections, since the
    // other fields carry no meaning for other outcomes.
    if (c.Outcome == O::Corrected) {
      EXPECT_EQ(r.Text, c.NewText);
    }
    if (c.Outcome == O::Reselected) {
      EXPECT_EQ(r.SelectIndex, c.Select);
    }
  }
}

// Before is the text already in the box and Key the typed character. A size box takes digits and
// one 'x' but silently drops a second 'x', letters and '-', while the numeric boxes drop a bad key
// with a message; control keys such as backspace and return pass.
TEST(FormatSettingsRules, KeyFilter) {
  using V = TKeyVerdict;
  struct Case {
    TParamBox Box;
    const char *Before;
    char32_t Key;
    V Verdict;
  };
  const Case cases[] = {
      {TParamBox::VideoSize, "32", '0', V::Accept},
      {TParamBox::VideoSize, "320", 'x', V::Accept},
      {TParamBox::VideoSize, "320x", 'x', V::Drop},
      {TParamBox::VideoSize, "320", 'a', V::Drop},
      {TParamBox::VideoSize, "320", '-', V::Drop},
      {TParamBox::VideoSize, "", 'a', V::Accept},
      {TParamBox::VideoSize, "320x", '\b', V::Accept},
      {TParamBox::VideoBitRate, "8", '0', V::Accept},
      {TParamBox::VideoBitRate, "8", '.', V::DropWithMessage},
      {TParamBox::VideoBitRate, "", 'a', V::DropWithMessage},
      {TParamBox::SampleRate, "44", 'x', V::DropWithMessage},
      {TParamBox::AudioBitRate, "9", '6', V::Accept},
      {TParamBox::AudioBitRate, "96", U'\u00e9', V::DropWithMessage},
      {TParamBox::AudioBitRate, "96", '\r', V::Accept},
      {TParamBox::Channel, "", 'q', V::Accept},
  };
  for (const auto &c : cases) {
    // The key is printed as its code number, so a non-ASCII key such as U+00E9 still shows
    // readably in the trace.
    SCOPED_TRACE(std::string(ParamBoxInfo(c.Box).ParaKey) + " \"" + c.Before + "\" + " +
                 std::to_string(static_cast<unsigned>(c.Key)));
    EXPECT_EQ(FilterKey(c.Box, c.Before, c.Key), c.Verdict);
  }
  EXPECT_STREQ(NUMERIC_KEY_MESSAGE, "Please enter numerical.");
  // The dialog's picker list is at most 247 pixels high after a click.
  EXPECT_EQ(TFormatPicker::ClickHeight(12, TFormatSettingsModel::PICKER_CLICK_LIMIT), 260);
  EXPECT_EQ(TFormatPicker::ClickHeight(13, TFormatSettingsModel::PICKER_CLICK_LIMIT), 247);
}

// Ok writes every key in the order of the dialog's steps: a fresh file shows
// that order, the gsm rule overrides rate and channels written before it, and
// the H.264 extras are copied only when they are valid.
TEST(FormatSettingsRules, OkWritesTheKeysInOrder) {
  vt::TempDir dir;
  // The definition holds extras with bad values (paraMaxBitrate=abc, paraQscale=-3) and
  // paraLevel=0; the expected key order below has none of these, while paraBitExact,
  // paraBufferSize, paraGop and paraCoder appear.
  const TIniFile formats(dir / "d.ini");
  WriteText(dir / "d.ini", "[formatInfo103]\nVideoSize=as source,320x240\niVideoSize=1\nVideoBitRate=800\n"
                           "FrameRate=25,29.97\nVideoEncoder=H264\nSampleRate=44100\nAudioBitRate=96,128\n"
                           "AudioEncoder=GSM,AAC\nChannel=stereo 2 channels\nVolume=90%,100%\n"
                           "paraBitExact=TRUE\nparaMaxBitrate=abc\nparaBufferSize=4000\nparaLevel=0\n"
                           "paraQscale=-3\nparaGop=250\nparaCoder=0\n");
  // Factory choices come from the i-keys: iVideoSize=1 picks item 1 of "as source,320x240", so
  // paraVideoSize must be 320x240; lists without an i-key such as Volume give 90%, stored as 230.
  TFormatChoices c = FormatLists(formats, 103);
  SelectFactoryChoices(c, formats);
  TIniFile settings(dir / "s.ini");
  ASSERT_TRUE(WriteFormatChoices(settings, formats, c, "H.264/MPEG-4 AVC Video (*.mp4)"));
  const std::vector<std::string> order = {
      "Description",   "iVideoSize",     "iVideoBitRate",    "iVideoEncoder", "iFrameRate",     "iSampleRate",
      "iAudioBitRate", "iChannel",       "iVolume",          "iAudioEncoder", "paraVideoSize",  "paraVideoBitRate",
      "paraFrameRate", "paraZoom",       "paraVideoEncoder", "paraBitExact",  "paraBufferSize", "paraGop",
      "paraCoder",     "paraSampleRate", "paraAudioBitRate", "paraChannel",   "paraVolume",     "paraAudioEncoder"};
  // Compared as a vector, so the test fails on the order of the keys as well as on a missing or
  // extra key.
  EXPECT_EQ(settings.ReadSectionKeys("formatInfo103"), order);
  const auto value = [&](const char *key) { return settings.ReadString("formatInfo103", key, "<none>"); };
  EXPECT_EQ(value("paraVideoSize"), "320x240");
  EXPECT_EQ(value("paraVideoEncoder"), "libx264");
  EXPECT_EQ(value("paraBitExact"), "TRUE");
  EXPECT_EQ(value("paraCoder"), "0");
  EXPECT_EQ(value("paraAudioEncoder"), "libgsm");
  EXPECT_EQ(value("paraSampleRate"), "8000");
  EXPECT_EQ(value("paraChannel"), "1");
  EXPECT_EQ(value("paraVolume"), "230"); // 90% in the engine's scale
}

// Volume is stored in a scale where 100% is 256, so 25% gives 64 and 90% gives 230 (230.4 cut
// down). Items with no mapping, such as "0%", "opus" or the capitalised "Mono 1 channel", write
// nothing at all.
TEST(FormatSettingsRules, MappingsOfTheListItems) {
  struct Case {
    TParamBox Box;
    const char *Item;
    const char *Stored; // nullptr: nothing is written
  };
  const Case cases[] = {
      {TParamBox::Volume, "100%", "256"},
      {TParamBox::Volume, "25%", "64"},
      {TParamBox::Volume, "400%", "1024"},
      {TParamBox::Volume, "90%", "230"},
      {TParamBox::Volume, "0%", nullptr},
      {TParamBox::Volume, "abc", nullptr},
      {TParamBox::Volume, "", nullptr},
      {TParamBox::Channel, "as source", "as source"},
      {TParamBox::Channel, "mono 1 channel", "1"},
      {TParamBox::Channel, "Mono 1 channel", nullptr},
      {TParamBox::AudioEncoder, "FLAC", "flac"},
      {TParamBox::AudioEncoder, "opus", nullptr},
      {TParamBox::VideoEncoder, "XVID", "libxvid"},
      {TParamBox::VideoEncoder, "theora", nullptr},
  };
  vt::TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(ParamBoxInfo(c.Box).ParaKey) + " \"" + c.Item + "\"");
    const std::string list = ParamBoxInfo(c.Box).ListKey;
    // Both groups enabled by their encoder lists; the box's own list holds the item.
    std::string def = "[formatInfo0]\n" + list + "=" + c.Item + "\n";
    // Both encoder lines are added except the one whose key is the box's own list, which
    // rfind(...,0) detects as a prefix match; this keeps an encoder box holding just the test
    // item.
    for (const char *encoders : {"VideoEncoder=FLV\n", "AudioEncoder=MP3\n"})
      if (std::string(encoders).rfind(list + "=", 0) != 0)
        def += encoders;
    WriteText(dir / "d.ini", def);
    // Seeds the key with "before", so a case that must write nothing can be told apart from one
    // that writes an empty value.
    WriteText(dir / "s.ini", "[formatInfo0]\n" + std::string(ParamBoxInfo(c.Box).ParaKey) + "=before\n");
    const TIniFile formats(dir / "d.ini");
    TIniFile settings(dir / "s.ini");
    TFormatChoices choices = FormatLists(formats, 0);
    choices.Select(c.Box, 0);
    ASSERT_TRUE(WriteFormatChoices(settings, formats, choices, "x"));
    EXPECT_EQ(settings.ReadString("formatInfo0", ParamBoxInfo(c.Box).ParaKey, ""), c.Stored ? c.Stored : "before");
  }
}

// Each box restores what the settings file holds; a typed value (index -1)
// is shown again and stored again by Ok, also after choosing another format
// in the picker and coming back, and a frame rate the list does not offer is
// kept rather than overwritten with an empty text.
TEST_F(SettingsFolder, TypedValuesSurviveShowingChoosingAndOk) {
  // Index -1 with a para value is a typed entry that the list may not offer; paraZoom "center"
  // must come back as Zoom 3, its place in the order full, lbox, pan, center.
  TIniFile s = G->Settings();
  const TIniFile d = G->Formats();
  s.WriteValues("formatInfo102", {{"iVideoSize", "-1"},
                                  {"paraVideoSize", "500x300"},
                                  {"iAudioBitRate", "-1"},
                                  {"paraAudioBitRate", "112.5"},
                                  {"iFrameRate", "-1"},
                                  {"paraFrameRate", "12.5"},
                                  {"paraZoom", "center"}});
  // Code and caption in the settings section decide which format Load shows first.
  s.WriteValues("settings", {{"FormatCode", "102"}, {"FormatName", FormatCaption(102)}});
  s.WriteString("lstformat", "1", "0");

  TFormatSettingsModel m;
  m.Load(s, d);
  EXPECT_EQ(m.Code(), 102);
  // The picker must open on the row of format 102, not merely on some row.
  ASSERT_GE(m.Picker().SelectedRow(), 0);
  EXPECT_EQ(m.Picker().Rows()[static_cast<size_t>(m.Picker().SelectedRow())].Info.Code, 102);
  // Run three times: right after Load, after leaving format 102 and coming back, and after Store
  // and a fresh Load.
  const auto check = [&](const char *when) {
    SCOPED_TRACE(when);
    const TFormatChoices &c = m.Choices();
    EXPECT_EQ(c[TParamBox::VideoSize].Text, "500x300");
    EXPECT_EQ(c.StoredIndex(TParamBox::VideoSize), -1);
    EXPECT_EQ(c[TParamBox::AudioBitRate].Text, "112.5");
    EXPECT_EQ(c[TParamBox::FrameRate].Index, -1);
    EXPECT_EQ(c[TParamBox::FrameRate].Text, "12.5");
    EXPECT_EQ(c.Zoom, 3);
  };
  check("shown");
  // Another format and back, by the picker's rows.
  const auto rowOf = [&](int code) {
    for (size_t i = 0; i < m.Picker().Rows().size(); ++i)
      if (m.Picker().Rows()[i].Info.IsFormat && m.Picker().Rows()[i].Info.Code == code)
        return static_cast<int>(i);
    return -1;
  };
  // Choosing 103 replaces the boxes and the name with those of format 103.
  ASSERT_TRUE(m.ChooseFormat(rowOf(103), s, d));
  EXPECT_EQ(m.Name(), FormatCaption(103));
  EXPECT_EQ(m.Choices()[TParamBox::VideoSize].Text, "640x480");
  EXPECT_FALSE(m.ChooseFormat(0, s, d)); // a header
  // Store has not run yet, yet the typed values of 102 must reappear; ChooseFormat is given the
  // settings file to read them from.
  ASSERT_TRUE(m.ChooseFormat(rowOf(102), s, d));
  check("chosen again");

  // Store then Load again, so the typed values must survive the round trip through the file.
  ASSERT_TRUE(m.Store(s, d));
  m.Load(s, d);
  check("after Ok");
  EXPECT_EQ(s.ReadString("formatInfo102", "paraFrameRate", ""), "12.5");
  EXPECT_EQ(s.ReadString("formatInfo102", "iVideoSize", ""), "-1");
  EXPECT_EQ(s.ReadString("formatInfo102", "paraZoom", ""), "center");
}

// Default selects the factory items without writing; Ok after Default
// stores exactly what first-run seeding stored; Ok stores the current format
// and the picker's states; the check on leaving a box changes the choices.
TEST_F(SettingsFolder, DefaultOkAndLeaveOnTheModel) {
  TIniFile s = G->Settings();
  const TIniFile d = G->Formats();
  // First-run value of paraVideoSize, which Default must bring back.
  const std::string seeded = s.ReadString("formatInfo100", "paraVideoSize", "");
  s.WriteValues("settings", {{"FormatCode", "100"}, {"FormatName", FormatCaption(100)}});
  TFormatSettingsModel m;
  m.Load(s, d);
  // Several choices are changed first, so Default has something to undo in each kind of box, zoom
  // included.
  m.Choices().Select(TParamBox::VideoSize, 1);
  m.Choices().Select(TParamBox::AudioEncoder, 0);
  m.Choices().Zoom = 2;
  EXPECT_EQ(m.Choices()[TParamBox::VideoSize].Text, "160x120");

  // Leave runs the same check as CheckLeave and also writes the correction into the model's
  // choices.
  TLeaveCheck r = m.Leave(TParamBox::VideoSize, "321x241");
  EXPECT_EQ(r.Outcome, TLeaveCheck::Corrected);
  EXPECT_EQ(m.Choices()[TParamBox::VideoSize].Text, "320x240");
  EXPECT_EQ(m.Choices().StoredIndex(TParamBox::VideoSize), 2); // the list offers 320x240
  // "fast" is refused and the box falls back to item 1 of its list, whose text is "512".
  r = m.Leave(TParamBox::VideoBitRate, "fast");
  EXPECT_EQ(r.Outcome, TLeaveCheck::Reselected);
  EXPECT_EQ(m.Choices()[TParamBox::VideoBitRate].Text, "512");

  // Snapshot of the raw file: Default must change only the model, never the file.
  const std::string untouched = SettingsText();
  m.Default(d);
  EXPECT_EQ(SettingsText(), untouched);
  EXPECT_EQ(m.Choices()[TParamBox::VideoSize].Text, seeded);
  EXPECT_EQ(m.Choices().Zoom, 0);
  ASSERT_TRUE(m.Store(s, d));
  // A separate file seeded for format 100; every key it holds must match what Ok stored after
  // Default, so Default plus Ok equals first-run seeding.
  TIniFile fresh(Dir / "fresh.ini");
  SeedFormatSettings(fresh, d, 100);
  for (const auto &key : fresh.ReadSectionKeys("formatInfo100"))
    EXPECT_EQ(s.ReadString("formatInfo100", key, "<none>"), fresh.ReadString("formatInfo100", key, "")) << key;
  EXPECT_EQ(s.ReadString("settings", "FormatCode", ""), "100");
  EXPECT_EQ(s.ReadString("settings", "FormatName", ""), FormatCaption(100));
  // Store also writes the picker's state under lstformat, so the seeded "0" becomes "1".
  EXPECT_EQ(s.ReadString("lstformat", "1", ""), "1");
}

// The name the dialog starts with always names the format whose boxes it
// shows: a stored name that no catalogue row has gives way to the caption of
// FormatCode.
TEST(FormatSettingsRules, StartingFormatName) {
  vt::TempDir dir;
  TIniFile s(dir / "s.ini");
  struct Case {
    const char *Code, *Name; // nullptr: key missing
    int WantCode;
    std::string WantName;
  };
  // A name matching a catalogue row wins even with spaces around it (999 with the padded MP3
  // caption gives 200); a caption that disagrees with a known code gives way to that code's
  // caption; a code that is not a number falls back to format 1; an unknown code with an unknown
  // name is kept as stored.
  const Case cases[] = {
      {nullptr, nullptr, 1, FormatCaption(1)},
      {"205", "Apple iPod Video MPEG-4 Movie (*.mp4)", 205, FormatCaption(205)},
      {"205", "MP3 MPEG Layer-3 Audio (*.mp3)", 205, FormatCaption(205)},
      {"999", " MP3 MPEG Layer-3 Audio (*.mp3) ", 200, FormatCaption(200)},
      {"abc", "Something", 1, FormatCaption(1)},
      {"999", "Something", 999, "Something"},
  };
  for (const auto &c : cases) {
    // The file is removed each round so keys from the previous row cannot leak into the next.
    fs::remove(dir / "s.ini");
    if (c.Code)
      s.WriteString("settings", "FormatCode", c.Code);
    if (c.Name)
      s.WriteString("settings", "FormatName", c.Name);
    const TCurrentFormat f = ReadDialogFormat(s);
    EXPECT_EQ(f.Code, c.WantCode);
    EXPECT_EQ(f.Name, c.WantName);
  }
}

// Formats 200 and 204 have no video boxes enabled, and 204 also disables AudioBitRate; format 0
// enables all.
TEST_F(SettingsFolder, EnableRulesFollowTheEncoderLists) {
  const TIniFile d = G->Formats();
  const TFormatChoices mp3 = FormatLists(d, 200);
  const TFormatChoices wav = FormatLists(d, 204);
  const TFormatChoices flv = FormatLists(d, 0);
  for (TParamBox box : AllParamBoxes()) {
    SCOPED_TRACE(ParamBoxInfo(box).ParaKey);
    EXPECT_EQ(mp3[box].Enabled, !ParamBoxInfo(box).Video);
    EXPECT_EQ(flv[box].Enabled, true);
    EXPECT_EQ(wav[box].Enabled, !ParamBoxInfo(box).Video && box != TParamBox::AudioBitRate);
  }
}

// --set takes one choice at a time through the same checks as the dialog.
TEST_F(SettingsFolder, SetParamsTakesChoicesAsTheDialogDoes) {
  TIniFile s = G->Settings();
  const TIniFile d = G->Formats();
  struct Case {
    int Code;
    const char *Key, *Value;
    bool Ok;
    const char *Fragment; // of the note (Ok) or the error
    const char *StoredKey, *Stored;
  };
  // The key is matched without regard to case, so "paravideosize" is taken. Values the list lacks,
  // such as video bit rate 700, are stored with index -1, while listed ones store their index
  // (libxvid is item 1, 29.97 item 5); 150% becomes 384 in the 256-per-100% scale.
  const Case cases[] = {
      {102, "paraVideoSize", "640x360", true, "", "paraVideoSize", "640x360"},
      {102, "paravideosize", "321x241", true, "The correct value:320x240", "iVideoSize", "2"},
      {102, "paraVideoSize", "-5x3", false, "Frame Size is not a valid value!", nullptr, nullptr},
      {102, "paraVideoBitRate", "700", true, "", "iVideoBitRate", "-1"},
      {102, "paraAudioBitRate", "9x", false, "Audio BitRate is not a valid value!", nullptr, nullptr},
      {102, "paraVideoEncoder", "libxvid", true, "", "iVideoEncoder", "1"},
      {102, "paraVideoEncoder", "theora", false, "offers \"MPEG-4\", \"XVID\"", nullptr, nullptr},
      {102, "paraChannel", "1", true, "", "iChannel", "1"},
      {102, "paraVolume", "150%", true, "", "paraVolume", "384"},
      {102, "paraFrameRate", "29.97", true, "", "iFrameRate", "5"},
      {102, "paraFrameRate", "23", false, "is not offered", nullptr, nullptr},
      {102, "paraZoom", "pan", true, "", "paraZoom", "pan"},
      {102, "paraZoom", "wide", false, "full, lbox, pan or center", nullptr, nullptr},
      {102, "iVideoSize", "3", false, "no parameter iVideoSize", nullptr, nullptr},
      {200, "paraVideoSize", "320x240", false, "offers no paraVideoSize", nullptr, nullptr},
      {204, "paraAudioEncoder", "CCITT A-law(8-bit)", true, "", "paraAudioEncoder", "pcm_alaw"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.Code) + " " + c.Key + "=" + c.Value);
    const std::string before = SettingsText();
    std::vector<std::string> notes;
    std::string error;
    // One key and value per call, so each row's outcome belongs to that row alone.
    const bool ok = SetFormatParams(s, d, c.Code, {{c.Key, c.Value}}, notes, error);
    EXPECT_EQ(ok, c.Ok) << error;
    // The note on success or the error on failure; an empty fragment always matches, since
    // find("") returns 0.
    const std::string said = ok ? (notes.empty() ? "" : notes[0]) : error;
    EXPECT_NE(said.find(c.Fragment), std::string::npos) << said;
    // A refused value must leave the file byte for byte as it was.
    if (!ok) {
      EXPECT_EQ(SettingsText(), before);
    }
    if (c.StoredKey) {
      EXPECT_EQ(s.ReadString(FormatSection(c.Code), c.StoredKey, ""), c.Stored);
    }
  }
}

// The tool stores a corrected value and tells so; a refused value stops the
// run with exit code 64 and leaves the settings file as it was.
TEST(FormatSettingsCli, SetGoesThroughTheChecks) {
  vt::TempDir dir;
  const fs::path clip = vt::MakeClip(dir / "clip.mp4", {.Seconds = 0.2, .Args = {"-c:v", "mpeg4", "-c:a", "aac"}});
  const std::string config = (dir / "config").string();
  // Every run gets --config-dir first, so the tool reads and writes only this test's config
  // folder.
  const auto cli = [&](std::vector<std::string> args, std::string &out) {
    std::vector<std::string> argv = {VANTIC_CLI_PATH, "--config-dir", config};
    argv.insert(argv.end(), args.begin(), args.end());
    return vt::Run(argv, &out);
  };
  std::string out;
  // Two --set options in one run: a size the tool corrects and a channel given by its display
  // name, which is stored as "1".
  ASSERT_EQ(cli({"options", "--format", "102", "--set", "paraVideoSize=321x241", "--set", "paraChannel=mono 1 channel",
                 clip.string()},
                out),
            0)
      << out;
  EXPECT_NE(out.find("The correct value:320x240"), std::string::npos) << out;
  EXPECT_NE(out.find("output.AudioChannels=1"), std::string::npos) << out;
  const TIniFile s(dir / "config" / SETTINGS_FILE_NAME);
  EXPECT_EQ(s.ReadString("formatInfo102", "paraVideoSize", ""), "320x240");
  EXPECT_EQ(s.ReadString("formatInfo102", "paraChannel", ""), "1");

  const std::string before = vt::ReadFileBytes(dir / "config" / SETTINGS_FILE_NAME);
  // A refused value makes the tool exit with 64, and the file compared below must be unchanged.
  EXPECT_EQ(cli({"options", "--format", "102", "--set", "paraSampleRate=fast", clip.string()}, out), 64) << out;
  EXPECT_NE(out.find("Audio SampleRate is not a valid value!"), std::string::npos) << out;
  EXPECT_EQ(vt::ReadFileBytes(dir / "config" / SETTINGS_FILE_NAME), before);
}
