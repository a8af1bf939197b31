// The watermark dialog on the offscreen platform with a real player on a
// generated clip: Ok stores every row (also a picture that cannot be read),
// Cancel and closing store nothing, new rows and their defaults, the list
// commands and the layer order, the layers shown in their periods, dragging
// and resizing layers in the view, a text layer covering exactly the pixels
// the conversion draws (also typed key by key, in every font of the list),
// the period set from the keyboard while its time boxes refuse text, closing
// while the player runs, the main window's menu command, names for screen
// readers, and a picture of the dialog.
// Test labels: threads

#include "BmpFile.h"
#include "FileList.h"
#include "FrameRender.h"
#include "GlobalUnit.h"
#include "GuiTestApp.h"
#include "LayerView.h"
#include "QtWait.h"
#include "TestSupport.h"
#include "Tracker2.h"
#include "WatermarkRules.h"
#include "WatermarkTextQt.h"
#include "WinWaterMark.h"
#include "core/Bitmap24.h"
#include "core/FFmpegLoader.h"
#include "player/FFPlay.h"
#include "winMain.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kW = 320, kH = 240;

using vt::WaitUntil;

TWmRec TextMark(const std::string &text, int x, int y, int w, int h, int start, int end) {
  TWmRec wm;
  wm.Kind = wmkText;
  wm.Text = text;
  wm.Font = {"DejaVu Sans", 16, fsBold, MakeColorRef(255, 255, 0)};
  wm.TextX = x;
  wm.TextY = y;
  wm.TextWidth = w;
  wm.TextHeight = h;
  wm.TextOpacity = 200;
  wm.BackColor = MakeColorRef(0, 0, 128);
  wm.BackOpaque = true;
  wm.Start = start;
  wm.End = end;
  return wm;
}

TWmRec PictureMark(const std::string &path, int x, int y, int w, int h, int start, int end) {
  TWmRec wm;
  wm.Kind = wmkPicture;
  wm.PicturePath = path;
  wm.PicX = x;
  wm.PicY = y;
  wm.PicWidth = w;
  wm.PicHeight = h;
  wm.PicOpacity = 180;
  wm.Start = start;
  wm.End = end;
  return wm;
}

void SendMouse(QWidget *target, QEvent::Type type, const QPointF &at, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, target->mapToGlobal(at), button, buttons, mods);
  QApplication::sendEvent(target, &e);
}

// Drags in the view from one viewport point to another.
void Drag(TLayerView *view, const QPointF &from, const QPointF &to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget *vp = view->viewport();
  SendMouse(vp, QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
  SendMouse(vp, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton, mods);
  SendMouse(vp, QEvent::MouseMove, to, Qt::LeftButton, mods);
  SendMouse(vp, QEvent::MouseButtonRelease, to, Qt::NoButton, mods);
}

class WaterMarkDialog : public vt::SharedMediaTest<WaterMarkDialog> {
public:
  static void MakeMedia(const fs::path &dir) {
    vt::ClipRecipe recipe;
    recipe.Seconds = 3;
    recipe.Size = std::to_string(kW) + "x" + std::to_string(kH);
    recipe.Args = {"-c:v", "mpeg4", "-q:v", "3", "-c:a", "pcm_s16le"};
    vt::MakeClip(dir / "clip.mkv", recipe);
    TBitmap24 white(40, 30);
    std::memset(white.Bits(), 255, white.ByteCount());
    ASSERT_TRUE(SaveBmpFile(dir / "white.bmp", white));
  }

protected:
  static void SetUpTestSuite() {
    AttachEngineToEventLoop();
    InstallWatermarkTextRenderer(&QtWatermarkTextRenderer());
    ASSERT_TRUE(FFLoader().LoadLibs(PLAYER_LIBS)) << FFLoader().LastErrMsg();
    SharedMediaTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    InstallWatermarkTextRenderer(nullptr);
    DetachEngineFromEventLoop();
    SharedMediaTest::TearDownTestSuite();
  }

  void SetUp() override {
    if (!vt::HaveProgram("ffmpeg"))
      GTEST_SKIP() << "ffmpeg missing";
    setenv("HOME", Dir.path().c_str(), 1);
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    G = std::make_unique<TGlobalObject>();
    const auto added = List.AddFiles(*G, {Clip().string()}, [](const std::string &, int64_t &us, std::string &) {
      us = 3'000'000;
      return true;
    });
    ASSERT_EQ(added.Added, 1);
    List.OnRowChanged = [this](int row, unsigned parts) { Changes.push_back({row, parts}); };
  }
  void TearDown() override {
    D.reset();
    unsetenv("VANTIC_CONFIG_DIR");
  }

  static fs::path Clip() { return *Media / "clip.mkv"; }
  static std::string White() { return (*Media / "white.bmp").string(); }
  std::vector<TWmRec> &Stored() { return List.Row(0).Record->Watermarks; }

  // A dialog on row 0, shown: the file is open when this returns.
  TfrmWaterMark &Open() {
    D = std::make_unique<TfrmWaterMark>(*G, List, Prompts, Opener);
    D->show();
    EXPECT_TRUE(D->FileOpened()) << (Prompts.Messages.empty() ? "" : Prompts.Messages[0].Text.toStdString());
    return *D;
  }
  template <class T> T *Child(const char *name) {
    T *w = D->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
  }
  TWmItemRec Item(int row) { return D->Watermarks().Item(row); }

  vt::TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
  TFileListModel List;
  vt::ScriptedPrompts Prompts;
  vt::RecordingOpener Opener;
  std::unique_ptr<TfrmWaterMark> D;
  std::vector<std::pair<int, unsigned>> Changes;
};

} // namespace

