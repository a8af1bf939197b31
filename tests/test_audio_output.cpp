// Audio output: volume, conversion of layout, rate and sample format,
// audio-video synchronisation, the FIFO into encoder frames and draining.
// Fixtures are generated with the ffmpeg program; outputs are decoded back
// or read with ffprobe.
#include "MediaFrames.h"
#include "TestSupport.h"
#include "audio/AudioOutput.h"

#include "core/FFBaseComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using vt::fs::path;

// Loads the media libraries once for the suite; each test gets its own temporary directory for
// fixtures and outputs.
class AudioOutputTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { vt::LoadLibrariesOrFail(); }
  vt::TempDir Dir;
};

// Takes the encoder's first listed sample format, or S16 when it lists none, so the output must
// convert to it. A time base of one sample makes encoder timestamps count samples.
void SetupAudioEncoder(AVCodecContext *c, int rate, int channels) {
  c->sample_fmt = c->codec->sample_fmts ? c->codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  c->sample_rate = rate;
  ff.av_channel_layout_default(&c->ch_layout, channels);
  c->time_base = AVRational{1, rate};
  c->bit_rate = 96000;
}

// Runs the ffmpeg program on a lavfi source, with the extra arguments placed before the output
// path. A non-zero exit fails the test and prints the output, but the path is returned either way.
path MakeAudio(const path &file, const std::string &source, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file.string());
  std::string out;
  EXPECT_EQ(vt::Run(argv, &out), 0) << out;
  return file;
}

// Decoded source -> (volume) -> audio output -> file.
struct Conversion {
  TRunCounters Counters;
  TCodecContext Enc;
  std::unique_ptr<vt::TestMuxer> Mux;
  std::unique_ptr<TAudioOutput> Out;
  bool Ok = false;

  // All the work happens here. Ok stays false when the stream, encoder, codec open or muxer start
  // fails, and otherwise holds the result of Finish. A volume of 256 leaves samples unchanged, and
  // ptsOffset, in microseconds, shifts every input time.
  Conversion(const vt::DecodedStream &src, const path &file, const std::string &encoder, int rate, int channels,
             int volume = 256, const std::function<void(TAudioOutputConfig &)> &tweak = {}, int64_t ptsOffset = 0) {
    Mux = std::make_unique<vt::TestMuxer>(file);
    AVStream *st = Mux->AddStream();
    Enc = vt::AllocEncoder(encoder, [&](AVCodecContext *c) { SetupAudioEncoder(c, rate, channels); });
    if (!st || !Enc)
      return;
    // Must be set before the encoder is opened, because the open codec produces the extradata that
    // a global-header format needs.
    if (Mux->Format()->flags & AVFMT_GLOBALHEADER)
      Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!vt::OpenCodec(Enc) || !Mux->Start({Enc.get()}))
      return;
    TAudioOutputConfig cfg;
    cfg.Enc = Enc.get();
    cfg.Stream = st;
    cfg.Counters = &Counters;
    cfg.Sink = Mux->Sink();
    // The tweak sees the finished config before it is moved into the output.
    if (tweak)
      tweak(cfg);
    Out = std::make_unique<TAudioOutput>(std::move(cfg));
    for (size_t i = 0; i < src.Frames.size(); ++i) {
      AVFrame *f = src.Frames[i].get();
      // Volume changes the decoded frame in place, before the output converts it.
      EXPECT_TRUE(ApplyVolume(f, volume));
      Out->SendFrame(f, src.Pts[i] + ptsOffset);
    }
    // Drain pushes out buffered samples and the encoder's delayed packets before the muxer writes
    // its trailer.
    Out->Drain();
    Ok = Mux->Finish();
  }
};

// All samples of the first channel of a decoded s16 stream.
std::vector<int16_t> Samples(const vt::DecodedStream &s) {
  std::vector<int16_t> out;
  for (const auto &f : s.Frames) {
    EXPECT_TRUE(f->format == AV_SAMPLE_FMT_S16 || f->format == AV_SAMPLE_FMT_S16P);
    // Packed frames interleave channels, so every nb_channels-th value is channel 0; planar frames
    // hold channel 0 alone in the first plane.
    const int step = f->format == AV_SAMPLE_FMT_S16 ? f->ch_layout.nb_channels : 1;
    const int16_t *p = reinterpret_cast<const int16_t *>(f->extended_data[0]);
    for (int i = 0; i < f->nb_samples; ++i)
      out.push_back(p[i * step]);
  }
  return out;
}

