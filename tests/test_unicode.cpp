// File names the libraries would misread: the name conversion, the engine's
// own I/O contexts and the reopen hooks (read on a thread of its own where a
// hang must fail the test).
//
// Test labels: threads
#include "TestSupport.h"
#include "core/AVOwners.h"
#include "core/UnicodeProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using namespace vt;

// Suite-wide fixture: the folder and both clips are made once, in SetUpTestSuite, and every test
// here reads them or copies them under other names. Base is read as two streams (0 and 1); Wav is
// made from the same recipe with Video switched off, so it is read as one stream.
class UnicodeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The libraries must be loaded before MakeClip and before any test calls into them.
    LoadLibrariesOrFail();
    Dir = new TempDir;
    ClipRecipe recipe;
    recipe.Seconds = 1.0;
    Base = MakeClip(Dir->path() / "base.mp4", recipe);
    recipe.Video = false;
    Wav = MakeClip(Dir->path() / "tone.wav", recipe);
  }
  // Frees the shared folder object last, after every test of the suite has run, since tests keep
  // copying files into Dir.
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  // A pointer, so the folder can be created inside SetUpTestSuite after the libraries are loaded
  // rather than at static initialisation.
  static TempDir *Dir;
  static fs::path Base, Wav;
};
TempDir *UnicodeTest::Dir = nullptr;
fs::path UnicodeTest::Base, UnicodeTest::Wav;

// Runs the test body with the working directory inside a folder.
class CwdScope {
public:
  // The old directory is saved before the change so the destructor can restore it. The working
  // directory is process-wide, so every relative name opened while a scope lives resolves inside
  // dir.
  explicit CwdScope(const fs::path &dir) : FOld(fs::current_path()) { fs::current_path(dir); }
  ~CwdScope() { fs::current_path(FOld); }

private:
  fs::path FOld;
};

// For each name, checks four things: whether it needs the prefix, that ToLibraryName adds
// "unicode:utf8:" exactly then, that the result is recognised as a wide name, and that converted
// names come back unchanged.
TEST(WideNames, Table) {
  const struct {
    std::string Name;
    bool Needs;
  } cases[] = {
      {"/tmp/clip 1.mp4", false},
      {"/tmp/clip:1.mp4", false}, // the libraries read absolute paths as files
      {"dir/clip:1.mp4", false},
      {"clip.mp4", false},
      {"-clip.mp4", false},
      {"img%03d.jpg", false},
      {"\xE4\xB8\xAD\xE6\x96\x87.mp4", false}, // CJK in UTF-8
      {"clip:1.mp4", true},
      {"concat:x.mp4", true},
      {"file:x.mp4", true},
      {":x.mp4", true},
      {"subfile,,0,10,:x.mp4", true},
      {"/tmp/\xff\xfe.mp4", true},     // not UTF-8
      {"/tmp/\xC0\xAF.mp4", true},     // overlong
      {"/tmp/\xED\xA0\x80.mp4", true}, // surrogate
      {"http://host/a.mp4", false},
      {"udp:1.2.3.4:5000", false},
      {"rtp:x", false},
      {"pipe:1", false},
      {"https://host/a.mp4", false},
      {"rtmp://host/live", false},
      {"unicode:utf8:clip:1.mp4", false}, // never converted twice
  };
  for (const auto &c : cases) {
    EXPECT_EQ(NeedsWideProtocol(c.Name), c.Needs) << c.Name;
    const std::string lib = ToLibraryName(c.Name);
    EXPECT_EQ(lib, c.Needs ? "unicode:utf8:" + c.Name : c.Name) << c.Name;
    // A name counts as wide either because the conversion prefixed it or because it already
    // carried the prefix; for example "unicode:utf8:clip:1.mp4" is left as it is and still counts.
    EXPECT_EQ(IsWideProtocolName(lib), c.Needs || c.Name.rfind("unicode:utf8:", 0) == 0) << c.Name;
    // The round trip is only checked for names that were actually converted.
    if (c.Needs) {
      EXPECT_EQ(FromLibraryName(lib), c.Name) << c.Name;
    }
  }
  // The bare prefix is returned as it is, not stripped to an empty name.
  EXPECT_EQ(FromLibraryName("unicode:utf8:"), "unicode:utf8:"); // too short to carry a name
  EXPECT_EQ(FromLibraryName("/tmp/a.mp4"), "/tmp/a.mp4");
}