// Ok stores the rows as they were loaded when nothing was touched: a text
// resized in an earlier session, a picture, a picture whose file is gone
// (kept with all its fields, shown crossed out, without a layer) and a text
// emptied earlier.
TEST_F(WaterMarkDialog, OkRoundTripKeepsEveryRowIncludingAMissingPicture) {
  const std::vector<TWmRec> marks = {
      TextMark("Hello", 10, 12, 140, 50, 0, 2), PictureMark(White(), 200, 150, 80, 60, 1, 1),
      PictureMark((Dir / "gone.bmp").string(), -5, 7, 33, 11, 0, 3), TextMark("", 3, 4, 5, 6, 0, 1)};
  List.SetWatermarks(0, marks);
  Changes.clear();

  TfrmWaterMark &d = Open();
  ASSERT_EQ(d.Watermarks().Count(), 4);
  EXPECT_EQ(d.Watermarks().Selected(), 3) << "the last row is selected";
  TLayerView *view = d.View();
  EXPECT_EQ(view->PictureSize(), QSize(kW, kH));
  EXPECT_EQ(view->LayerCount(), 2);
  EXPECT_EQ(view->LayerRect(Item(0).Layer), QRectF(10, 12, 140, 50)) << "the stored size, text stretched to it";
  EXPECT_EQ(view->LayerOpacity(Item(0).Layer), 200);
  EXPECT_EQ(view->LayerRect(Item(1).Layer), QRectF(200, 150, 80, 60));
  EXPECT_FALSE(Item(2).HasLayer());
  EXPECT_FALSE(Item(3).HasLayer());
  auto *lsbox = Child<QListWidget>("lsbox");
  ASSERT_EQ(lsbox->count(), 4);
  EXPECT_EQ(lsbox->item(0)->text(), "Hello");
  EXPECT_EQ(lsbox->item(2)->text().toStdString(), (Dir / "gone.bmp").string());
  EXPECT_TRUE(lsbox->item(2)->data(Qt::UserRole + 1).toBool()) << "marked as missing";
  EXPECT_EQ(view->Outline(), QRectF(0, 0, kW, kH)) << "no crop: the whole picture";

  d.accept();
  EXPECT_EQ(Stored(), marks);
  ASSERT_EQ(Changes.size(), 1u);
  EXPECT_EQ(Changes[0].second, unsigned(rpRecord));
}

// Cancel (and the close box) after adding, deleting and moving rows leave
// the row as it was and tell nobody.
TEST_F(WaterMarkDialog, CancelAndCloseLeaveTheRowUntouched) {
  const std::vector<TWmRec> marks = {TextMark("One", 10, 10, 60, 20, 0, 2),
                                     PictureMark((Dir / "gone.bmp").string(), 0, 0, 10, 10, 0, 1)};
  List.SetWatermarks(0, marks);
  Changes.clear();
  for (const bool closeBox : {false, true}) {
    TfrmWaterMark &d = Open();
    d.AddText();
    d.DeleteRow();
    d.MoveUp();
    d.AddText();
    EXPECT_EQ(d.Watermarks().Count(), 3);
    if (closeBox)
      d.close();
    else
      Child<QPushButton>("btnCancel")->click();
    EXPECT_EQ(D->result(), QDialog::Rejected);
    EXPECT_EQ(Stored(), marks);
    EXPECT_TRUE(Changes.empty());
  }
}

