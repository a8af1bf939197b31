// Format catalogue, picker model, definition file and first-run seeding.

#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Path of the shipped definition file in the source data folder; the definition-file test and the
// first-run test read it directly.
const std::string kShipped = std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini";

using vt::WriteText;

// Collects each picker row's display text in row order, so a whole list can be compared with one
// EXPECT_EQ.
std::vector<std::string> RowTexts(const TFormatPicker &p) {
  std::vector<std::string> v;
  for (const auto &r : p.Rows())
    v.push_back(r.Text);
  return v;
}

// A fresh data folder for one test.
class DataFolder : public ::testing::Test {
protected:
  // Overwrites any inherited VANTIC_CONFIG_DIR (third argument 1) with this test's empty temp
  // folder. TearDown runs before the members are destroyed, so the variable is unset before Dir's
  // folder goes away.
  void SetUp() override { setenv("VANTIC_CONFIG_DIR", Dir.path().c_str(), 1); }
  void TearDown() override { unsetenv("VANTIC_CONFIG_DIR"); }
  vt::TempDir Dir;
};

} // namespace

// Captions, headers and section names are compared byte for byte, spelling included, so any text
// change in the catalogue must be mirrored here. Codes outside the list (2, 110, 300, -1) give an
// empty caption, and an unknown caption gives code -1.
TEST(Catalogue, CodesCaptionsAndHeaders) {
  const std::vector<int> codes = {0,   1,   100, 101, 102, 103, 104, 105, 106, 107,
                                  108, 109, 200, 201, 202, 203, 204, 205, 206};
  EXPECT_EQ(AllFormatCodes(), codes);
  EXPECT_EQ(FormatCaption(1), "Flash SWF Format (*.swf)");
  EXPECT_EQ(FormatCaption(108), "DV - NTSC -Digital Video Format (*.dv)");
  EXPECT_EQ(FormatCaption(203), "WMA - Windows Meida Audio (*.wma)");
  EXPECT_EQ(FormatCaption(2), "");
  EXPECT_EQ(FormatCaption(110), "");
  EXPECT_EQ(FormatCaption(300), "");
  EXPECT_EQ(FormatCaption(-1), "");
  EXPECT_EQ(CategoryHeader(1), "General Video formates");
  EXPECT_EQ(CategoryHeader(2), "General Audio formates");
  EXPECT_EQ(FormatCodeOfCaption("AC-3 Audio Codec (*.ac3)"), 206);
  EXPECT_EQ(FormatCodeOfCaption("Apple iPod Video MPEG-4 Movie (*.mp4)"), -1);
  EXPECT_EQ(FormatSection(101), "formatInfo101");
}

