// Snapshot pictures: which files the settings choose, their sizes and
// colours read back (BMP by our reader, JPEG by libjpeg-turbo's decoder),
// the settings' defaults and clamping, and failures that must leave no
// partial picture under a final name.

#include "Bitmaps.h"
#include "BmpFile.h"
#include "GlobalUnit.h"
#include "IniFile.h"
#include "Snapshot.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// Pixels are stored blue, green, red, so kRed has 255 in its last byte; this matches the TJPF_BGR
// order DecodeJpeg asks for.
constexpr vt::Px kRed{0, 0, 255}, kBlue{255, 0, 0};

// Left half red, right half blue; an odd width so that rows are padded.
TBitmap24 RedBlue(int w, int h) {
  TBitmap24 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Columns below w / 2 are red: for a width of 401 that is columns 0 to 199, and columns 200
      // to 400 are blue.
      const vt::Px &c = x < w / 2 ? kRed : kBlue;
      // Each pixel takes three bytes from the start of its scan line, so padding at the row's end
      // is never written.
      std::copy(c.begin(), c.end(), b.ScanLine(y) + 3 * x);
    }
  return b;
}

// Only the folder's own entries are listed, by file name; a set lets tests compare the exact
// contents regardless of order.
std::set<std::string> FilesIn(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// The JPEG decoded to BGR; also reports its chroma subsampling.
TBitmap24 DecodeJpeg(const fs::path &file, int *subsampling = nullptr) {
  // The whole file is read into memory, and libjpeg reads from that buffer.
  const std::string bytes = vt::ReadFileBytes(file);
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = -1, space = -1;
  auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  TBitmap24 out;
  // The header gives the size before any pixels are decoded; if it fails, out stays empty and the
  // subsampling stays -1.
  if (tjDecompressHeader3(h, data, bytes.size(), &w, &ht, &sub, &space) == 0) {
    out.SetSize(w, ht);
    // The bitmap's stride is passed as the pitch, so padded rows line up; a failed decode gives
    // back an empty bitmap.
    if (tjDecompress2(h, data, bytes.size(), out.Bits(), w, out.Stride(), ht, TJPF_BGR, 0) != 0)
      out = TBitmap24();
  }
  // The handle is freed on every path, including failure.
  tjDestroy(h);
  if (subsampling)
    *subsampling = sub;
  return out;
}

// Each channel is checked separately; a tolerance of 0 asks for an exact match.
bool Near(const vt::Px &a, const vt::Px &b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance)
      return false;
  return true;
}

using vt::EnvScope;

// A global object whose settings file, home and snapshot folder live in a
// temporary folder.
struct SnapshotSetup {
  vt::TempDir dir;
  EnvScope home{"HOME", dir.path().string()};
  // Members are built in the order they are declared, so the global object is made only after HOME
  // points into the temporary folder.
  TGlobalObject global;
  std::vector<std::string> warnings;
  fs::path snaps = dir / "snaps";
  SnapshotSetup() {
    global.SetSettingsFileName((dir / "settings.ini").string());
    // Warnings are collected so tests can count them; the first argument is ignored.
    global.OnWarning = [this](const std::string &, const std::string &text) { warnings.push_back(text); };
    global.Settings().WriteString("settings", "snapOutPutDir", snaps.string());
  }
  void Set(const char *key, const std::string &value) { global.Settings().WriteString("settings", key, value); }
};

} // namespace

