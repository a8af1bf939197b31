// The kinds of files people feed a converter, through the conversion run the
// window and the command-line tool share, each output checked with ffprobe
// and a decode of its pictures: phone clips recorded sideways (turned and
// mirrored by their display matrix) come out upright with no rotation left;
// 10-bit, 4:2:2 and HDR sources come out as 8-bit 4:2:0 pictures, the HDR
// ones tone-mapped and tagged BT.709; songs with cover art convert as sound
// and files without what a format needs are refused with the reason; the
// title, artist, album, date, comment, recording time and languages travel
// (the row's own values win), and the source's file time on request.
// Test labels: threads

#include "AppSettings.h"
#include "ConversionTest.h"
#include "ProbeAdapters.h"
#include "RobustSupport.h"
#include "TranscodeRun.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>

#ifndef VANTIC_CLI_PATH
#error "VANTIC_CLI_PATH must name the built vantic-cli"
#endif

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Format codes of the shipped catalogue.
constexpr int kMpeg4Mp4 = 102, kH264Mp4 = 103, kNtscDv = 108, kPalDv = 109;

bool FFmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
  std::string out;
  if (vt::Run(args, &out) == 0)
    return true;
  ADD_FAILURE() << "ffmpeg failed: " << out;
  return false;
}

bool HaveEncoder(const std::string &name) {
  std::string out;
  return vt::Run({"ffmpeg", "-hide_banner", "-encoders"}, &out) == 0 && out.find(" " + name + " ") != std::string::npos;
}

// One decoded picture (the one at 0.5 s) as RGB bytes.
struct TPicture {
  int Width = 0, Height = 0;
  std::string Rgb;
  std::array<int, 3> At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * Width + x) * 3;
    if (i + 2 >= Rgb.size())
      return {-1, -1, -1};
    return {static_cast<unsigned char>(Rgb[i]), static_cast<unsigned char>(Rgb[i + 1]),
            static_cast<unsigned char>(Rgb[i + 2])};
  }
  // "red", "blue", "black" or "other" at a point.
  std::string Colour(int x, int y) const {
    const auto [r, g, b] = At(x, y);
    if (r > 150 && g < 90 && b < 90)
      return "red";
    if (b > 150 && r < 90 && g < 90)
      return "blue";
    if (r < 40 && g < 40 && b < 40)
      return "black";
    return "other";
  }
};

TPicture Decode(const fs::path &file, int width, int height) {
  TPicture p;
  p.Width = width;
  p.Height = height;
  const fs::path raw = file.string() + ".rgb";
  if (FFmpeg(
          {"-ss", "0.5", "-i", file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()}))
    p.Rgb = vt::ReadFileBytes(raw);
  fs::remove(raw);
  return p;
}

int Int(const std::map<std::string, std::string> &p, const std::string &key) {
  const auto it = p.find(key);
  return it == p.end() ? -1 : std::atoi(it->second.c_str());
}

std::string Text(const std::map<std::string, std::string> &p, const std::string &key) {
  const auto it = p.find(key);
  return it == p.end() ? std::string() : it->second;
}

