// The library loader with the real media libraries: a library folder made of
// copies, the dependency load order (one avutil in the process), failures
// with their texts and the unloading that follows, idempotent loading; and
// the link-time check that nothing NEEDs the media libraries.
//
// A process can load and unload the libraries sensibly only once, so every
// loading case runs in a child process of its own.

#include "TestSupport.h"
#include "component/FFmpegVCL.h"
#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char *const kSystemLibDir = "/usr/lib/x86_64-linux-gnu";
// The converter set and avfilter's own dependency, by soname.
const char *const kFolderLibs[] = {"libavutil.so.57",   "libswresample.so.4", "libswscale.so.6",  "libavcodec.so.59",
                                   "libavformat.so.59", "libavfilter.so.8",   "libpostproc.so.56"};

// Runs body in a forked child; a failure inside fails the calling test.
void InChild(const std::function<void()> &body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child process failed (see above)";
}

// Paths of the mapped files whose name contains part.
std::set<std::string> MappedFiles(const std::string &part) {
  std::set<std::string> files;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos)
      continue;
    const std::string path = line.substr(slash);
    if (path.find(part) != std::string::npos)
      files.insert(path);
  }
  return files;
}

std::string StubModule() {
  return std::string(VANTIC_TEST_BINARY_DIR) + "/modules/stub_swscale.so";
}

class LoaderTest : public vt::SharedMediaTest<LoaderTest> {
public:
  // One library folder for the whole suite: real copies named by soname
  // (links would hide a second load: the dynamic linker treats one inode as
  // one library).
  static void MakeMedia(const fs::path &dir) {
    LibAV = dir / "LibAV";
    fs::create_directory(LibAV);
    for (const char *name : kFolderLibs)
      fs::copy_file(fs::path(kSystemLibDir) / name, LibAV / name); // follows the soname link
  }

protected:
  static inline fs::path LibAV;
};

TEST_F(LoaderTest, FolderCopiesAreLoadedInDependencyOrder) {
  ASSERT_FALSE(fs::is_symlink(LibAV / "libavutil.so.57"));
  for (const std::string suffix : {"", "/"}) {
    SCOPED_TRACE("library folder \"LibAV" + suffix + "\"");
    InChild([&] {
      TFFmpegLoader &loader = FFLoader();
      loader.SetLibPath(LibAV.string() + suffix);
      ASSERT_TRUE(loader.LoadLibs(CONVERTER_LIBS)) << loader.LastErrMsg();
      EXPECT_TRUE(loader.LibsLoaded(CONVERTER_LIBS));
      EXPECT_FALSE(loader.IsLibLoaded(libAVDevice));
      EXPECT_FALSE(loader.IsLibLoaded(libSDL));

      const struct {
        TLibraryIndex Index;
        const char *File;
      } libs[] = {{libAVUtil, "libavutil.so.57"},     {libSWResample, "libswresample.so.4"},
                  {libSWScale, "libswscale.so.6"},    {libAVCodec, "libavcodec.so.59"},
                  {libAVFormat, "libavformat.so.59"}, {libAVFilter, "libavfilter.so.8"}};
      for (const auto &lib : libs) {
        EXPECT_EQ(loader.LoadedPath(lib.Index), (LibAV / lib.File).string());
        // Exactly one copy of each in the process, the folder's: a library
        // loaded before its dependencies would have pulled in the system's.
        EXPECT_EQ(MappedFiles(lib.File), std::set<std::string>{(LibAV / lib.File).string()}) << lib.File;
      }
      EXPECT_EQ(MappedFiles("libpostproc.so"), std::set<std::string>{(LibAV / "libpostproc.so.56").string()});

      // The table calls into the folder's avutil.
      ASSERT_NE(ff.av_log_get_level, nullptr);
      EXPECT_EQ(ff.av_log_get_level(), TFFLogger::LibraryLevel());
    });
  }
}

