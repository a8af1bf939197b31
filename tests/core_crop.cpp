// The crop dialog's rules without its window: preview margins to even video
// margins, the picture's place in the view, the rectangle kept on the
// picture, the margin boxes' limits, what Ok stores (nothing after a failed
// open), the result picture drawn by the conversion's renderer, and real
// conversions through the shared conversion run: a cropped and brightened
// file checked with ffprobe and a decode, and a row whose zoom was chosen
// in the dialog converting with that zoom although the format's changed.

#include "ConversionTest.h"
#include "CropRules.h"
#include "FrameRender.h"
#include "ProbeAdapters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The source view of the dialog.
const TRect kView{0, 0, 420, 303};

TEST(CropRules, PreviewMarginsBecomeEvenVideoMargins) {
  struct Case {
    int32_t preview;
    int video, picture;
    int32_t expected;
  };
  const Case cases[] = {
      {1, 404, 404, 0},                        // shown at full size: 1 -> 0
      {3, 404, 404, 2},                        // 3 -> 2
      {31, 480, 303, 48},                      // 49.1 -> 49 -> 48
      {101, 320, 404, 80},  {2, 640, 404, 2},  // 3.17 -> 3 -> 2
      {0, 480, 303, 0},     {-7, 480, 303, 0}, // never negative
      {5, 480, 0, 0},                          // no picture: nothing divides
      {500, 480, 303, 480},                    // never more than the video
  };
  for (const Case &c : cases)
    EXPECT_EQ(VideoPixelMargin(c.preview, c.video, c.picture), c.expected)
        << c.preview << " at " << c.video << "/" << c.picture;

  const TRect picture = PictureBounds(640, 480, kView);
  EXPECT_EQ(picture, (TRect{8, 0, 412, 303})); // (8, 0, 404, 303)
  EXPECT_EQ(VideoPixelMargins({31, 3, 1, 101}, 640, 480, picture), (TCropMargins{48, 4, 2, 160}));
  // A capture of 0 x 0 fits nothing: the view itself.
  EXPECT_EQ(PictureBounds(0, 0, kView), kView);
  EXPECT_EQ(PictureBounds(480, 640, kView), (TRect{96, 0, 324, 303}));
}

TEST(CropRules, RectangleStaysOnThePicture) {
  const TRect pic{8, 0, 412, 303}; // L0 8, W0 404, H0 303
  const TCropBox full{8, 0, 404, 303};
  struct Case {
    const char *what;
    TCropBox now, atPress;
    bool moving;
    TCropBox expected;
  };
  const Case cases[] = {
      {"moved past the left edge: stops there, same size",
       {-20, 50, 100, 80},
       {30, 50, 100, 80},
       true,
       {8, 50, 100, 80}},
      {"moved past the top", {40, -9, 100, 80}, {40, 10, 100, 80}, true, {40, 0, 100, 80}},
      {"moved past the right", {350, 50, 100, 80}, {300, 50, 100, 80}, true, {312, 50, 100, 80}},
      {"moved past the bottom", {40, 260, 100, 80}, {40, 200, 100, 80}, true, {40, 223, 100, 80}},
      {"moved 2 pixels over the left: within the frame's inset",
       {6, 50, 100, 80},
       {30, 50, 100, 80},
       true,
       {6, 50, 100, 80}},
      {"moved inside: unchanged", {50, 60, 100, 80}, {40, 50, 100, 80}, true, {50, 60, 100, 80}},
      {"left edge sized past the picture: ends at the recorded right",
       {-30, 50, 180, 80},
       {40, 50, 110, 80},
       false,
       {8, 50, 142, 80}},
      {"top edge sized past the picture", {40, -30, 100, 150}, {40, 20, 100, 100}, false, {40, 0, 100, 120}},
      {"right edge sized past the picture: left stays, ends at the edge",
       {100, 50, 400, 80},
       {100, 50, 200, 80},
       false,
       {100, 50, 312, 80}},
      {"bottom edge sized past the picture", {100, 50, 200, 300}, {100, 50, 200, 80}, false, {100, 50, 200, 253}},
      {"corner sized past right and bottom", {100, 50, 400, 300}, {100, 50, 200, 80}, false, {100, 50, 312, 253}},
      {"full rectangle untouched", full, full, false, full},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KeepBoxOnPicture(c.now, c.atPress, pic, c.moving), c.expected) << c.what;

  // Margins and rectangles agree, and margins are never negative.
  EXPECT_EQ(MarginsOfBox(pic, {18, 31, 300, 200}), (TCropMargins{31, 10, 72, 94}));
  EXPECT_EQ(BoxOfMargins(pic, {31, 10, 72, 94}), (TCropBox{18, 31, 300, 200}));
  EXPECT_EQ(MarginsOfBox(pic, {6, -1, 408, 306}), (TCropMargins{0, 0, 0, 0}));
}

