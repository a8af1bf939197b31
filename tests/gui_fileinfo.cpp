// The file information window: its fields for a video file, then a
// sound-only file shown right after it in the same window, then a phone
// clip marked as turned; no file; the tasks of its own component; and the
// names accessibility tools read.

#include "FileInfoFacts.h"
#include "GuiTestApp.h"
#include "TestSupport.h"
#include "WinFileInfo.h"
#include "component/FFmpegVCL.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace fs = std::filesystem;

namespace {

// Object names of the value fields, in the order of TFileInfoFacts.
const char *const kFields[] = {"lblFileName",     "lblDuration",     "edtVideoFormat", "edtResolution",
                               "edtVideoBitRate", "edtFrameRate",    "edtTotalFrame",  "edtRotation",
                               "edtColour",       "edtDynamicRange", "edtAudioFormat", "edtAudioBitRate",
                               "edtSampleRate",   "edtChannel",      "lblNote"};

std::vector<std::string> Texts(const TFileInfoFacts &f) {
  return {f.FileName,    f.Duration,     f.VideoFormat, f.Resolution, f.VideoBitRate,
          f.FrameRate,   f.TotalFrame,   f.Rotation,    f.Colour,     f.DynamicRange,
          f.AudioFormat, f.AudioBitRate, f.SampleRate,  f.Channel,    f.Note};
}

std::vector<std::string> Shown(QWidget &w) {
  std::vector<std::string> texts;
  for (const char *name : kFields) {
    QWidget *field = w.findChild<QWidget *>(QString::fromLatin1(name));
    if (auto *l = qobject_cast<QLabel *>(field))
      texts.push_back(l->text().toStdString());
    else if (auto *e = qobject_cast<QLineEdit *>(field))
      texts.push_back(e->text().toStdString());
    else
      texts.push_back(std::string("<no field ") + name + ">");
  }
  return texts;
}

std::string Field(QWidget &w, const char *name) {
  return Shown(w)[static_cast<size_t>(
      std::find_if(std::begin(kFields), std::end(kFields), [&](const char *n) { return std::string(n) == name; }) -
      std::begin(kFields))];
}

class FileInfoWindow : public vt::SharedMediaTest<FileInfoWindow> {
public:
  static void MakeMedia(const fs::path &dir) {
    vt::LoadLibrariesOrFail();
    vt::MakeClip(dir / "video.mp4", vt::KeyFramedH264Aac(2.0));
    vt::ClipRecipe sound;
    sound.Video = false;
    sound.Args = {"-c:a", "libmp3lame"};
    vt::MakeClip(dir / "sound.mp3", sound);
    vt::ClipRecipe phone = vt::KeyFramedH264Aac(1.0);
    phone.Size = "192x108";
    phone.Args.insert(phone.Args.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
    vt::MakeClip(dir / "phone.mp4", phone);
    vt::SetMp4Rotation(dir / "phone.mp4", 270);
  }
  static std::string P(const std::string &name) { return (Media->path() / name).string(); }
};

} // namespace

TEST_F(FileInfoWindow, EachFileReplacesEveryField) {
  TfrmFileInfo info(P("video.mp4"));
  EXPECT_EQ(info.windowTitle(), "File information");
  info.show();
  TFFmpegVCL reference;
  const std::vector<std::string> video =
      Texts(FileInfoFacts(P("video.mp4"), ReadFileInfoProbe(reference, P("video.mp4"))));
  EXPECT_EQ(Shown(info), video);
  // A few against ffprobe directly (the core suite compares every field).
  const auto facts = vt::Probe(P("video.mp4"));
  EXPECT_EQ(Field(info, "edtResolution"), facts.at("stream.0.width") + "x" + facts.at("stream.0.height"));
  EXPECT_EQ(Field(info, "edtTotalFrame"), facts.at("stream.0.nb_frames"));
  EXPECT_EQ(Field(info, "edtSampleRate"), facts.at("stream.1.sample_rate"));
  EXPECT_EQ(Field(info, "edtVideoFormat"), facts.at("format.format_long_name"));
  EXPECT_EQ(Field(info, "lblDuration"), "2.000 Second");
  // Screen readers read the value labels' names: caption and value.
  EXPECT_EQ(info.findChild<QLabel *>(QStringLiteral("lblDuration"))->accessibleName(), "Duration: 2.000 Second");
  EXPECT_EQ(info.findChild<QLabel *>(QStringLiteral("lblFileName"))->accessibleName().toStdString(),
            "File Name: " + P("video.mp4"));
  EXPECT_EQ(Field(info, "edtRotation"), "None");
  EXPECT_EQ(Field(info, "lblNote"), "");
  info.accept();

  // The sound-only file right after it in the same window: nothing of the
  // video file stays; the reason is shown instead.
  info.SetSourceFile(P("sound.mp3"));
  info.show();
  std::vector<std::string> none(std::size(kFields));
  none.back() = "no video stream.";
  EXPECT_EQ(Shown(info), none);
  info.accept();

  info.SetSourceFile(P("phone.mp4"));
  info.show();
  EXPECT_EQ(Shown(info), Texts(FileInfoFacts(P("phone.mp4"), ReadFileInfoProbe(reference, P("phone.mp4")))));
  EXPECT_EQ(Field(info, "edtResolution"), "192x108");
  EXPECT_EQ(Field(info, "edtRotation"), "270\u00B0 clockwise, shows as 108x192");
  EXPECT_EQ(Field(info, "edtColour"), "bt709");
  EXPECT_EQ(Field(info, "edtDynamicRange"), "SDR, 8-bit, limited range");
  info.accept();

  // The list emptied: nothing at all.
  info.SetSourceFile({});
  info.show();
  EXPECT_EQ(Shown(info), std::vector<std::string>(std::size(kFields)));
}

TEST_F(FileInfoWindow, ItsComponentKeepsATaskOnlyWhileShown) {
  TfrmFileInfo info(P("video.mp4"));
  EXPECT_EQ(info.Component().TaskCount(), 0);
  info.show();
  EXPECT_EQ(info.Component().TaskCount(), 1);
  info.close(); // the title bar's close, not Ok
  EXPECT_EQ(info.Component().TaskCount(), 0);
  info.show();
  info.reject(); // Escape
  EXPECT_EQ(info.Component().TaskCount(), 0);
}

TEST_F(FileInfoWindow, OneCallOpensItAndEveryControlHasAName) {
  TfrmFileInfo info(P("phone.mp4"));
  QStringList unnamed;
  std::string rotation;
  QTimer::singleShot(0, &info, [&] {
    for (QWidget *w : info.findChildren<QWidget *>()) {
      if (!w->isVisible() || (qobject_cast<QLabel *>(w) && w->objectName().isEmpty()))
        continue; // captions are read as text
      QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
      if (!a || a->text(QAccessible::Name).isEmpty())
        unnamed << w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
    }
    rotation = Field(info, "edtRotation");
    info.findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
  });
  EXPECT_EQ(info.exec(), QDialog::Accepted);
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(rotation, "270\u00B0 clockwise, shows as 108x192");
}
