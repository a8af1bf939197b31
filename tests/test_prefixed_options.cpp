// Options given with their media prefix ("vb" for the video bit rate, as the
// output record's VideoBitrate is applied) set the option on that medium's
// holder; the encoder must get the value, not the library's default.

#include "TestSupport.h"
#include "TranscodeRun.h"
#include "core/FFUtils.h"
#include "transcode/FFmpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class PrefixedOptions : public ::testing::Test {
protected:
  static void SetUpTestSuite() { vt::LoadLibrariesOrFail(); }
};

TEST_F(PrefixedOptions, CopiedByTheOptionTheySet) {
  TOptionHolders holders;
  holders.Alloc(SWS_BICUBIC);
  ASSERT_TRUE(SetDefaultOption(holders, "vb", "1234000"));
  ASSERT_TRUE(SetDefaultOption(holders, "ab", "96000"));
  const TCodecContextPtr video(ff.avcodec_alloc_context3(nullptr));
  const TCodecContextPtr audio(ff.avcodec_alloc_context3(nullptr));
  ASSERT_TRUE(video && audio);
  ApplyRecordedOptions(holders, video.get(), holders.CodecCtx[AVMEDIA_TYPE_VIDEO].get(),
                       AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
  ApplyRecordedOptions(holders, audio.get(), holders.CodecCtx[AVMEDIA_TYPE_AUDIO].get(),
                       AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
  EXPECT_EQ(video->bit_rate, 1234000);
  EXPECT_EQ(audio->bit_rate, 96000);
  // A decoder takes neither: the bit rate is an encoding option.
  const TCodecContextPtr dec(ff.avcodec_alloc_context3(nullptr));
  ASSERT_TRUE(dec);
  const int64_t before = dec->bit_rate;
  ApplyRecordedOptions(holders, dec.get(), holders.CodecCtx[AVMEDIA_TYPE_VIDEO].get(),
                       AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
  EXPECT_EQ(dec->bit_rate, before);
}

// The record's video bit rate drives a real encoder: a high rate gives a
// much larger stream than the library's default of 200 kbit/s.
TEST_F(PrefixedOptions, RecordVideoBitrateReachesTheEncoder) {
  vt::TempDir dir;
  vt::ClipRecipe clip;
  clip.Seconds = 3.0;
  clip.Size = "320x240";
  clip.Audio = false;
  const auto source = vt::MakeClip(dir / "source.mkv", clip);
  auto rate = [&](int64_t videoBitrate, const char *name) {
    vt::TConvertRecipe recipe;
    recipe.Input = source.string();
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.VideoBitrate = static_cast<int32_t>(videoBitrate);
    recipe.Outputs = {(dir / name).string()};
    recipe.OutputOptions = {o};
    const vt::TConvertResult r = vt::Convert(recipe);
    EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    const auto facts = vt::Probe(dir / name);
    const auto it = facts.find("stream.0.bit_rate");
    return it == facts.end() ? 0.0 : std::atof(it->second.c_str());
  };
  const double standard = rate(-1, "default.mp4");
  const double high = rate(2000000, "high.mp4");
  ASSERT_GT(standard, 0.0);
  EXPECT_GT(high, 2.5 * standard) << "default " << standard << " bit/s, asked 2000000: " << high;
}

} // namespace
