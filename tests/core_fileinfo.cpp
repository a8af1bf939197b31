// The file information window's texts without a window: the text rules on
// their own, then the facts of generated files read through a conversion
// component against ffprobe -show_streams: a video file, a sound-only file
// read right after it, a phone clip marked as turned, and a file that is
// no media.

#include "FileInfoFacts.h"
#include "TestSupport.h"
#include "component/FFmpegVCL.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace fs = std::filesystem;

TEST(FileInfoTexts, FileNameDurationAndFrameRate) {
  // The lengths are 3 + 38 + 4 = 45, 46 and 7 + 49 + 4 = 60, so 45 is shown whole and 46 is
  // already cut.
  const std::string p45 = "/m/" + std::string(38, 'a') + ".mp4"; // 45 characters
  const std::string p46 = "/m/" + std::string(39, 'a') + ".mp4";
  const std::string p60 = "/media/" + std::string(49, 'b') + ".mp4";
  // Two-byte letters count once: 44 characters are shown whole, 60 are cut
  // between letters, never inside one.
  std::string wide45 = "/m/";
  // 3 + 21 + 17 + 4 gives 45 characters but 66 bytes, and the name is still shown whole, so the
  // limit counts characters, not bytes.
  for (int i = 0; i < 21; ++i)
    wide45 += "\u00E9";
  wide45 += std::string(17, 'x') + ".mp4";
  // 1 + 55 + 4 gives 60 characters; the cut keeps "/" and 39 two-byte letters (wide40), 40
  // characters in all, and it ends on a letter boundary.
  std::string wide60 = "/";
  for (int i = 0; i < 55; ++i)
    wide60 += "\u00E9";
  wide60 += ".mkv";
  std::string wide40 = "/";
  for (int i = 0; i < 39; ++i)
    wide40 += "\u00E9";
  const struct {
    std::string Path, Shown;
  } names[] = {
      {p45, p45},
      {p46, p46.substr(0, 40) + "...mp4  "},
      {p60, p60.substr(0, 40) + "...mp4  "},
      {wide45, wide45},
      {wide60, wide40 + "...mkv  "},
      // No extension, or a dot only in a folder's name.
      {"/a.b/" + std::string(50, 'c'), "/a.b/" + std::string(35, 'c') + "..  "},
  };
  for (const auto &n : names)
    EXPECT_EQ(ShortFileName(n.Path), n.Shown) << n.Path;
  // 48 bytes: 40 kept, "..", ".mp4" and two spaces. With no extension only ".." remains, as the
  // folder case above shows.
  EXPECT_EQ(ShortFileName(p60).size(), 40u + 2 + 4 + 2);

  // Microseconds become seconds with three decimals, truncated rather than rounded: 1999999 gives
  // 1.999 and 999 gives 0.000. A negative value gives N/A.
  const struct {
    int64_t Us;
    const char *Text;
  } durations[] = {{125040000, "125.040 Second"},   {0, "0.000 Second"},
                   {999, "0.000 Second"},           {1999999, "1.999 Second"},
                   {3600000000, "3600.000 Second"}, {-1, "N/A"}};
  for (const auto &d : durations)
    EXPECT_EQ(DurationText(d.Us), d.Text) << d.Us;

  // The rate is rounded to the nearest whole number with halves going to even: 29.97 gives 30, 5/2
  // gives 2 and 7/2 gives 4. A zero or negative term gives N/A.
  const struct {
    int32_t Num, Den;
    const char *Text;
  } rates[] = {{25, 1, "25"}, {30000, 1001, "30"}, {24000, 1001, "24"}, {50, 2, "25"},  {5, 2, "2"},
               {7, 2, "4"},   {25, 0, "N/A"},      {0, 0, "N/A"},       {-1, -1, "N/A"}};
  for (const auto &r : rates)
    EXPECT_EQ(FrameRateText(r.Num, r.Den), r.Text) << r.Num << "/" << r.Den;
}

TEST(FileInfoTexts, AudioFormatIsCutFromTheAudioStreamLine) {
  // The metadata line contains "Audio:" but is not a "Stream #" line and must be ignored. Stream
  // numbers may carry a language tag, and the format ends at the first comma.
  const std::string info = "File Name: /x.mkv\n"
                           "Metadata:\n"
                           "  title           : Audio: not a stream, really\n"
                           "Stream #0, 1/1000: Video: h264 (High), yuv420p, 160x120, 25 fps\n"
                           "Stream #1(eng), 1/1000: Audio: aac (LC), 44100 Hz, stereo, fltp\n"
                           "Stream #12, 1/1000: Audio: mp2, 48000 Hz, mono\n";
  EXPECT_EQ(AudioFormatOfInfo(info, 1), "aac (LC)");
  EXPECT_EQ(AudioFormatOfInfo(info, 12), "mp2");
  // A stream number of -1, or one with no line, falls back to the first audio line.
  EXPECT_EQ(AudioFormatOfInfo(info, -1), "aac (LC)") << "the first audio line";
  EXPECT_EQ(AudioFormatOfInfo(info, 7), "aac (LC)") << "no line of that stream: the first audio line";
  EXPECT_EQ(AudioFormatOfInfo("Stream #0, 1/8000: Audio: pcm_alaw\n", 0), "pcm_alaw") << "no comma";
  EXPECT_EQ(AudioFormatOfInfo("Stream #0, 1/25: Video: mpeg4, yuv420p\n", 0), "");
  EXPECT_EQ(AudioFormatOfInfo("", 0), "");
}