// Drives OpenCustomIO directly in read, write and read-write modes on one file, closing between
// steps.
TEST_F(UnicodeTest, OpenModes) {
  // Starts at 1 so the test sees the failed open overwrite it.
  int error = 1;
  EXPECT_EQ(OpenCustomIO(ToLibraryName("clip:missing.mp4"), AVIO_FLAG_READ, error), nullptr);
  // The missing file reports -2 through error and returns no context.
  EXPECT_EQ(error, -2);

  // The name is built so that ToLibraryName prefixes it, which the next assertion requires before
  // the custom I/O path is used.
  const std::string name = (Dir->path() / "\xff-io.bin").string();
  const std::string lib = ToLibraryName(name);
  ASSERT_TRUE(IsWideProtocolName(lib));
  // Write creates; more than one buffer's worth goes out completely.
  const std::string payload(200000, 'x');
  AVIOContext *pb = OpenCustomIO(lib, AVIO_FLAG_WRITE, error);
  ASSERT_NE(pb, nullptr);
  EXPECT_TRUE(IsCustomIO(pb));
  // avio_write returns nothing; the 200000 bytes span several buffers, and only the close that
  // follows flushes the last of them.
  ff.avio_write(pb, reinterpret_cast<const unsigned char *>(payload.data()), static_cast<int>(payload.size()));
  EXPECT_EQ(CloseCustomIO(pb), 0);
  EXPECT_EQ(ReadFileBytes(name), payload);

  // Read-write keeps the contents.
  pb = OpenCustomIO(lib, AVIO_FLAG_READ_WRITE, error);
  ASSERT_NE(pb, nullptr);
  // A size of 200000 here shows that opening read-write did not truncate.
  EXPECT_EQ(ff.avio_size(pb), 200000);
  EXPECT_EQ(CloseCustomIO(pb), 0);
  EXPECT_EQ(fs::file_size(name), 200000u);

  // Size, seeking and the end of the file when reading.
  pb = OpenCustomIO(lib, AVIO_FLAG_READ, error);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(ff.avio_size(pb), 200000);
  // Seeks to 10 bytes before the end.
  EXPECT_EQ(ff.avio_seek(pb, 199990, SEEK_SET), 199990);
  unsigned char tail[64];
  // A 64-byte read returns only the 10 bytes that remain.
  EXPECT_EQ(ff.avio_read(pb, tail, sizeof tail), 10);
  // The read after that reports AVERROR_EOF rather than 0.
  EXPECT_EQ(ff.avio_read(pb, tail, sizeof tail), AVERROR_EOF);
  EXPECT_EQ(CloseCustomIO(pb), 0);

  // Write truncates.
  pb = OpenCustomIO(lib, AVIO_FLAG_WRITE, error);
  ASSERT_NE(pb, nullptr);
  // Opening for write and closing at once leaves a zero-length file.
  EXPECT_EQ(CloseCustomIO(pb), 0);
  EXPECT_EQ(fs::file_size(name), 0u);
}