// A file without watermarks: the controls wait for a row. Add Text makes a
// transparent "Add Text" row for the whole file, centred; the sliders move
// the selected layer; Add Image; Up puts a row's layer under the next one;
// Ok stores the rows in list order.
TEST_F(WaterMarkDialog, NewRowsDefaultsListCommandsAndOk) {
  TfrmWaterMark &d = Open();
  auto *horiz = Child<QSlider>("trcTextHoriz");
  auto *tran = Child<QSlider>("trcTextTran");
  EXPECT_EQ(d.Watermarks().Count(), 0);
  EXPECT_FALSE(Child<QPushButton>("btnDelete")->isEnabled());
  EXPECT_FALSE(horiz->isEnabled());
  EXPECT_FALSE(Child<TTrackBar2>("trcRange")->isEnabled());
  EXPECT_EQ(horiz->maximum(), kW);
  EXPECT_EQ(Child<QSlider>("trcTextVert")->maximum(), kH);
  EXPECT_EQ(tran->value(), 125);
  EXPECT_EQ(Child<QComboBox>("suiFontSizeCmb")->currentText(), "26");
  EXPECT_EQ(Child<QComboBox>("suiColorBoxcmb")->currentText(), "Blue");
  EXPECT_EQ(Child<QComboBox>("suiColorBoxbackground")->currentText(), "Green");

  d.AddText();
  ASSERT_EQ(d.Watermarks().Count(), 1);
  const TWmItemRec text = Item(0);
  EXPECT_EQ(text.RowText(), "Add Text");
  EXPECT_TRUE(text.HasLayer());
  EXPECT_FALSE(text.Rec.BackOpaque);
  EXPECT_TRUE(Child<QRadioButton>("rb2")->isChecked()) << "Transparent";
  EXPECT_FALSE(Child<QComboBox>("suiColorBoxbackground")->isEnabled());
  EXPECT_EQ(text.Rec.Start, 0);
  EXPECT_EQ(text.Rec.End, 3);
  EXPECT_EQ(text.Rec.Font.Size, 26);
  EXPECT_EQ(text.Rec.Font.Color, MakeColorRef(0, 0, 255));
  // Centred on the view's centre (the view places the scaled picture on
  // whole pixels).
  EXPECT_NEAR(text.Rect.Left + text.Rect.Width / 2, kW / 2.0, 0.5) << "centred";
  EXPECT_NEAR(text.Rect.Top + text.Rect.Height / 2, kH / 2.0, 0.5);
  const TTextExtent size = MeasureWatermarkText(text.Rec.Font, "Add Text");
  EXPECT_EQ(text.Rect.Width, size.Width) << "measured as the conversion measures";
  EXPECT_EQ(text.Rect.Height, size.Height);
  EXPECT_TRUE(horiz->isEnabled());
  EXPECT_TRUE(Child<QLineEdit>("edt1")->isVisible()) << "the row's text editor opens";

  horiz->setValue(50);
  Child<QSlider>("trcTextVert")->setValue(20);
  tran->setValue(255);
  EXPECT_EQ(d.View()->LayerRect(text.Layer).topLeft(), QPointF(50, 20));
  EXPECT_EQ(d.View()->LayerOpacity(text.Layer), 255);
  // Opaque background from the list's colour.
  Child<QRadioButton>("rb1")->click();
  EXPECT_TRUE(Item(0).Rec.BackOpaque);
  EXPECT_EQ(Item(0).Rec.BackColor, MakeColorRef(0, 128, 0));

  Prompts.Files = {QString::fromStdString(White())};
  d.AddImage();
  EXPECT_EQ(Prompts.Filter, "Bitmap files (*.bmp)");
  ASSERT_EQ(d.Watermarks().Count(), 2);
  EXPECT_EQ(Item(1).RowText(), White());
  EXPECT_EQ(Item(1).Rect.Width, 40);
  EXPECT_FALSE(Child<QRadioButton>("rb1")->isEnabled()) << "picture rows have no font";
  EXPECT_EQ(d.View()->LayerOrder(), (std::vector<int>{Item(0).Layer, Item(1).Layer}));
  d.MoveUp();
  EXPECT_EQ(d.Watermarks().Selected(), 0);
  EXPECT_EQ(d.View()->LayerOrder(), (std::vector<int>{Item(0).Layer, Item(1).Layer}));
  EXPECT_EQ(Item(0).Rec.Kind, wmkPicture);

  // A file that cannot be read adds nothing and says why.
  Prompts.Files = {QString::fromStdString((Dir / "gone.bmp").string())};
  d.AddImage();
  EXPECT_EQ(d.Watermarks().Count(), 2);
  ASSERT_EQ(Prompts.Messages.size(), 1u);

  Child<QPushButton>("btnOk")->click();
  ASSERT_EQ(Stored().size(), 2u);
  EXPECT_EQ(Stored()[0].Kind, wmkPicture);
  EXPECT_EQ(Stored()[0].PicWidth, 40);
  EXPECT_EQ(Stored()[1].Text, "Add Text");
  EXPECT_EQ(Stored()[1].TextX, 50);
  EXPECT_EQ(Stored()[1].TextY, 20);
  EXPECT_EQ(Stored()[1].TextOpacity, 255);
  EXPECT_TRUE(Stored()[1].BackOpaque);
}