TEST(FileInfoTexts, RotationColourAndDynamicRange) {
  // A default stream has no rotation, colour names or bit depth.
  TVideoStreamInfo v;
  EXPECT_EQ(RotationText(v), "None");
  EXPECT_EQ(ColourText(v), "N/A");
  EXPECT_EQ(DynamicRangeText(v), "N/A");

  v.Rotation = 90, v.DisplayWidth = 1080, v.DisplayHeight = 1920;
  EXPECT_EQ(RotationText(v), "90\u00B0 clockwise, shows as 1080x1920");
  // A bit depth alone sets the range text, but the colour text still needs names.
  v.BitDepth = 8;
  EXPECT_EQ(ColourText(v), "N/A");
  EXPECT_EQ(DynamicRangeText(v), "8-bit");
  v.ColorRange = "pc";
  EXPECT_EQ(DynamicRangeText(v), "8-bit, full range");
  // When all three names are equal, one is shown; bt709 transfer reads as SDR.
  v.ColorSpace = v.ColorPrimaries = v.ColorTransfer = "bt709", v.ColorRange = "tv";
  EXPECT_EQ(ColourText(v), "bt709");
  EXPECT_EQ(DynamicRangeText(v), "SDR, 8-bit, limited range");
  // When the names differ, all three are joined by slashes; smpte2084 reads as PQ.
  v.BitDepth = 10, v.ColorSpace = "bt2020nc", v.ColorPrimaries = "bt2020", v.ColorTransfer = "smpte2084";
  EXPECT_EQ(ColourText(v), "bt2020nc/bt2020/smpte2084");
  EXPECT_EQ(DynamicRangeText(v), "HDR (PQ), 10-bit, limited range");
  // A missing name shows as "unknown"; a bit depth of -1 and an empty range drop their parts.
  v.ColorTransfer = "arib-std-b67", v.ColorSpace.clear(), v.BitDepth = -1, v.ColorRange.clear();
  EXPECT_EQ(ColourText(v), "unknown/bt2020/arib-std-b67");
  EXPECT_EQ(DynamicRangeText(v), "HDR (HLG)");
}

namespace {

class FileInfoMedia : public vt::SharedMediaTest<FileInfoMedia> {
public:
  // These files are written into a directory, and the tests reach them through P.
  static void MakeMedia(const fs::path &dir) {
    vt::LoadLibrariesOrFail();
    vt::ClipRecipe video = vt::KeyFramedH264Aac(2.0);
    // 29.97 fps, so the frame rate text must round it to 30.
    video.Rate = "30000/1001";
    vt::MakeClip(dir / "video.mp4", video);

    vt::ClipRecipe sound;
    sound.Video = false;
    sound.Channels = 1;
    sound.SampleRate = 22050;
    // A mono MP3 at 22050 Hz with no video stream.
    sound.Args = {"-c:a", "libmp3lame", "-b:a", "32k"};
    vt::MakeClip(dir / "sound.mp3", sound);

    // A phone's portrait clip: landscape pictures, marked to be shown turned
    // a quarter clockwise, with a 10-bit HDR colour description.
    vt::ClipRecipe phone = vt::KeyFramedH264Aac(1.0);
    // Landscape 192x108 pictures; the rotation set below makes them show as 108x192.
    phone.Size = "192x108";
    phone.Args = {"-c:v",   "libx264",    "-preset",      "ultrafast",   "-pix_fmt", "yuv420p10le",  "-color_primaries",
                  "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", "-color_range", "tv",
                  "-c:a",   "aac",        "-ar",          "48000"};
    vt::MakeClip(dir / "phone.mp4", phone);
    vt::SetMp4Rotation(dir / "phone.mp4", 90);

    vt::ClipRecipe mkv;
    // For this file alone, TotalFrame or VideoBitRate may be N/A (see the check in the test).
    mkv.Args = {"-c:v", "mpeg4", "-c:a", "mp2"};
    vt::MakeClip(dir / "no-count.mkv", mkv);

    // Plain text under a media extension, so loading it fails.
    std::ofstream(dir / "notes.mp4") << "not a media file";
  }

