/*
 * Implements the shared test helpers: temporary folders and fixtures made once, a fork-and-exec
 * runner, clip generation, an in-place patch of MP4 track matrices, ffprobe fact parsing, grey
 * picture decoding and scoped environment changes. Run captures a child's merged output through a
 * pipe, and HaveProgram, MakeClip, MakeRedBlueClip, Probe, CountPackets and DecodeGrey all go
 * through it. The media helpers report trouble through gtest's ADD_FAILURE or EXPECT, so the
 * calling test fails but keeps running. SetMp4Rotation walks the file's box tree with Boxes and
 * Find and writes the whole file back.
 */
#include "TestSupport.h"

#include "core/FFBaseComponent.h"
#include "core/FFmpegLoader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vt {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed. The throw
  // means no object ever exists without a folder.
  std::string tmpl = (fs::temp_directory_path() / "vantic-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

// Errors are ignored through ec. Owner read, write and search are added to every entry so that
// remove_all can empty folders that tests made read-only.
TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only leftovers removable.
  for (auto it = fs::recursive_directory_iterator(FPath, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(FPath, ec);
}

fs::path SharedFixture(const std::string &name, const std::function<void(const fs::path &)> &make) {
  const fs::path dir = fs::path(VANTIC_TEST_BINARY_DIR) / "fixtures";
  const fs::path fixture = dir / name;
  if (fs::exists(fixture))
    return fixture;
  fs::create_directories(dir);
  const fs::path named(name);
  // The process id keeps parallel makers apart and the extension is kept: "clips.mp4" in process
  // 4242 becomes "clips-4242.part.mp4".
  const fs::path part =
      dir / (named.stem().string() + "-" + std::to_string(getpid()) + ".part" + named.extension().string());
  make(part);
  std::error_code ec;
  fs::rename(part, fixture, ec); // a folder another process published first stays
  // A file simply replaces the published one. For a folder the rename fails when another process
  // published first; the private copy is then deleted and theirs is returned.
  if (ec)
    fs::remove_all(part, ec);
  return fixture;
}

// Returns -1 when pipe or fork fails or the child did not exit normally, and 127 when exec fails.
// All output is read before waitpid, so a talkative child cannot block on a full pipe.
int Run(const std::vector<std::string> &argv, std::string *out) {
  int pipefd[2];
  if (pipe(pipefd) != 0)
    return -1;
  const pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char *> args;
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string text;
  std::array<char, 4096> buf;
  ssize_t n;
  while ((n = read(pipefd[0], buf.data(), buf.size())) > 0)
    text.append(buf.data(), static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out)
    *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string &name) {
  // Runs through sh because command -v is a shell builtin; name is pasted into the command
  // unquoted.
  return Run({"sh", "-c", "command -v " + name}) == 0;
}

// The video input comes before the audio, so with both present stream 0 is video and stream 1
// audio. The path is returned even when ffmpeg failed.
fs::path MakeClip(const fs::path &file, const ClipRecipe &recipe) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  // std::to_string prints the double with six decimals, e.g. 2.0 becomes "2.000000".
  const std::string dur = std::to_string(recipe.Seconds);
  if (recipe.Video) {
    argv.insert(argv.end(),
                {"-f", "lavfi", "-i", "testsrc2=size=" + recipe.Size + ":rate=" + recipe.Rate + ":duration=" + dur});
  }
  if (recipe.Audio) {
    argv.insert(argv.end(),
                {"-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=" + std::to_string(recipe.SampleRate) + ":duration=" + dur});
    argv.insert(argv.end(), {"-ac", std::to_string(recipe.Channels)});
  }
  argv.insert(argv.end(), recipe.Args.begin(), recipe.Args.end());
  argv.push_back(file.string());
  std::string out;
  const int rc = Run(argv, &out);
  if (rc != 0)
    ADD_FAILURE() << "ffmpeg failed making " << file << ": " << out;
  return file;
}

// Two one-second colour inputs are joined into 50 pictures. The two-second tone is cut to the
// video by -shortest. With keyInterval 25, key pictures fall at 0 and 25.
bool MakeRedBlueClip(const fs::path &file, int keyInterval, bool sound) {
  std::vector<std::string> argv = {"ffmpeg", "-v",    "error", "-y",
                                   "-f",     "lavfi", "-i",    "color=c=red:s=160x120:r=25:d=1",
                                   "-f",     "lavfi", "-i",    "color=c=blue:s=160x120:r=25:d=1"};
  if (sound)
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=2"});
  argv.insert(argv.end(), {"-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]"});
  if (sound)
    argv.insert(argv.end(), {"-map", "2:a", "-c:a", "aac", "-shortest"});
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", std::to_string(keyInterval), "-pix_fmt",
                           "yuv420p", file.string()});
  std::string out;
  if (Run(argv, &out) == 0)
    return true;
  ADD_FAILURE() << "ffmpeg failed making " << file << ": " << out;
  return false;
}