TEST_F(AudioOutputTest, VolumeScalesAndClipsEveryFormat) {
  {
    // Volume 512 doubles: 20000 becomes 40000 and clips to 32767, and -20000 clips to -32768. Then
    // 128 halves the result in place, so 32767 becomes 16384 (a half rounds up). Finally 256
    // leaves 1000 as it is.
    auto f = vt::MakeAudioFrame(5, AV_SAMPLE_FMT_S16, 1, 8000);
    const int16_t in[5] = {1000, -1000, 20000, -20000, 3};
    std::memcpy(f->data[0], in, sizeof in);
    ASSERT_TRUE(ApplyVolume(f.get(), 512));
    const int16_t *p = reinterpret_cast<int16_t *>(f->data[0]);
    EXPECT_EQ(std::vector<int16_t>(p, p + 5), (std::vector<int16_t>{2000, -2000, 32767, -32768, 6}));
    ASSERT_TRUE(ApplyVolume(f.get(), 128));
    EXPECT_EQ(std::vector<int16_t>(p, p + 5), (std::vector<int16_t>{1000, -1000, 16384, -16384, 3}));
    ASSERT_TRUE(ApplyVolume(f.get(), 256));
    EXPECT_EQ(p[0], 1000);
  }
  {
    // Float samples clip at plus or minus one: 0.75 doubled is 1.5 but reads back as 1.0.
    auto f = vt::MakeAudioFrame(2, AV_SAMPLE_FMT_FLTP, 2, 8000);
    for (int c = 0; c < 2; ++c) {
      float *p = reinterpret_cast<float *>(f->extended_data[c]);
      p[0] = 0.25f;
      p[1] = c ? -0.75f : 0.75f;
    }
    ASSERT_TRUE(ApplyVolume(f.get(), 512));
    for (int c = 0; c < 2; ++c) {
      const float *p = reinterpret_cast<float *>(f->extended_data[c]);
      EXPECT_FLOAT_EQ(p[0], 0.5f);
      EXPECT_FLOAT_EQ(p[1], c ? -1.0f : 1.0f) << "channel " << c;
    }
  }
  {
    // Unsigned 8-bit scales around 128. 200 is 72 above, doubles to 272 and clips to 255; 20 is
    // 108 below, doubles to -88 and clips to 0.
    auto f = vt::MakeAudioFrame(3, AV_SAMPLE_FMT_U8, 1, 8000);
    const uint8_t in[3] = {128, 200, 20};
    std::memcpy(f->data[0], in, sizeof in);
    ASSERT_TRUE(ApplyVolume(f.get(), 512));
    EXPECT_EQ(f->data[0][0], 128) << "silence stays silence";
    EXPECT_EQ(f->data[0][1], 255);
    EXPECT_EQ(f->data[0][2], 0);
  }
}

TEST_F(AudioOutputTest, DoubleVolumeClipsTheEncodedSamples) {
  // An amplitude of 0.6 doubled is 1.2, so the tone's peaks must clip; 0.5 s at 8000 Hz is 4000
  // samples.
  const path src = MakeAudio(Dir / "src.wav", "aevalsrc=exprs=0.6*sin(2*PI*100*t):s=8000:d=0.5", {"-c:a", "pcm_s16le"});
  const vt::DecodedStream in = vt::DecodeStream(src, AVMEDIA_TYPE_AUDIO);
  const std::vector<int16_t> original = Samples(in);
  ASSERT_EQ(original.size(), 4000u);
  Conversion c(in, Dir / "out.wav", "pcm_s16le", 8000, 1, 512);
  ASSERT_TRUE(c.Ok);
  const std::vector<int16_t> out = Samples(vt::DecodeStream(Dir / "out.wav", AVMEDIA_TYPE_AUDIO));
  ASSERT_EQ(out.size(), original.size());
  int clipped = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // Exact comparison with the source doubled and clamped, so the output path may add no rounding
    // or dither of its own.
    const int want = std::clamp(original[i] * 2, -32768, 32767);
    ASSERT_EQ(out[i], want) << "sample " << i;
    clipped += out[i] == 32767 || out[i] == -32768;
  }
  EXPECT_GT(clipped, 100);
  // 4000 mono s16 samples are 8000 bytes of audio.
  EXPECT_EQ(c.Counters.AudioBytes, 8000);
}

