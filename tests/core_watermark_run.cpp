// Watermarks as the watermark dialog stores them, converted through the
// conversion run the window and the command-line tool share: a text and a
// picture watermark appear in exactly the frames of their periods (frame
// times from ffprobe, pixels from a decode of the written file), also when
// the row is trimmed, since periods count from the start of the file; a
// picture placed larger than its file is drawn at the placed size.
// Test labels: threads

#include "BmpFile.h"
#include "ConversionTest.h"
#include "ProbeAdapters.h"
#include "QtTextEnvironment.h"
#include "WatermarkRules.h"
#include "WatermarkText.h"
#include "core/Bitmap24.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Flash Video: its factory choices keep a 320x240, 25 fps source as it is.
constexpr int kFormatCode = 0;
constexpr int kW = 320, kH = 240;

struct TDecoded : vt::GreyPictures {
  using GreyPictures::Mean;
  // Mean luma of a small square around (x, y).
  double Mean(size_t frame, int x, int y) const { return Mean(frame, x - 2, y - 2, x + 3, y + 3); }
};

class WatermarkRun : public vt::ConversionTest {
protected:
  void SetUp() override {
    if (!vt::HaveProgram("ffmpeg") || !vt::HaveProgram("ffprobe"))
      GTEST_SKIP() << "ffmpeg or ffprobe missing";
    ASSERT_NO_FATAL_FAILURE(vt::ConversionTest::SetUp());
    SelectFormat(kFormatCode, Dir / "out");
    // A mid-grey clip with sound: 4 s at 25 frames per second.
    ASSERT_EQ(vt::Run({"ffmpeg",       "-v",      "error", "-y",
                       "-f",           "lavfi",   "-i",    "color=c=0x808080:size=320x240:rate=25:d=4",
                       "-f",           "lavfi",   "-i",    "sine=frequency=440:sample_rate=44100:duration=4",
                       "-pix_fmt",     "yuv420p", "-c:v",  "mpeg4",
                       "-q:v",         "2",       "-c:a",  "pcm_s16le",
                       Source.string()}),
              0);
    TBitmap24 white(40, 30);
    std::memset(white.Bits(), 255, white.ByteCount());
    ASSERT_TRUE(SaveBmpFile(Picture, white));
  }

  // Adds the clip as the one row, lets edit change it, converts it through
  // the shared run and decodes the output.
  TDecoded Convert(const std::function<void(TFileListModel &)> &edit) {
    TFileListModel list;
    const auto added = list.AddFiles(*G, {Source.string()}, MakeDurationProbe(Component));
    EXPECT_EQ(added.Added, 1);
    if (added.Added != 1)
      return {};
    edit(list);
    TConversionRun run(*G, Component, list);
    run.WantPreview = false;
    EXPECT_EQ(run.Prepare(), 1) << (run.Results().empty() ? "" : run.Results()[0].Message);
    if (!vt::RunToEnd(run, 90s)) {
      ADD_FAILURE() << "the run did not end";
      return {};
    }
    const TRunRowResult &r = run.Results().at(0);
    EXPECT_EQ(r.Outcome, TRowOutcome::Converted) << r.Message;
    const auto facts = vt::Probe(r.Destination);
    std::string size;
    for (int i = 0; facts.count("stream." + std::to_string(i) + ".codec_type"); ++i)
      if (facts.at("stream." + std::to_string(i) + ".codec_type") == "video")
        size = facts.at("stream." + std::to_string(i) + ".width") + "x" +
               facts.at("stream." + std::to_string(i) + ".height");
    EXPECT_EQ(size, std::to_string(kW) + "x" + std::to_string(kH));
    if (size != std::to_string(kW) + "x" + std::to_string(kH))
      return {};
    return {vt::DecodeGrey(r.Destination, kW, kH)};
  }

  // What the dialog stores for a white picture placed at (20, 20) and
  // stretched to 80 x 60, shown in second 1, and a black text on white at
  // (160, 150) at its measured size, shown in second 2.
  std::vector<TWmRec> Marks() const {
    TWatermarkList list;
    list.AddPicture(Picture.string(), 40, 30, 255, 40, 35, 3);
    list.AttachLayer(0, 0, {20, 20, 80, 60});
    list.SetPeriod(0, 1, 1);
    TNewText text;
    text.Font = {"DejaVu Sans", 14, fsBold, MakeColorRef(0, 0, 0)};
    text.BackColor = MakeColorRef(255, 255, 255);
    text.Opacity = 255;
    const TTextExtent size = MeasureWatermarkText(text.Font, kNewTextRow);
    EXPECT_GT(size.Width, 20);
    text.Width = size.Width;
    text.Height = size.Height;
    list.AddText(text, 0, 0, 3);
    list.AttachLayer(1, 1, {160, 150, double(size.Width), double(size.Height)});
    list.SetPeriod(1, 2, 2);
    std::vector<TWmRec> marks = list.Records();
    marks[1].BackOpaque = true;
    return marks;
  }

  // Every frame: the picture (also its stretched part) exactly in second 1
  // of the file, the text box exactly in second 2, nothing else changed.
  // The output's first frame is the source's frame at the trim start (the
  // container may start its times a little after 0).
  void ExpectPeriods(const TDecoded &d, double trimSeconds) {
    const std::vector<TWmRec> marks = Marks();
    const TWmRec &text = marks[1];
    ASSERT_FALSE(d.Times.empty());
    ASSERT_LT(d.Times.front(), 0.1);
    for (size_t f = 0; f < d.Times.size(); ++f) {
      const double sourceTime = d.Times[f] - d.Times.front() + trimSeconds;
      const int64_t second = static_cast<int64_t>(std::floor(sourceTime + 1e-6));
      SCOPED_TRACE("output time " + std::to_string(d.Times[f]) + ", second " + std::to_string(second));
      EXPECT_EQ(d.Mean(f, 30, 30) > 200, second == 1);
      EXPECT_EQ(d.Mean(f, 90, 70) > 200, second == 1) << "the placed size";
      EXPECT_NEAR(d.Mean(f, 110, 90), 128, 12) << "outside the placed picture";
      // The text box: black glyphs on white, far brighter than the grey
      // on the whole (its border left out, where the coding blurs it).
      const double box =
          d.Mean(f, text.TextX + 2, text.TextY + 2, text.TextX + text.TextWidth - 2, text.TextY + text.TextHeight - 2);
      EXPECT_EQ(box > 160, second == 2) << box;
      EXPECT_NEAR(d.Mean(f, 280, 30), 128, 12) << "away from both";
    }
  }

  fs::path Source = Dir / "grey.mkv", Picture = Dir / "white.bmp";
};

} // namespace

TEST_F(WatermarkRun, TextAndPictureShowInTheirPeriods) {
  const TDecoded d = Convert([&](TFileListModel &list) { list.SetWatermarks(0, Marks()); });
  ASSERT_EQ(d.Times.size(), 100u);
  ExpectPeriods(d, 0);
}

TEST_F(WatermarkRun, PeriodsCountFromTheFileStartWhenTrimmed) {
  const TDecoded d = Convert([&](TFileListModel &list) {
    list.SetWatermarks(0, Marks());
    list.SetTrim(0, 1'000'000, 2'000'000);
  });
  // 1 s to 3 s of the file: the frames of seconds 1 and 2. Counted from the
  // cut, the picture would show in the second half and the text never.
  ASSERT_EQ(d.Times.size(), 50u);
  ExpectPeriods(d, 1.0);
}