namespace {

// Big-endian read; each byte goes through unsigned char so values of 0x80 and above do not
// sign-extend.
uint32_t Be32(const std::string &b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Writes the most significant byte first: i = 0 shifts by 24.
void PutBe32(std::string &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

struct TBox {
  size_t Start, Body, End; // the box, its content, one past its end
  std::string Type;
};

// The boxes directly inside [from, to).
std::vector<TBox> Boxes(const std::string &b, size_t from, size_t to) {
  // A size of 1 means a 64-bit size follows and the header is 16 bytes; 0 means the box runs to
  // `to`. Parsing stops at the first box smaller than its header or running past `to`, so a
  // damaged file still yields the boxes before the damage. A 24-byte "ftyp" at 0 gives Start 0,
  // Body 8, End 24.
  std::vector<TBox> boxes;
  size_t at = from;
  while (at + 8 <= to) {
    uint64_t size = Be32(b, at);
    size_t header = 8;
    if (size == 1 && at + 16 <= to) {
      size = static_cast<uint64_t>(Be32(b, at + 8)) << 32 | Be32(b, at + 12);
      header = 16;
    } else if (size == 0) {
      size = to - at;
    }
    if (size < header || at + size > to)
      break;
    boxes.push_back({at, at + header, at + static_cast<size_t>(size), b.substr(at + 4, 4)});
    at += static_cast<size_t>(size);
  }
  return boxes;
}

// The first box of that type, as a copy.
std::optional<TBox> Find(const std::vector<TBox> &boxes, const char *type) {
  for (const TBox &box : boxes)
    if (box.Type == type)
      return box;
  return std::nullopt;
}

} // namespace

bool SetMp4Rotation(const fs::path &file, int clockwiseDegrees, bool mirrored) {
  // Sizes never change, so box offsets found before the patch stay valid.
  std::string b = ReadFileBytes(file);
  // Rows (a b u) (c d v) (x y w) map a picture point [px py 1] to the
  // display; a, b, c, d, x, y are 16.16 fixed point, u, v, w 2.30. A
  // clockwise quarter turn maps (px, py) to (-py, px) plus a shift that
  // brings the picture back into view (the readers ignore the shift).
  const uint32_t one = 0x10000, minusOne = 0xFFFF0000u;
  uint32_t a = one, bb = 0, c = 0, d = one;
  // Negative turns are normalized, -90 becoming 270; any other angle, such as 45, keeps the
  // identity.
  switch ((clockwiseDegrees % 360 + 360) % 360) {
  case 90:
    // Traced: x' = a·px + c·py = -py and y' = b·px + d·py = px, the quarter turn above.
    a = 0, bb = one, c = minusOne, d = 0;
    break;
  case 180:
    a = minusOne, d = minusOne;
    break;
  case 270:
    a = 0, bb = minusOne, c = one, d = 0;
    break;
  default:
    break;
  }
  // The mirror first: the picture's x is negated before the rotation,
  // which negates the matrix's first row.
  if (mirrored) {
    // Unsigned negation gives two's complement: one becomes 0xFFFF0000, which is -1 in 16.16, and
    // 0 stays 0.
    a = 0u - a;
    bb = 0u - bb;
  }
  int patched = 0;
  const auto top = Boxes(b, 0, b.size());
  if (const auto moov = Find(top, "moov")) {
    for (const TBox &trak : Boxes(b, moov->Body, moov->End)) {
      if (trak.Type != "trak")
        continue;
      const auto inTrak = Boxes(b, trak.Body, trak.End);
      const auto tkhd = Find(inTrak, "tkhd");
      const auto mdia = Find(inTrak, "mdia");
      const auto hdlr = mdia ? Find(Boxes(b, mdia->Body, mdia->End), "hdlr") : std::nullopt;
      // hdlr: version/flags, pre-defined, then the handler type.
      if (!tkhd || !hdlr || hdlr->Body + 12 > hdlr->End || b.substr(hdlr->Body + 8, 4) != "vide")
        continue;
      // tkhd: version/flags; times, track id and duration (version 1: 32
      // bytes, else 20); 8 reserved, layer, group, volume, 2 reserved; matrix.
      const bool v1 = b[tkhd->Body] == 1;
      // Version 0 puts the matrix at Body+40 and version 1 at Body+56; the nine 4-byte entries
      // need 36 bytes.
      const size_t matrix = tkhd->Body + 4 + (v1 ? 32 : 20) + 16;
      if (matrix + 36 > tkhd->End)
        continue;
      // Shifts and u, v are zero; 0x40000000 is w = 1 in 2.30.
      const uint32_t values[9] = {a, bb, 0, c, d, 0, 0, 0, 0x40000000};
      for (int i = 0; i < 9; ++i)
        PutBe32(b, matrix + 4 * static_cast<size_t>(i), values[i]);
      ++patched;
    }
  }
  // When nothing was patched the file is left untouched.
  if (patched == 0) {
    ADD_FAILURE() << "no video track header in " << file;
    return false;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
  if (!out) {
    ADD_FAILURE() << "cannot rewrite " << file;
    return false;
  }
  return true;
}

std::map<std::string, std::string> Probe(const fs::path &file) {
  std::map<std::string, std::string> facts;
  std::string out;
  // A failed ffprobe gives an empty map, without even "stream.count".
  if (Run({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "flat=s=.", file.string()}, &out) != 0)
    return facts;
  std::istringstream in(out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // "streams.stream.0.codec_name" -> "stream.0.codec_name"
    if (key.rfind("streams.", 0) == 0)
      key = key.substr(8);
    // stream.count is the number of stream keys containing ".index".
    if (key.rfind("stream.", 0) == 0 && key.find(".index") != std::string::npos)
      ++count;
    facts[key] = value;
  }
  // Set whenever ffprobe succeeded, so a file without streams reads "0".
  facts["stream.count"] = std::to_string(count);
  return facts;
}

long CountPackets(const fs::path &file, int streamIndex, bool countFrames) {
  std::string out;
  const std::string entry = countFrames ? "stream=nb_read_frames" : "stream=nb_read_packets";
  if (Run({"ffprobe", "-v", "error", countFrames ? "-count_frames" : "-count_packets", "-select_streams",
           std::to_string(streamIndex), "-show_entries", entry, "-of", "csv=p=0", file.string()},
          &out) != 0)
    return -1;
  try {
    // std::stol skips leading spaces and stops at the newline; output with no number throws, which
    // gives -1.
    return std::stol(out);
  } catch (...) {
    return -1;
  }
}

// Pixels are summed with Y and divided by the area; Y finds pixel (x, y) of picture 2 in a 160x120
// file at (2·120+y)·160+x.
double GreyPictures::Mean(size_t picture, int x0, int y0, int x1, int y1) const {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      sum += Y(picture, x, y);
  return sum / ((x1 - x0) * (y1 - y0));
}

GreyPictures DecodeGrey(const fs::path &file, int width, int height) {
  GreyPictures d;
  d.Width = width;
  d.Height = height;
  std::string out;
  EXPECT_EQ(Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                 "csv=p=0", file.string()},
                &out),
            0);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty())
      d.Times.push_back(std::stod(line));
  // Passthrough keeps every decoded picture, so the raw file should hold exactly one picture per
  // ffprobe time: 50 pictures of 160x120 make 960000 bytes.
  const fs::path raw = file.string() + ".gray";
  EXPECT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                 "rawvideo", "-pix_fmt", "gray", raw.string()}),
            0);
  d.Luma = ReadFileBytes(raw);
  EXPECT_EQ(d.Luma.size(), d.Times.size() * width * height);
  return d;
}