// Opens a library name through the engine's path, reads every packet and
// returns the packet count per stream (empty on failure).
std::vector<long> ReadAllPackets(const std::string &libName, const AVInputFormat *format = nullptr) {
  AVFormatContext *opened = nullptr;
  // Any open failure yields an empty vector, which callers treat as the failure marker.
  if (WideOpenInput(&opened, libName, format, nullptr) < 0)
    return {};
  // Ownership passes to the owner only after a successful open, so it frees the context on every
  // return path.
  const TInputFormatPtr ic(opened);
  std::vector<long> counts;
  // If stream info cannot be found, the vector also stays empty.
  if (ff.avformat_find_stream_info(ic.get(), nullptr) >= 0) {
    counts.assign(ic->nb_streams, 0);
    const TPacketPtr pkt(ff.av_packet_alloc());
    while (ff.av_read_frame(ic.get(), pkt.get()) >= 0) {
      // stream_index indexes counts, which holds one slot per stream.
      ++counts[static_cast<size_t>(pkt->stream_index)];
      // Unreferencing after each read lets the one allocated packet be reused.
      ff.av_packet_unref(pkt.get());
    }
  }
  return counts;
}

TEST_F(UnicodeTest, AwkwardNamesOpenAndRead) {
  // Two entries, one per stream of Base; the assertion after them guards against an empty
  // reference.
  const std::vector<long> expected = {CountPackets(Base, 0), CountPackets(Base, 1)};
  ASSERT_GT(expected[0], 0);
  const std::string names[] = {
      "a b.mp4",    "it's.mp4",     "say \"hi\".mp4", "\xE4\xB8\xAD\xE6\x96\x87.mp4", "-clip.mp4", "x%03d.mp4",
      "clip:1.mp4", "concat:x.mp4", "\xff\xfe.mp4",
  };
  // overwrite_existing replaces any file a previous test left under one of these names.
  for (const auto &n : names)
    fs::copy_file(Base, Dir->path() / n, fs::copy_options::overwrite_existing);

  for (const auto &n : names) {
    // Absolute names mostly pass through unchanged; only those the table marks as needing the
    // prefix get it.
    EXPECT_EQ(ReadAllPackets(ToLibraryName((Dir->path() / n).string())), expected) << "absolute " << n;
    // Declared inside the loop, so the working directory is restored at the end of each iteration,
    // before the next absolute read.
    CwdScope cwd(Dir->path());
    EXPECT_EQ(ReadAllPackets(ToLibraryName(n)), expected) << "relative " << n;
  }
  // Without the conversion the libraries misread these names.
  CwdScope cwd(Dir->path());
  // Without the prefix, the library takes the text before the colon as a protocol name, so the
  // open fails and the vector is empty.
  EXPECT_TRUE(ReadAllPackets("clip:1.mp4").empty());
  EXPECT_TRUE(ReadAllPackets("concat:x.mp4").empty());
}

TEST_F(UnicodeTest, WavReadEndsAtEndOfFile) {
  // The colon in the file name forces the prefixed path when the file is read relatively.
  const std::string name = (Dir->path() / "clip:tone.wav").string();
  fs::copy_file(Wav, name, fs::copy_options::overwrite_existing);
  CwdScope cwd(Dir->path());
  // A detached reader, so that a hang fails the test instead of blocking it.
  auto done = std::make_shared<std::promise<std::vector<long>>>();
  auto reading = done->get_future();
  std::thread([done] { done->set_value(ReadAllPackets(ToLibraryName("clip:tone.wav"))); }).detach();
  // On timeout, ASSERT returns from the test while the reader thread keeps running detached.
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "reading hangs at the end";
  // Wav has one stream, so the result is a single count.
  EXPECT_EQ(reading.get(), std::vector<long>{CountPackets(Wav, 0)});
}

TEST_F(UnicodeTest, FailedOpensLeaveNothingBehind) {
  CwdScope cwd(Dir->path());
  // The three cases are a non-media text file, an empty file and a missing name, each reached
  // relatively through the prefix.
  std::ofstream("clip:text.mp4") << "this is not a movie\n";
  std::ofstream("clip:empty.mp4");
  const std::string cases[] = {"clip:text.mp4", "clip:empty.mp4", "clip:nothere.mp4"};
  for (const auto &n : cases) {
    AVFormatContext *ic = nullptr;
    EXPECT_LT(WideOpenInput(&ic, ToLibraryName(n), nullptr, nullptr), 0) << n;
    // A failed open must leave the out pointer null, so nothing is left for the caller to free.
    EXPECT_EQ(ic, nullptr) << n;
  }
  AVFormatContext *ic = nullptr;
  // The missing file gives the same -2 as a direct custom open.
  EXPECT_EQ(WideOpenInput(&ic, ToLibraryName("clip:nothere.mp4"), nullptr, nullptr), -2);
  // A forced format that does not fit the data.
  EXPECT_LT(WideOpenInput(&ic, ToLibraryName("clip:text.mp4"), ff.av_find_input_format("mp3"), nullptr), 0);
  // The forced format fails on the text file and still leaves ic null.
  EXPECT_EQ(ic, nullptr);
}