// A 10-20 s period: the layer is hidden at 9.9 s, shown from 10.0 to 20.99
// s, hidden again at 21.0 s; the time label and the seek bar follow.
// Return finishes the row's text and Escape leaves the editor; neither
// closes the dialog.
TEST_F(WaterMarkDialog, KeysInTheRowEditorStayThere) {
  TfrmWaterMark &d = Open();
  d.AddText();
  auto *edit = Child<QLineEdit>("edt1");
  ASSERT_TRUE(edit->isVisible());
  edit->selectAll();
  QTest::keyClicks(edit, "Hello");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(Item(0).RowText(), "Hello");
  EXPECT_FALSE(edit->isVisible());

  d.AddText();
  ASSERT_TRUE(edit->isVisible());
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(edit->isVisible());
  EXPECT_EQ(d.Watermarks().Count(), 2);
}

TEST_F(WaterMarkDialog, LayersShowOnlyInTheirPeriod) {
  List.SetWatermarks(0, {TextMark("Period", 10, 10, 0, 0, 10, 20), TextMark("Always", 10, 80, 0, 0, 0, 100)});
  TfrmWaterMark &d = Open();
  d.Pause();
  const int period = Item(0).Layer, always = Item(1).Layer;
  QImage frame(kW, kH, QImage::Format_BGR888);
  frame.fill(Qt::darkGray);
  struct TCase {
    int64_t Pts;
    bool Shown;
  } const cases[] = {{9'900'000, false}, {10'000'000, true}, {20'990'000, true}, {21'000'000, false}};
  for (const TCase &c : cases) {
    d.ShowFrame(frame, c.Pts);
    EXPECT_EQ(d.View()->LayerVisible(period), c.Shown) << c.Pts;
    EXPECT_TRUE(d.View()->LayerVisible(always)) << c.Pts;
  }
  EXPECT_EQ(Child<QLabel>("lblTime")->text(), "0:00:21");
  EXPECT_EQ(Child<TTrackBar2>("trcPreview")->PositionL(), 3) << "past the end: the bar's end";
  d.ShowFrame(frame, 1'400'000);
  EXPECT_EQ(Child<QLabel>("lblTime")->text(), "0:00:01");
  EXPECT_EQ(Child<TTrackBar2>("trcPreview")->PositionL(), 1);
  EXPECT_EQ(Child<QLabel>("lblPTS")->text(), "0:00:03");
}

// The mouse moves a layer by the pointer's way in picture pixels (the view
// shows the picture scaled); a handle resizes it; with Ctrl the centre
// stays. The sliders follow, and Ok stores the new place.
TEST_F(WaterMarkDialog, DragAndResizeLayersInTheView) {
  List.SetWatermarks(0, {PictureMark(White(), 100, 100, 40, 30, 0, 3)});
  TfrmWaterMark &d = Open();
  d.Pause();
  TLayerView *view = d.View();
  const int layer = Item(0).Layer;
  const double s = view->Scale();
  EXPECT_NEAR(s, std::min(592.0 / kW, 427.0 / kH), 1e-9);

  const QPointF inside = view->ToViewport(QRectF(100, 100, 40, 30)).center();
  Drag(view, inside, inside + QPointF(20 * s, -10 * s));
  EXPECT_EQ(view->LayerRect(layer), QRectF(120, 90, 40, 30));
  EXPECT_EQ(Child<QSlider>("trcTextHoriz")->value(), 120);
  EXPECT_EQ(Child<QSlider>("trcTextVert")->value(), 90);

  const QPointF corner = view->HandleRect(TLayerView::RightSide | TLayerView::BottomSide).center();
  Drag(view, corner, corner + QPointF(10 * s, 6 * s));
  EXPECT_EQ(view->LayerRect(layer), QRectF(120, 90, 50, 36));
  const QPointF right = view->HandleRect(TLayerView::RightSide).center();
  Drag(view, right, right + QPointF(5 * s, 0), Qt::ControlModifier);
  EXPECT_EQ(view->LayerRect(layer), QRectF(115, 90, 60, 36)) << "the centre stays";

  // A press beside the layer selects nothing new; arrow keys move it.
  view->setFocus();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier);
  QApplication::sendEvent(view, &key);
  EXPECT_EQ(view->LayerRect(layer), QRectF(105, 90, 60, 36));

  d.accept();
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ((std::vector<int>{Stored()[0].PicX, Stored()[0].PicY, Stored()[0].PicWidth, Stored()[0].PicHeight}),
            (std::vector<int>{105, 90, 60, 36}));
}