TEST_F(AudioOutputTest, StartSynchronisation) {
  // One second of a tone starting at time offset; with async 1 a late start
  // is preceded by silence, an early start loses its early samples and a
  // few samples of offset are left alone.
  const path src = MakeAudio(Dir / "src.wav", "sine=frequency=300:sample_rate=44100:duration=1", {"-c:a", "pcm_s16le"});
  const vt::DecodedStream in = vt::DecodeStream(src, AVMEDIA_TYPE_AUDIO);
  const std::vector<int16_t> original = Samples(in);
  ASSERT_EQ(original.size(), 44100u);
  // Expected counts at 44100 Hz: 500000 µs late gives 22050 samples of silence, and 200000 µs
  // early drops 8820 samples. 680 µs is about 30 samples and is left alone, ten seconds late gives
  // 441000 samples of silence, and async 0 ignores the offset entirely.
  struct Case {
    int async;
    int64_t offset; // microseconds
    size_t silence; // samples of silence at the start of the output
    size_t skipped; // input samples discarded
  } cases[] = {
      {1, 500000, 22050, 0},    {1, -200000, 0, 8820}, {1, 680, 0, 0}, // 30 samples late
      {1, 10000000, 441000, 0},                                        // ten seconds late
      {0, 500000, 0, 0},
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "async " << k.async << " offset " << k.offset);
    const path file = Dir / ("out" + std::to_string(n++) + ".wav");
    Conversion c(
        in, file, "pcm_s16le", 44100, 1, 256, [&](TAudioOutputConfig &cfg) { cfg.AudioSync = k.async; }, k.offset);
    ASSERT_TRUE(c.Ok);
    const std::vector<int16_t> out = Samples(vt::DecodeStream(file, AVMEDIA_TYPE_AUDIO));
    // Sample counts are truncated from times in microseconds: one sample of
    // slack.
    ASSERT_NEAR(static_cast<double>(out.size()), static_cast<double>(k.silence + original.size() - k.skipped), 1.0);
    for (size_t i = 0; i < k.silence; ++i)
      ASSERT_EQ(out[i], 0) << "sample " << i;
    // The number of input samples missing from the output is taken from its actual length, so the
    // one-sample slack above does not misalign the comparison.
    const size_t skipped = original.size() + k.silence - out.size();
    EXPECT_EQ(0, std::memcmp(out.data() + k.silence, original.data() + skipped,
                             (original.size() - skipped) * sizeof(int16_t)));
  }
}

TEST_F(AudioOutputTest, DriftIsCompensatedWithAsyncAboveOne) {
  // Input times run one sample per 1024-sample frame ahead of the samples.
  // async 1 corrects only at the start (and beyond the drift threshold), so
  // the output falls behind; async 100 stretches the resampler and keeps up.
  constexpr int kFrames = 400;
  // Frame i is stamped i*1025 samples (in microseconds) but holds 1024, so over 400 frames the
  // timestamps run 400 samples ahead of the data. The sink counts 2-byte mono samples.
  auto run = [&](int async) {
    vt::MemoryStream stream(AVRational{1, 48000});
    AVStream *st = stream.St;
    auto enc = vt::OpenEncoder("pcm_s16le", [](AVCodecContext *c) { SetupAudioEncoder(c, 48000, 1); });
    TRunCounters counters;
    int64_t samples = 0;
    TAudioOutputConfig cfg;
    cfg.Enc = enc.get();
    cfg.Stream = st;
    cfg.AudioSync = async;
    cfg.Counters = &counters;
    cfg.Sink = [&](AVPacket *p) { samples += p->size / 2; };
    {
      TAudioOutput out(std::move(cfg));
      auto frame = vt::MakeAudioFrame(1024, AV_SAMPLE_FMT_S16, 1, 48000);
      for (int i = 0; i < kFrames; ++i)
        out.SendFrame(frame.get(), ff.av_rescale(i, 1025 * 1000000LL, 48000));
      out.Drain();
    }
    return samples;
  };
  // 400 frames of 1025 samples give 410000 samples by the timestamps, against 409600 actually
  // sent.
  const int64_t timeline = kFrames * 1025LL;
  const int64_t plain = run(1);
  const int64_t compensated = run(100);
  // Without compensation more than 250 samples of the gap remain; with async 100 the output must
  // end within 120 samples of the timeline.
  EXPECT_GT(timeline - plain, 250) << plain;
  EXPECT_LT(std::llabs(timeline - compensated), 120) << compensated;
}