TEST(CropEditor, MarginBoxesKeepTenPixelsOfThePicture) {
  TlvFilesRecord rec;
  rec.CropEntryUp = 31;
  rec.CropEntryRight = 1;
  TCropEditor e;
  e.Load(rec);
  e.Opened(640, 480, kView);
  EXPECT_EQ(e.Picture(), (TRect{8, 0, 412, 303}));
  EXPECT_EQ(e.Box(), (TCropBox{8, 31, 403, 272}));
  EXPECT_EQ(e.VideoMargins(), (TCropMargins{48, 0, 0, 2})); // 1 * 640 / 404 = 1.58 -> 2

  EXPECT_EQ(e.SetMargin(TMarginSide::Up, -5), 0);       // negative counts as 0
  EXPECT_EQ(e.SetMargin(TMarginSide::Down, 1000), 293); // 10 pixels stay
  EXPECT_EQ(e.SetMargin(TMarginSide::Up, 4), 0);        // already 10 high: no growth
  EXPECT_EQ(e.SetMargin(TMarginSide::Down, 200), 200);  // shrinking the margin works
  EXPECT_EQ(e.SetMargin(TMarginSide::Left, 3), 3);
  EXPECT_EQ(e.Margins(), (TCropMargins{0, 3, 200, 1}));
  EXPECT_EQ(e.VideoMargins(), (TCropMargins{0, 4, 316, 2})); // 3*640/404 = 4.75 -> 5 -> 4; 200*480/303 = 316.8
  EXPECT_EQ(e.Box(), (TCropBox{11, 0, 400, 103}));
  e.ResetMargins();
  EXPECT_EQ(e.Box(), (TCropBox{8, 0, 404, 303}));

  // Dragging: the rectangle comes back onto the picture, the margins follow.
  const TCropBox kept = e.TrackerMoved({-40, 20, 100, 80}, {30, 20, 100, 80}, true);
  EXPECT_EQ(kept, (TCropBox{8, 20, 100, 80}));
  EXPECT_EQ(e.Margins(), (TCropMargins{20, 0, 203, 304}));
  EXPECT_EQ(e.VideoMargins(), (TCropMargins{32, 0, 322, 482}));

  // Stored margins that no longer fit the picture are limited to it.
  rec.CropEntryUp = 900;
  rec.CropEntryDown = 900;
  e.Load(rec);
  e.Opened(640, 480, kView);
  EXPECT_EQ(e.Margins(), (TCropMargins{293, 0, 0, 1}));
}

