/*
 * Writes the preview's snapshot pictures. SaveSnapshots reads the snapshot keys, has the global
 * object make sure the folder exists, and hands off to WriteSnapshots. WriteSnapshots encodes the
 * full picture and a small one as BMP and/or JPEG and stores each under a fixed name. The small
 * picture is the caller's when given, otherwise the full one stretched by StretchBitmap's two-pass
 * fixed-point filter. Every file goes through WriteFileReplacing, which writes a hidden temporary
 * beside the target, syncs it and renames it over the target.
 */
#include "Snapshot.h"

#include "AppSettings.h"
#include "BmpFile.h"
#include "GlobalUnit.h"
#include "IniFile.h"

#include <turbojpeg.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace fs = std::filesystem;

int ClampJpgQuality(int quality) {
  // Quality 0 becomes 1 and 150 becomes 100, the range tjCompress2 accepts.
  return std::clamp(quality, 1, 100);
}

TSnapshotOptions ReadSnapshotOptions(const TIniFile &settings) {
  TSnapshotOptions o;
  const TAppSettings s(settings);
  o.Folder = s.SnapOutputDir();
  o.FullSize = s.SnapFullSize();
  o.SmallSize = s.SnapSmallSize();
  o.Bmp = s.SnapBmp();
  o.Jpg = s.SnapJpg();
  // The values are used as read, with no tick rule applied, so a file with both formats off writes
  // no picture.
  o.JpgQuality = s.JpgCmp();
  return o;
}

// ---- stretching ----

namespace {

// Weights are fixed point with 14 fraction bits, so each output sample's weights sum to 16384.
constexpr int kWeightBits = 14;

struct TTap {
  int Index;
  int Weight; // sums to 1 << kWeightBits per output sample
};

// For each of dst output samples, the source samples and their weights of a
// triangle filter that widens with the shrink factor (plain linear
// interpolation when enlarging). Edges repeat the outermost sample.
std::vector<std::vector<TTap>> Taps(int src, int dst) {
  std::vector<std::vector<TTap>> taps(static_cast<size_t>(dst));
  const double scale = static_cast<double>(dst) / src;
  // Enlarging keeps a support of 1, which is linear interpolation; shrinking by 4 widens it to 4
  // source samples on each side, so every source sample contributes.
  const double support = std::max(1.0, 1.0 / scale);
  for (int i = 0; i < dst; ++i) {
    // Maps the middle of output pixel i into source coordinates: shrinking 640 to 160, output 0
    // centres at 1.5, and j runs from -2 to 5.
    const double centre = (i + 0.5) / scale - 0.5;
    const int first = static_cast<int>(std::floor(centre - support)) + 1;
    const int last = static_cast<int>(std::ceil(centre + support)) - 1;
    std::vector<double> w;
    std::vector<int> at;
    double total = 0;
    for (int j = first; j <= last; ++j) {
      const double v = 1.0 - std::abs(j - centre) / support;
      if (v <= 0)
        continue;
      const int k = std::clamp(j, 0, src - 1);
      // Out-of-range j clamp to the edge sample and, being consecutive, merge into one tap. In the
      // 640-to-160 example, j = -2, -1 and 0 all land on 0 with weight 0.125 + 0.375 + 0.625 =
      // 1.125.
      if (!at.empty() && at.back() == k)
        w.back() += v;
      else {
        at.push_back(k);
        w.push_back(v);
      }
      total += v;
    }
    if (at.empty()) { // cannot happen with support >= 1; be safe
      at.push_back(std::clamp(static_cast<int>(std::lround(centre)), 0, src - 1));
      w.push_back(1.0);
      total = 1.0;
    }
    auto &out = taps[static_cast<size_t>(i)];
    int sum = 0;
    size_t biggest = 0;
    for (size_t k = 0; k < at.size(); ++k) {
      // Weights are divided by total and then rounded. The rounding drift goes to the largest tap,
      // so the sum is exactly 16384 and a flat area keeps its value.
      const int q = static_cast<int>(std::lround(w[k] / total * (1 << kWeightBits)));
      out.push_back({at[k], q});
      sum += q;
      if (q > out[biggest].Weight)
        biggest = k;
    }
    out[biggest].Weight += (1 << kWeightBits) - sum;
  }
  return taps;
}

uint8_t Round(int64_t acc) {
  // Adds half of 16384 before the shift, so the result rounds to nearest; the clamp holds it to
  // 0..255.
  const int64_t v = (acc + (1 << (kWeightBits - 1))) >> kWeightBits;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

} // namespace

TBitmap24 StretchBitmap(const TBitmap24 &source, int width, int height) {
  if (source.Empty() || width <= 0 || height <= 0)
    return TBitmap24();
  // Taps depend only on the sizes, so they are computed once per axis and reused for every row and
  // column.
  const auto tx = Taps(source.Width(), width);
  const auto ty = Taps(source.Height(), height);
  // Across first into rows of the new width, then down.
  TBitmap24 across(width, source.Height());
  for (int y = 0; y < source.Height(); ++y) {
    const uint8_t *s = source.ScanLine(y);
    uint8_t *d = across.ScanLine(y);
    // Pixels are 3 bytes, so tap index k addresses bytes 3k to 3k+2, one for each channel.
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        int64_t acc = 0;
        for (const TTap &t : tx[static_cast<size_t>(x)])
          acc += int64_t{t.Weight} * s[3 * t.Index + c];
        d[3 * x + c] = Round(acc);
      }
  }
  TBitmap24 out(width, height);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    uint8_t *d = out.ScanLine(y);
    // The vertical pass works byte by byte along whole rows, because every channel in a column
    // uses the same taps.
    for (size_t i = 0; i < rowBytes; ++i) {
      int64_t acc = 0;
      for (const TTap &t : ty[static_cast<size_t>(y)])
        acc += int64_t{t.Weight} * across.ScanLine(t.Index)[i];
      d[i] = Round(acc);
    }
  }
  return out;
}