TEST_F(AudioOutputTest, ChannelRateAndFormatConversionPerEncoder) {
  // Two seconds of stereo 48000 Hz into mono 44100 Hz encoders of each kind:
  // frame-based with and without short last frames, and sample-based.
  const path src =
      MakeAudio(Dir / "src.wav", "sine=frequency=440:sample_rate=48000:duration=2", {"-ac", "2", "-c:a", "pcm_s16le"});
  const vt::DecodedStream in = vt::DecodeStream(src, AVMEDIA_TYPE_AUDIO);
  ASSERT_FALSE(in.Frames.empty());
  ASSERT_EQ(in.Frames[0]->ch_layout.nb_channels, 2);
  struct Case {
    std::string encoder, file, codecName;
  } cases[] = {
      {"aac", "out.m4a", "aac"},          {"libmp3lame", "out.mp3", "mp3"}, {"mp2", "out.mp2", "mp2"},
      {"libvorbis", "out.ogg", "vorbis"}, {"ac3", "out.ac3", "ac3"},        {"pcm_s16le", "out.wav", "pcm_s16le"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.encoder);
    // The source is stereo at 48000 Hz and the encoder mono at 44100 Hz, so every case must remix
    // and resample.
    Conversion c(in, Dir / k.file, k.encoder, 44100, 1);
    ASSERT_TRUE(c.Ok);
    // AudioBytes counts what reached the sink, which must be non-zero for every kind of encoder.
    EXPECT_GT(c.Counters.AudioBytes, 0);
    auto facts = vt::Probe(Dir / k.file);
    EXPECT_EQ(facts["stream.0.codec_name"], k.codecName);
    EXPECT_EQ(facts["stream.0.sample_rate"], "44100");
    EXPECT_EQ(facts["stream.0.channels"], "1");
    const vt::DecodedStream out = vt::DecodeStream(Dir / k.file, AVMEDIA_TYPE_AUDIO);
    int64_t samples = 0;
    for (const auto &f : out.Frames)
      samples += f->nb_samples;
    // Two seconds, within one encoder frame plus the codec's own delay.
    EXPECT_NEAR(static_cast<double>(samples), 88200.0, 2200.0);
    // The container's own duration is checked separately, with 60 ms of slack.
    EXPECT_NEAR(std::stod(facts["format.duration"]), 2.0, 0.06);
  }
}

