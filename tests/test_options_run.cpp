// Option records and handlers against real output creation: the streams and
// encoder settings that an output record (with its extended option text)
// produces when the task opens its input and creates its output.
#include "TestSupport.h"
#include "transcode/FFmpeg.h"
#include "transcode/FFmpegRun.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace {

// Test fixture for this file: the clip it makes is shared by every test in the suite, and each
// case builds its own task on top of it.
class OptionsOutput : public vt::SharedMediaTest<OptionsOutput> {
public:
  static void MakeMedia(const vt::fs::path &dir) {
    vt::ClipRecipe recipe;
    recipe.Seconds = 1.0;
    recipe.Args = {"-c:v", "mpeg4", "-c:a", "pcm_s16le"};
    Clip = vt::MakeClip(dir / "clip.mkv", recipe); // 160x120, 25 fps, 44.1 kHz stereo
  }

protected:
  // Loads the libraries first, then runs the base class's suite setup.
  static void SetUpTestSuite() {
    vt::LoadLibrariesOrFail();
    SharedMediaTest::SetUpTestSuite();
  }
  static inline vt::fs::path Clip;
};

// One table row: Fill sets up the output record before the task steps run, and Check inspects the
// task and its first output file once every step has succeeded.
struct OutputCase {
  const char *Label;
  const char *FileName;
  std::function<void(TOutputOptions &)> Fill;
  std::function<void(TFFmpeg &, TCustomFFmpeg::TOutputFile &)> Check;
};

// Gives "(none)" for a stream without an encoder, so EXPECT_STREQ reports a mismatch instead of
// comparing against a null pointer.
const char *EncoderName(const TOutputStreamDef &s) {
  return s.Encoder ? s.Encoder->name : "(none)";
}

} // namespace