class RealWorld : public vt::ConversionTest {
public:
  // Sources: a picture red on its left half and blue on its right, stored
  // landscape, marked as phones mark clips held sideways; 10-bit HDR (PQ
  // and HLG) and 4:2:2 10-bit sources.
  static void MakeMedia(const fs::path &dir) {
    const std::vector<std::string> halves = {
        "-f", "lavfi", "-i", "color=c=red:s=160x180:r=25:d=1[a];color=c=blue:s=160x180:r=25:d=1[b];[a][b]hstack",
        "-f", "lavfi", "-i", "sine=d=1"};
    std::vector<std::string> args = halves;
    args.insert(args.end(),
                {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", (dir / "halves.mp4").string()});
    if (!FFmpeg(args))
      return;
    for (const auto &[name, turn, mirrored] :
         std::vector<std::tuple<std::string, int, bool>>{{"turn90.mp4", 90, false},
                                                         {"turn180.mp4", 180, false},
                                                         {"turn270.mp4", 270, false},
                                                         {"turn90m.mp4", 90, true}}) {
      fs::copy_file(dir / "halves.mp4", dir / name);
      vt::SetMp4Rotation(dir / name, turn, mirrored);
    }
    if (HaveEncoder("libx265")) {
      for (const auto &[name, transfer] :
           {std::pair<std::string, std::string>{"pq.mp4", "smpte2084"}, {"hlg.mp4", "arib-std-b67"}})
        FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=1", "-c:v", "libx265", "-pix_fmt", "yuv420p10le",
                "-x265-params", "log-level=error", "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace",
                "bt2020nc", (dir / name).string()});
    }
    FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=1", "-c:v", "prores_ks", "-pix_fmt", "yuv422p10le",
            (dir / "prores422.mov").string()});
    // Songs with cover art, a clip without sound, sound without pictures.
    for (const auto &[name, codec] :
         {std::pair<std::string, std::string>{"cover.mp3", "libmp3lame"}, {"cover.m4a", "aac"}, {"cover.flac", "flac"}})
      FFmpeg({"-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i", "testsrc2=s=64x64:d=0.04", "-map", "0", "-map", "1",
              "-c:a", codec, "-c:v", "mjpeg", "-disposition:v", "attached_pic", (dir / name).string()});
    FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=1", "-c:v", "mpeg4", (dir / "silent.mp4").string()});
    FFmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "pcm_s16le", (dir / "song.wav").string()});
    // A clip that says what it is, dated like a phone's.
    FFmpeg({"-f",
            "lavfi",
            "-i",
            "testsrc2=s=160x120:r=25:d=1",
            "-f",
            "lavfi",
            "-i",
            "sine=d=1",
            "-c:v",
            "libx264",
            "-pix_fmt",
            "yuv420p",
            "-c:a",
            "aac",
            "-shortest",
            "-metadata",
            "title=Holiday",
            "-metadata",
            "artist=Ann",
            "-metadata",
            "album=Trips",
            "-metadata",
            "date=2020",
            "-metadata",
            "comment=Beach",
            "-metadata",
            "creation_time=2020-05-06T07:08:09Z",
            "-metadata:s:a:0",
            "language=fra",
            (dir / "tagged.mp4").string()});
    fs::last_write_time(dir / "tagged.mp4", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  }

protected:
  static void SetUpTestSuite() {
    vt::ConversionTest::SetUpTestSuite();
    MediaDir = SharedMedia();
  }

  // The sources are made once for all the processes of a test run. Bump
  // the version when the recipes change.
  static fs::path SharedMedia() {
    return vt::SharedFixture("realworld-1", [](const fs::path &part) {
      fs::create_directories(part);
      MakeMedia(part);
    });
  }

  static fs::path M(const std::string &name) { return MediaDir / name; }
  static inline fs::path MediaDir;

  // Converts sources with a format through the shared run, with the format's
  // own keys changed first (paraVideoSize, parazoom, ...). The row results.
  std::vector<TRunRowResult> Convert(int code, const std::vector<fs::path> &sources,
                                     const std::vector<std::pair<std::string, std::string>> &formatKeys = {},
                                     bool keepFileTime = false) {
    TIniFile s = G->Settings();
    const TIniFile d = G->Formats();
    const fs::path out = Dir / ("out" + std::to_string(++FRuns));
    SelectFormat(code, out);
    s.WriteString("settings", "KeepFileTime", keepFileTime ? "1" : "0");
    EnsureFormatSettings(s, d, code);
    if (!formatKeys.empty())
      s.WriteValues(FormatSection(code), formatKeys);
    TFileListModel list;
    std::vector<std::string> paths;
    for (const auto &source : sources)
      paths.push_back(source.string());
    const auto added = list.AddFiles(*G, paths, MakeDurationProbe(Component));
    EXPECT_EQ(added.Added, static_cast<int>(sources.size()));
    TConversionRun run(*G, Component, list);
    run.WantPreview = false;
    run.Prepare();
    if (!vt::RunToEnd(run, 120s))
      ADD_FAILURE() << "the run did not end within 120 s";
    return run.Results();
  }

  int FRuns = 0;
};

// ---------------------------------------------------------------- upright