  static fs::path P(const std::string &name) { return Media->path() / name; }

  // A missing key returns a visible marker instead of throwing, so it appears as a mismatch in the
  // comparison. stod or stoi on the marker still throws.
  static std::string At(const std::map<std::string, std::string> &facts, const std::string &key) {
    const auto it = facts.find(key);
    return it == facts.end() ? std::string("<missing " + key + ">") : it->second;
  }

  // The window's texts as ffprobe's numbers give them.
  static TFileInfoFacts Expected(const fs::path &file) {
    const auto facts = vt::Probe(file);
    TFileInfoFacts f;
    f.FileName = ShortFileName(file.string());
    // Seconds are rounded to microseconds and then formatted like DurationText: 2.0234 s gives
    // 2023400 us, whose millisecond part 23 is padded to "023", giving "2.023 Second".
    const int64_t us = std::llround(std::stod(At(facts, "format.duration")) * 1e6);
    f.Duration = std::to_string(us / 1000000) + "." + std::string(3 - std::to_string(us / 1000 % 1000).size(), '0') +
                 std::to_string(us / 1000 % 1000) + " Second";
    f.VideoFormat = At(facts, "format.format_long_name");
    int video = -1, audio = -1;
    // The first video and first audio stream are used. Either index stays -1 when absent, which
    // would only produce missing markers.
    for (int i = 0; i < std::stoi(At(facts, "stream.count")); ++i) {
      const std::string type = At(facts, "stream." + std::to_string(i) + ".codec_type");
      if (type == "video" && video < 0)
        video = i;
      if (type == "audio" && audio < 0)
        audio = i;
    }
    const std::string v = "stream." + std::to_string(video) + ".";
    f.Resolution = At(facts, v + "width") + "x" + At(facts, v + "height");
    f.VideoBitRate = At(facts, v + "bit_rate");
    const std::string rate = At(facts, v + "r_frame_rate");
    // r_frame_rate is split at the slash, e.g. "30000/1001" gives 29.97, which llround makes "30".
    const double num = std::stod(rate.substr(0, rate.find('/'))), den = std::stod(rate.substr(rate.find('/') + 1));
    f.FrameRate = std::to_string(std::llround(num / den));
    f.TotalFrame = At(facts, v + "nb_frames");
    // ffprobe: the display matrix's counter-clockwise angle.
    const std::string turn = v + "side_data_list.side_data.0.rotation";
    // The counter-clockwise angle becomes clockwise: -90 gives (360 + 90) % 360 = 90 and 90 gives
    // 270. With no side data the value is 0, shown as "None".
    const int clockwise = facts.count(turn) ? (360 - std::stoi(At(facts, turn)) % 360) % 360 : 0;
    const bool sideways = clockwise == 90 || clockwise == 270;
    // A quarter turn either way swaps the sizes: 192x108 at 90 shows as 108x192.
    f.Rotation = clockwise ? std::to_string(clockwise) + "\u00B0 clockwise, shows as " +
                                 At(facts, v + (sideways ? "height" : "width")) + "x" +
                                 At(facts, v + (sideways ? "width" : "height"))
                           : "None";
    TVideoStreamInfo colour;
    colour.BitDepth = facts.count(v + "bits_per_raw_sample") && At(facts, v + "bits_per_raw_sample") != "N/A"
                          ? std::stoi(At(facts, v + "bits_per_raw_sample"))
                          : 8; // every clip here is 4:2:0 of 8 or 10 bits, and says so when 10
    auto named = [&](const std::string &key) {
      const std::string value = At(facts, v + key);
      // "unknown" is emptied so the text functions treat it as absent, like the default stream in
      // the text test.
      return value == "unknown" ? std::string() : value;
    };
    colour.ColorSpace = named("color_space");
    colour.ColorPrimaries = named("color_primaries");
    colour.ColorTransfer = named("color_transfer");
    colour.ColorRange = named("color_range");
    f.Colour = ColourText(colour);
    f.DynamicRange = DynamicRangeText(colour);
    // Audio fields are filled only when an audio stream exists; otherwise they stay empty.
    if (audio >= 0) {
      const std::string a = "stream." + std::to_string(audio) + ".";
      f.AudioBitRate = At(facts, a + "bit_rate");
      f.SampleRate = At(facts, a + "sample_rate");
      f.Channel = At(facts, a + "channels");
      f.AudioFormat = At(facts, a + "codec_name"); // completed below from the probe's line
    }
    return f;
  }
};

} // namespace

