#pragma once
// Helpers of the robustness suite: programs run under a time limit (a hang
// fails the case instead of the suite), damaged copies of media files made
// with fixed seeds, snapshots of a folder's files, and private tmpfs mounts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vt {

namespace fs = std::filesystem;

struct TBoundedRun {
  bool TimedOut = false; // killed at the time limit
  int ExitCode = -1;     // when it exited
  int Signal = 0;        // when a signal ended it (a crash)
  std::string Output;    // stdout and stderr together
  bool Exited() const { return !TimedOut && Signal == 0; }
  // "exit 0", "signal 11", "timed out"
  std::string Describe() const;
};

// Runs argv (no shell) in its own process group with extra environment
// entries, in the folder cwd when it is not empty; at the limit the whole
// group is killed. SIGINT (a user's Ctrl+C) goes to the program once
// signalAfter (> 0) has passed, or as soon as its output contains
// signalOnText (not empty), whichever comes first.
TBoundedRun RunBounded(const std::vector<std::string> &argv,
                       const std::vector<std::pair<std::string, std::string>> &env, std::chrono::milliseconds limit,
                       std::chrono::milliseconds signalAfter = std::chrono::milliseconds(0), const fs::path &cwd = {},
                       const std::string &signalOnText = {});

// Runs one test of the running test program in a child process under a time
// limit, with env added. The child is the program itself filtered to
// testName ("Suite.Name"; a DISABLED_ test is allowed).
TBoundedRun RunSelfBounded(const std::string &testName, const std::vector<std::pair<std::string, std::string>> &env,
                           std::chrono::milliseconds limit);
// The reason a child test gave for skipping, empty when it did not skip.
std::string ChildSkipReason(const TBoundedRun &run);

// Copies the first share (0..1) of src's bytes to dst.
void WriteTruncated(const fs::path &src, const fs::path &dst, double share);
// Copies src to dst with count bursts of len random bytes, placed at random
// offsets past the first skip bytes. Deterministic for a seed.
void WriteWithBursts(const fs::path &src, const fs::path &dst, uint32_t seed, int count, int len, size_t skip);

// Name -> content of every regular file directly in a folder, plus
// "->target" entries for symbolic links.
std::map<std::string, std::string> FolderSnapshot(const fs::path &dir);
// Names in a folder (files, links, folders), sorted.
std::vector<std::string> FolderNames(const fs::path &dir);

// True when this process may make a private mount namespace and mount a
// tmpfs there (root with CAP_SYS_ADMIN, no seccomp refusal). Checked once in
// a throwaway child; the reason when not.
bool CanMountPrivately(std::string *reason = nullptr);
// In the calling process: a private mount namespace (mounts made afterwards
// are seen by this process and its children only). False with the reason.
bool EnterPrivateMountNamespace(std::string &reason);
// Mounts a tmpfs of sizeBytes on dir (after EnterPrivateMountNamespace);
// RemountReadOnly makes it read-only (for root too). False with the reason.
bool MountTmpfs(const fs::path &dir, size_t sizeBytes, std::string &reason);
bool RemountReadOnly(const fs::path &dir, std::string &reason);

} // namespace vt