TEST_F(OptionsOutput, StreamsFromRecords) {
  const std::vector<OutputCase> cases = {
      {"codec and bit rate from the text", "out.mp4",
       [](TOutputOptions &o) { o.ExtOptions = "vcodec=mpeg4<CRLF>b=800000"; },
       [](TFFmpeg &, TCustomFFmpeg::TOutputFile &f) {
         ASSERT_GE(f.Streams.size(), 1u);
         EXPECT_STREQ(EncoderName(f.Streams[0]), "mpeg4");
         // The bit rate comes from the "b=" entry in the extended text, not from any record field.
         EXPECT_EQ(f.Streams[0].Enc->bit_rate, 800000);
       }},
      {"regular audio stream and two additional ones", "out.mkv",
       [](TOutputOptions &o) {
         o.VideoCodec = "mpeg4";
         o.ExtOptions = "acodec=mp2<CRLF>newaudio=<CRLF>newaudio=";
       },
       [](TFFmpeg &t, TCustomFFmpeg::TOutputFile &f) {
         // Four streams: the video from VideoCodec, the regular audio from acodec, and one stream
         // for each newaudio entry; all three audio streams take mp2.
         ASSERT_EQ(t.LastOutputContext()->nb_streams, 4u);
         ASSERT_EQ(f.Streams.size(), 4u);
         EXPECT_STREQ(EncoderName(f.Streams[0]), "mpeg4");
         for (int i = 1; i <= 3; ++i)
           EXPECT_STREQ(EncoderName(f.Streams[i]), "mp2") << i;
       }},
      {"record codec first, queued text codec for the new stream", "out.mkv",
       [](TOutputOptions &o) {
         o.VideoCodec = "mpeg4";
         o.AudioCodec = "mp2";
         o.ExtOptions = "vcodec=mpeg1video<CRLF>newvideo=";
       },
       [](TFFmpeg &, TCustomFFmpeg::TOutputFile &f) {
         // Stream 0 keeps the record's mpeg4, stream 1 is the record's audio, and the vcodec from
         // the text applies only to the new video stream at index 2.
         ASSERT_EQ(f.Streams.size(), 3u);
         EXPECT_STREQ(EncoderName(f.Streams[0]), "mpeg4");
         EXPECT_STREQ(EncoderName(f.Streams[2]), "mpeg1video");
       }},
      {"pal dvd target", "out.mpg",
       [](TOutputOptions &o) {
         o.Target = 3;
         o.TargetNorm = 1;
       },
       [](TFFmpeg &t, TCustomFFmpeg::TOutputFile &f) {
         EXPECT_STREQ(t.LastOutputContext()->oformat->name, "dvd");
         ASSERT_EQ(f.Streams.size(), 2u);
         const AVCodecContext *v = f.Streams[0].Enc.get();
         EXPECT_STREQ(EncoderName(f.Streams[0]), "mpeg2video");
         // A 4:3 display on 720x576 gives a sample aspect of (4/3)·(576/720) = 16/15, which is
         // checked below.
         EXPECT_EQ(v->width, 720);
         EXPECT_EQ(v->height, 576);
         // A 1/25 time base means 25 pictures per second.
         EXPECT_EQ(av_cmp_q(v->time_base, AVRational{1, 25}), 0);
         EXPECT_EQ(v->gop_size, 15);
         EXPECT_EQ(v->bit_rate, 6000000);
         // The input's 4:3 stays (the target assumes an aspect only when
         // none is known) on a 720x576 picture.
         EXPECT_EQ(av_cmp_q(v->sample_aspect_ratio, AVRational{16, 15}), 0);
         EXPECT_STREQ(EncoderName(f.Streams[1]), "ac3");
         EXPECT_EQ(f.Streams[1].Enc->sample_rate, 48000);
         EXPECT_EQ(f.Streams[1].Enc->bit_rate, 448000);
       }},
      {"stream id and tag", "out.mpg",
       [](TOutputOptions &o) {
         o.VideoCodec = "mpeg2video";
         o.AudioCodec = "mp2";
         o.VideoTag = "XVID";
         // Gives output stream 0 the id 224, read back from the output context.
         o.ExtOptions = "streamid=0:224";
       },
       [](TFFmpeg &t, TCustomFFmpeg::TOutputFile &f) {
         EXPECT_EQ(t.LastOutputContext()->streams[0]->id, 224);
         // MKTAG packs the four characters into one codec tag, which is compared with the encoder
         // context's tag.
         EXPECT_EQ(f.Streams[0].Enc->codec_tag, MKTAG('X', 'V', 'I', 'D'));
       }},
      {"timestamp now and metadata", "out.mov",
       [](TOutputOptions &o) {
         o.VideoCodec = "mpeg4";
         // The check expects a creation time within seconds of now, so a zero timestamp here asks
         // for the current time.
         o.Metadata.Timestamp = 0.0;
         // The '=' inside the value checks that the text after the first '=' is kept whole.
         o.Metadata.Title = "Title=with equals";
       },
       [](TFFmpeg &t, TCustomFFmpeg::TOutputFile &) {
         const AVDictionary *m = t.LastOutputContext()->metadata;
         const AVDictionaryEntry *title = ff.av_dict_get(m, "title", nullptr, 0);
         ASSERT_NE(title, nullptr);
         EXPECT_STREQ(title->value, "Title=with equals");
         const AVDictionaryEntry *created = ff.av_dict_get(m, "creation_time", nullptr, 0);
         ASSERT_NE(created, nullptr);
         // Only the date and seconds are parsed; anything after them is ignored, and timegm reads
         // the fields as UTC.
         struct tm utc {};
         ASSERT_NE(strptime(created->value, "%Y-%m-%dT%H:%M:%S", &utc), nullptr) << created->value;
         EXPECT_LE(std::abs(static_cast<long>(timegm(&utc) - time(nullptr))), 5L) << created->value;
       }},
  };
  for (const OutputCase &c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case writes into its own temporary directory, so outputs never collide.
    vt::TempDir out;
    TOutputOptions options;
    c.Fill(options);
    // The task's steps in the order the conversion component calls them.
    TFFmpeg t;
    t.PrepareTask();
    ASSERT_TRUE(t.OpenInputFile(Clip.string())) << t.LastErrMsg();
    try {
      t.ApplyOutputRecord(options);
      ASSERT_EQ(t.OpenOutputFile((out / c.FileName).string(), false), 1) << t.LastErrMsg();
      // Runs after the output exists, so the newaudio/newvideo streams follow the streams
      // OpenOutputFile made.
      t.ApplyAdditionalStreams(options);
    } catch (const EFFmpegError &e) {
      FAIL() << e.what();
    }
    // Every case checks the first output file only.
    TCustomFFmpeg::TOutputFile *file = t.OutputFile(0);
    ASSERT_NE(file, nullptr);
    c.Check(t, *file);
  }
}

// The automatic norm looks at the opened input when the frame rate the
// options hold decides nothing.
TEST_F(OptionsOutput, AutomaticNormFromTheInput) {
  TFFmpeg t;
  t.PrepareTask();
  ASSERT_TRUE(t.OpenInputFile(Clip.string())) << t.LastErrMsg();
  // A rate of no norm: the input's 25 fps video stream decides PAL before
  // the fallback could choose NTSC.
  t.FrameRate = AVRational{30, 1};
  // The last argument is the norm used when neither the frame rate nor the input decides.
  t.SetTarget("dvd", "auto", "ntsc");
  // A height of 576 means PAL won, not the NTSC fallback.
  EXPECT_EQ(t.FrameHeight, 576);
}