// Encodes three small pictures with the image-sequence muxer, which opens
// one file per frame by name (through the hooks for a prefixed name).
TEST_F(UnicodeTest, ImageSequenceOutputThroughHooks) {
  CwdScope cwd(Dir->path());
  // The colon forces the prefix; %03d is the muxer's frame-number pattern.
  const std::string lib = ToLibraryName("clip:img%03d.bmp");
  ASSERT_TRUE(IsWideProtocolName(lib));
  AVFormatContext *made = nullptr;
  ASSERT_GE(ff.avformat_alloc_output_context2(&made, nullptr, "image2", lib.c_str()), 0);
  const TFormatContextPtr oc(made);
  const AVCodec *bmp = ff.avcodec_find_encoder(AV_CODEC_ID_BMP);
  TCodecContext enc(ff.avcodec_alloc_context3(bmp));
  enc->width = 64;
  enc->height = 48;
  enc->pix_fmt = AV_PIX_FMT_BGR24;
  enc->time_base = {1, 25};
  // The encoder must be opened before its parameters are copied to the stream.
  ASSERT_EQ(enc.Open(bmp, nullptr), 0);
  AVStream *st = ff.avformat_new_stream(oc.get(), nullptr);
  ff.avcodec_parameters_from_context(st->codecpar, enc.get());
  st->time_base = enc->time_base;
  // WideOpenOutput succeeds even though it creates no I/O context for this muxer.
  ASSERT_EQ(WideOpenOutput(oc.get(), lib, AVIO_FLAG_WRITE, nullptr), 0);
  EXPECT_EQ(oc->pb, nullptr) << "the image muxer opens its own files";
  ASSERT_GE(ff.avformat_write_header(oc.get(), nullptr), 0);
  const TFramePtr frame(ff.av_frame_alloc());
  frame->width = 64;
  frame->height = 48;
  frame->format = AV_PIX_FMT_BGR24;
  ASSERT_GE(ff.av_frame_get_buffer(frame.get(), 0), 0);
  const TPacketPtr pkt(ff.av_packet_alloc());
  // Each frame is a flat grey, 0, 40 or 80. Only 64*3 bytes are filled per row, because linesize
  // may be padded.
  for (int i = 0; i < 3; ++i) {
    for (int y = 0; y < 48; ++y)
      memset(frame->data[0] + y * frame->linesize[0], 40 * i, 64 * 3);
    frame->pts = i;
    ASSERT_GE(ff.avcodec_send_frame(enc.get(), frame.get()), 0);
    while (ff.avcodec_receive_packet(enc.get(), pkt.get()) >= 0) {
      // write_header may change the stream's time base, so packet times are rescaled from the
      // encoder's.
      ff.av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
      ASSERT_GE(ff.av_interleaved_write_frame(oc.get(), pkt.get()), 0);
    }
  }
  EXPECT_GE(ff.av_write_trailer(oc.get()), 0);
  // Closing with a null pb still returns 0.
  EXPECT_EQ(WideCloseOutput(oc.get()), 0);
  // The muxer numbers files from 1, so three frames give files 001 to 003 and no 004.
  for (const char *n : {"clip:img001.bmp", "clip:img002.bmp", "clip:img003.bmp"}) {
    EXPECT_TRUE(fs::exists(Dir->path() / n)) << n;
    EXPECT_EQ(Probe(Dir->path() / n)["stream.0.width"], "64") << n;
  }
  EXPECT_FALSE(fs::exists(Dir->path() / "clip:img004.bmp"));
}