TEST_F(DataFolder, PickerBuildToggleChooseAndSave) {
  TGlobalObject g;
  TIniFile s = g.Settings();
  TFormatPicker p;
  p.Build(s);
  // All collapsed by default: three headers, 80 pixels high.
  EXPECT_EQ(RowTexts(p), (std::vector<std::string>{"Flash Video", "General Video formates", "General Audio formates"}));
  // These pin exact pixel heights for given row counts: 3 rows of 20 give 80, 19 rows give 379,
  // and ClickHeight gives 260 for 12 and 422 for 22.
  EXPECT_EQ(TFormatPicker::BuildHeight(static_cast<int>(p.Rows().size()), 20), 80);
  EXPECT_EQ(TFormatPicker::BuildHeight(19, 20), 379);
  EXPECT_EQ(TFormatPicker::ClickHeight(12), 260);
  EXPECT_EQ(TFormatPicker::ClickHeight(22), 422);
  for (const auto &r : p.Rows()) {
    EXPECT_TRUE(r.Info.IsHeader);
    EXPECT_TRUE(r.Info.Collapsed);
  }

  const auto before = RowTexts(p);
  // Expanding header row 1 inserts its ten formats after it: 3 headers + 10 = 13 rows. Codes 100
  // to 109 occupy rows 2 to 11, and the audio header moves to row 12.
  p.Toggle(1); // expand the video formats
  ASSERT_EQ(p.Rows().size(), 13u);
  EXPECT_EQ(p.Rows()[2].Text, "MPEG-1 Video (*.mpg)");
  EXPECT_EQ(p.Rows()[2].Info.Code, 100);
  EXPECT_TRUE(p.Rows()[2].Info.IsFormat);
  EXPECT_EQ(p.Rows()[11].Info.Code, 109);
  EXPECT_FALSE(p.Rows()[1].Info.Collapsed);
  // Toggle on a format row is ignored, so the row count stays at 13.
  p.Toggle(5); // a format row: nothing
  EXPECT_EQ(p.Rows().size(), 13u);

  // Choosing writes both keys and makes the name current.
  EXPECT_FALSE(p.Choose(0, s));
  ASSERT_TRUE(p.Choose(5, s));
  EXPECT_EQ(s.ReadString("settings", "FormatName", ""), "H.264/MPEG-4 AVC Video (*.mp4)");
  EXPECT_EQ(s.ReadString("settings", "FormatCode", ""), "103");
  EXPECT_EQ(p.CurrentName(), "H.264/MPEG-4 AVC Video (*.mp4)");

  // Collapsing removes the ten rows again, and with them the chosen row, so SelectedRow falls back
  // to -1.
  p.Toggle(1); // collapse again: the list is as before, the selection gone
  EXPECT_EQ(RowTexts(p), before);
  EXPECT_EQ(p.SelectedRow(), -1);
  p.Toggle(2); // expand audio
  // States are stored under [lstformat] keyed by header index, true meaning collapsed: Flash 0 and
  // video 1 are collapsed, and audio 2 is expanded.
  p.SaveCollapsedStates(s);
  EXPECT_TRUE(s.ReadBool("lstformat", "0", false));
  EXPECT_TRUE(s.ReadBool("lstformat", "1", false));
  EXPECT_FALSE(s.ReadBool("lstformat", "2", true));

  // A rebuild shows the stored states and selects the stored name (trimmed).
  s.WriteString("lstformat", "1", "0");
  // Row 1 is now stored as expanded and audio is still expanded, giving 3 + 10 + 7 rows. The
  // stored name carries a leading space, quotes and a space before the closing quote, yet it still
  // selects code 101, so matching trims these.
  s.WriteString("settings", "FormatName", " \"MPEG-2 Video (*.mpg) \"");
  p.Build(s);
  EXPECT_EQ(p.Rows().size(), 3u + 10u + 7u);
  ASSERT_GE(p.SelectedRow(), 0);
  EXPECT_EQ(p.Rows()[static_cast<size_t>(p.SelectedRow())].Info.Code, 101);
  // A name no row has leaves no selection.
  EXPECT_EQ(p.SelectByName("Apple iPod Video MPEG-4 Movie (*.mp4)"), -1);
}

// Runs the ffmpeg program, so the test needs it on the path. Encoder lines are read as a
// six-character flag column followed by the encoder name. The check for "aac" confirms that this
// parsing found anything at all.
TEST(DefinitionFile, EveryFormatHasItsSectionExtensionAndExistingEncoders) {
  const TIniFile d(kShipped);
  std::string encoders;
  ASSERT_EQ(vt::Run({"ffmpeg", "-hide_banner", "-encoders"}, &encoders), 0);
  std::set<std::string> names;
  std::istringstream in(encoders);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string flags, name;
    if (words >> flags >> name && flags.size() == 6)
      names.insert(name);
  }
  ASSERT_TRUE(names.count("aac"));

  // For every code, the caption must end in "(*.<FileExt>)" and the Format key must exist (the
  // "null" default marks it as missing). Video encoders are listed exactly when the code is below
  // 200.
  for (int code : AllFormatCodes()) {
    SCOPED_TRACE(code);
    const std::string cap = FormatCaption(code);
    const std::string ext = d.ReadString(FormatSection(code), "FileExt", "");
    EXPECT_NE(cap.find("(*." + ext + ")"), std::string::npos) << ext;
    EXPECT_NE(d.ReadString(FormatSection(code), "Format", "null"), "null");
    const bool audioOnly = code >= 200;
    const auto venc = DefinitionList(d, code, "VideoEncoder");
    EXPECT_EQ(venc.empty(), audioOnly);
    for (const auto &v : venc) {
      auto name = VideoEncoderParam(v);
      // Each video encoder's display name must map to an encoder ffmpeg reports; "swf" is the one
      // accepted exception.
      ASSERT_TRUE(name) << v;
      // "flv" and "swf" leave the codec to the container (flv1).
      EXPECT_TRUE(names.count(*name) || *name == "swf") << *name;
    }
    const auto aenc = DefinitionList(d, code, "AudioEncoder");
    EXPECT_FALSE(aenc.empty());
    for (const auto &a : aenc) {
      auto name = AudioEncoderParam(a);
      ASSERT_TRUE(name) << a;
      EXPECT_TRUE(names.count(*name)) << *name;
    }
    for (const auto &c : DefinitionList(d, code, "Channel"))
      EXPECT_TRUE(ChannelParam(c)) << c;
    for (const auto &v : DefinitionList(d, code, "Volume"))
      EXPECT_TRUE(VolumeParam(v)) << v;
    // Every factory index names an item.
    for (const char *list : {"VideoSize", "VideoBitRate", "FrameRate", "VideoEncoder", "AudioBitRate", "SampleRate",
                             "AudioEncoder", "Channel", "Volume"}) {
      const auto items = DefinitionList(d, code, list);
      if (items.empty())
        continue;
      // Each factory index "i<List>" must point inside its non-empty list. A list with no items is
      // skipped, so its index is not checked.
      const int i = d.ReadInteger(FormatSection(code), std::string("i") + list, -1);
      EXPECT_TRUE(i >= 0 && i < static_cast<int>(items.size())) << list;
    }
  }
}