// A press on the seek bar while paused shows a picture of that second.
TEST_F(WaterMarkDialog, SeekBarSeeks) {
  TfrmWaterMark &d = Open();
  ASSERT_TRUE(WaitUntil([&] { return d.FramesShown() > 0; }));
  d.Pause();
  auto *bar = Child<TTrackBar2>("trcPreview");
  auto *time = Child<QLabel>("lblTime");
  ASSERT_EQ(bar->Max(), 3);
  const QPointF at = QRectF(bar->ThumbPlace(2)).center();
  SendMouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
  SendMouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
  EXPECT_EQ(bar->PositionL(), 2);
  // The player lands on the key picture at or before 2 s, within half a
  // second of it.
  EXPECT_TRUE(WaitUntil([&] { return time->text() == "0:00:02"; })) << time->text().toStdString();
}

// What the dialog shows of a text layer is what the conversion draws: the
// layer over a frame gives the frame the renderer produces from the stored
// row, pixel for pixel: within the blend's 255/256 and one step of the
// glyphs' edge shading, which the layer computes in 32-bit colour.
TEST_F(WaterMarkDialog, TextLayerCoversThePixelsTheConversionDraws) {
  TfrmWaterMark &d = Open();
  d.Pause();
  d.AddText();
  Child<QSlider>("trcTextHoriz")->setValue(30);
  Child<QSlider>("trcTextVert")->setValue(40);
  Child<QSlider>("trcTextTran")->setValue(255);
  Child<QRadioButton>("rb1")->click();
  const TWmItemRec item = Item(0);
  const QImage layer = d.View()->LayerImage(item.Layer);
  d.accept();
  ASSERT_EQ(Stored().size(), 1u);

  TBitmap24 frame(kW, kH);
  std::memset(frame.Bits(), 0x40, frame.ByteCount());
  TFrameRenderer().Render(frame, 0, *List.Row(0).Record);
  QImage shown(kW, kH, QImage::Format_RGB32);
  shown.fill(QColor(0x40, 0x40, 0x40));
  {
    QPainter p(&shown);
    p.drawImage(QRectF(item.Rect.Left, item.Rect.Top, item.Rect.Width, item.Rect.Height), layer);
  }
  int changed = 0, worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t *px = frame.ScanLine(y) + 3 * x;
      const QRgb want = shown.pixel(x, y);
      worst = std::max(
          {worst, std::abs(px[2] - qRed(want)), std::abs(px[1] - qGreen(want)), std::abs(px[0] - qBlue(want))});
      changed += px[0] != 0x40 || px[1] != 0x40 || px[2] != 0x40;
    }
  EXPECT_LE(worst, 2);
  EXPECT_EQ(changed, Stored()[0].TextWidth * Stored()[0].TextHeight) << "exactly the box";
}

