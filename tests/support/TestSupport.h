#pragma once
// Shared test helpers: temporary folders, running programs, generating
// fixture media with the ffmpeg program and reading facts back with ffprobe.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vt {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const fs::path &path() const { return FPath; }
  fs::path operator/(const std::string &name) const { return FPath / name; }

private:
  fs::path FPath;
};

// A fixture whose tests share media made once for the whole suite in a
// temporary folder: Derived provides static void MakeMedia(const fs::path &).
template <class Derived> class SharedMediaTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Media = new TempDir();
    Derived::MakeMedia(Media->path());
  }
  static void TearDownTestSuite() {
    delete Media;
    Media = nullptr;
  }
  static inline TempDir *Media = nullptr;
};

// A fixture made once for all the processes of a test run (ctest runs each
// case in a process of its own): the file or folder name under the build
// folder's "fixtures", made by make at a private path of the same extension
// and published by a rename, so that processes running side by side never
// read a half-made one. make creates what it is given (a folder: it creates
// the folder first). Let the name say what the fixture holds, or carry a
// version, so that a changed recipe makes a new one.
fs::path SharedFixture(const std::string &name, const std::function<void(const fs::path &)> &make);

// Runs argv (no shell), returns the exit code; output goes to *out when given
// (stdout and stderr together).
int Run(const std::vector<std::string> &argv, std::string *out = nullptr);

// True when a program is on PATH.
bool HaveProgram(const std::string &name);

// Makes a clip with the ffmpeg program from lavfi sources. args are placed
// after the inputs (codecs, container options). Video: testsrc2 of size at
// rate for seconds; audio: sine at rate 44100 (stereo) unless audio is false.
// Returns the path; fails the calling test through ADD_FAILURE on error.
struct ClipRecipe {
  double Seconds = 2.0;
  std::string Size = "160x120";
  std::string Rate = "25";
  bool Video = true;
  bool Audio = true;
  int SampleRate = 44100;
  int Channels = 2;
  std::vector<std::string> Args; // output options, e.g. {"-c:v","mpeg4"}
};
fs::path MakeClip(const fs::path &file, const ClipRecipe &recipe = {});

// H.264 (a key frame every second at 25 fps) with AAC, for seconds: the
// clip of the stream copy and cut tests.
inline ClipRecipe KeyFramedH264Aac(double seconds) {
  ClipRecipe recipe;
  recipe.Seconds = seconds;
  recipe.Args = {"-c:v",     "libx264", "-preset", "ultrafast", "-g",   "25",
                 "-pix_fmt", "yuv420p", "-c:a",    "aac",       "-b:a", "64k"};
  return recipe;
}

// A clip whose colour tells the time: one second of red, then one of blue
// (160x120, 25 fps, H.264), a key picture every keyInterval pictures, with
// a 440 Hz tone as AAC unless sound is false. False (and ADD_FAILURE with
// ffmpeg's words) when it cannot be made.
bool MakeRedBlueClip(const fs::path &file, int keyInterval, bool sound = true);

// Turns an MP4/MOV file's video tracks as a phone marks a clip it recorded
// held sideways: writes a rotation by clockwise degrees (0, 90, 180, 270)
// into the matrix of each video track's header ('tkhd'), leaving the coded
// pictures as they are; mirrored puts a left-right mirror before the
// rotation (as a front camera does). False (and ADD_FAILURE) when the file
// has no video track header or cannot be rewritten.
bool SetMp4Rotation(const fs::path &file, int clockwiseDegrees, bool mirrored = false);

// ffprobe facts: "format.duration", "stream.0.codec_name", "stream.1.sample_rate",
// "stream.count", ... from -show_format -show_streams (flat output).
std::map<std::string, std::string> Probe(const fs::path &file);
// Number of packets (or frames with countFrames) of one stream, -1 on error.
long CountPackets(const fs::path &file, int streamIndex, bool countFrames = false);

// Every picture of a file's first video stream as 8-bit grey, decoded by the
// ffmpeg program (none dropped or repeated), with the pictures' times from
// ffprobe. Fails the calling test when the decode does not give width x
// height bytes for each time.
struct GreyPictures {
  int Width = 0, Height = 0;
  std::vector<double> Times; // seconds, per picture
  std::string Luma;          // Width x Height bytes per picture
  int Y(size_t picture, int x, int y) const { return static_cast<uint8_t>(Luma[(picture * Height + y) * Width + x]); }
  // Mean luma of [x0, x1) x [y0, y1).
  double Mean(size_t picture, int x0, int y0, int x1, int y1) const;
};
GreyPictures DecodeGrey(const fs::path &file, int width, int height);

// Loads the converter libraries once; skips nothing, fails loudly.
void LoadLibrariesOrFail();

std::string ReadFileBytes(const fs::path &file);
// Writes text to file byte for byte, replacing what was there.
void WriteText(const fs::path &file, const std::string &text);

// The message of the engine error (EFFmpegError) that f throws; empty when
// it returns.
std::string ErrorOf(const std::function<void()> &f);

// Sets an environment variable for the life of the object and puts back
// what was there before (unsets it when it was not set).
class EnvScope {
public:
  EnvScope(const char *name, const std::string &value);
  ~EnvScope();
  EnvScope(const EnvScope &) = delete;
  EnvScope &operator=(const EnvScope &) = delete;

private:
  const char *FName;
  std::string FOld;
  bool FHad = false;
};

// Sets the time zone (TZ) for the life of the object and puts back what was
// there before.
class ZoneScope {
public:
  explicit ZoneScope(const char *zone);
  ~ZoneScope();
  ZoneScope(const ZoneScope &) = delete;
  ZoneScope &operator=(const ZoneScope &) = delete;

private:
  bool FHad = false;
  std::string FOld;
};

} // namespace vt
