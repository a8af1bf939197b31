#include "TestSupport.h"

#include "core/FFBaseComponent.h"
#include "core/FFmpegLoader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vt {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vantic-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only leftovers removable.
  for (auto it = fs::recursive_directory_iterator(FPath, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(FPath, ec);
}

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
  return Run({"sh", "-c", "command -v " + name}) == 0;
}

fs::path MakeClip(const fs::path &file, const ClipRecipe &recipe) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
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

std::map<std::string, std::string> Probe(const fs::path &file) {
  std::map<std::string, std::string> facts;
  std::string out;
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
    if (key.rfind("stream.", 0) == 0 && key.find(".index") != std::string::npos)
      ++count;
    facts[key] = value;
  }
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
    return std::stol(out);
  } catch (...) {
    return -1;
  }
}

void LoadLibrariesOrFail() {
  if (!FFLoader().LoadLibs(CONVERTER_LIBS))
    FAIL() << "cannot load the media libraries: " << FFLoader().LastErrMsg();
}

std::string ReadFileBytes(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ZoneScope::ZoneScope(const char *zone) {
  if (const char *old = std::getenv("TZ")) {
    FHad = true;
    FOld = old;
  }
  setenv("TZ", zone, 1);
  tzset();
}

ZoneScope::~ZoneScope() {
  if (FHad)
    setenv("TZ", FOld.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

std::string ErrorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const EFFmpegError &e) {
    return e.what();
  }
  return {};
}

} // namespace vt
