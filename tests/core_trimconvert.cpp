// A trimmed row converts to exactly its range: the trim dialog's record for
// 3 s to 6 s of a 7 s clip goes through the conversion run the window and
// the command-line tool share, and ffprobe and a decode of the output find
// 3 s of video and audio that both begin at the 3-second point.
//
// The clip says where it is in time by itself: every picture shows its
// frame number in binary (eight 20-pixel columns, white for a set bit), and
// the sound is silent except for a tone from 3.0 to 3.5 s and from 4.0 s on,
// so that the output's first tone must start at its beginning and end half
// a second later. Key pictures come every 2 s, so the trim point lies
// between two of them.

#include "ConversionTest.h"
#include "FormatSettings.h"
#include "ProbeAdapters.h"
#include "TrimRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr int kFormatMp4 = 102; // MPEG-4 video with AAC
constexpr double kFps = 25, kFrame = 1 / kFps;
constexpr int kRate = 44100;
constexpr int64_t kClipSeconds = 7, kStart = 3, kEnd = 6;

double Number(const std::map<std::string, std::string> &p, const std::string &key) {
  const auto it = p.find(key);
  return it == p.end() ? NAN : std::atof(it->second.c_str());
}

class TrimConvert : public vt::ConversionTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(vt::ConversionTest::SetUp());
    Clip = Dir / "clip.mkv";
    const std::string seconds = std::to_string(kClipSeconds);
    ASSERT_EQ(
        vt::Run({"ffmpeg",
                 "-v",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "nullsrc=s=160x120:r=25:d=" + seconds +
                     ",format=gray,geq=lum='if(bitand(N,pow(2,floor(X/20))),235,16)',format=yuv420p",
                 "-f",
                 "lavfi",
                 "-i",
                 "aevalsrc=exprs='if(between(t,3,3.5)+gte(t,4),0.5*sin(2*PI*440*t),0)':c=stereo:s=44100:d=" + seconds,
                 "-c:v",
                 "mpeg4",
                 "-q:v",
                 "2",
                 "-g",
                 "50",
                 "-c:a",
                 "pcm_s16le",
                 Clip.string()}),
        0);
  }

  // Converts the list's one row with the MP4 format's factory choices; the
  // output's path, or empty with the reason.
  fs::path Convert(TFileListModel &list, std::string &why) {
    TIniFile settings = G->Settings();
    const TIniFile formats = G->Formats();
    TFormatChoices choices = FormatLists(formats, kFormatMp4);
    SelectFactoryChoices(choices, formats);
    if (!WriteFormatChoices(settings, formats, choices, FormatCaption(kFormatMp4))) {
      why = "format choices not written";
      return {};
    }
    SelectFormat(kFormatMp4, Dir / "out");
    return ConvertRow(list, why, 120s);
  }

  // The frame number the first picture of a file shows.
  static int FirstPictureNumber(const fs::path &file) {
    const fs::path raw = file.string() + ".gray";
    if (vt::Run({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-frames:v", "1", "-vf",
                 "scale=160:120,format=gray", "-f", "rawvideo", raw.string()}) != 0)
      return -1;
    const std::string pixels = vt::ReadFileBytes(raw);
    if (pixels.size() != 160u * 120u)
      return -1;
    int number = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (static_cast<unsigned char>(pixels[60 * 160 + bit * 20 + 10]) > 128)
        number |= 1 << bit;
    return number;
  }

  // The sound of a file as mono samples at 44100 Hz.
  static std::vector<int16_t> Samples(const fs::path &file) {
    const fs::path raw = file.string() + ".pcm";
    std::vector<int16_t> samples;
    if (vt::Run({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-vn", "-ac", "1", "-ar", std::to_string(kRate),
                 "-f", "s16le", raw.string()}) != 0)
      return samples;
    const std::string bytes = vt::ReadFileBytes(raw);
    samples.resize(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  // Seconds from the start of the sound where 5-ms blocks turn loud (or,
  // with loud = false, quiet) at or after from; -1 when they never do.
  static double Edge(const std::vector<int16_t> &samples, double from, bool loud) {
    const size_t block = kRate / 200;
    for (size_t i = static_cast<size_t>(from * kRate); i + block <= samples.size(); i += block / 4) {
      double sum = 0;
      for (size_t k = i; k < i + block; ++k)
        sum += double(samples[k]) * samples[k];
      const bool isLoud = std::sqrt(sum / block) > 2000; // the tone's is about 11600
      if (isLoud == loud)
        return double(i) / kRate;
    }
    return -1;
  }

  fs::path Clip;
};

TEST_F(TrimConvert, OutputHoldsTheTrimmedRangeWithPictureAndSoundFromItsStart) {
  // The clip's own timing first, so that a fault in the fixture cannot pass
  // for one in the conversion.
  ASSERT_EQ(FirstPictureNumber(Clip), 0);
  const std::vector<int16_t> source = Samples(Clip);
  ASSERT_NEAR(Edge(source, 0, true), 3.0, 0.006);
  ASSERT_NEAR(Edge(source, 3.1, false), 3.5, 0.006);

  TFileListModel list;
  ASSERT_EQ(list.AddFiles(*G, {Clip.string()}, MakeDurationProbe(Component)).Added, 1);
  TTrimRules rules;
  rules.Opened(kClipSeconds * 1'000'000);
  rules.LoadRecord(kStart * 1'000'000, (kEnd - kStart) * 1'000'000);
  const TTrimRecord record = rules.Result();
  ASSERT_EQ(record.TrimStart, 3'000'000);
  ASSERT_EQ(record.TrimLength, 3'000'000);
  list.SetTrim(0, record.TrimStart, record.TrimLength);
  EXPECT_EQ(list.Row(0).SubItems[SUB_TRIMMED], "0:00:03");

  std::string why;
  const fs::path out = Convert(list, why);
  ASSERT_FALSE(out.empty()) << why;

  const auto p = vt::Probe(out);
  double videoStart = NAN, audioStart = NAN, videoLength = NAN, audioLength = NAN;
  for (int i = 0; p.count("stream." + std::to_string(i) + ".codec_type"); ++i) {
    const std::string s = "stream." + std::to_string(i) + ".";
    if (p.at(s + "codec_type") == "video") {
      videoStart = Number(p, s + "start_time");
      videoLength = Number(p, s + "duration");
    } else if (p.at(s + "codec_type") == "audio") {
      audioStart = Number(p, s + "start_time");
      audioLength = Number(p, s + "duration");
    }
  }
  EXPECT_NEAR(Number(p, "format.duration"), 3.0, 2 * kFrame);
  EXPECT_NEAR(videoLength, 3.0, kFrame / 2);
  EXPECT_NEAR(audioLength, 3.0, kFrame);
  EXPECT_NEAR(audioStart, videoStart, kFrame);

  // The first picture is the one at 3 s, not the one before it (which the
  // decoder has to go through from the key picture at 2 s).
  EXPECT_EQ(FirstPictureNumber(out), kStart * kFps);
  // The sound starts at 3 s as well: the first tone begins at once (on the
  // pictures' clock) and ends after half a second.
  const std::vector<int16_t> sound = Samples(out);
  const double onset = Edge(sound, 0, true);
  ASSERT_GE(onset, 0) << "no tone in the output";
  EXPECT_NEAR(onset + audioStart - videoStart, 0.0, kFrame);
  EXPECT_NEAR(Edge(sound, onset + 0.1, false) - onset, 0.5, kFrame);
  EXPECT_NEAR(sound.size() / double(kRate), 3.0, kFrame);
}

} // namespace