TEST(Snapshot, SettingsChooseExactlyTheFilesWithTheirSizesAndColours) {
  struct Case {
    const char *full, *small, *bmp, *jpg;
    std::set<std::string> files;
  };
  const std::string fb = "Snapshot_full.bmp", sb = "Snapshot_small.bmp", fj = "Snapshot_full.jpg",
                    sj = "Snapshot_small.jpg";
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {fb, sb, fj, sj}}, // defaults: everything
      {"1", "1", "0", "1", {fj, sj}},
      {"1", "1", "1", "0", {fb, sb}},
      {"0", "1", "1", "1", {sb, sj}},
      {"1", "0", "1", "0", {fb}},
      {"2", "1", "1", "1", {sb, sj}}, // only 1 means on
      {"0", "0", "1", "1", {}},
      {"1", "1", "0", "0", {}},
  };
  // Larger than the small size, so that the small pictures are shrunk.
  const TBitmap24 full = RedBlue(401, 301);
  // A fresh setup for each case keeps one case's files out of the next case's folder listing.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.full << c.small << c.bmp << c.jpg);
    SnapshotSetup s;
    const char *keys[] = {"snapFullSize", "snapSmallSize", "snapBmp", "snapJpg"};
    const char *values[] = {c.full, c.small, c.bmp, c.jpg};
    // A null value leaves the key unset, so the setting's default applies.
    for (int i = 0; i < 4; ++i)
      if (values[i])
        s.Set(keys[i], values[i]);

    // An empty small picture makes the small files come from shrinking the full one.
    const TSnapshotResult r = SaveSnapshots(s.global, full, TBitmap24());
    EXPECT_EQ(r.Folder, s.snaps);
    EXPECT_TRUE(s.warnings.empty());
    // Comparing the whole set shows that no extra or leftover files were written.
    EXPECT_EQ(FilesIn(s.snaps), c.files);
    EXPECT_EQ(r.Files.size(), c.files.size());

    for (const std::string &name : c.files) {
      SCOPED_TRACE(name);
      const bool isFull = name.find("full") != std::string::npos;
      // A file's expected size is chosen by "full" in its name; every other file must have the
      // fixed small size.
      const int w = isFull ? 401 : kSnapshotSmallWidth, h = isFull ? 301 : kSnapshotSmallHeight;
      TBitmap24 back;
      int tolerance = 0;
      if (name.ends_with(".bmp")) {
        ASSERT_TRUE(LoadBmpFile(s.snaps / name, back));
      } else {
        int sub = -1;
        back = DecodeJpeg(s.snaps / name, &sub);
        // The JPEG must use 4:2:0 chroma subsampling.
        EXPECT_EQ(sub, TJSAMP_420);
        tolerance = 40; // quality 30 by default
      }
      ASSERT_EQ(back.Width(), w);
      ASSERT_EQ(back.Height(), h);
      // The samples are at a quarter and three quarters of the width, mid-height, well inside each
      // colour half; for 401 wide they are columns 100 and 300.
      EXPECT_TRUE(Near(vt::Pixel(back, w / 4, h / 2), kRed, tolerance));
      EXPECT_TRUE(Near(vt::Pixel(back, 3 * w / 4, h / 2), kBlue, tolerance));
    }
  }
}

TEST(Snapshot, GivenSmallPictureIsWrittenAsIs) {
  SnapshotSetup s;
  // With JPEG off, the read-back pixels can be compared exactly.
  s.Set("snapJpg", "0");
  // The small picture, 17 by 9, is not the small size, so a match shows it was not resized.
  const TBitmap24 full = RedBlue(33, 21), small = vt::RandomPicture(17, 9, 3);
  SaveSnapshots(s.global, full, small);
  TBitmap24 back;
  ASSERT_TRUE(LoadBmpFile(s.snaps / "Snapshot_small.bmp", back));
  EXPECT_TRUE(vt::SamePixels(back, small));
  ASSERT_TRUE(LoadBmpFile(s.snaps / "Snapshot_full.bmp", back));
  EXPECT_TRUE(vt::SamePixels(back, full));
}

TEST(Snapshot, OptionsDefaultsAndQualityClamping) {
  struct Case {
    const char *stored; // jpgCmp, nullptr = absent
    int quality;
  };
  for (const Case &c : {Case{nullptr, 30}, Case{"75", 75}, Case{"0", 1}, Case{"-5", 1}, Case{"101", 100},
                        Case{"500", 100}, Case{"abc", 30}}) {
    SnapshotSetup s;
    if (c.stored)
      s.Set("jpgCmp", c.stored);
    // The failure message shows the stored text, or "absent".
    EXPECT_EQ(ReadSnapshotOptions(s.global.Settings()).JpgQuality, c.quality) << (c.stored ? c.stored : "absent");
  }
  // A quality the encoder would refuse still gives a picture.
  SnapshotSetup s;
  // 500 is clamped to 100, and only the full JPEG is written.
  s.Set("jpgCmp", "500");
  s.Set("snapBmp", "0");
  s.Set("snapSmallSize", "0");
  SaveSnapshots(s.global, RedBlue(40, 30), TBitmap24());
  // A width of 40 shows the file decoded.
  EXPECT_EQ(DecodeJpeg(s.snaps / "Snapshot_full.jpg").Width(), 40);

  // Nothing stored: every choice on, the default folder.
  vt::TempDir dir;
  // HOME is pointed at a new folder so the default folder can be predicted as HOME/reelshift.
  EnvScope home("HOME", dir.path().string());
  const TSnapshotOptions o = ReadSnapshotOptions(TIniFile(dir / "missing.ini"));
  EXPECT_TRUE(o.FullSize && o.SmallSize && o.Bmp && o.Jpg);
  EXPECT_EQ(o.Folder, dir / "reelshift");
}