TEST_F(RealWorld, PhoneClipsComeOutUpright) {
  // Stored left red, right blue: a clockwise quarter turn puts the left
  // edge on top; the mirror (first) swaps the halves.
  struct TCase {
    const char *Source;
    const char *Zoom;
    const char *Size; // paraVideoSize
    int Width, Height;
    // Colours at two points of the output (x, y in output pixels).
    int X1, Y1;
    const char *Colour1;
    int X2, Y2;
    const char *Colour2;
    int BarX, BarY; // a point of the black bars, -1 for none
  };
  const TCase cases[] = {
      // 1080x1920-like portrait letterboxed into 640x480: bars left and right.
      {"turn90.mp4", "lbox", "640x480", 640, 480, 320, 60, "red", 320, 420, "blue", 40, 240},
      {"turn270.mp4", "lbox", "640x480", 640, 480, 320, 60, "blue", 320, 420, "red", 600, 240},
      {"turn90m.mp4", "lbox", "640x480", 640, 480, 320, 60, "blue", 320, 420, "red", 40, 240},
      // Upside down: landscape still, bars above and below.
      {"turn180.mp4", "lbox", "640x480", 640, 480, 160, 240, "blue", 480, 240, "red", 320, 20},
      // The source's own size is the size shown.
      {"turn90.mp4", "full", "as source", 180, 320, 90, 40, "red", 90, 280, "blue", -1, -1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " " + c.Zoom + " " + c.Size);
    const auto results = Convert(kH264Mp4, {M(c.Source)}, {{"parazoom", c.Zoom}, {"paraVideoSize", c.Size}});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].Outcome, TRowOutcome::Converted) << results[0].Message;
    const fs::path out = results[0].Destination;
    const auto p = vt::Probe(out);
    EXPECT_EQ(Int(p, "stream.0.width"), c.Width);
    EXPECT_EQ(Int(p, "stream.0.height"), c.Height);
    EXPECT_EQ(p.count("stream.0.side_data_list.side_data.0.rotation"), 0u) << "the output still carries a rotation";
    const TPicture picture = Decode(out, c.Width, c.Height);
    EXPECT_EQ(picture.Colour(c.X1, c.Y1), c.Colour1);
    EXPECT_EQ(picture.Colour(c.X2, c.Y2), c.Colour2);
    if (c.BarX >= 0) {
      EXPECT_EQ(picture.Colour(c.BarX, c.BarY), "black");
    }
  }
}

// A copied stream cannot be turned: it keeps its display matrix instead.
TEST_F(RealWorld, CopiedPhoneClipKeepsItsTurn) {
  const fs::path out = Dir / "copy.mp4";
  vt::TConvertRecipe recipe;
  recipe.Input = M("turn90.mp4").string();
  recipe.Outputs = {out.string()};
  recipe.OutputOptions = {vt::CopyOptions()};
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.Terminated && r.Info.Finished) << r.LastErrMsg << r.Info.ExceptionMsg;
  const auto before = vt::Probe(M("turn90.mp4")), after = vt::Probe(out);
  ASSERT_NE(Text(before, "stream.0.side_data_list.side_data.0.rotation"), "");
  EXPECT_EQ(Text(after, "stream.0.side_data_list.side_data.0.rotation"),
            Text(before, "stream.0.side_data_list.side_data.0.rotation"));
  EXPECT_EQ(Int(after, "stream.0.width"), 320);
}

// ---------------------------------------------------------------- pictures devices play

TEST_F(RealWorld, DeepAndHdrSourcesBecomeEightBitFourTwoZero) {
  struct TCase {
    const char *Source;
    int Code;
    const char *PixFmt;
    const char *Profile; // empty: not checked
    bool Bt709;          // tagged BT.709 (tone-mapped or converted)
  };
  const TCase cases[] = {
      {"pq.mp4", kH264Mp4, "yuv420p", "High", true},
      {"hlg.mp4", kMpeg4Mp4, "yuv420p", "", true},
      {"prores422.mov", kH264Mp4, "yuv420p", "High", false},
      {"prores422.mov", kPalDv, "yuv420p", "", false},
      // The definition file asks for 4:1:1 on purpose: it stays.
      {"prores422.mov", kNtscDv, "yuv411p", "", false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " as " + FormatCaption(c.Code));
    if (!fs::exists(M(c.Source))) {
      ADD_FAILURE() << "fixture missing (no libx265 in the ffmpeg program?)";
      continue;
    }
    const auto results = Convert(c.Code, {M(c.Source)});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].Outcome, TRowOutcome::Converted) << results[0].Message;
    const auto p = vt::Probe(results[0].Destination);
    EXPECT_EQ(Text(p, "stream.0.pix_fmt"), c.PixFmt);
    if (*c.Profile) {
      EXPECT_EQ(Text(p, "stream.0.profile"), c.Profile);
    }
    if (c.Bt709) {
      EXPECT_EQ(Text(p, "stream.0.color_transfer"), "bt709");
      EXPECT_EQ(Text(p, "stream.0.color_primaries"), "bt709");
      EXPECT_EQ(Text(p, "stream.0.color_space"), "bt709");
    }
  }
}