void LoadLibrariesOrFail() {
  // FAIL() returns from this function only; a caller that must stop has to check for a fatal
  // failure itself.
  if (!FFLoader().LoadLibs(CONVERTER_LIBS))
    FAIL() << "cannot load the media libraries: " << FFLoader().LastErrMsg();
}

std::string ReadFileBytes(const fs::path &file) {
  // A missing file gives an empty string.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const fs::path &file, const std::string &text) {
  // Binary mode keeps newlines exactly as given.
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// Only the name's pointer is stored, so name must outlive the object. The old value is copied
// because setenv may invalidate getenv's pointer.
EnvScope::EnvScope(const char *name, const std::string &value) : FName(name) {
  if (const char *old = std::getenv(name)) {
    FHad = true;
    FOld = old;
  }
  setenv(name, value.c_str(), 1);
}

EnvScope::~EnvScope() {
  if (FHad)
    setenv(FName, FOld.c_str(), 1);
  else
    unsetenv(FName);
}

ZoneScope::ZoneScope(const char *zone) {
  if (const char *old = std::getenv("TZ")) {
    FHad = true;
    FOld = old;
  }
  setenv("TZ", zone, 1);
  // tzset makes the C library's local-time functions take the new zone immediately.
  tzset();
}

ZoneScope::~ZoneScope() {
  if (FHad)
    setenv("TZ", FOld.c_str(), 1);
  else
    unsetenv("TZ");
  // tzset again, so local time follows the restored zone.
  tzset();
}

std::string ErrorOf(const std::function<void()> &f) {
  // Only EFFmpegError is caught; any other exception leaves this function.
  try {
    f();
  } catch (const EFFmpegError &e) {
    return e.what();
  }
  return {};
}

} // namespace vt
