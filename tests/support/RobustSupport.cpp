/*
 * Runs child programs under a deadline while collecting their output, turns a self-run child's
 * gtest output into a skip reason, writes damaged copies of files, lists folders and makes private
 * mounts. RunBounded forks a child into its own process group that writes into one pipe, then
 * polls that pipe until it closes or the deadline passes, sending SIGINT at most once on a timer
 * or on matching text. RunSelfBounded reruns this test binary through RunBounded.
 * CanMountPrivately tries, in a throwaway child, the same unshare-and-mount steps that
 * EnterPrivateMountNamespace, MountTmpfs and RemountReadOnly perform, and keeps the answer in
 * function statics.
 */
#include "RobustSupport.h"

#include "TestSupport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt {

std::string TBoundedRun::Describe() const {
  // The timeout is checked first and the signal second, so a child killed at the limit reads
  // "timed out" and never "signal 9".
  if (TimedOut)
    return "timed out";
  if (Signal != 0)
    return "signal " + std::to_string(Signal) + " (" + strsignal(Signal) + ")";
  return "exit " + std::to_string(ExitCode);
}

TBoundedRun RunBounded(const std::vector<std::string> &argv,
                       const std::vector<std::pair<std::string, std::string>> &env, std::chrono::milliseconds limit,
                       std::chrono::milliseconds signalAfter, const fs::path &cwd, const std::string &signalOnText) {
  TBoundedRun result;
  int pipefd[2];
  // On failure the default result comes back: not timed out, Signal 0, ExitCode -1, so Exited() is
  // true with exit code -1.
  if (pipe(pipefd) != 0)
    return result;
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // The child's environment: this process's, with env's entries replacing
  // or adding theirs.
  std::vector<std::string> envText;
  // Keys are compared up to the first '='. For example, env {{"LANG","C"}} drops the inherited
  // LANG=... entry, and LANG=C is then appended below.
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (std::none_of(env.begin(), env.end(), [&](const auto &kv) { return kv.first == key; }))
      envText.push_back(entry);
  }
  for (const auto &[k, v] : env)
    envText.push_back(k + "=" + v);
  // envp points into envText's strings, so envText must stay unchanged and alive until the exec.
  std::vector<char *> envp;
  for (auto &e : envText)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  // The path is converted before fork because the conversion allocates.
  const std::string dir = cwd.string();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return result;
  }
  if (pid == 0) {
    // Both the child and the parent call setpgid, so whichever runs first puts the child into its
    // own group before kill(-pid) can be needed at the limit.
    setpgid(0, 0);
    // stdout and stderr share one pipe, so Output keeps them interleaved in the order they were
    // written.
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    // Exit 126 for a failed chdir and 127 for a failed exec let the caller tell the two apart
    // through ExitCode.
    if (!dir.empty() && chdir(dir.c_str()) != 0)
      _exit(126);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  // The parent drops its write end; otherwise read would never see end-of-file, because the parent
  // would still hold a writer.
  close(pipefd[1]);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  const bool timed = signalAfter.count() > 0;
  // With neither trigger set, signalled starts true and no SIGINT is ever sent.
  bool signalled = !timed && signalOnText.empty();
  std::array<char, 4096> buf;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.TimedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    // SIGINT goes to the child alone, not its group. The text is searched in all output gathered
    // so far, so a match split across two reads is still found on the next pass.
    if (!signalled && ((timed && now >= start + signalAfter) ||
                       (!signalOnText.empty() && result.Output.find(signalOnText) != std::string::npos))) {
      signalled = true;
      kill(pid, SIGINT);
    }
    // The wait ends at the deadline, or earlier at the signal time, so a silent child still gets
    // its SIGINT on time: limit 10000 ms, signalAfter 2000 ms, 500 ms elapsed gives min(9500,
    // 1500) = 1500 ms. The floor of 1 ms keeps a wait rounded down to 0 from spinning.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (!signalled && timed)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(start + signalAfter - now));
    pollfd pfd{pipefd[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(std::max<int64_t>(1, wait.count())));
    // An interrupted poll (EINTR) just loops again.
    if (ready < 0 && errno != EINTR)
      break;
    if (ready > 0) {
      const ssize_t n = read(pipefd[0], buf.data(), buf.size());
      if (n <= 0)
        break; // every writer closed: the program ended
      result.Output.append(buf.data(), static_cast<size_t>(n));
    }
  }
  close(pipefd[0]);
  int status = 0;
  // After end-of-file the child is polled without blocking every 10 ms, up to 1000 times, and
  // still killed at the deadline.
  if (!result.TimedOut) {
    // The output closed; the program may still be ending.
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid)
        break;
      if (std::chrono::steady_clock::now() >= deadline) {
        result.TimedOut = true;
        kill(-pid, SIGKILL);
        break;
      }
      usleep(10000);
    }
  }
  // A timed-out child was sent SIGKILL, so this blocking wait returns soon and reaps it; ExitCode
  // stays -1.
  if (result.TimedOut) {
    waitpid(pid, &status, 0);
    return result;
  }
  if (WIFEXITED(status))
    result.ExitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.Signal = WTERMSIG(status);
  // Helpers the program left behind in its group end with it.
  kill(-pid, SIGKILL);
  return result;
}

TBoundedRun RunSelfBounded(const std::string &testName, const std::vector<std::pair<std::string, std::string>> &env,
                           std::chrono::milliseconds limit) {
  // /proc/self/exe names the running binary. The flags run one test, allow a DISABLED_ one, and
  // print the full status lines that ChildSkipReason parses.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  return RunBounded({self, "--gtest_filter=" + testName, "--gtest_also_run_disabled_tests", "--gtest_brief=0"}, env,
                    limit);
}