// Copies every packet of an input into a new mp4 written through the
// engine's output path (with faststart, which reopens the file by name).
int Remux(const std::string &inLib, const std::string &outLib) {
  AVFormatContext *opened = nullptr;
  // A failed input open returns its negative code before any output exists.
  int ret = WideOpenInput(&opened, inLib, nullptr, nullptr);
  if (ret < 0)
    return ret;
  const TInputFormatPtr input(opened);
  AVFormatContext *ic = input.get();
  // A failure here is ignored; the stream parameters are copied as they stand.
  ff.avformat_find_stream_info(ic, nullptr);
  AVFormatContext *oc = nullptr;
  ret = ff.avformat_alloc_output_context2(&oc, nullptr, "mp4", outLib.c_str());
  // Owned at once, so the context is freed on every return path even if allocation failed.
  const TFormatContextPtr output(oc);
  if (ret >= 0) {
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      AVStream *st = ff.avformat_new_stream(oc, nullptr);
      ff.avcodec_parameters_copy(st->codecpar, ic->streams[i]->codecpar);
      // A zero tag lets the mp4 muxer choose its own tag instead of the input's.
      st->codecpar->codec_tag = 0;
      st->time_base = ic->streams[i]->time_base;
    }
    ret = WideOpenOutput(oc, outLib, AVIO_FLAG_WRITE, nullptr);
  }
  if (ret >= 0) {
    AVDictionary *opts = nullptr;
    ff.av_dict_set(&opts, "movflags", "+faststart", 0);
    // The header takes the options it knows; anything left in opts is freed on the next line.
    ret = ff.avformat_write_header(oc, &opts);
    const TDictPtr unused(opts);
  }
  if (ret >= 0) {
    const TPacketPtr pkt(ff.av_packet_alloc());
    // Stops at the first write error, or at the first read that fails, the end of input included.
    while (ret >= 0 && ff.av_read_frame(ic, pkt.get()) >= 0) {
      ff.av_packet_rescale_ts(pkt.get(), ic->streams[pkt->stream_index]->time_base,
                              oc->streams[pkt->stream_index]->time_base);
      // An input byte position means nothing in the output file.
      pkt->pos = -1;
      ret = ff.av_interleaved_write_frame(oc, pkt.get());
    }
    if (ret >= 0)
      ret = ff.av_write_trailer(oc);
  }
  // The output is always closed, even after a failure; a close error is returned only when every
  // earlier step succeeded, so the first error wins.
  const int closeRet = WideCloseOutput(oc);
  if (ret >= 0)
    ret = closeRet;
  return ret;
}

TEST_F(UnicodeTest, WritesThroughTheProtocolWithFaststart) {
  CwdScope cwd(Dir->path());
  // The input copy sits in the working directory under a colon name, so only the prefixed relative
  // name can reach it.
  fs::copy_file(Base, "clip:in.mp4", fs::copy_options::overwrite_existing);
  ASSERT_EQ(Remux(ToLibraryName("clip:in.mp4"), ToLibraryName("clip:out.mp4")), 0);
  const fs::path out = Dir->path() / "clip:out.mp4";
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(CountPackets(out, 0), CountPackets(Base, 0));
  EXPECT_EQ(CountPackets(out, 1), CountPackets(Base, 1));
  const std::string bytes = ReadFileBytes(out);
  // The moov index comes before the media data only if the faststart rewrite through the hooks
  // succeeded.
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "faststart moved the index to the front";

  // The same through an ordinary name uses the libraries' own I/O.
  ASSERT_EQ(Remux((Dir->path() / "base.mp4").string(), (Dir->path() / "plain.mp4").string()), 0);
  // Checks that the plain path with ordinary names still copies every video packet.
  EXPECT_EQ(CountPackets(Dir->path() / "plain.mp4", 0), CountPackets(Base, 0));
}

} // namespace