// ---- JPEG ----

namespace {
struct TTurboHandleCloser {
  void operator()(void *h) const { tjDestroy(h); }
};
struct TTurboBufferFree {
  void operator()(unsigned char *p) const { tjFree(p); }
};
} // namespace

std::vector<uint8_t> EncodeJpeg(const TBitmap24 &bitmap, int quality) {
  if (bitmap.Empty())
    throw ESnapshotError("Cannot encode an empty picture as JPEG");
  // The handle and, below, the output buffer are held by unique_ptr, so every throw releases them
  // through tjDestroy and tjFree.
  std::unique_ptr<void, TTurboHandleCloser> handle(tjInitCompress());
  if (!handle)
    throw ESnapshotError(std::string("Cannot start the JPEG encoder: ") + tjGetErrorStr2(nullptr));
  unsigned char *raw = nullptr;
  unsigned long size = 0;
  // Rows are read as BGR using the bitmap's stride and encoded with 4:2:0 chroma subsampling; the
  // library allocates raw and stores its length in size.
  const int rc = tjCompress2(handle.get(), bitmap.Bits(), bitmap.Width(), bitmap.Stride(), bitmap.Height(), TJPF_BGR,
                             &raw, &size, TJSAMP_420, ClampJpgQuality(quality), 0);
  std::unique_ptr<unsigned char, TTurboBufferFree> owned(raw);
  if (rc != 0 || !raw)
    throw ESnapshotError(std::string("Cannot encode the picture as JPEG: ") + tjGetErrorStr2(handle.get()));
  // The bytes are copied out before owned frees the library's buffer.
  return std::vector<uint8_t>(raw, raw + size);
}

// ---- files ----

namespace {

std::string SystemReason(int err) {
  return std::strerror(err);
}

[[noreturn]] void FailWrite(const fs::path &file, int err) {
  throw ESnapshotError("Cannot write snapshot file " + file.string() + ": " + SystemReason(err));
}

// A name beside file that no one else uses: hidden, with a random tail.
fs::path TemporaryName(const fs::path &file) {
  // The process id, a per-process counter and a random number keep names apart across processes
  // and threads; a clash is still possible, and WriteFileReplacing retries on one.
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng(std::random_device{}());
  return file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++) + "-" + std::to_string(rng() % 1000000) + ".part");
}

} // namespace

