#include "core/OutputFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Names handed out to tasks of this process, by their normal absolute form,
// with the number of holders.
std::mutex gReservedMutex;
std::map<std::string, int> gReserved;

std::string ReservationKey(const std::string &path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

bool Reserved(const std::string &path) {
  const std::string key = ReservationKey(path);
  std::lock_guard lock(gReservedMutex);
  return gReserved.count(key) != 0;
}

bool ExistsOnDisk(const std::string &path) {
  struct stat sb {};
  return ::lstat(path.c_str(), &sb) == 0;
}

// Cuts a UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(const std::string &text, size_t max) {
  if (text.size() <= max)
    return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    --n;
  return text.substr(0, n);
}

// rename that fails with EEXIST instead of replacing.
int MoveNoReplace(const std::string &from, const std::string &to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP)
    return err;
  // The file system does not know the flag (some network and user-space
  // file systems): a hard link is just as exclusive.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK && err != ENOSYS)
    return err;
  // No links either (FAT): look, then rename; the best such a file system
  // allows.
  if (ExistsOnDisk(to))
    return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::string NumberedOutputName(const std::string &base, const std::string &suffix, int n) {
  if (n <= 0)
    return base + "_(new)" + suffix;
  return base + "_(new_" + std::to_string(n) + ")" + suffix;
}

bool OutputNameTaken(const std::string &path) {
  return ExistsOnDisk(path) || Reserved(path);
}

std::string FreeOutputName(const std::string &base, const std::string &suffix) {
  std::string candidate = NumberedOutputName(base, suffix, 0);
  for (int n = 1; OutputNameTaken(candidate); ++n)
    candidate = NumberedOutputName(base, suffix, n);
  return candidate;
}

std::string NextFreeOutputName(const std::string &path) {
  const fs::path p(path);
  const std::string suffix = p.extension().string();
  std::string stem = p.stem().string();
  int n = 0;
  static const std::string kFirst = "_(new)";
  static const std::string kNumbered = "_(new_";
  if (stem.size() > kFirst.size() && stem.compare(stem.size() - kFirst.size(), kFirst.size(), kFirst) == 0) {
    stem.erase(stem.size() - kFirst.size());
    n = 1;
  } else if (const size_t at = stem.rfind(kNumbered); at != std::string::npos && stem.back() == ')') {
    const std::string digits = stem.substr(at + kNumbered.size(), stem.size() - 1 - at - kNumbered.size());
    if (!digits.empty() && digits.size() < 9 && digits.find_first_not_of("0123456789") == std::string::npos) {
      n = std::stoi(digits) + 1;
      stem.erase(at);
    }
  }
  const std::string base = (p.parent_path() / stem).string();
  std::string candidate = NumberedOutputName(base, suffix, n);
  while (OutputNameTaken(candidate))
    candidate = NumberedOutputName(base, suffix, ++n);
  return candidate;
}

TOutputNameReservation::TOutputNameReservation(TOutputNameReservation &&other) noexcept
    : FPath(std::move(other.FPath)), FKey(std::move(other.FKey)) {
  other.FPath.clear();
  other.FKey.clear();
}

TOutputNameReservation &TOutputNameReservation::operator=(TOutputNameReservation &&other) noexcept {
  if (this != &other) {
    Reset();
    FPath = std::move(other.FPath);
    FKey = std::move(other.FKey);
    other.FPath.clear();
    other.FKey.clear();
  }
  return *this;
}

void TOutputNameReservation::Reset(const std::string &path) {
  const std::string key = path.empty() ? std::string() : ReservationKey(path);
  std::lock_guard lock(gReservedMutex);
  if (!FKey.empty()) {
    const auto it = gReserved.find(FKey);
    if (it != gReserved.end() && --it->second <= 0)
      gReserved.erase(it);
  }
  FPath = path;
  FKey = key;
  if (!FKey.empty())
    ++gReserved[FKey];
}

std::string CreateTemporaryBeside(const std::string &target, int &err) {
  const fs::path path(target);
  const fs::path dir = path.parent_path();
  const std::string base = CutUtf8(path.filename().string(), 200);
  static thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    const fs::path candidate = dir / ("." + base + "." + suffix + ".part");
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate.string();
    }
    if (errno != EEXIST) {
      err = errno;
      return {};
    }
  }
  err = EEXIST;
  return {};
}

int CommitWithoutReplacing(const std::string &temporary, std::string &target) {
  std::string name = target;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const int err = MoveNoReplace(temporary, name);
    if (err == 0) {
      target = name;
      return 0;
    }
    if (err != EEXIST)
      return err;
    name = NextFreeOutputName(name);
  }
  return EEXIST;
}