TEST_F(FileInfoMedia, FieldsAgreeWithFfprobe) {
  // One component reads every file in turn, so a read that follows another is checked too.
  TFFmpegVCL component;
  for (const char *name : {"video.mp4", "phone.mp4", "no-count.mkv"}) {
    SCOPED_TRACE(name);
    const TFileInfoProbe probe = ReadFileInfoProbe(component, P(name).string());
    ASSERT_TRUE(probe.Loaded) << probe.Error;
    const TFileInfoFacts shown = FileInfoFacts(P(name).string(), probe);
    TFileInfoFacts expected = Expected(P(name));
    // The audio format is the codec's description: it starts with the codec's name.
    EXPECT_TRUE(shown.AudioFormat == expected.AudioFormat ||
                shown.AudioFormat.rfind(expected.AudioFormat + " ", 0) == 0)
        << shown.AudioFormat;
    // The format must end before the first comma of the stream line.
    EXPECT_EQ(shown.AudioFormat.find(','), std::string::npos) << shown.AudioFormat;
    // Once checked on its own, the audio format is copied over so the struct comparison covers the
    // remaining fields.
    expected.AudioFormat = shown.AudioFormat;
    if (expected.TotalFrame == "N/A" || expected.VideoBitRate == "N/A") {
      EXPECT_STREQ(name, "no-count.mkv") << "the other clips tell both";
    }
    EXPECT_EQ(shown, expected) << "shown:    " << shown.Resolution << " | " << shown.VideoBitRate << " | "
                               << shown.FrameRate << " | " << shown.TotalFrame << " | " << shown.Rotation << " | "
                               << shown.Colour << " | " << shown.Duration << " | " << shown.VideoFormat
                               << "\nexpected: " << expected.Resolution << " | " << expected.VideoBitRate << " | "
                               << expected.FrameRate << " | " << expected.TotalFrame << " | " << expected.Rotation
                               << " | " << expected.Colour << " | " << expected.Duration << " | "
                               << expected.VideoFormat;
    // The window's component keeps the task that opened the file.
    EXPECT_EQ(component.TaskCount(), 1);
  }
  // These are hand-known values, independent of the ffprobe reading above.
  const TFileInfoFacts phone =
      FileInfoFacts(P("phone.mp4").string(), ReadFileInfoProbe(component, P("phone.mp4").string()));
  EXPECT_EQ(phone.Rotation, "90\u00B0 clockwise, shows as 108x192");
  EXPECT_EQ(phone.Colour, "bt2020nc/bt2020/arib-std-b67");
  EXPECT_EQ(phone.DynamicRange, "HDR (HLG), 10-bit, limited range");
  EXPECT_EQ(phone.SampleRate, "48000");
  EXPECT_EQ(phone.FrameRate, "25");
  EXPECT_EQ(FileInfoFacts(P("video.mp4").string(), ReadFileInfoProbe(component, P("video.mp4").string())).FrameRate,
            "30");
}

TEST_F(FileInfoMedia, FilesWithoutVideoShowNoFactsButTheReason) {
  TFFmpegVCL component;
  // A file with video is read first, so the sound file's result must not carry its VideoValid
  // over.
  ASSERT_TRUE(ReadFileInfoProbe(component, P("video.mp4").string()).VideoValid);

  const TFileInfoProbe sound = ReadFileInfoProbe(component, P("sound.mp3").string());
  EXPECT_TRUE(sound.Loaded);
  EXPECT_FALSE(sound.VideoValid);
  // ffprobe confirms a single audio stream, so VideoValid being false is correct.
  const auto facts = vt::Probe(P("sound.mp3"));
  ASSERT_EQ(facts.at("stream.count"), "1");
  ASSERT_EQ(facts.at("stream.0.codec_type"), "audio");
  TFileInfoFacts expected;
  expected.Note = "no video stream.";
  // Only the note is set; every other field equals its default.
  EXPECT_EQ(FileInfoFacts(P("sound.mp3").string(), sound), expected);

  const TFileInfoProbe junk = ReadFileInfoProbe(component, P("notes.mp4").string());
  EXPECT_FALSE(junk.Loaded);
  // A load failure gives a note naming the file and nothing else.
  const TFileInfoFacts shown = FileInfoFacts(P("notes.mp4").string(), junk);
  EXPECT_NE(shown.Note.find("notes.mp4"), std::string::npos) << shown.Note;
  TFileInfoFacts onlyNote;
  onlyNote.Note = shown.Note;
  EXPECT_EQ(shown, onlyNote);

  // For a missing file the note names the path and FileName stays empty.
  const TFileInfoFacts gone = FileInfoFacts("/no/such/file.mp4", ReadFileInfoProbe(component, "/no/such/file.mp4"));
  EXPECT_NE(gone.Note.find("/no/such/file.mp4"), std::string::npos) << gone.Note;
  EXPECT_EQ(gone.FileName, "");
}