TEST(Snapshot, EmptyPictureWritesNothing) {
  SnapshotSetup s;
  const TSnapshotResult r = SaveSnapshots(s.global, TBitmap24(), TBitmap24());
  EXPECT_TRUE(r.Files.empty());
  // The snapshot folder is not even created.
  EXPECT_FALSE(fs::exists(s.snaps));
}

TEST(Snapshot, FolderThatCannotBeMadeFallsBackForThisSnapshot) {
  SnapshotSetup s;
  // A regular file named "file" makes any path beneath it impossible to create.
  std::ofstream(s.dir / "file") << "x";
  const fs::path bad = s.dir / "file" / "sub";
  s.Set("SnapOutPutDir", bad.string());
  const TSnapshotResult r = SaveSnapshots(s.global, RedBlue(20, 10), TBitmap24());
  const fs::path fallback = s.dir / "reelshift";
  // The fallback raises exactly one warning.
  EXPECT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(r.Folder, fallback);
  // Four files means all the defaults were written into the fallback folder.
  EXPECT_EQ(FilesIn(fallback).size(), 4u);
  // The stored folder setting is rewritten to the fallback.
  EXPECT_EQ(s.global.Settings().ReadString("settings", "SnapOutPutDir", ""), fallback.string());
}

TEST(Snapshot, UnwritableFolderIsAClearErrorAndWritesNothing) {
  vt::TempDir dir;
  std::ofstream(dir / "file") << "x";
  TSnapshotOptions o;
  o.Folder = dir / "file"; // a regular file: nothing can be created in it, even as root
  try {
    WriteSnapshots(o, RedBlue(20, 10), TBitmap24());
    ADD_FAILURE() << "no error";
  } catch (const ESnapshotError &e) {
    // The error names the first file tried and carries the system's reason.
    EXPECT_NE(std::string(e.what()).find((dir / "file" / "Snapshot_full.bmp").string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
  // Nothing but the blocking file remains.
  EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"file"});
}

TEST(Snapshot, FullDiskKeepsThePreviousPictureAndLeavesNoPart) {
  vt::TempDir dir;
  const TBitmap24 old = RedBlue(8, 8);
  // This picture must still be there after the failed write.
  ASSERT_TRUE(SaveBmpFile(dir / "Snapshot_full.bmp", old));
  TSnapshotOptions o;
  o.Folder = dir.path();
  o.SmallSize = false;
  o.Jpg = false;

  // A file size limit makes writes past 4 KiB fail as a full disk would.
  struct sigaction ignore = {}, before = {};
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
  // process.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &before);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  // A 200 by 100 BMP has 600-byte rows, about 60000 bytes in all, far past the 4096-byte limit.
  limit.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::string error;
  try {
    WriteSnapshots(o, RedBlue(200, 100), TBitmap24());
  } catch (const ESnapshotError &e) {
    error = e.what();
  }
  // The limit and the signal handler are restored before any assertion, so an early return cannot
  // leave them in place.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &before, nullptr);

  EXPECT_NE(error.find("Cannot write snapshot file " + (dir / "Snapshot_full.bmp").string() + ": "), std::string::npos)
      << error;
  // No temporary or partial file is left beside the old picture.
  EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"Snapshot_full.bmp"});
  TBitmap24 back;
  ASSERT_TRUE(LoadBmpFile(dir / "Snapshot_full.bmp", back));
  EXPECT_TRUE(vt::SamePixels(back, old));
}

TEST(Snapshot, StretchAveragesWhenShrinkingAndKeepsFlatColours) {
  // A one-pixel checkerboard shrunk four times is an even grey: sampling
  // single pixels would give black or white.
  TBitmap24 board(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      std::fill_n(board.ScanLine(y) + 3 * x, 3, ((x + y) & 1) ? 255 : 0);
  // Each output pixel covers a 4 by 4 block of 8 white and 8 black pixels, which averages 127.5.
  const TBitmap24 small = StretchBitmap(board, 16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_TRUE(Near(vt::Pixel(small, x, y), {128, 128, 128}, 8)) << x << "," << y;

  // Enlarging a flat colour keeps it exactly, to the edges.
  TBitmap24 flat(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      std::copy(kRed.begin(), kRed.end(), flat.ScanLine(y) + 3 * x);
  // Corners, centres and edges are all checked for exact red.
  const TBitmap24 big = StretchBitmap(flat, 370, 240);
  for (int y : {0, 119, 239})
    for (int x : {0, 185, 369})
      EXPECT_EQ(vt::Pixel(big, x, y), kRed);
  // A zero width gives an empty bitmap.
  EXPECT_TRUE(StretchBitmap(flat, 0, 10).Empty());
}
