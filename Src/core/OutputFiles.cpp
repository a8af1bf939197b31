#include "core/OutputFiles.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sys/file.h>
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

namespace {

// Six random hex digits (seeded once per process: worker threads come and
// go with every task).
unsigned RandomTail() {
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  return static_cast<unsigned>(random() & 0xFFFFFF);
}

// "." + name + "." + six hex digits + ".part" for a target name.
std::string TemporaryName(const fs::path &target) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%06x", RandomTail());
  return "." + CutUtf8(target.filename().string(), 200) + "." + suffix + ".part";
}

// True for a name of the temporaries' pattern.
bool IsTemporaryName(const std::string &name) {
  static const std::string kTail = ".part";
  constexpr size_t kHex = 6;
  if (name.size() < 1 + 1 + 1 + kHex + kTail.size() || name.front() != '.' ||
      name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
    return false;
  const size_t hex = name.size() - kTail.size() - kHex;
  if (name[hex - 1] != '.')
    return false;
  for (size_t i = hex; i < hex + kHex; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// Makes the file already locked: an unnamed file, locked, then given its
// name. errno-style result; EOPNOTSUPP when the file system cannot.
int CreateLockedUnnamed(const fs::path &dir, const fs::path &target, std::string &path, int &fd) {
  fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0)
    return errno == EISDIR || errno == EINVAL || errno == ENOTSUP ? EOPNOTSUPP : errno;
  ::flock(fd, LOCK_EX);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = dir / TemporaryName(target);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      path = candidate.string();
      return 0;
    }
    if (errno == EEXIST)
      continue;
    const int err = errno;
    ::close(fd);
    fd = -1;
    // Without /proc the unnamed file cannot be linked: the other way.
    return err == ENOENT ? EOPNOTSUPP : err;
  }
  ::close(fd);
  fd = -1;
  return EEXIST;
}

// Makes the file by name, then locks it (a sweep may see it unlocked for a
// moment).
int CreateNamedThenLock(const fs::path &dir, const fs::path &target, std::string &path, int &fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = dir / TemporaryName(target);
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX);
      path = candidate.string();
      return 0;
    }
    if (errno != EEXIST)
      return errno;
  }
  return EEXIST;
}

// Folders looked through for stale temporaries, and when.
std::mutex gSweptMutex;
std::map<std::string, std::chrono::steady_clock::time_point> gSwept;
constexpr std::chrono::seconds kSweepInterval{10};

} // namespace

bool TOutputTemporary::Create(const std::string &target, int &err) {
  Remove();
  const fs::path path(target);
  const fs::path dir = path.parent_path();
  int fd = -1;
  std::string made;
  err = CreateLockedUnnamed(dir, path, made, fd);
  if (err == EOPNOTSUPP)
    err = CreateNamedThenLock(dir, path, made, fd);
  if (err != 0)
    return false;
  FPath = made;
  FLockFd = fd;
  return true;
}

void TOutputTemporary::Remove() {
  if (!FPath.empty())
    ::unlink(FPath.c_str());
  FPath.clear();
  if (FLockFd >= 0)
    ::close(FLockFd); // drops the lock
  FLockFd = -1;
}

int TOutputTemporary::Commit(std::string &target) {
  if (FPath.empty())
    return ENOENT;
  const int err = CommitWithoutReplacing(FPath, target);
  if (err != 0)
    return err;
  FPath.clear();
  if (FLockFd >= 0)
    ::close(FLockFd);
  FLockFd = -1;
  return 0;
}

int CheckFolderWritable(const std::string &target) {
  const fs::path path(target);
  std::string made;
  int fd = -1;
  const int err = CreateNamedThenLock(path.parent_path(), path, made, fd);
  if (err != 0)
    return err;
  ::unlink(made.c_str());
  ::close(fd);
  return 0;
}

void SweepStaleTemporaries(const std::string &folder, bool force) {
  const std::string dir = folder.empty() ? "." : folder;
  {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(gSweptMutex);
    const auto it = gSwept.find(dir);
    if (!force && it != gSwept.end() && now - it->second < kSweepInterval)
      return;
    gSwept[dir] = now;
  }
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0)
    return;
  DIR *listing = ::fdopendir(::dup(dirFd));
  if (!listing) {
    ::close(dirFd);
    return;
  }
  while (const dirent *entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name))
      continue;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat held {};
    struct stat now {};
    // A lock that can be taken: no live process writes the file. Removed
    // only when the name still leads to the file that was locked.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino)
      ::unlinkat(dirFd, name.c_str(), 0);
    ::close(fd);
  }
  ::closedir(listing);
  ::close(dirFd);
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
