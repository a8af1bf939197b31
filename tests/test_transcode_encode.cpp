// Re-encoding through the loop's hand-over points: decoded pictures and
// sound reach the output units, their packets reach the file, and the
// progress report follows the encoded video.
//
// Test labels: threads

#include "TestSupport.h"
#include "TranscodeRun.h"
#include "component/FFmpegVCL.h"
#include "transcode/FFmpeg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/MainThread.h"

namespace {

using vt::fs::path;

double Number(const std::map<std::string, std::string> &facts, const std::string &key) {
  const auto it = facts.find(key);
  return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
}

class TranscodeEncode : public vt::SharedMediaTest<TranscodeEncode> {
public:
  static void MakeMedia(const path &dir) {
    vt::ClipRecipe recipe;
    recipe.Seconds = 3.0;
    recipe.Args = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    Source = vt::MakeClip(dir / "source.mkv", recipe);
  }

protected:
  static void SetUpTestSuite() {
    vt::LoadLibrariesOrFail();
    SharedMediaTest::SetUpTestSuite();
  }
  static inline path Source;
};

TEST_F(TranscodeEncode, CodecPairsConvert) {
  struct TCase {
    std::string Target, Options, Video, Audio;
  };
  const TCase cases[] = {
      {"a.mp4", "vcodec=mpeg4<CRLF>acodec=aac", "mpeg4", "aac"},
      {"b.mpg", "vcodec=mpeg1video<CRLF>acodec=mp2", "mpeg1video", "mp2"},
      {"c.mkv", "vcodec=libx264<CRLF>acodec=libmp3lame<CRLF>s=320x240", "h264", "mp3"},
  };
  // Inline on the main thread the video output runs in step with the loop;
  // on a worker thread it runs on a thread of its own. Both give every frame.
  for (const bool threaded : {false, true})
    for (const TCase &c : cases) {
      SCOPED_TRACE(c.Target + (threaded ? " (worker thread)" : " (inline)"));
      vt::TempDir out;
      vt::TConvertRecipe recipe;
      recipe.Input = Source.string();
      recipe.Threaded = threaded;
      TOutputOptions o;
      o.ExtOptions = c.Options;
      recipe.Outputs = {(out / c.Target).string()};
      recipe.OutputOptions = {o};
      const vt::TConvertResult r = vt::Convert(recipe);
      ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
      EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
      EXPECT_FALSE(r.Info.Exception) << r.Info.ExceptionMsg;
      const auto got = vt::Probe(out / c.Target);
      EXPECT_EQ(got.count("stream.0.codec_name") ? got.at("stream.0.codec_name") : "", c.Video);
      EXPECT_EQ(got.count("stream.1.codec_name") ? got.at("stream.1.codec_name") : "", c.Audio);
      EXPECT_NEAR(Number(got, "format.duration"), 3.0, 0.1);
      EXPECT_EQ(vt::CountPackets(out / c.Target, 0, true), 75);
      EXPECT_GT(r.Progress, 0);
    }
}

// A stream whose colour description gives numbers no name stands for (an
// MPEG-2 sequence display extension has 8 bits for each) converts: the
// numbers travel as they are and decide nothing.
TEST_F(TranscodeEncode, ColourNumbersWithoutANameConvert) {
  vt::TempDir media;
  vt::ClipRecipe clip;
  clip.Seconds = 1.0;
  clip.Audio = false;
  clip.Args = {"-c:v", "mpeg2video", "-color_trc", "88", "-color_primaries", "99", "-colorspace", "77"};
  const path source = vt::MakeClip(media / "unnamed_colour.mpg", clip);
  for (const char *target : {"a.mp4", "b.mpg"}) {
    SCOPED_TRACE(target);
    vt::TempDir out;
    vt::TConvertRecipe recipe;
    recipe.Input = source.string();
    TOutputOptions o;
    o.ExtOptions = std::string("vcodec=") + (target[0] == 'a' ? "libx264" : "mpeg2video");
    recipe.Outputs = {(out / target).string()};
    recipe.OutputOptions = {o};
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    EXPECT_EQ(vt::CountPackets(out / target, 0, true), 25);
  }
}

// Streams added after the output opened ("newaudio") join that output.
TEST_F(TranscodeEncode, AdditionalStreams) {
  vt::TempDir out;
  vt::TConvertRecipe recipe;
  recipe.Input = Source.string();
  TOutputOptions o;
  o.ExtOptions = "vcodec=mpeg4<CRLF>acodec=mp2<CRLF>newaudio=1<CRLF>newaudio=1";
  recipe.Outputs = {(out / "three.mkv").string()};
  recipe.OutputOptions = {o};
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
  EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
  const auto got = vt::Probe(out / "three.mkv");
  EXPECT_EQ(got.at("stream.count"), "4");
  for (const char *key : {"stream.1.codec_name", "stream.2.codec_name", "stream.3.codec_name"})
    EXPECT_EQ(got.at(key), "mp2") << key;
}

// A joined re-encode keeps one encoder running over both files.
TEST_F(TranscodeEncode, JoinReencodes) {
  vt::TempDir out;
  const path target = out / "joined.mkv";
  TFFmpeg task;
  task.PrepareTask();
  ASSERT_TRUE(task.OpenInputFile(Source.string())) << task.LastErrMsg();
  ASSERT_TRUE(task.OpenInputFile(Source.string())) << task.LastErrMsg();
  TOutputOptions o;
  o.ExtOptions = "vcodec=mpeg4<CRLF>acodec=mp2";
  task.ApplyOutputRecord(o);
  ASSERT_EQ(task.OpenOutputFile(target.string(), true), 2) << task.LastErrMsg();
  task.Start(false, TThreadPriority::tpNormal);
  EXPECT_TRUE(task.Finished()) << task.ExceptionMsg();
  const auto got = vt::Probe(target);
  EXPECT_NEAR(Number(got, "format.duration"), 6.0, 0.1);
  EXPECT_EQ(vt::CountPackets(target, 0, true), 150);
}

} // namespace