// A row's text typed key by key (Ctrl+A over "Add Text", then "Vantic" and
// Return) lands where the dialog shows it, in the default font and in every
// other font of the list: the layer is drawn for the whole typed text at its
// measured size, the conversion draws the same pixels there, and in the
// default font no part of a glyph is cut off. The list names each font once,
// by its plain family name, and the first one is the default.
TEST_F(WaterMarkDialog, TypedTextLandsOnThePixelsTheConversionDrawsInEveryFont) {
  TfrmWaterMark &d = Open();
  d.Pause();
  auto *fonts = Child<QComboBox>("suiFontCmb");
  ASSERT_GT(fonts->count(), 0);
  EXPECT_EQ(fonts->currentIndex(), 0) << "the first font is the default";
  std::set<QString> names;
  for (int i = 0; i < fonts->count(); ++i) {
    const QString face = fonts->itemText(i);
    EXPECT_EQ(PlainFamilyName(face.toStdString()), face.toStdString()) << "no foundry in the name";
    EXPECT_TRUE(names.insert(face).second) << face.toStdString() << " listed twice";
  }

  d.AddText();
  auto *edit = Child<QLineEdit>("edt1");
  ASSERT_TRUE(edit->isVisible());
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, "Vantic");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(Child<QListWidget>("lsbox")->item(0)->text(), "Vantic");
  ASSERT_EQ(Item(0).Rec.Text, "Vantic");
  EXPECT_EQ(Item(0).Rec.Font.Face, fonts->itemText(0).toStdString());
  Child<QSlider>("trcTextHoriz")->setValue(20);
  Child<QSlider>("trcTextVert")->setValue(30);
  Child<QSlider>("trcTextTran")->setValue(255);

  constexpr uint8_t kGrey = 0x40;
  const auto inkBox = [](const QImage &image) { // where the picture is not the grey
    QRect box;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (std::abs(qBlue(image.pixel(x, y)) - kGrey) > 16)
          box |= QRect(x, y, 1, 1);
    return box;
  };
  for (int f = 0; f < fonts->count(); ++f) {
    fonts->setCurrentIndex(f);
    const TWmItemRec item = Item(0);
    const std::string face = fonts->itemText(f).toStdString();
    ASSERT_EQ(item.Rec.Font.Face, face);
    const TTextExtent size = MeasureWatermarkText(item.Rec.Font, "Vantic");
    EXPECT_EQ(QSizeF(item.Rect.Width, item.Rect.Height), QSizeF(size.Width, size.Height)) << face;
    const QImage layer = d.View()->LayerImage(item.Layer);
    EXPECT_EQ(layer, WatermarkTextPicture(item.Rec.Font, "Vantic", false, item.Rec.BackColor))
        << face << ": the layer shows the whole typed text";

    TlvFilesRecord rec;
    rec.Watermarks = d.Watermarks().Records();
    ASSERT_EQ(rec.Watermarks.size(), 1u);
    TBitmap24 frame(kW, kH);
    std::memset(frame.Bits(), kGrey, frame.ByteCount());
    TFrameRenderer().Render(frame, 0, rec);
    QImage converted(kW, kH, QImage::Format_RGB32), shown = converted;
    shown.fill(QColor(kGrey, kGrey, kGrey));
    {
      QPainter p(&shown);
      p.drawImage(QRectF(item.Rect.Left, item.Rect.Top, item.Rect.Width, item.Rect.Height), layer);
    }
    int worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t *px = frame.ScanLine(y) + 3 * x;
        converted.setPixel(x, y, qRgb(px[2], px[1], px[0]));
        const QRgb want = shown.pixel(x, y);
        worst = std::max(
            {worst, std::abs(px[2] - qRed(want)), std::abs(px[1] - qGreen(want)), std::abs(px[0] - qBlue(want))});
      }
    EXPECT_LE(worst, 2) << face;
    const QRect ink = inkBox(converted);
    EXPECT_FALSE(ink.isEmpty()) << face;
    EXPECT_EQ(ink, inkBox(shown)) << face;
    if (f == 0) {
      // The text drawn without any box around it inks as much.
      QImage free(kW, kH, QImage::Format_RGB32);
      free.fill(QColor(kGrey, kGrey, kGrey));
      {
        QPainter p(&free);
        p.setFont(WatermarkQFont(item.Rec.Font));
        p.setPen(QColor(0, 0, 255));
        p.drawText(QRect(20, 30, kW, kH), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, "Vantic");
      }
      EXPECT_EQ(ink.size(), inkBox(free).size()) << face << ": nothing cut off";
    }
  }
}