// Empty without the "[  SKIPPED ]" marker, "skipped" when no message line follows. Otherwise it
// returns the line after ": Skipped\n" (10 characters): "t.cpp:12: Skipped\nno GPU\n" gives "no
// GPU".
std::string ChildSkipReason(const TBoundedRun &run) {
  const std::string &out = run.Output;
  if (out.find("[  SKIPPED ]") == std::string::npos)
    return {};
  const auto at = out.find(": Skipped\n");
  if (at == std::string::npos)
    return "skipped";
  const auto begin = at + 10;
  const auto end = out.find('\n', begin);
  return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void WriteTruncated(const fs::path &src, const fs::path &dst, double share) {
  const std::string bytes = ReadFileBytes(src);
  // The length is truncated toward zero: 1000 bytes with share 0.25 copies 250.
  std::ofstream(dst, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * share));
}

void WriteWithBursts(const fs::path &src, const fs::path &dst, uint32_t seed, int count, int len, size_t skip) {
  std::string bytes = ReadFileBytes(src);
  // Raw engine output only: the distributions of the standard library may
  // differ between implementations, the engine's sequence does not.
  std::mt19937 rng(seed);
  // Offsets run from skip to skip+room-1, so each burst ends inside the file: size 1000, skip 100,
  // len 16 gives room 884 and a last written byte of at most 998. A file no longer than skip+len
  // is copied unchanged. Each burst uses 1+len draws of the engine.
  const size_t room = bytes.size() > skip + static_cast<size_t>(len) ? bytes.size() - skip - len : 0;
  for (int i = 0; i < count && room > 0; ++i) {
    const size_t at = skip + rng() % room;
    for (int j = 0; j < len; ++j)
      bytes[at + static_cast<size_t>(j)] = static_cast<char>(rng() & 0xff);
  }
  std::ofstream(dst, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::string> FolderSnapshot(const fs::path &dir) {
  std::map<std::string, std::string> snap;
  std::error_code ec;
  // Errors go to ec, so a missing folder gives an empty map. Links are tested first because
  // is_regular_file follows them. Subfolders and other kinds are left out.
  for (const auto &entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink(ec))
      snap[name] = "->" + fs::read_symlink(entry.path(), ec).string();
    else if (entry.is_regular_file(ec))
      snap[name] = ReadFileBytes(entry.path());
  }
  return snap;
}

std::vector<std::string> FolderNames(const fs::path &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // Sorting makes the result independent of the order the folder lists its entries in.
  for (const auto &entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool EnterPrivateMountNamespace(std::string &reason) {
  // reason names the failing step followed by errno's text.
  if (unshare(CLONE_NEWNS) != 0) {
    reason = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return false;
  }
  // Mounts made from here on must not travel back to the parent namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    reason = std::string("making / private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool MountTmpfs(const fs::path &dir, size_t sizeBytes, std::string &reason) {
  // The size is in bytes, e.g. 1048576 gives "size=1048576"; the new mount hides whatever dir held
  // before.
  const std::string options = "size=" + std::to_string(sizeBytes);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    reason = "mount -t tmpfs " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool RemountReadOnly(const fs::path &dir, std::string &reason) {
  // MS_REMOUNT changes only the flags of the mount already at dir.
  if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    reason = "mount -o remount,ro " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CanMountPrivately(std::string *reason) {
  // known is -1 before the probe, 0 for no and 1 for yes, so the probe runs once per process and
  // later calls only report.
  static int known = -1;
  static std::string why;
  if (known < 0) {
    char tmpl[] = "/tmp/vantic-mount-probe-XXXXXX";
    if (!mkdtemp(tmpl)) {
      known = 0;
      why = "mkdtemp failed";
    } else {
      int pipefd[2];
      if (pipe(pipefd) != 0) {
        known = 0;
        why = "pipe failed";
      } else {
        const pid_t pid = fork();
        if (pid == 0) {
          close(pipefd[0]);
          const char *step = nullptr;
          if (unshare(CLONE_NEWNS) != 0)
            step = "unshare(CLONE_NEWNS): ";
          else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            step = "making / private: ";
          else if (mount("tmpfs", tmpl, "tmpfs", 0, "size=64k") != 0)
            step = "mount -t tmpfs: ";
          else if (mount(nullptr, tmpl, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            step = "mount -o remount,ro: ";
          if (step) {
            // errno is saved before write, which may overwrite it.
            const int err = errno;
            (void)!write(pipefd[1], step, strlen(step));
            const char *text = strerror(err);
            (void)!write(pipefd[1], text, strlen(text));
          }
          _exit(step ? 1 : 0);
        }
        close(pipefd[1]);
        char buf[256];
        // One read takes the child's short message; if fork failed there is no child and n is 0.
        const ssize_t n = pid > 0 ? read(pipefd[0], buf, sizeof buf) : 0;
        close(pipefd[0]);
        int status = 0;
        if (pid > 0)
          waitpid(pid, &status, 0);
        // Only a clean exit with status 0 counts as success.
        known = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
        // The reason is the child's text when it wrote any, empty on success, and "fork failed"
        // otherwise.
        why = n > 0 ? std::string(buf, static_cast<size_t>(n)) : (known ? "" : "fork failed");
      }
      // The tmpfs existed only in the child's namespace, so here the probe folder is an ordinary
      // empty folder.
      rmdir(tmpl);
    }
  }
  // The cached reason is handed out on every call, not only the first.
  if (reason)
    *reason = why;
  return known == 1;
}

} // namespace vt