// The mappings are exact-text lookups: "pcm_mulaw " with its trailing space maps but "pcm_mulaw"
// does not, and "Mono" fails where "mono" works. Volume is the percentage times 256 / 100,
// truncated, so 90% gives 230.4 and stores 230. CurrentAudioEncoderName renames libfaac and vorbis
// and passes other names through.
TEST(DisplayNames, MappingsOfTheSettingsDialog) {
  EXPECT_EQ(VideoEncoderParam("MPEG-4"), "mpeg4");
  EXPECT_EQ(VideoEncoderParam("Xvid"), "libxvid");
  EXPECT_EQ(VideoEncoderParam("H264"), "libx264");
  EXPECT_EQ(VideoEncoderParam("WMV2"), "wmv2");
  EXPECT_EQ(VideoEncoderParam("theora"), std::nullopt);
  EXPECT_EQ(AudioEncoderParam("FLAC"), "flac");
  EXPECT_EQ(AudioEncoderParam("AAC"), "aac");
  EXPECT_EQ(AudioEncoderParam("Ogg"), "libvorbis");
  EXPECT_EQ(AudioEncoderParam("pcm_mulaw "), "pcm_mulaw");
  EXPECT_EQ(AudioEncoderParam("pcm_mulaw"), std::nullopt);
  EXPECT_EQ(AudioEncoderParam("opus"), std::nullopt);
  EXPECT_EQ(ChannelParam("mono 1 channel"), "1");
  EXPECT_EQ(ChannelParam("Mono 1 channel"), std::nullopt);
  EXPECT_EQ(VolumeParam("100%"), "256");
  EXPECT_EQ(VolumeParam("25%"), "64");
  EXPECT_EQ(VolumeParam("400%"), "1024");
  EXPECT_EQ(VolumeParam("90%"), "230"); // any percentage stores its own value
  EXPECT_EQ(VolumeParam("abc"), std::nullopt);
  EXPECT_EQ(CurrentAudioEncoderName("libfaac"), "aac");
  EXPECT_EQ(CurrentAudioEncoderName("vorbis"), "libvorbis");
  EXPECT_EQ(CurrentAudioEncoderName("mp2"), "mp2");
}