// ---------------------------------------------------------------- nothing to convert

// The kinds of streams of a file, in order: "audio", "video audio", ...
std::string StreamKinds(const fs::path &file) {
  const auto p = vt::Probe(file);
  std::string kinds;
  for (int i = 0; p.count("stream." + std::to_string(i) + ".codec_type"); ++i)
    kinds += (kinds.empty() ? "" : " ") + p.at("stream." + std::to_string(i) + ".codec_type");
  return kinds;
}

TEST_F(RealWorld, CoverArtIsSoundAndMissingStreamsAreRefused) {
  constexpr int kAvi = 104, kMp3 = 200;
  struct TCase {
    const char *Source;
    int Code;
    const char *Streams; // of the output; empty: the row fails and nothing is written
    const char *Reason;  // a part of the failure's reason
  };
  const TCase cases[] = {
      // A song with its cover converts as sound, in a video container too.
      {"cover.mp3", kH264Mp4, "audio", ""},
      {"cover.m4a", kAvi, "audio", ""},
      {"cover.flac", kMp3, "audio", ""},
      // DV needs pictures.
      {"cover.flac", kPalDv, "", "no video stream to convert to DV - PAL"},
      {"song.wav", kNtscDv, "", "that format needs pictures."},
      // Pictures without sound: video alone, or nothing for a sound format.
      {"silent.mp4", kH264Mp4, "video", ""},
      {"silent.mp4", kMp3, "", "The file has no audio stream to convert to MP3"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " as " + FormatCaption(c.Code));
    const auto results = Convert(c.Code, {M(c.Source)});
    ASSERT_EQ(results.size(), 1u);
    const TRunRowResult &r = results[0];
    if (*c.Streams) {
      ASSERT_EQ(r.Outcome, TRowOutcome::Converted) << r.Message;
      EXPECT_EQ(StreamKinds(r.Destination), c.Streams);
      continue;
    }
    EXPECT_EQ(r.Outcome, TRowOutcome::Failed);
    EXPECT_NE(r.Message.find(c.Reason), std::string::npos) << r.Message;
    const fs::path folder = Dir / ("out" + std::to_string(FRuns));
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << "something was written";
  }
}

// ---------------------------------------------------------------- what a file says about itself

TEST_F(RealWorld, MetadataTravelsWhereTheContainerHoldsIt) {
  constexpr int kAvi = 104, kMp3 = 200, kOgg = 205;
  const std::string created = "2020-05-06T07:08:09.000000Z";
  struct TCase {
    int Code;
    std::map<std::string, std::string> Tags; // ffprobe's keys and values
  };
  const TCase cases[] = {
      {kH264Mp4,
       {{"format.tags.title", "Holiday"},
        {"format.tags.artist", "Ann"},
        {"format.tags.album", "Trips"},
        {"format.tags.date", "2020"},
        {"format.tags.comment", "Beach"},
        {"format.tags.creation_time", created},
        {"stream.1.tags.language", "fra"}}},
      {kMp3,
       {{"format.tags.title", "Holiday"},
        {"format.tags.artist", "Ann"},
        {"format.tags.album", "Trips"},
        {"format.tags.date", "2020"},
        {"format.tags.comment", "Beach"},
        {"format.tags.creation_time", created}}},
      // AVI keeps the album as its product; Ogg keeps comments on the stream.
      {kAvi,
       {{"format.tags.title", "Holiday"},
        {"format.tags.artist", "Ann"},
        {"format.tags.product", "Trips"},
        {"format.tags.date", "2020"},
        {"format.tags.comment", "Beach"}}},
      {kOgg,
       {{"stream.0.tags.title", "Holiday"},
        {"stream.0.tags.artist", "Ann"},
        {"stream.0.tags.language", "fra"},
        {"stream.0.tags.creation_time", created}}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(FormatCaption(c.Code));
    // The source file's time goes with it only when asked (the MP4 row).
    const bool keep = c.Code == kH264Mp4;
    const auto results = Convert(c.Code, {M("tagged.mp4")}, {}, keep);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].Outcome, TRowOutcome::Converted) << results[0].Message;
    const auto p = vt::Probe(results[0].Destination);
    for (const auto &[key, value] : c.Tags)
      EXPECT_EQ(Text(p, key), value) << key;
    const bool same = fs::last_write_time(results[0].Destination) == fs::last_write_time(M("tagged.mp4"));
    EXPECT_EQ(same, keep) << "KeepFileTime " << keep;
  }
}

