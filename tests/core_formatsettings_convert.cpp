// Every value the shipped format definition file offers converts. The cases
// are generated from the file itself: one test per (format, list), which
// picks each item of that list in turn (the other lists at their factory
// choices), stores the choices as the settings dialog's Ok does, converts a
// tiny generated clip through the conversion run the window and the
// command-line tool share, and checks with ffprobe that the output has the
// codec, picture size, frame rate, sample rate and channels the choice asks
// for.

#include "ConversionTest.h"
#include "FormatSettings.h"
#include "ProbeAdapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kShipped = std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini";

// The source: 160x120 at 25 fps, stereo 44100 Hz, 0.2 s.
constexpr int kSourceWidth = 160, kSourceHeight = 120, kSourceRate = 44100, kSourceChannels = 2;
constexpr double kSourceFps = 25;

// The codec names ffprobe gives for the encoders the definition file lists
// (display names in lower case). Video formats whose encoder the builder
// does not name (FLV, SWF) get the container's own codec.
const std::map<std::string, std::string> kVideoCodecs = {
    {"flv", "flv1"},
    {"swf", "flv1"},
    {"mpeg1video", "mpeg1video"},
    {"mpeg2video", "mpeg2video"},
    {"mpeg-4", "mpeg4"},
    {"xvid", "mpeg4"},
    {"h264", "h264"},
    {"msmpeg4", "msmpeg4v3"},
    {"msmpeg4v2", "msmpeg4v2"},
    {"wmv1", "wmv1"},
    {"wmv2", "wmv2"},
    {"dvvideo", "dvvideo"},
};
const std::map<std::string, std::string> kAudioCodecs = {
    {"mp3", "mp3"},
    {"aac", "aac"},
    {"mp2", "mp2"},
    {"ac-3", "ac3"},
    {"pcm_s16", "pcm_s16le"},
    {"wma1", "wmav1"},
    {"wma2", "wmav2"},
    {"alac", "alac"},
    {"ogg", "vorbis"},
    {"flac", "flac"},
    {"ccitt a-law(8-bit)", "pcm_alaw"},
    {"ccitt mu-law(8-bit)", "pcm_mulaw"},
    {"adpcm_ms", "adpcm_ms"},
    {"adpcm_ima_wav", "adpcm_ima_wav"},
};

struct TBatch {
  int Code;
  std::string List; // a list key of the definition file, or "Zoom"
  int Items;
};

// One batch per list of every format section of the shipped file (and the
// zoom items of each video format).
std::vector<TBatch> Batches() {
  const TIniFile formats(kShipped);
  std::vector<TBatch> batches;
  for (int code : AllFormatCodes()) {
    const TFormatChoices lists = FormatLists(formats, code);
    for (TParamBox box : AllParamBoxes())
      if (!lists[box].Items.empty())
        batches.push_back({code, ParamBoxInfo(box).ListKey, static_cast<int>(lists[box].Items.size())});
    if (lists[TParamBox::VideoEncoder].Enabled)
      batches.push_back({code, "Zoom", ZOOM_ITEM_COUNT});
  }
  return batches;
}

void PrintTo(const TBatch &b, std::ostream *os) {
  *os << FormatCaption(b.Code) << ", " << b.List << " (" << b.Items << " items)";
}

std::string BatchName(const ::testing::TestParamInfo<TBatch> &info) {
  return "F" + std::to_string(info.param.Code) + "_" + info.param.List;
}

double Rate(const std::string &text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos)
    return std::atof(text.c_str());
  const double den = std::atof(text.c_str() + slash + 1);
  return den > 0 ? std::atof(text.substr(0, slash).c_str()) / den : -1;
}

// The frame rate of video stream i as the file tells it. Most containers
// keep it exactly; FLV keeps it in its metadata (its timestamps are whole
// milliseconds); ASF keeps no rate at all, only millisecond timestamps, so
// there it is the mean spacing of the stream's packets.
double MeasuredFps(const fs::path &file, const std::map<std::string, std::string> &p, int i) {
  const std::string s = "stream." + std::to_string(i) + ".";
  const std::string container = p.at("format.format_name");
  if (container == "flv")
    return Rate(p.at(s + "avg_frame_rate"));
  if (container != "asf")
    return Rate(p.at(s + "r_frame_rate"));
  std::string out;
  if (vt::Run({"ffprobe", "-v", "error", "-select_streams", std::to_string(i), "-show_entries", "packet=pts_time",
               "-of", "csv=p=0", file.string()},
              &out) != 0)
    return -1;
  std::vector<double> times;
  for (size_t pos = 0; pos < out.size();) {
    const size_t end = out.find('\n', pos);
    const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty())
      times.push_back(std::atof(line.c_str()));
    pos = end == std::string::npos ? out.size() : end + 1;
  }
  std::sort(times.begin(), times.end());
  return times.size() < 2 ? -1 : (times.size() - 1) / (times.back() - times.front());
}

// Millisecond timestamps tell a rate only to within a millisecond per frame.
double FpsTolerance(const std::map<std::string, std::string> &p, double fps) {
  if (p.at("format.format_name") != "asf")
    return 0.01;
  return fps - 1000.0 / (1000.0 / fps + 1.0);
}

// What ffprobe must find for a set of choices.
struct TExpected {
  std::string VideoCodec; // empty: no video stream
  int Width = 0, Height = 0;
  double Fps = 0;
  std::string AudioCodec;
  int SampleRate = 0, Channels = 0;
};