// The period's times are shown, not typed: the boxes refuse text (also a
// screen reader's), and the keyboard sets the period on the bar (arrows
// move the start, Shift+arrows the end) or with the arrow buttons.
TEST_F(WaterMarkDialog, PeriodFromTheKeyboardAndTheTimesRefuseText) {
  TfrmWaterMark &d = Open();
  d.Pause();
  d.AddText();
  auto *bar = Child<TTrackBar2>("trcRange");
  auto *start = Child<QLineEdit>("edtStart");
  auto *end = Child<QLineEdit>("edtEnd");
  ASSERT_EQ(bar->Max(), 3);
  EXPECT_EQ(end->text().toStdString(), "0:00:03");
  EXPECT_EQ(bar->focusPolicy(), Qt::StrongFocus);

  QTest::keyClick(bar, Qt::Key_Right);
  QTest::keyClick(bar, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(start->text().toStdString(), "0:00:01");
  EXPECT_EQ(end->text().toStdString(), "0:00:02");
  EXPECT_EQ(std::make_pair(Item(0).Rec.Start, Item(0).Rec.End), std::make_pair(1, 2));
  QTest::keyClick(bar, Qt::Key_Right); // the start stays before the end
  EXPECT_EQ(std::make_pair(Item(0).Rec.Start, Item(0).Rec.End), std::make_pair(1, 2));

  for (QLineEdit *box : {start, end}) {
    const std::string was = box->text().toStdString();
    EXPECT_TRUE(box->isReadOnly());
    QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(box);
    ASSERT_TRUE(acc && acc->editableTextInterface());
    EXPECT_TRUE(acc->state().readOnly);
    acc->editableTextInterface()->replaceText(0, static_cast<int>(was.size()), QStringLiteral("0:00:00"));
    EXPECT_EQ(box->text().toStdString(), was);
    acc->setText(QAccessible::Value, "0:00:00");
    EXPECT_EQ(box->text().toStdString(), was);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, "0:00:00");
    EXPECT_EQ(box->text().toStdString(), was);
  }
  EXPECT_EQ(std::make_pair(Item(0).Rec.Start, Item(0).Rec.End), std::make_pair(1, 2));
  EXPECT_TRUE(d.isVisible());

  Child<QAbstractButton>("btnStartUpEndUp")->click();
  Child<QAbstractButton>("btnStartUpStartDown")->click();
  EXPECT_EQ(start->text().toStdString(), "0:00:00");
  EXPECT_EQ(end->text().toStdString(), "0:00:03");
  QTest::keyClick(bar, Qt::Key_Left, Qt::ShiftModifier);
  d.accept();
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(std::make_pair(Stored()[0].Start, Stored()[0].End), std::make_pair(0, 2));
}

// The real player: pictures reach the view with their layers shown in
// their periods; closing while it plays waits for the hook and stops.
TEST_F(WaterMarkDialog, PlaysIntoTheViewAndClosesWhilePlaying) {
  List.SetWatermarks(0, {PictureMark(White(), 10, 10, 40, 30, 1, 1)});
  List.SetCropAndEffects(0, [] {
    TCropAndEffects c;
    c.CropLeft = 20;
    c.CropTop = 10;
    c.CropRight = 40;
    c.CropBottom = 30;
    return c;
  }());
  TfrmWaterMark &d = Open();
  EXPECT_EQ(d.View()->Outline(), QRectF(20, 10, kW - 60, kH - 40));
  const int layer = Item(0).Layer;
  bool seenShown = false, seenHidden = false;
  ASSERT_TRUE(WaitUntil([&] {
    if (d.FramesShown() > 0) {
      (d.View()->LayerVisible(layer) ? seenShown : seenHidden) = true;
      EXPECT_EQ(d.View()->Picture().size(), QSize(kW, kH));
    }
    return seenShown && seenHidden;
  })) << "frames shown: "
      << d.FramesShown();
  // At the end of the file the preview rests at the start, paused; Play
  // brings the pictures back.
  auto *play = Child<QAbstractButton>("imgbtnPlay");
  ASSERT_TRUE(WaitUntil([&] { return play->isEnabled(); })) << "the end of the file";
  EXPECT_FALSE(Child<QAbstractButton>("imgbtnpause")->isEnabled());
  EXPECT_FALSE(Child<TTrackBar2>("trcPreview")->isEnabled());
  const int64_t atEnd = d.FramesShown();
  play->click();
  EXPECT_TRUE(WaitUntil([&] { return d.FramesShown() > atEnd + 2; }));
  EXPECT_TRUE(Child<TTrackBar2>("trcPreview")->isEnabled());

  d.reject();
  const int64_t shown = d.FramesShown();
  QApplication::processEvents();
  EXPECT_EQ(d.FramesShown(), shown) << "nothing arrives after closing";
  EXPECT_EQ(d.Player().LastState(), psStop);

  // Open and close at once, again and again, while pictures are coming.
  for (int i = 0; i < 5; ++i) {
    Open();
    WaitUntil([&] { return D->FramesShown() > i; }, 2s);
    D.reset();
  }
}