TEST(CropEditor, OkStoresWhatTheDialogShowsAndNothingAfterAFailedOpen) {
  // A fresh row: neutral effects 255, 0, 255, 0 (never 256), zero margins.
  TlvFilesRecord fresh;
  TCropEditor e;
  e.Load(fresh);
  EXPECT_EQ(e.Brightness(), 255);
  EXPECT_EQ(e.Contrast(), 0);
  EXPECT_EQ(e.Saturation(), 255);
  EXPECT_EQ(e.Exposure(), 0);
  EXPECT_FALSE(e.OkResult()) << "before the file is open";
  e.Opened(320, 240, kView);
  auto ok = e.OkResult();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Brightness, 255);
  EXPECT_EQ(ok->Saturation, 255);
  EXPECT_EQ(ok->CropTop + ok->CropLeft + ok->CropBottom + ok->CropRight, 0);
  EXPECT_EQ(ok->Zoom, "lbox");

  // A cropped row whose file cannot be opened keeps everything.
  TlvFilesRecord rec;
  rec.SourcePath = "/gone.avi";
  rec.CropTop = 48;
  rec.CropEntryUp = 31;
  rec.Brightness = 300;
  rec.Exposure = -20;
  rec.ZoomMode = "pan";
  e.Load(rec);
  e.OpenFailed();
  EXPECT_FALSE(e.OkResult());

  // The zoom choice: "lbox" is item 1, "orig"/"cent" none, anything else 0.
  const std::pair<const char *, int> zooms[] = {{"lbox", 1},  {"full", 0},  {"pan", 0}, {"center", 0},
                                                {"orig", -1}, {"cent", -1}, {"", 0}};
  for (const auto &[zoom, item] : zooms)
    EXPECT_EQ(CropZoomItem(zoom), item) << zoom;
  e.Opened(640, 480, kView);
  ok = e.OkResult();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Zoom, "full") << "pan shows item 0, so Ok stores full";
  EXPECT_EQ(ok->CropTop, 48);
  EXPECT_EQ(ok->Brightness, 300);
  EXPECT_EQ(ok->Exposure, -20);
  rec.ZoomMode = "orig";
  e.Load(rec);
  e.Opened(640, 480, kView);
  EXPECT_EQ(e.OkResult()->Zoom, "") << "no item: the row's zoom stays";

  // Values out of range are limited; Effect Reset is neutral and clears the
  // process options.
  e.SetBrightness(9999);
  e.SetExposure(-9999);
  EXPECT_EQ(e.Brightness(), 512);
  EXPECT_EQ(e.Exposure(), -255);
  rec.ProcessAddedText = true;
  e.Load(rec);
  e.ResetEffects();
  const TCropAndEffects reset = e.Current();
  EXPECT_EQ(reset.Brightness, 255);
  EXPECT_EQ(reset.Contrast, 0);
  EXPECT_EQ(reset.Saturation, 255);
  EXPECT_EQ(reset.Exposure, 0);
  EXPECT_FALSE(reset.ProcessAddedText);

  // A file without video: no margins.
  e.Load(rec);
  e.Opened(0, 0, kView);
  EXPECT_FALSE(e.HasVideo());
  EXPECT_EQ(e.OkResult()->CropTop, 0);
  EXPECT_EQ(e.OkResult()->CropEntryUp, 0);
}

TEST(CropRules, ResultIsTheCroppedRegionWithTheConversionsEffects) {
  // 8 x 6 picture, every pixel telling its place.
  TBitmap24 frame(8, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t *p = frame.ScanLine(y) + x * 3;
      p[0] = static_cast<uint8_t>(10 * x), p[1] = static_cast<uint8_t>(20 * y), p[2] = 100;
    }
  TFrameRenderer renderer;
  TBitmap24 out;
  TCropAndEffects neutral;
  RenderCropResult(renderer, frame, {2, 4, 0, 2}, neutral, out);
  ASSERT_EQ(out.Width(), 2);
  ASSERT_EQ(out.Height(), 4);
  EXPECT_EQ(out.ScanLine(0)[0], 40); // (4, 2): the plain crop at neutral values
  EXPECT_EQ(out.ScanLine(0)[1], 40);
  EXPECT_EQ(out.ScanLine(3)[3], 50); // (5, 5)
  EXPECT_EQ(out.ScanLine(3)[4], 100);

  TCropAndEffects bright;
  bright.Brightness = 400;
  bright.Exposure = 100;
  RenderCropResult(renderer, frame, {2, 4, 0, 2}, bright, out);
  TBitmap24 expected(2, 4);
  for (int y = 0; y < 4; ++y)
    std::memcpy(expected.ScanLine(y), frame.ScanLine(y + 2) + 12, 6);
  ApplyBrightnessContrastSaturation(expected, 400, 0, 255);
  ApplyExposure(expected, 100);
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(std::memcmp(out.ScanLine(y), expected.ScanLine(y), 6), 0) << "row " << y;

  // Margins larger than the frame leave nothing.
  RenderCropResult(renderer, frame, {4, 6, 4, 6}, bright, out);
  EXPECT_TRUE(out.Empty());
}