TExpected Expect(const TFormatChoices &c) {
  TExpected e;
  const std::string venc = ini::LowerCase(c[TParamBox::VideoEncoder].Text);
  if (!venc.empty()) {
    e.VideoCodec = kVideoCodecs.count(venc) ? kVideoCodecs.at(venc) : "<no codec known for " + venc + ">";
    const std::string size = c[TParamBox::VideoSize].Text;
    if (size == "as source") {
      e.Width = kSourceWidth;
      e.Height = kSourceHeight;
    } else {
      e.Width = std::atoi(size.c_str());
      e.Height = std::atoi(size.c_str() + size.find('x') + 1);
    }
    const std::string fps = c[TParamBox::FrameRate].Text;
    e.Fps = fps == "as source" ? kSourceFps : std::atof(fps.c_str());
  }
  const std::string aenc = ini::LowerCase(c[TParamBox::AudioEncoder].Text);
  e.AudioCodec = kAudioCodecs.count(aenc) ? kAudioCodecs.at(aenc) : "<no codec known for " + aenc + ">";
  const std::string rate = c[TParamBox::SampleRate].Text;
  // The source's 44100 Hz lies within every offered range.
  e.SampleRate = rate == "as source" ? kSourceRate : std::atoi(rate.c_str());
  const std::string channels = c[TParamBox::Channel].Text;
  e.Channels = channels == "mono 1 channel" ? 1 : channels == "stereo 2 channels" ? 2 : kSourceChannels;
  return e;
}

class FormatChoiceConverts : public vt::ConversionTest, public ::testing::WithParamInterface<TBatch> {
protected:
  static void SetUpTestSuite() {
    vt::ConversionTest::SetUpTestSuite();
    Clip = new fs::path(SharedClip());
  }
  static void TearDownTestSuite() {
    delete Clip;
    Clip = nullptr;
  }

  // The clip is made once for all the processes of a test run.
  static fs::path SharedClip() {
    return vt::SharedFixture("formatsettings_160x120_25fps_44100_stereo_0.2s.mkv", [](const fs::path &part) {
      vt::ClipRecipe recipe;
      recipe.Seconds = 0.2;
      recipe.Size = std::to_string(kSourceWidth) + "x" + std::to_string(kSourceHeight);
      recipe.Args = {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "pcm_s16le"};
      vt::MakeClip(part, recipe);
    });
  }

  // Converts the clip with the format's settings through the shared run;
  // the output's path, or empty with the reason.
  fs::path Convert(int code, const fs::path &outDir, std::string &why) {
    SelectFormat(code, outDir);
    TFileListModel list;
    const auto added = list.AddFiles(*G, {Clip->string()}, MakeDurationProbe(Component));
    if (added.Added != 1) {
      why = "not added: " + (added.Skipped.empty() ? std::string() : added.Skipped[0]);
      return {};
    }
    return ConvertRow(list, why, 60s);
  }

  static inline fs::path *Clip = nullptr;
};

TEST_P(FormatChoiceConverts, EachItem) {
  const TBatch &b = GetParam();
  const TIniFile formats = G->Formats();
  for (int item = 0; item < b.Items; ++item) {
    TFormatChoices c = FormatLists(formats, b.Code);
    SelectFactoryChoices(c, formats);
    std::string itemText;
    if (b.List == "Zoom") {
      c.Zoom = item;
      itemText = ZoomParam(item);
    } else {
      for (TParamBox box : AllParamBoxes())
        if (b.List == ParamBoxInfo(box).ListKey) {
          c.Select(box, item);
          itemText = c[box].Text;
        }
    }
    SCOPED_TRACE(FormatCaption(b.Code) + ": " + b.List + " = \"" + itemText + "\"");
    TIniFile settings = G->Settings();
    ASSERT_TRUE(WriteFormatChoices(settings, formats, c, FormatCaption(b.Code)));

    std::string why;
    const fs::path out = Convert(b.Code, Dir / ("out" + std::to_string(item)), why);
    if (out.empty()) {
      ADD_FAILURE() << "does not convert: " << why;
      continue;
    }
    const TExpected e = Expect(c);
    const auto p = vt::Probe(out);
    std::string videoCodec, audioCodec;
    for (int i = 0; p.count("stream." + std::to_string(i) + ".codec_type"); ++i) {
      const std::string s = "stream." + std::to_string(i) + ".";
      if (p.at(s + "codec_type") == "video") {
        videoCodec = p.at(s + "codec_name");
        EXPECT_EQ(std::atoi(p.at(s + "width").c_str()), e.Width);
        EXPECT_EQ(std::atoi(p.at(s + "height").c_str()), e.Height);
        EXPECT_NEAR(MeasuredFps(out, p, i), e.Fps, FpsTolerance(p, e.Fps)) << p.at("format.format_name");
      } else if (p.at(s + "codec_type") == "audio") {
        audioCodec = p.at(s + "codec_name");
        EXPECT_EQ(std::atoi(p.at(s + "sample_rate").c_str()), e.SampleRate);
        EXPECT_EQ(std::atoi(p.at(s + "channels").c_str()), e.Channels);
      }
    }
    EXPECT_EQ(videoCodec, e.VideoCodec);
    EXPECT_EQ(audioCodec, e.AudioCodec);
    fs::remove_all(out.parent_path());
  }
}

INSTANTIATE_TEST_SUITE_P(ShippedDefinitions, FormatChoiceConverts, ::testing::ValuesIn(Batches()), BatchName);

} // namespace