TEST_F(LoaderTest, WithoutFolderTheSearchOrderFindsTheSystemLibraries) {
  InChild([] {
    TFFmpegLoader &loader = FFLoader();
    loader.SetLibPath("");
    ASSERT_TRUE(loader.LoadLibs(CONVERTER_LIBS)) << loader.LastErrMsg();
    EXPECT_EQ(loader.LoadedPath(libAVCodec), "libavcodec.so.59");
    EXPECT_EQ(MappedFiles("libavutil.so").size(), 1u);
  });
}

TEST_F(LoaderTest, MissingLibraryFailsWithFullPathAndUnloadsThisCallsLibraries) {
  InChild([] {
    TFFmpegLoader &loader = FFLoader();
    loader.SetLibPath(LibAV.string());
    loader.SetLibFileName(libSWScale, "libswscale-missing.so.6");
    EXPECT_FALSE(loader.LoadLibs(CONVERTER_LIBS));
    const std::string prefix = "Load library " + (LibAV / "libswscale-missing.so.6").string() + " error: ";
    EXPECT_EQ(loader.LastErrMsg().rfind(prefix, 0), 0u) << loader.LastErrMsg();
    EXPECT_NE(loader.LastErrMsg().find("libswscale-missing.so.6: cannot open shared object file"), std::string::npos)
        << loader.LastErrMsg();

    // avutil and swresample came before swscale: unloaded again, slots clear,
    // gone from the process.
    for (TLibraryIndex i : {libAVUtil, libSWResample, libSWScale, libAVCodec, libAVFormat, libAVFilter})
      EXPECT_FALSE(loader.IsLibLoaded(i)) << i;
    EXPECT_EQ(ff.av_log, nullptr);
    EXPECT_EQ(ff.swr_alloc, nullptr);
    EXPECT_TRUE(MappedFiles("libavutil.so").empty());
    EXPECT_TRUE(MappedFiles("libswresample.so").empty());
  });
}

TEST_F(LoaderTest, FailureKeepsLibrariesLoadedByEarlierCalls) {
  InChild([] {
    TFFmpegLoader &loader = FFLoader();
    loader.SetLibPath(LibAV.string());
    ASSERT_TRUE(loader.LoadLib(libAVUtil)) << loader.LastErrMsg();
    loader.SetLibFileName(libSWScale, "libswscale-missing.so.6");
    EXPECT_FALSE(loader.LoadLibs(CONVERTER_LIBS));
    // A component or player may be using avutil: only what this call loaded goes.
    EXPECT_TRUE(loader.IsLibLoaded(libAVUtil));
    EXPECT_NE(ff.av_log, nullptr);
    EXPECT_FALSE(loader.IsLibLoaded(libSWResample));
  });
}

TEST_F(LoaderTest, MissingEntryPointFailsWithFunctionText) {
  ASSERT_TRUE(fs::exists(StubModule())) << StubModule();
  InChild([] {
    TFFmpegLoader &loader = FFLoader();
    loader.SetLibPath("");
    loader.SetLibFileName(libSWScale, StubModule());
    EXPECT_FALSE(loader.LoadLibs(CONVERTER_LIBS));
    const std::string prefix = "Load function sws_getCachedContext@" + StubModule() + " error: ";
    EXPECT_EQ(loader.LastErrMsg().rfind(prefix, 0), 0u) << loader.LastErrMsg();
    EXPECT_NE(loader.LastErrMsg().find("undefined symbol: sws_getCachedContext"), std::string::npos)
        << loader.LastErrMsg();
    // The entry point that did resolve was never committed to the table.
    EXPECT_EQ(ff.sws_getContext, nullptr);
    EXPECT_FALSE(loader.IsLibLoaded(libSWScale));
    EXPECT_FALSE(loader.IsLibLoaded(libAVUtil));
    EXPECT_TRUE(MappedFiles("stub_swscale.so").empty());
  });
}