// ---- through the conversion ----

constexpr int kCode = 102; // MPEG-4 Video (*.mp4)

// RGB of a pixel of the first frame of a file, decoded by the ffmpeg program.
std::array<int, 3> PixelOf(const fs::path &file, int width, int height, int x, int y) {
  const fs::path raw = file.string() + ".rgb";
  EXPECT_EQ(vt::Run({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                     "rgb24", raw.string()}),
            0);
  const std::string bytes = vt::ReadFileBytes(raw);
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  if (bytes.size() != static_cast<size_t>(width) * height * 3 || at + 2 >= bytes.size()) {
    ADD_FAILURE() << file << ": " << bytes.size() << " bytes";
    return {-1, -1, -1};
  }
  return {static_cast<uint8_t>(bytes[at]), static_cast<uint8_t>(bytes[at + 1]), static_cast<uint8_t>(bytes[at + 2])};
}

class CropConversion : public vt::ConversionTest {
protected:
  void SetUp() override {
    if (!vt::HaveProgram("ffmpeg") || !vt::HaveProgram("ffprobe"))
      GTEST_SKIP() << "ffmpeg or ffprobe missing";
    ASSERT_NO_FATAL_FAILURE(vt::ConversionTest::SetUp());
    SelectFormat(kCode, Dir / "out");
    TIniFile s = G->Settings();
    EnsureFormatSettings(s, G->Formats(), kCode);
    s.WriteString(FormatSection(kCode), "paraVideoBitRate", "3000");
    // The source: grey 0x606060 with a white band over its 80 left columns.
    ASSERT_EQ(
        vt::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x606060:size=320x240:rate=10:d=0.5",
                 "-vf", "drawbox=x=0:y=0:w=80:h=240:color=white:t=fill", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v",
                 "1", (Dir / "a.avi").string()}),
        0);
    fs::copy_file(Dir / "a.avi", Dir / "b.avi");
  }

  void SetFormat(const std::string &zoom, const std::string &size) {
    TIniFile s = G->Settings();
    s.WriteString(FormatSection(kCode), "paraZoom", zoom);
    s.WriteString(FormatSection(kCode), "paraVideoSize", size);
  }

  // Ok of the dialog on a row, as the window does it.
  template <class Edit> void DialogOk(TFileListModel &list, int row, Edit edit) {
    TCropEditor e;
    e.Load(*list.Row(row).Record);
    e.Opened(320, 240, kView);
    edit(e);
    const auto ok = e.OkResult();
    ASSERT_TRUE(ok);
    list.SetCropAndEffects(row, *ok);
  }

  // Runs every ticked row through the shared conversion run.
  std::vector<TRunRowResult> Convert(TFileListModel &list) {
    TConversionRun run(*G, Component, list);
    run.WantPreview = false;
    EXPECT_EQ(run.Prepare(), list.Count());
    EXPECT_TRUE(vt::RunToEnd(run, 60s));
    for (const TRunRowResult &r : run.Results())
      EXPECT_EQ(r.Outcome, TRowOutcome::Converted) << r.Source << ": " << r.Message;
    return run.Results();
  }

  static void ExpectSize(const fs::path &file, int width, int height) {
    const auto p = vt::Probe(file);
    EXPECT_EQ(p.count("stream.0.width") ? p.at("stream.0.width") : "", std::to_string(width)) << file;
    EXPECT_EQ(p.count("stream.0.height") ? p.at("stream.0.height") : "", std::to_string(height)) << file;
  }
};