// A file the player cannot open: the dialog says why and stays usable, but
// has no list to store, so Ok leaves the row as it was.
TEST_F(WaterMarkDialog, FailedOpenStoresNothing) {
  const fs::path text = Dir / "notes.mkv";
  std::ofstream(text) << "not a video";
  TFileListModel list;
  list.AddFiles(*G, {text.string()}, [](const std::string &, int64_t &us, std::string &) {
    us = 3'000'000;
    return true;
  });
  const std::vector<TWmRec> marks = {TextMark("Kept", 1, 2, 30, 10, 0, 1)};
  list.SetWatermarks(0, marks);
  bool changed = false;
  list.OnRowChanged = [&](int, unsigned) { changed = true; };
  TfrmWaterMark d(*G, list, Prompts, Opener);
  d.show();
  EXPECT_FALSE(d.FileOpened());
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_TRUE(Prompts.Messages[0].Text.contains("notes.mkv")) << Prompts.Messages[0].Text.toStdString();
  d.AddText();
  EXPECT_EQ(d.Watermarks().Count(), 0);
  d.findChild<QPushButton *>("btnHelp")->click();
  EXPECT_EQ(Opener.Addresses, (std::vector<std::string>{WATERMARK_HELP_ADDRESS}));
  d.accept();
  EXPECT_EQ(list.Row(0).Record->Watermarks, marks);
  EXPECT_FALSE(changed);
}

// Every control has a name for screen readers.
TEST_F(WaterMarkDialog, EveryControlHasAnAccessibleName) {
  Open();
  int controls = 0;
  for (QWidget *w : D->findChildren<QWidget *>()) {
    if (!qobject_cast<QAbstractButton *>(w) && !qobject_cast<QAbstractSlider *>(w) && !qobject_cast<QComboBox *>(w) &&
        !qobject_cast<QLineEdit *>(w) && !qobject_cast<QAbstractItemView *>(w) && !qobject_cast<TTrackBar2 *>(w) &&
        !qobject_cast<QGraphicsView *>(w))
      continue;
    if (qobject_cast<QScrollBar *>(w))
      continue; // a view's own scroll bars
    bool inCombo = false;
    for (QWidget *p = w->parentWidget(); p && p != D.get(); p = p->parentWidget())
      inCombo = inCombo || qobject_cast<QComboBox *>(p);
    if (inCombo)
      continue; // a combo box's own line or list
    ++controls;
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString() << " " << w->metaObject()->className();
  }
  EXPECT_GE(controls, 35);
}

// The main window's "Video Effect & Water Mark" opens the dialog on the
// selected row, modally, and a new one each time.
TEST_F(WaterMarkDialog, MainWindowOpensTheDialog) {
  TfrmMain w(TMainServices{&Opener, &Prompts, false});
  w.SetDurationProbe([](const std::string &, int64_t &us, std::string &) {
    us = 3'000'000;
    return true;
  });
  w.show();
  w.AddPaths({QString::fromStdString(Clip().string())});
  ASSERT_EQ(w.FileList().Count(), 1);
  QPointer<TfrmWaterMark> first;
  for (int round = 0; round < 2; ++round) {
    QPointer<TfrmWaterMark> seen;
    QTimer::singleShot(0, [&] {
      seen = w.findChild<TfrmWaterMark *>();
      if (seen && round == 0) {
        seen->AddText();
        seen->accept();
      } else if (seen) {
        seen->reject();
      }
    });
    w.CmdWatermark();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->FileOpened());
    if (round == 0)
      first = seen;
  }
  EXPECT_TRUE(first.isNull()) << "the earlier dialog is gone";
  ASSERT_EQ(w.FileList().Row(0).Record->Watermarks.size(), 1u);
  EXPECT_EQ(w.FileList().Row(0).Record->Watermarks[0].Text, "Add Text");
}

// A picture of the dialog with a text and a picture layer, one selected
// (looked at by a person; under a real display, also at scale factor 2).
TEST_F(WaterMarkDialog, Screenshot) {
  List.SetWatermarks(0, {TextMark("Vantic Video", 24, 20, 0, 0, 0, 3), PictureMark(White(), 220, 160, 60, 45, 0, 3)});
  TfrmWaterMark &d = Open();
  ASSERT_TRUE(WaitUntil([&] { return d.FramesShown() > 3; }));
  d.Pause();
  d.ShowFrame(d.View()->Picture(), 1'000'000);
  Child<QListWidget>("lsbox")->setCurrentRow(0); // the text row, with its font controls
  QApplication::processEvents();
  const fs::path dir = fs::path(VANTIC_TEST_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  const QString name = QString::fromStdString(
      (dir / ("watermark_dialog_scale" + std::to_string(qRound(D->devicePixelRatioF())) + ".png")).string());
  EXPECT_TRUE(D->grab().save(name));
}