void WriteFileReplacing(const fs::path &file, const std::vector<uint8_t> &bytes) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TemporaryName(file);
    // 0666 less the umask: the same permissions a plain create would give.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      FailWrite(file, errno);
  }
  // After 100 taken names, the write fails with EEXIST.
  if (fd < 0)
    FailWrite(file, EEXIST);

  // Once the temporary exists, every write or sync failure closes and removes it before throwing,
  // so no .part file is left behind.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    FailWrite(file, err);
  };
  const uint8_t *p = bytes.data();
  size_t left = bytes.size();
  // write may store fewer bytes than asked, so the loop carries on from where it stopped and
  // retries calls interrupted by a signal.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      abandon(errno);
    }
    // A zero-byte write would make no progress and loop forever, so it is reported as EIO.
    if (n == 0)
      abandon(EIO);
    p += n;
    left -= static_cast<size_t>(n);
  }
  // On disk before it takes the final name: a crash or power loss right
  // after the rename must not leave an empty picture behind.
  if (::fsync(fd) != 0)
    abandon(errno);
  // abandon is not used here because the descriptor is gone after close, whatever its result.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    FailWrite(file, err);
  }
  // The temporary sits in the same folder, so rename replaces the target in one step, and a reader
  // sees either the old file or the complete new one.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    FailWrite(file, err);
  }
}

std::vector<fs::path> WriteSnapshots(const TSnapshotOptions &options, const TBitmap24 &full, const TBitmap24 &small) {
  std::vector<fs::path> written;
  // An empty full picture writes nothing and returns an empty list before the folder is checked.
  if (full.Empty())
    return written;
  if (options.Folder.empty())
    throw ESnapshotError("No snapshot folder is set");
  // The small picture is made only when some format will use it.
  const bool wantSmall = options.SmallSize && (options.Bmp || options.Jpg);
  TBitmap24 made;
  const TBitmap24 *smallPicture = &small;
  // A caller's small picture is used as given; only an empty one makes the full picture stretch to
  // kSnapshotSmallWidth by kSnapshotSmallHeight.
  if (wantSmall && small.Empty()) {
    made = StretchBitmap(full, kSnapshotSmallWidth, kSnapshotSmallHeight);
    smallPicture = &made;
  }

  // Each file is recorded after it is written. A throw on a later file leaves the earlier files on
  // disk, and the list is not returned.
  auto write = [&](const char *name, const std::vector<uint8_t> &bytes) {
    const fs::path file = options.Folder / name;
    WriteFileReplacing(file, bytes);
    written.push_back(file);
  };
  if (options.Bmp) {
    if (options.FullSize)
      write("Snapshot_full.bmp", EncodeBmp24(full));
    if (options.SmallSize)
      write("Snapshot_small.bmp", EncodeBmp24(*smallPicture));
  }
  if (options.Jpg) {
    if (options.FullSize)
      write("Snapshot_full.jpg", EncodeJpeg(full, options.JpgQuality));
    if (options.SmallSize)
      write("Snapshot_small.jpg", EncodeJpeg(*smallPicture, options.JpgQuality));
  }
  return written;
}

TSnapshotResult SaveSnapshots(const TGlobalObject &global, const TBitmap24 &full, const TBitmap24 &small) {
  TSnapshotOptions options = ReadSnapshotOptions(global.Settings());
  TSnapshotResult result;
  // With no picture, the result is empty and EnsureFolder is never called.
  if (full.Empty())
    return result;
  // result.Folder holds the folder EnsureFolder returns, the one the files are written to.
  options.Folder = global.EnsureFolder(options.Folder.string(), SNAPSHOT_FOLDER_KEY);
  result.Folder = options.Folder;
  result.Files = WriteSnapshots(options, full, small);
  return result;
}