namespace {

// The codec and container pairs the catalogue relies on: each converts the
// generated clip, and an independent reader confirms codecs, picture size,
// frame rate, sound rate and channels, and the length within one frame.
TEST_F(TranscodeEncode, CatalogueCodecPairsConvertWithTheirParameters) {
  struct TCase {
    std::string Target, Options, Video, Audio, Size, Rate;
    int SampleRate, Channels;
    bool Duration; // the container records a length
  };
  const std::string a44 = "<CRLF>ar=44100<CRLF>ac=2";
  const TCase cases[] = {
      {"a.mp4", "vcodec=mpeg4<CRLF>acodec=aac<CRLF>s=320x240<CRLF>r=25" + a44, "mpeg4", "aac", "320x240", "25/1", 44100,
       2, true},
      {"b.mp4", "vcodec=libx264<CRLF>acodec=aac<CRLF>s=320x240<CRLF>r=25" + a44, "h264", "aac", "320x240", "25/1",
       44100, 2, true},
      {"c.flv", "vcodec=flv<CRLF>acodec=libmp3lame<CRLF>s=320x240<CRLF>r=25" + a44, "flv1", "mp3", "320x240", "25/1",
       44100, 2, true},
      {"d.swf", "vcodec=flv<CRLF>acodec=libmp3lame<CRLF>s=320x240<CRLF>r=25" + a44, "flv1", "mp3", "320x240", "25/1",
       44100, 2, false},
      {"e.mpg", "vcodec=mpeg1video<CRLF>acodec=mp2<CRLF>s=352x288<CRLF>r=25" + a44, "mpeg1video", "mp2", "352x288",
       "25/1", 44100, 2, true},
      {"f.mpg", "vcodec=mpeg2video<CRLF>acodec=mp2<CRLF>s=720x576<CRLF>r=25" + a44, "mpeg2video", "mp2", "720x576",
       "25/1", 44100, 2, true},
      {"g.avi", "vcodec=msmpeg4<CRLF>acodec=libmp3lame<CRLF>s=320x240<CRLF>r=25" + a44, "msmpeg4v3", "mp3", "320x240",
       "25/1", 44100, 2, true},
      {"h.avi", "vcodec=mpeg4<CRLF>vtag=XVID<CRLF>acodec=libmp3lame<CRLF>s=320x240<CRLF>r=25" + a44, "mpeg4", "mp3",
       "320x240", "25/1", 44100, 2, true},
      {"i.asf", "vcodec=wmv2<CRLF>acodec=wmav2<CRLF>s=320x240<CRLF>r=25" + a44, "wmv2", "wmav2", "320x240", "25/1",
       44100, 2, true},
      {"j.dv", "vcodec=dvvideo<CRLF>acodec=pcm_s16le<CRLF>s=720x576<CRLF>r=25<CRLF>ar=48000<CRLF>ac=2", "dvvideo",
       "pcm_s16le", "720x576", "25/1", 48000, 2, true},
      {"k.dv",
       "vcodec=dvvideo<CRLF>acodec=pcm_s16le<CRLF>s=720x480<CRLF>r=30000/1001<CRLF>pix_fmt=yuv411p<CRLF>ar=48000<CRLF>"
       "ac=2",
       "dvvideo", "pcm_s16le", "720x480", "30000/1001", 48000, 2, true},
      {"l.mp3", "vn=1<CRLF>acodec=libmp3lame" + a44, "", "mp3", "", "", 44100, 2, true},
      {"m.aac", "vn=1<CRLF>acodec=aac" + a44, "", "aac", "", "", 44100, 2, true},
      {"n.m4a", "vn=1<CRLF>acodec=aac" + a44, "", "aac", "", "", 44100, 2, true},
      {"o.wma", "vn=1<CRLF>acodec=wmav2" + a44, "", "wmav2", "", "", 44100, 2, true},
      {"p.wav", "vn=1<CRLF>acodec=pcm_s16le" + a44, "", "pcm_s16le", "", "", 44100, 2, true},
      {"q.ogg", "vn=1<CRLF>acodec=libvorbis" + a44, "", "vorbis", "", "", 44100, 2, true},
      {"r.ac3", "vn=1<CRLF>acodec=ac3<CRLF>ar=48000<CRLF>ac=2", "", "ac3", "", "", 48000, 2, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Target);
    vt::TempDir out;
    vt::TConvertRecipe recipe;
    recipe.Input = Source.string();
    TOutputOptions o;
    o.ExtOptions = c.Options;
    recipe.Outputs = {(out / c.Target).string()};
    recipe.OutputOptions = {o};
    recipe.Threaded = true; // as the application converts
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    ASSERT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    const auto got = vt::Probe(out / c.Target);
    auto text = [&](const std::string &key) { return got.count(key) ? got.at(key) : std::string(); };
    // Containers order their streams differently (flv puts sound first).
    std::string v = "stream.none.", a = "stream.none.";
    for (int i = 0; i < 2; ++i) {
      const std::string key = "stream." + std::to_string(i) + ".";
      if (text(key + "codec_type") == "video")
        v = key;
      else if (text(key + "codec_type") == "audio")
        a = key;
    }
    if (!c.Video.empty()) {
      EXPECT_EQ(text(v + "codec_name"), c.Video);
      EXPECT_EQ(text(v + "width") + "x" + text(v + "height"), c.Size);
      EXPECT_EQ(text(v + "r_frame_rate"), c.Rate);
    } else {
      EXPECT_EQ(text("stream.count"), "1");
    }
    EXPECT_EQ(text(a + "codec_name"), c.Audio);
    EXPECT_EQ(text(a + "sample_rate"), std::to_string(c.SampleRate));
    EXPECT_EQ(text(a + "channels"), std::to_string(c.Channels));
    if (c.Duration) {
      // Within one frame of the source: the pictures counted (containers
      // differ in how they round a stream's length), and the file's length,
      // which may also hold the last audio frame an encoder pads.
      if (!c.Video.empty()) {
        const double fps = c.Rate == "25/1" ? 25.0 : 30000.0 / 1001.0;
        const long frames = vt::CountPackets(out / c.Target, std::atoi(v.substr(7).c_str()), true);
        EXPECT_NEAR(static_cast<double>(frames), 3.0 * fps, 1.0) << c.Options;
      }
      EXPECT_NEAR(Number(got, "format.duration"), 3.0, 0.04 + 0.08) << c.Options;
    }
  }
}

} // namespace

