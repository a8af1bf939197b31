#pragma once
// For core tests that convert through the conversion run the window and the
// command-line tool share: a fixture with a settings folder of its own made
// from the shipped format definitions, a conversion component with the
// media libraries loaded, the run's format and output folder chosen in the
// settings, and a run driven to its end on the test's (main) thread.
//
// Header only: the shared support library links the engine, not the
// application core these helpers need.

#include "ConversionRun.h"
#include "FileList.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "IniFile.h"
#include "TestSupport.h"
#include "component/FFmpegVCL.h"
#include "core/MainThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace vt {

// Starts a prepared run and hands the main-thread calls over until it
// reports that all is done, for limit at the most; a run still going then is
// cancelled. True when the run ended by itself. A handler already in
// OnAllDone still runs.
inline bool RunToEnd(TConversionRun &run, std::chrono::seconds limit) {
  auto done = std::make_shared<bool>(false);
  run.OnAllDone = [done, previous = run.OnAllDone] {
    *done = true;
    if (previous)
      previous();
  };
  run.Start();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!*done && std::chrono::steady_clock::now() < deadline)
    MainThread::WaitAndProcess(std::chrono::milliseconds(5));
  if (!*done)
    run.Cancel();
  return *done;
}

// Tests of the conversion run: Dir holds the settings folder (through
// VANTIC_CONFIG_DIR, with HOME there too), G the program's settings made
// from the shipped definitions, Component the loaded conversion component.
// A derived SetUp calls this one first (ASSERT_NO_FATAL_FAILURE).
class ConversionTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    LoadLibrariesOrFail();
    MainThread::SetMainThread();
  }
  void SetUp() override {
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    setenv("HOME", Dir.path().c_str(), 1);
    G = std::make_unique<TGlobalObject>();
    ASSERT_TRUE(PrepareSettingsFiles(*G, std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini"));
    ASSERT_TRUE(Component.LoadAVLib(""));
  }
  void TearDown() override { unsetenv("VANTIC_CONFIG_DIR"); }

  // The settings of the next run: its format (code and caption) and the
  // folder it writes to.
  void SelectFormat(int code, const fs::path &outDir) {
    G->Settings().WriteValues(
        "settings",
        {{"FormatCode", std::to_string(code)}, {"FormatName", FormatCaption(code)}, {"OutPutDir", outDir.string()}});
  }

  // Converts the list's one ticked row through the shared run (without
  // previews); the output's path, or empty with the reason in why.
  fs::path ConvertRow(TFileListModel &list, std::string &why, std::chrono::seconds limit) {
    TConversionRun run(*G, Component, list);
    run.WantPreview = false;
    try {
      if (run.Prepare() != 1) {
        why = run.Results().empty() ? "no task" : run.Results()[0].Message;
        return {};
      }
    } catch (const std::exception &e) {
      why = e.what();
      return {};
    }
    if (!RunToEnd(run, limit)) {
      why = "the run did not end within " + std::to_string(limit.count()) + " s";
      return {};
    }
    const TRunRowResult &r = run.Results().at(0);
    if (r.Outcome != TRowOutcome::Converted) {
      why = std::string(RowOutcomeText(r.Outcome)) + ": " + r.Message;
      return {};
    }
    return r.Destination;
  }

  TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
  TFFmpegVCL Component;
};

} // namespace vt