TEST_F(CropConversion, CroppedAndBrightenedAsTheDialogShowed) {
  SetFormat("full", "320x240");
  TFileListModel list;
  ASSERT_EQ(list.AddFiles(*G, {(Dir / "a.avi").string()}, MakeDurationProbe(Component)).Added, 1);
  // 101 preview pixels of the 404 wide picture are the 80 white columns.
  DialogOk(list, 0, [](TCropEditor &e) {
    EXPECT_EQ(e.SetMargin(TMarginSide::Left, 101), 101);
    e.SetBrightness(400);
  });
  const TlvFilesRecord &rec = *list.Row(0).Record;
  EXPECT_EQ(rec.CropLeft, 80);
  EXPECT_EQ(rec.CropEntryLeft, 101);
  EXPECT_EQ(rec.Brightness, 400);

  const auto results = Convert(list);
  ASSERT_EQ(results.size(), 1u);
  const fs::path out = results[0].Destination;
  ExpectSize(out, 320, 240);

  // The white band is cut off: the whole picture is the brightened grey, as
  // the brightness table maps the source's own grey.
  const auto source = PixelOf(Dir / "a.avi", 320, 240, 200, 120);
  const TBcsTables tables = MakeBcsTables(400, 0, 255);
  const std::pair<int, int> places[] = {{4, 120}, {160, 20}, {316, 236}};
  for (const auto &[x, y] : places) {
    const auto got = PixelOf(out, 320, 240, x, y);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got[c], tables.Brightness[source[c]], 4)
          << "at " << x << ", " << y << " channel " << c << " (source " << source[c] << ")";
  }
  EXPECT_GT(tables.Brightness[source[0]], source[0] + 40) << "the effect must show";
}

TEST_F(CropConversion, ZoomChosenInTheDialogOutlivesTheFormatsZoom) {
  SetFormat("lbox", "320x180");
  TFileListModel list;
  ASSERT_EQ(list.AddFiles(*G, {(Dir / "a.avi").string(), (Dir / "b.avi").string()}, MakeDurationProbe(Component)).Added,
            2);
  // Row 0 goes through the dialog (its zoom "lbox" is chosen there); row 1
  // never does. Then the format's zoom changes to full screen.
  DialogOk(list, 0, [](TCropEditor &e) { EXPECT_EQ(e.ZoomItem(), 1); });
  EXPECT_TRUE(list.Row(0).Record->ZoomChosen);
  EXPECT_FALSE(list.Row(1).Record->ZoomChosen);
  SetFormat("full", "320x180");

  const auto results = Convert(list);
  ASSERT_EQ(results.size(), 2u);
  for (const auto &r : results)
    ExpectSize(r.Destination, 320, 180);
  EXPECT_EQ(list.Row(0).Record->ZoomMode, "lbox");
  EXPECT_EQ(list.Row(1).Record->ZoomMode, "full");
  // 4:3 in 16:9: letterbox pads 40 black columns at each side; full screen
  // stretches the white band over the left 80 columns.
  const auto boxed = PixelOf(results[0].Destination, 320, 180, 10, 90);
  const auto stretched = PixelOf(results[1].Destination, 320, 180, 10, 90);
  for (int c = 0; c < 3; ++c) {
    EXPECT_LT(boxed[c], 24) << "channel " << c;
    EXPECT_GT(stretched[c], 230) << "channel " << c;
  }
  EXPECT_GT(PixelOf(results[0].Destination, 320, 180, 60, 90)[0], 230) << "the band inside the letterbox";
}

} // namespace