namespace {

// A batch of three files on the worker thread, as the window runs it: every
// task finishes, the all-done report follows, and (in the sanitizer build,
// where leak checking is on) nothing the run allocated is left behind.
TEST_F(TranscodeEncode, ThreeFileBatchOnTheWorkerThread) {
  vt::TempDir out;
  TFFmpegVCL vcl;
  std::vector<TTerminateInfo> reports;
  std::mutex mutex;
  vcl.SetOnTerminate([&](TCustomFFmpegVCL *, const TTerminateInfo &info) {
    std::lock_guard lock(mutex);
    reports.push_back(info);
  });
  const char *const names[] = {"one.mp4", "two.mkv", "three.mp3"};
  const char *const options[] = {"vcodec=mpeg4<CRLF>acodec=aac", "vcodec=libx264<CRLF>acodec=libvorbis",
                                 "vn=1<CRLF>acodec=libmp3lame"};
  for (int i = 0; i < 3; ++i) {
    const int task = vcl.AddTask(Source.string());
    ASSERT_EQ(task, i) << vcl.LastErrMsg();
    TOutputOptions o;
    o.ExtOptions = options[i];
    ASSERT_TRUE(vcl.SetOutputFile(task, (out / names[i]).string(), &o)) << vcl.LastErrMsg();
  }
  vcl.StartTask(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (;;) {
    MainThread::WaitAndProcess(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (!reports.empty() && reports.back().TaskIndex == -1)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the batch did not end";
  }
  ASSERT_EQ(reports.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].TaskIndex, i);
    EXPECT_TRUE(reports[i].Finished) << reports[i].ExceptionMsg;
    EXPECT_GT(vt::fs::file_size(out / names[i]), 0u);
  }
  vcl.ClearTasks();
}

} // namespace