TEST_F(LoaderTest, LoadingTwiceBindsOnce) {
  InChild([] {
    TFFmpegLoader &loader = FFLoader();
    loader.SetLibPath(LibAV.string());
    ASSERT_TRUE(loader.LoadLibs(CONVERTER_LIBS)) << loader.LastErrMsg();
    const auto avcodecOpen = ff.avcodec_open2;
    ASSERT_TRUE(loader.LoadLibs(CONVERTER_LIBS)) << loader.LastErrMsg();
    ASSERT_TRUE(loader.LoadLibs(PLAYER_LIBS & ~LibBit(libSDL)));
    for (TLibraryIndex i : {libAVUtil, libSWResample, libSWScale, libAVCodec, libAVFormat, libAVFilter})
      EXPECT_EQ(loader.BindCount(i), 1) << i;
    EXPECT_EQ(ff.avcodec_open2, avcodecOpen);
    EXPECT_EQ(MappedFiles("libavcodec.so").size(), 1u);

    // After unloading, the next load binds again.
    loader.UnloadLibs(CONVERTER_LIBS);
    EXPECT_EQ(ff.avcodec_open2, nullptr);
    ASSERT_TRUE(loader.LoadLibs(CONVERTER_LIBS)) << loader.LastErrMsg();
    EXPECT_EQ(loader.BindCount(libAVCodec), 2);
  });
}

TEST_F(LoaderTest, ComponentLoadAVLibReportsTheLoadersText) {
  InChild([] {
    TFFmpegVCL component;
    FFLoader().SetLibFileName(libSWScale, "libswscale-missing.so.6");
    EXPECT_FALSE(component.LoadAVLib(LibAV.string()));
    EXPECT_EQ(component.LastErrMsg(), FFLoader().LastErrMsg());
    EXPECT_NE(component.LastErrMsg().find("libswscale-missing.so.6"), std::string::npos);

    FFLoader().SetLibFileName(libSWScale, "");
    EXPECT_TRUE(component.LoadAVLib(LibAV.string())) << component.LastErrMsg();
    EXPECT_EQ(FFLoader().LibPath(), LibAV.string());
    EXPECT_TRUE(FFLoader().LibsLoaded(CONVERTER_LIBS));
  });
}

// ---------------------------------------------------------------------------
// Nothing is linked against the media libraries at build time.

bool IsElfExecutable(const fs::path &file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || file.extension() == ".so" || file.extension() == ".o" ||
      file.extension() == ".a")
    return false;
  if ((fs::status(file, ec).permissions() & fs::perms::owner_exec) == fs::perms::none)
    return false;
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

TEST(LinkTest, NoBinaryNeedsTheMediaLibraries) {
  ASSERT_TRUE(vt::HaveProgram("readelf"));
  // This test program, plus every program of the build tree linked with the
  // engine (the other tests, the command-line tool, the application and the
  // benchmarks when they are built).
  std::vector<fs::path> binaries = {fs::read_symlink("/proc/self/exe")};
  const fs::path buildRoot = fs::path(VANTIC_TEST_BINARY_DIR).parent_path();
  for (auto it = fs::recursive_directory_iterator(buildRoot); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && (it->path().filename() == "CMakeFiles" || it->path().filename() == "modules")) {
      it.disable_recursion_pending();
      continue;
    }
    if (IsElfExecutable(it->path()) && it->path() != binaries[0])
      binaries.push_back(it->path());
  }

  const std::regex media(R"(\[(libav|libsw|libpostproc|libSDL)[^\]]*\])");
  for (const auto &binary : binaries) {
    std::string out;
    ASSERT_EQ(vt::Run({"readelf", "-d", binary.string()}, &out), 0) << binary << ": " << out;
    EXPECT_NE(out.find("(NEEDED)"), std::string::npos) << binary << ": no dynamic section read";
    std::smatch m;
    EXPECT_FALSE(std::regex_search(out, m, media)) << binary << " needs " << m.str();
  }
}

} // namespace
