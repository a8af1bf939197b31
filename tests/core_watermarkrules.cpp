// The watermark dialog's rules without a window: when a period holds (also
// for a trimmed conversion), the list operations and the selection they
// leave, layers turned into stored records and back, the Ctrl resize, the
// position sliders, the seek bar's mapping and the font list.

#include "WatermarkRules.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TWmRec Period(int32_t start, int32_t end) {
  TWmRec wm;
  wm.Start = start;
  wm.End = end;
  return wm;
}

TNewText NewText(int w, int h) {
  TNewText t;
  t.Font = {"DejaVu Sans", 26, 0, WatermarkColours()[kDefaultFontColourItem].Colour};
  t.BackColor = WatermarkColours()[kDefaultBackColourItem].Colour;
  t.Width = w;
  t.Height = h;
  return t;
}

std::vector<std::string> RowTexts(const TWatermarkList &list) {
  std::vector<std::string> texts;
  for (const auto &item : list.Items())
    texts.push_back(item.RowText());
  return texts;
}

} // namespace

// A 10-20 s period, played from the start of the file or converted with a
// trimmed start (the hook's time then counts from the cut).
TEST(WatermarkPeriod, VisibilityTable) {
  const TWmRec wm = Period(10, 20);
  struct TCase {
    int64_t Pts, TrimStart;
    bool Shown;
  } const cases[] = {
      {9'900'000, 0, false},         {10'000'000, 0, true},          {15'000'000, 0, true},
      {20'990'000, 0, true},         {21'000'000, 0, false},         {0, 0, false},
      {-500'000, 0, false},          {8'500'000, 1'500'000, true},   {8'399'999, 1'500'000, false},
      {19'499'999, 1'500'000, true}, {19'500'000, 1'500'000, false},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(ShownAt(wm, c.Pts, c.TrimStart), c.Shown) << "pts " << c.Pts << " trim " << c.TrimStart;
  // A period of one second, and negative times truncating toward zero.
  EXPECT_TRUE(ShownAt(Period(5, 5), 5'999'999));
  EXPECT_FALSE(ShownAt(Period(5, 5), 6'000'000));
  EXPECT_TRUE(ShownAt(Period(0, 0), -999'999));
  EXPECT_EQ(PeriodSecond(std::numeric_limits<int64_t>::max(), 5), std::numeric_limits<int64_t>::max() / 1'000'000);
}

TEST(WatermarkList, AddTextAndPictureDefaults) {
  TWatermarkList list;
  const int row = list.AddText(NewText(101, 30), 320, 240, 12);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(list.Selected(), 0);
  const TWmItemRec &t = list.Item(0);
  EXPECT_FALSE(t.HasLayer());
  EXPECT_EQ(t.RowText(), "Add Text");
  EXPECT_EQ(t.Rect, (TLayerRect{269.5, 225, 101, 30}));
  EXPECT_EQ(t.Rec.Kind, wmkText);
  EXPECT_EQ(t.Rec.TextX, 270); // 269.5 to the even neighbour
  EXPECT_EQ(t.Rec.TextY, 225);
  EXPECT_EQ(t.Rec.TextWidth, 101);
  EXPECT_EQ(t.Rec.TextOpacity, kDefaultTransparency);
  EXPECT_FALSE(t.Rec.BackOpaque);
  EXPECT_EQ(t.Rec.BackColor, MakeColorRef(0, 128, 0));
  EXPECT_EQ(t.Rec.Font.Color, MakeColorRef(0, 0, 255));
  EXPECT_EQ(t.Rec.Start, 0);
  EXPECT_EQ(t.Rec.End, 12);

  EXPECT_EQ(list.AddPicture("/p/logo.bmp", 40, 20, 200, 100, 50, 12), 1);
  EXPECT_EQ(list.Selected(), 1);
  const TWmRec &p = list.Item(1).Rec;
  EXPECT_EQ(list.Item(1).RowText(), "/p/logo.bmp");
  EXPECT_EQ(p.Kind, wmkPicture);
  EXPECT_EQ(p.PicX, 80);
  EXPECT_EQ(p.PicY, 40);
  EXPECT_EQ(p.PicWidth, 40);
  EXPECT_EQ(p.PicHeight, 20);
  EXPECT_EQ(p.PicOpacity, 200);
  EXPECT_EQ(p.End, 12);
  EXPECT_EQ(kFirstFontSize + kDefaultFontSizeItem, 26);
  EXPECT_STREQ(WatermarkColours()[7].Name, "Grey");
  EXPECT_EQ(WatermarkColours()[15].Colour, MakeColorRef(255, 255, 255));
}

// Delete selects the previous row, or the new first row; Up and Down move
// the selected row and stop at the ends; the layer order follows the rows.
TEST(WatermarkList, DeleteUpDownAndLayerOrder) {
  TWatermarkList list;
  list.Load({Period(0, 1), Period(0, 2), Period(0, 3), Period(0, 4)});
  for (int i = 0; i < 4; ++i) {
    list.Item(i).Rec.Text = std::string(1, char('a' + i));
    list.AttachLayer(i, 10 + i, {});
  }
  EXPECT_EQ(list.Selected(), -1);
  EXPECT_FALSE(list.MoveUp());
  EXPECT_FALSE(list.MoveDown());

  list.Select(2);
  EXPECT_TRUE(list.MoveUp());
  EXPECT_EQ(list.Selected(), 1);
  EXPECT_TRUE(list.MoveUp());
  EXPECT_FALSE(list.MoveUp());
  EXPECT_EQ(RowTexts(list), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(list.LayerOrder(), (std::vector<int>{12, 10, 11, 13}));
  list.Select(2);
  EXPECT_TRUE(list.MoveDown());
  EXPECT_FALSE(list.MoveDown());
  EXPECT_EQ(list.Selected(), 3);
  EXPECT_EQ(RowTexts(list), (std::vector<std::string>{"c", "a", "d", "b"}));

  EXPECT_EQ(list.Delete(0), 12); // the first: the new first row
  EXPECT_EQ(list.Selected(), 0);
  EXPECT_EQ(list.Delete(2), 11); // another: the previous row
  EXPECT_EQ(list.Selected(), 1);
  EXPECT_EQ(RowTexts(list), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(list.Delete(5), -1);
  list.Item(1).Layer = -1;
  EXPECT_EQ(list.LayerOrder(), (std::vector<int>{10}));
  EXPECT_EQ(list.Delete(1), -1);
  EXPECT_EQ(list.Delete(0), 10);
  EXPECT_EQ(list.Selected(), -1);
}

// Ok's records: rows with layers take the layer's place (nearest integers)
// and opacity, rows without one (a picture that could not be read, an empty
// text) keep every stored field.
TEST(WatermarkList, RecordsFromLayers) {
  TWmRec text = Period(10, 20);
  text.Text = "Hello";
  text.TextX = 5;
  text.TextWidth = 80;
  text.TextHeight = 20;
  text.TextOpacity = 90;
  TWmRec missing = Period(1, 2);
  missing.Kind = wmkPicture;
  missing.PicturePath = "/nowhere/missing.bmp";
  missing.PicX = -7;
  missing.PicY = 9;
  missing.PicWidth = 33;
  missing.PicHeight = 11;
  missing.PicOpacity = 77;
  TWmRec picture = missing;
  picture.PicturePath = "/p/logo.bmp";
  picture.PicWidth = picture.PicHeight = 0; // takes the picture's own size

  TWatermarkList list;
  list.Load({text, missing, picture});
  EXPECT_EQ(list.Records(), (std::vector<TWmRec>{text, missing, picture})) << "loaded rows store what they held";

  list.AttachLayer(0, 1, LoadedLayerRect(text, 70, 18));
  list.AttachLayer(2, 2, LoadedLayerRect(picture, 64, 48));
  EXPECT_EQ(list.Item(0).Rect, (TLayerRect{5, 0, 80, 20}));
  EXPECT_EQ(list.Item(2).Rect, (TLayerRect{-7, 9, 64, 48}));
  std::vector<TWmRec> out = list.Records();
  EXPECT_EQ(out[0], text);
  EXPECT_EQ(out[1], missing);
  EXPECT_EQ(out[2].PicWidth, 64);
  EXPECT_EQ(out[2].PicHeight, 48);

  list.SetRect(0, {12.5, 13.5, 100.49, 30.51});
  list.SetOpacity(0, 300);
  list.SetPeriod(0, 3, 4);
  list.SetRect(2, {-0.4, 2.6, 10, 10});
  list.SetOpacity(2, -3);
  out = list.Records();
  EXPECT_EQ((std::vector<int>{out[0].TextX, out[0].TextY, out[0].TextWidth, out[0].TextHeight}),
            (std::vector<int>{12, 14, 100, 31}));
  EXPECT_EQ(out[0].TextOpacity, 255);
  EXPECT_EQ(out[0].Start, 3);
  EXPECT_EQ(out[0].End, 4);
  EXPECT_EQ(out[1], missing);
  EXPECT_EQ((std::vector<int>{out[2].PicX, out[2].PicY, out[2].PicOpacity}), (std::vector<int>{0, 3, 0}));
  EXPECT_EQ(list.RowOfLayer(2), 2);
  EXPECT_EQ(list.RowOfLayer(7), -1);
}

TEST(WatermarkLayer, ResizeRules) {
  const TLayerRect old{100, 100, 40, 20}; // centre (120, 110)
  struct TCase {
    unsigned Sides;
    TLayerRect Proposed, Plain, Centred;
  } const cases[] = {
      // Right side dragged 10 further: plain grows right, centred grows both ways.
      {sdRight, {100, 100, 50, 20}, {100, 100, 50, 20}, {90, 100, 60, 20}},
      // Top-left corner dragged out by 5, 5.
      {sdLeft | sdTop, {95, 95, 45, 25}, {95, 95, 45, 25}, {95, 95, 50, 30}},
      // Left side dragged past the right one: plain keeps 4 pixels, centred a half-width of 2.
      {sdLeft, {200, 100, -60, 20}, {136, 100, 4, 20}, {118, 100, 4, 20}},
      // Bottom side dragged up over the top.
      {sdBottom, {100, 100, 40, -30}, {100, 100, 40, 4}, {100, 108, 40, 4}},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(ResizeBySides(old, c.Proposed, c.Sides), c.Plain) << c.Sides;
    EXPECT_EQ(ResizeKeepingCentre(old, c.Proposed, c.Sides), c.Centred) << c.Sides;
  }
}

TEST(WatermarkLayer, SlidersAndSeekBar) {
  // The edge follows the slider unless it lies outside the slider's range.
  EXPECT_EQ(FollowSlider(10, 50, 0, 640), 50);
  EXPECT_EQ(FollowSlider(640, 3, 0, 640), 3);
  EXPECT_EQ(FollowSlider(-1, 3, 0, 640), -1);
  EXPECT_EQ(FollowSlider(641, 3, 0, 640), 641);

  EXPECT_EQ(DurationSeconds(12'999'999), 12);
  EXPECT_EQ(DurationSeconds(-1), 0);
  EXPECT_EQ(NearestSecond(2'500'000), 2); // halves to even
  EXPECT_EQ(NearestSecond(3'500'000), 4);
  EXPECT_EQ(NearestSecond(2'500'001), 3);

  struct TCase {
    int Max;
    int64_t Time, Duration;
    int Pos;
  } const cases[] = {
      {30, 15'000'000, 30'000'000, 15}, {30, 29'999'999, 30'000'000, 29},
      {30, 31'000'000, 30'000'000, 30}, {30, 5'000'000, 0, 0},
      {30, 5'000'000, -1, 0},           {0, 5'000'000, 30'000'000, 0},
      {30, -5, 30'000'000, 0},          {30, std::numeric_limits<int64_t>::max(), 30'000'000, 30},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(SeekBarPosition(c.Max, c.Time, c.Duration), c.Pos) << c.Time << " of " << c.Duration;
  EXPECT_EQ(SeekBarTime(15, 30, 30'000'001), 15'000'000); // halves to even
  EXPECT_EQ(SeekBarTime(40, 30, 30'000'000), 30'000'000);
  EXPECT_EQ(SeekBarTime(5, 0, 30'000'000), 0);
}

// The font list names each family once, plainly, where the font database
// tells two foundries' copies of a face apart by a suffix; stored faces
// with a suffix find their plain name.
TEST(WatermarkChoices, FontListNamesEachFamilyOncePlainly) {
  const std::vector<std::string> families = {
      "C059 [UKWN]",        "C059 [urw]",         "DejaVu Sans", "Nimbus Sans [urw]",
      "Nimbus Sans [URW ]", "Nimbus Sans [UKWN]", "Serif",       ""};
  EXPECT_EQ(WatermarkFontFaces(families), (std::vector<std::string>{"C059", "DejaVu Sans", "Nimbus Sans", "Serif"}));
  EXPECT_EQ(WatermarkFontFaces({}), std::vector<std::string>{});

  struct TCase {
    const char *Face, *Plain;
  } const cases[] = {
      {"C059 [UKWN]", "C059"},
      {"Nimbus Sans [URW ]", "Nimbus Sans"},
      {"DejaVu Sans", "DejaVu Sans"},
      {"[x]", "[x]"},
      {"Odd ] [y]", "Odd ] [y]"},
      {"Name []", "Name"},
      {"", ""},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(PlainFamilyName(c.Face), c.Plain) << c.Face;
}
