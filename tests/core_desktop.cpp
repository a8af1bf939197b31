// The desktop entry and icons the install step puts in place: "Open with"
// offers the program for video and audio files and starts it with them.

#include "IniFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace fs = std::filesystem;

TEST(DesktopEntry, StartsTheProgramWithTheFilesForVideoAndAudioTypes) {
  // The entry and icons are read from the desktop folder under VANTIC_SOURCE_DATA_DIR, so the test
  // needs nothing installed.
  const fs::path dir = fs::path(VANTIC_SOURCE_DATA_DIR) / "desktop";
  const TIniFile entry(dir / "vantic.desktop");
  const char *const section = "Desktop Entry";
  EXPECT_EQ(entry.ReadString(section, "Type", ""), "Application");
  // "%F" is the Desktop Entry field code that passes the chosen local files as a list.
  EXPECT_EQ(entry.ReadString(section, "Exec", ""), "vantic %F");
  EXPECT_EQ(entry.ReadString(section, "Icon", ""), "vantic");
  EXPECT_EQ(entry.ReadString(section, "Name", ""), "Vantic Video Converter");

  std::set<std::string> types;
  // MimeType is a semicolon-separated list that ends with a semicolon, so the empty piece after
  // the last separator is dropped.
  std::istringstream list(entry.ReadString(section, "MimeType", ""));
  for (std::string t; std::getline(list, t, ';');)
    if (!t.empty())
      types.insert(t);
  // Every listed type must be offered; extra types are allowed if they pass the prefix check
  // below.
  for (const char *t : {"video/mp4", "video/x-matroska", "video/x-msvideo", "video/quicktime", "video/mpeg",
                        "video/x-flv", "video/x-ms-wmv", "audio/mpeg", "audio/x-wav", "audio/flac", "audio/ogg"})
    EXPECT_TRUE(types.count(t)) << t;
  for (const auto &t : types)
    EXPECT_TRUE(t.rfind("video/", 0) == 0 || t.rfind("audio/", 0) == 0 || t.rfind("application/", 0) == 0 ||
                t == "image/gif")
        << t;

  // More than 100 bytes only rules out empty or placeholder files; it does not check the image
  // content.
  for (const char *icon : {"vantic.svg", "vantic-48.png", "vantic-128.png", "vantic-256.png"})
    EXPECT_GT(fs::file_size(dir / icon), 100u) << icon;
  // Validation runs only when the tool is installed, and its output is printed if it fails.
  if (vt::HaveProgram("desktop-file-validate")) {
    std::string out;
    EXPECT_EQ(vt::Run({"desktop-file-validate", (dir / "vantic.desktop").string()}, &out), 0) << out;
  }
}