TEST_F(AudioOutputTest, FramesLeaveInEncoderFrameSizesWithRunningTimestamps) {
  // The stream's millisecond time base is the one the expected packet times below are rescaled
  // into.
  vt::MemoryStream stream(AVRational{1, 1000});
  AVStream *st = stream.St;
  auto enc = vt::OpenEncoder("mp2", [](AVCodecContext *c) { SetupAudioEncoder(c, 48000, 2); });
  ASSERT_TRUE(enc);
  // The counts below rely on mp2 taking fixed 1152-sample frames at this setting.
  ASSERT_EQ(enc->frame_size, 1152);
  TRunCounters counters;
  std::vector<int64_t> pts;
  TAudioOutputConfig cfg;
  cfg.Enc = enc.get();
  cfg.Stream = st;
  cfg.Counters = &counters;
  cfg.Sink = [&](AVPacket *p) {
    pts.push_back(p->pts);
    EXPECT_EQ(p->stream_index, 0);
  };
  {
    TAudioOutput out(std::move(cfg));
    // Five 1000-sample frames at consecutive times make 5000 samples. Four whole 1152-sample
    // frames (4608) go to the encoder and 392 stay in the FIFO until Drain.
    auto frame = vt::MakeAudioFrame(1000, AV_SAMPLE_FMT_FLTP, 2, 48000);
    for (int i = 0; i < 5; ++i) // 5000 samples: 4 whole frames and a rest
      out.SendFrame(frame.get(), ff.av_rescale(i, 1000 * 1000000LL, 48000));
    EXPECT_EQ(out.BufferedSamples(), 5000 - 4 * 1152);
    out.Drain();
    // After Drain the sample position equals all 5000 samples sent.
    EXPECT_EQ(out.SyncOpts(), 5000);
  }
  ASSERT_EQ(pts.size(), 5u) << "the rest goes out padded";
  // The encoder's packets start its own delay before the first sample.
  for (size_t i = 0; i < pts.size(); ++i)
    EXPECT_EQ(pts[i], ff.av_rescale(static_cast<int64_t>(i) * 1152 - enc->initial_padding, 1000, 48000)) << i;
}

TEST_F(AudioOutputTest, RestartAfterDrainContinuesTheSamplePosition) {
  vt::MemoryStream stream(AVRational{1, 8000});
  AVStream *st = stream.St;
  auto setup = [](AVCodecContext *c) { SetupAudioEncoder(c, 8000, 1); };
  // Both encoders share this set-up, so Restart swaps in an identical one.
  auto first = vt::OpenEncoder("pcm_s16le", setup);
  TRunCounters counters;
  std::vector<std::pair<int64_t, int>> packets; // pts, samples
  TAudioOutputConfig cfg;
  cfg.Enc = first.get();
  cfg.Stream = st;
  cfg.AudioSync = 1;
  cfg.Counters = &counters;
  cfg.Sink = [&](AVPacket *p) { packets.emplace_back(p->pts, p->size / 2); };
  {
    TAudioOutput out(std::move(cfg));
    auto frame = vt::MakeAudioFrame(800, AV_SAMPLE_FMT_S16, 1, 8000);
    out.SendFrame(frame.get(), 0);
    out.Drain();
    auto second = vt::OpenEncoder("pcm_s16le", setup);
    // Restart hands the drained output a fresh encoder; the sample position is expected to carry
    // on from 800.
    out.Restart(second.get());
    out.SendFrame(frame.get(), 100000); // the second input starts where the first ended
    out.Drain();
    EXPECT_EQ(out.SyncOpts(), 1600);
  }
  ASSERT_EQ(packets.size(), 2u);
  // 800 samples at 8000 Hz end at 100000 µs, exactly where the second frame is stamped, so async 1
  // inserts nothing and the second packet starts at sample 800.
  EXPECT_EQ(packets[1], std::make_pair(int64_t{800}, 800));
}

TEST_F(AudioOutputTest, ImpossibleConversionNamesTheFormats) {
  vt::MemoryStream stream;
  AVStream *st = stream.St;
  auto enc = vt::OpenEncoder("pcm_s16le", [](AVCodecContext *c) { SetupAudioEncoder(c, 8000, 1); });
  TRunCounters counters;
  TAudioOutputConfig cfg;
  cfg.Enc = enc.get();
  cfg.Stream = st;
  cfg.Counters = &counters;
  cfg.Sink = [](AVPacket *) {};
  TAudioOutput out(std::move(cfg));
  auto frame = vt::MakeAudioFrame(100, AV_SAMPLE_FMT_S16, 1, 8000);
  // A rate of 0 makes the resampler set-up fail, and the error text names both the input and
  // output layout and rate.
  frame->sample_rate = 0; // no rate: the resampler refuses
  try {
    out.SendFrame(frame.get(), 0);
    // Reached only if SendFrame returns without throwing.
    ADD_FAILURE() << "no error";
  } catch (const EFFmpegError &e) {
    EXPECT_STREQ(e.what(), "Can not resample 1 channels @ 0 Hz to 1 channels @ 8000 Hz");
  }
}

} // namespace