TEST_F(DataFolder, FirstRunSeedsChoiceAndSectionsLikeDefaultAndOk) {
  TGlobalObject g;
  // First run with the shipped file chooses code 1 and writes both its code and its caption.
  ASSERT_TRUE(PrepareSettingsFiles(g, kShipped));
  TIniFile s = g.Settings();
  // Name and code agree on first run.
  const TCurrentFormat cur = ReadCurrentFormat(s);
  EXPECT_EQ(cur.Code, 1);
  EXPECT_EQ(cur.Name, "Flash SWF Format (*.swf)");
  EXPECT_EQ(s.ReadString("settings", "FormatCode", ""), "1");

  for (int code : AllFormatCodes())
    EXPECT_TRUE(s.SectionExists(FormatSection(code))) << code;

  // MPEG-1: the factory items of the definition file.
  const std::string m1 = FormatSection(100);
  // The MPEG-1 section copies the caption as Description, each list's factory item as its para
  // value, and the factory index as i<List>.
  EXPECT_EQ(s.ReadString(m1, "Description", ""), "MPEG-1 Video (*.mpg)");
  EXPECT_EQ(s.ReadString(m1, "paraVideoSize", ""), "352x288");
  EXPECT_EQ(s.ReadString(m1, "iVideoSize", ""), "4");
  EXPECT_EQ(s.ReadString(m1, "paraVideoBitRate", ""), "1150");
  EXPECT_EQ(s.ReadString(m1, "paraFrameRate", ""), "25");
  EXPECT_EQ(s.ReadString(m1, "paraVideoEncoder", ""), "mpeg1video");
  EXPECT_EQ(s.ReadString(m1, "paraZoom", ""), "full");
  EXPECT_EQ(s.ReadString(m1, "paraAudioEncoder", ""), "mp2");
  EXPECT_EQ(s.ReadString(m1, "paraSampleRate", ""), "44100");
  EXPECT_EQ(s.ReadString(m1, "paraAudioBitRate", ""), "224");
  EXPECT_EQ(s.ReadString(m1, "paraChannel", ""), "2");
  EXPECT_EQ(s.ReadString(m1, "paraVolume", ""), "256");
  // H.264 extras are copied; audio-only formats get no video encoder and
  // empty lists give index -1.
  EXPECT_EQ(s.ReadString(FormatSection(103), "paraLevel", ""), "30");
  EXPECT_FALSE(s.ValueExists(FormatSection(103), "paraBitExact"));
  EXPECT_FALSE(s.ValueExists(FormatSection(200), "paraVideoEncoder"));
  EXPECT_EQ(s.ReadString(FormatSection(200), "iVideoSize", ""), "-1");
  EXPECT_EQ(s.ReadString(FormatSection(200), "paraVideoSize", "x"), "");

  // A section the user already has is left alone; a later start keeps the
  // user's choice.
  s.WriteString(m1, "paraVideoSize", "640x480");
  // A second PrepareSettingsFiles must leave an existing section and the stored choice untouched.
  s.WriteString("settings", "FormatCode", "205");
  s.WriteString("settings", "FormatName", FormatCaption(205));
  ASSERT_TRUE(PrepareSettingsFiles(g, kShipped));
  EXPECT_EQ(s.ReadString(m1, "paraVideoSize", ""), "640x480");
  EXPECT_EQ(ReadCurrentFormat(s).Code, 205);
}

TEST_F(DataFolder, SeedingFollowsTheDialogRulesForOddDefinitions) {
  TGlobalObject g;
  // Only section formatInfo204 is defined here, with odd values: iAudioEncoder=1 picks GSM, and
  // iSampleRate=7 lies past the two listed rates.
  WriteText(g.FormatFileName(), "[formatInfo204]\n"
                                "AudioEncoder=PCM_S16,GSM\n"
                                "iAudioEncoder=1\n"
                                "SampleRate=44100,48000\n"
                                "iSampleRate=7\n"
                                "Volume=90%,100%\n"
                                "Channel=stereo 2 channels\n");
  TIniFile s = g.Settings();
  // A code stored without a name; seeding must fill the name from the code's caption.
  s.WriteString("settings", "FormatCode", "204"); // a choice without a name
  ASSERT_TRUE(PrepareSettingsFiles(g));
  const std::string sec = FormatSection(204);
  // "gsm" overrides rate and channels; an out-of-range index selects nothing;
  // 90% writes its own volume.
  EXPECT_EQ(s.ReadString(sec, "paraAudioEncoder", ""), "libgsm");
  EXPECT_EQ(s.ReadString(sec, "paraSampleRate", ""), "8000");
  EXPECT_EQ(s.ReadString(sec, "paraChannel", ""), "1");
  EXPECT_EQ(s.ReadString(sec, "iSampleRate", ""), "-1");
  EXPECT_EQ(s.ReadString(sec, "paraVolume", ""), "230");
  // Formats without a definition section are not invented.
  EXPECT_FALSE(s.SectionExists(FormatSection(0)));
  EXPECT_EQ(ReadCurrentFormat(s).Name, FormatCaption(204));
  EXPECT_EQ(s.ReadString("settings", "FormatName", ""), FormatCaption(204));
}