TEST_F(RealWorld, TheRowsOwnMetadataWins) {
  TOutputOptions o;
  o.VideoCodec = "mpeg4";
  o.AudioCodec = "aac";
  o.Metadata.Title = "Mine";
  o.Metadata.Author = "Row";
  o.Metadata.Year = 2001;
  const fs::path out = Dir / "row.mp4";
  vt::TConvertRecipe recipe;
  recipe.Input = M("tagged.mp4").string();
  recipe.Outputs = {out.string()};
  recipe.OutputOptions = {o};
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.Terminated && r.Info.Finished) << r.LastErrMsg << r.Info.ExceptionMsg;
  const auto p = vt::Probe(out);
  EXPECT_EQ(Text(p, "format.tags.title"), "Mine");
  EXPECT_EQ(Text(p, "format.tags.artist"), "Row");
  EXPECT_EQ(Text(p, "format.tags.date"), "2001");
  EXPECT_EQ(Text(p, "format.tags.album"), "Trips"); // what the row leaves open comes from the source
}

TEST_F(RealWorld, ToolKeepsTheFileTimeOnRequest) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "--keep-file-time" : "without");
    const fs::path out = Dir / (keep ? "kept" : "new");
    std::vector<std::string> argv = {VANTIC_CLI_PATH, "--config-dir", (Dir / "config").string(),
                                     "convert",       "--format",     "200",
                                     "--out",         out.string(),   "--quiet"};
    if (keep)
      argv.push_back("--keep-file-time");
    argv.push_back(M("tagged.mp4").string());
    std::string text;
    ASSERT_EQ(vt::Run(argv, &text), 0) << text;
    ASSERT_EQ(vt::FolderNames(out).size(), 1u);
    const fs::path output = out / vt::FolderNames(out)[0];
    EXPECT_EQ(fs::last_write_time(output) == fs::last_write_time(M("tagged.mp4")), keep);
  }
}

// ---------------------------------------------------------------- at a glance

TEST_F(RealWorld, InfoTellsEachCaseAtAGlance) {
  struct TCase {
    const char *Source;
    std::vector<std::string> Lines; // parts the description must hold
  };
  const std::vector<TCase> cases = {
      {"turn90.mp4",
       {"shown as 180x320 (turned 90\u00B0 clockwise)",
        "Converts as: video 180x320 (turned upright from 320x180: 90\u00B0 clockwise), with sound"}},
      {"turn90m.mp4",
       {"(turned 90\u00B0 clockwise, mirrored)", "(turned upright from 320x180: 90\u00B0 clockwise, mirrored)"}},
      {"pq.mp4", {", HDR (PQ)", "tone-mapped to BT.709", "without sound (the file has no audio stream)"}},
      {"hlg.mp4", {", HDR (HLG)"}},
      {"cover.mp3", {"attached picture (cover art)", "Converts as: sound only (its picture is cover art, not video)"}},
      {"silent.mp4", {"Converts as: video 160x120, without sound (the file has no audio stream)"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Source);
    std::string out;
    ASSERT_EQ(vt::Run({VANTIC_CLI_PATH, "--config-dir", (Dir / "config").string(), "info", M(c.Source).string()}, &out),
              0)
        << out;
    for (const auto &line : c.Lines)
      EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
  }
}

} // namespace
