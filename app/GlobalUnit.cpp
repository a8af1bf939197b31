/*
 * Holds the process-wide paths, product texts and warning sink, along with file-system helpers
 * built on them. The constructor derives both configuration file paths from GetSpecialFolder().
 * That function checks VANTIC_CONFIG_DIR, then an absolute XDG_CONFIG_HOME, then the home folder
 * taken from HOME or the password database. PrepareDataFolder creates the folders of those paths
 * and seeds the format file from a shipped copy, so it has to run before the files are read.
 * ResolveFolderSetting and EnsureFolder read and write the settings file through Settings() and
 * fall back to DefaultFolder() when a stored folder is unusable.
 */
#include "GlobalUnit.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

#ifndef VANTIC_VERSION_TEXT
// Used when the build defines no version text; GetVersionText splits this text at its dots.
#define VANTIC_VERSION_TEXT "0.0.0.0"
#endif

namespace {

// An unset variable gives an empty string, so callers cannot tell unset from set but empty.
std::string EnvText(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// HOME wins over the password entry; an empty result means neither source gave a folder.
std::string HomeFolder() {
  std::string home = EnvText("HOME");
  if (!home.empty())
    return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd *res = nullptr;
  // A nonzero return, for example when the buffer is too small for the entry's strings, falls
  // through to an empty result.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
    return res->pw_dir;
  return {};
}

// Only a non-empty folder gets the slash, so an empty folder stays empty instead of becoming "/".
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  return folder;
}

} // namespace

// Both paths are fixed here; with no home folder GetSpecialFolder gives "" and they become bare
// file names relative to the working directory.
TGlobalObject::TGlobalObject()
    : FHelpAddress("https://vantic.example.org/help"), FSettingsFileName(GetSpecialFolder() + SETTINGS_FILE_NAME),
      FFormatFileName(GetSpecialFolder() + FORMAT_FILE_NAME), FProductTitle("Vantic SWF Converter"),
      FVersionText(" ver 1.80 "), FWebSiteAddress("https://vantic.example.org/") {}

void TGlobalObject::SetHelpAddress(const std::string &v) {
  // A rejected value keeps the previous field and reports nothing.
  if (!v.empty())
    FHelpAddress = v;
}
void TGlobalObject::SetSettingsFileName(const std::string &v) {
  // Names of three characters or fewer are ignored, e.g. "a.i" is dropped but "a.ini" is stored.
  if (v.size() > 3)
    FSettingsFileName = v;
}
void TGlobalObject::SetFormatFileName(const std::string &v) {
  if (v.size() > 3)
    FFormatFileName = v;
}
void TGlobalObject::SetProductTitle(const std::string &v) {
  if (!v.empty())
    FProductTitle = v;
}
void TGlobalObject::SetVersionText(const std::string &v) {
  if (!v.empty())
    FVersionText = v;
}
void TGlobalObject::SetWebSiteAddress(const std::string &v) {
  if (!v.empty())
    FWebSiteAddress = v;
}

void TGlobalObject::Warn(const std::string &caption, const std::string &text) const {
  // A set notifier replaces the stderr line entirely.
  if (OnWarning)
    OnWarning(caption, text);
  else
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

// E.g. with VANTIC_CONFIG_DIR unset, XDG_CONFIG_HOME "/x/cfg" gives "/x/cfg/vantic/"; a relative
// XDG value "cfg" with HOME "/home/u" gives "/home/u/.config/vantic/".
std::string TGlobalObject::GetSpecialFolder() {
  std::string dir = EnvText("VANTIC_CONFIG_DIR");
  if (dir.empty()) {
    std::string xdg = EnvText("XDG_CONFIG_HOME");
    // The XDG rules ignore relative paths.
    if (!xdg.empty() && xdg.front() == '/')
      dir = WithSlash(xdg) + "vantic";
    else {
      std::string home = HomeFolder();
      if (!home.empty())
        dir = WithSlash(home) + ".config/vantic";
    }
  }
  return WithSlash(dir);
}

bool TGlobalObject::IsDirectoryWritable(const std::string &folder) {
  if (folder.empty())
    return false;
  // mkstemp replaces the six X's with a unique suffix and creates the file, so real create
  // permission is tested rather than mode bits.
  std::string tmpl = WithSlash(folder) + "DAXXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0)
    return false;
  close(fd);
  // The folder counts as writable only when the probe file can be removed again.
  return unlink(tmpl.c_str()) == 0;
}

std::string TGlobalObject::FormatVersionText(int major, int minor, int release, int build) {
  // No "." separates minor, release and build.
  return " " + std::to_string(major) + "." + std::to_string(minor) + std::to_string(release) + std::to_string(build) +
         " ";
}

std::string TGlobalObject::GetVersionText() {
  int parts[4] = {0, 0, 0, 0};
  std::istringstream in(VANTIC_VERSION_TEXT);
  std::string item;
  // Missing parts stay 0, parts past the fourth are ignored, and an unparsable part becomes 0:
  // "2.x.1" gives " 2.010 ".
  for (int i = 0; i < 4 && std::getline(in, item, '.'); ++i) {
    int32_t v = 0;
    parts[i] = ini::TryParseInt(item, v) ? v : 0;
  }
  return FormatVersionText(parts[0], parts[1], parts[2], parts[3]);
}

std::string TGlobalObject::GetLoginName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd *res = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name)
    return res->pw_name;
  // When the password lookup fails, USER is used, which may be empty.
  return EnvText("USER");
}

std::string TGlobalObject::RightPart(const std::string &text, int n) {
  // E.g. RightPart("abcdef", 2) gives "ef"; zero or a negative n gives "".
  if (n <= 0)
    return {};
  if (static_cast<size_t>(n) >= text.size())
    return text;
  return text.substr(text.size() - static_cast<size_t>(n));
}

std::string TGlobalObject::DefaultFolder() {
  std::string home = HomeFolder();
  return home.empty() ? std::string("/tmp/reelshift") : WithSlash(home) + "reelshift";
}

std::string TGlobalObject::ProgramFolder() {
  std::error_code ec;
  // Reads the Linux link to the running executable; on failure MediaLibraryFolder then yields the
  // relative path "LibAV".
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

std::string TGlobalObject::MediaLibraryFolder() {
  return (fs::path(ProgramFolder()) / "LibAV").string();
}

std::string TGlobalObject::FindShippedFormatFile() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  // The candidates are tried in push order, so the copy beside the executable wins.
  if (const std::string program = ProgramFolder(); !program.empty()) {
    const fs::path dir = program;
    candidates.push_back(dir / "data" / FORMAT_FILE_NAME);
    candidates.push_back(dir.parent_path() / "share" / "vantic" / FORMAT_FILE_NAME);
  }
#ifdef VANTIC_SOURCE_DATA_DIR
  candidates.push_back(fs::path(VANTIC_SOURCE_DATA_DIR) / FORMAT_FILE_NAME);
#endif
  for (const auto &c : candidates)
    if (fs::is_regular_file(c, ec))
      return c.string();
  return {};
}

bool TGlobalObject::PrepareDataFolder(const std::string &shippedFormatFile) {
  std::error_code ec;
  fs::path settings(FSettingsFileName), formats(FFormatFileName);
  // Errors from creating the folders are ignored; the final check decides the result.
  for (const fs::path &f : {settings, formats})
    if (f.has_parent_path())
      fs::create_directories(f.parent_path(), ec);
  // An existing format file is never replaced, so its contents are kept.
  if (!fs::exists(formats, ec)) {
    std::string source = shippedFormatFile.empty() ? FindShippedFormatFile() : shippedFormatFile;
    if (!source.empty())
      fs::copy_file(source, formats, fs::copy_options::skip_existing, ec);
  }
  // A bare settings file name with no folder part passes the second test.
  return fs::is_regular_file(formats, ec) &&
         (!settings.has_parent_path() || fs::is_directory(settings.parent_path(), ec));
}

std::string TGlobalObject::ResolveFolderSetting(const std::string &key) const {
  TIniFile s = Settings();
  // A missing key defaults to DefaultFolder(), which is probed like any other value.
  std::string folder = s.ReadString("settings", key, DefaultFolder());
  if (!IsDirectoryWritable(folder)) {
    folder = DefaultFolder();
    // The fallback is stored without being probed, so the next call probes it again.
    s.WriteString("settings", key, folder);
  }
  return folder;
}

std::string TGlobalObject::EnsureFolder(const std::string &folder, const std::string &key) const {
  std::error_code ec;
  if (!folder.empty() &&
      (fs::is_directory(folder, ec) || fs::create_directories(folder, ec) || fs::is_directory(folder, ec)))
    return folder;
  const std::string fallback = DefaultFolder();
  Warn("Warning", "Cannot create output directory:" + folder + ".It will create default directory " + fallback + "!");
  // The result of creating the fallback is not checked; the fallback is stored and returned either
  // way.
  fs::create_directories(fallback, ec);
  TIniFile s = Settings();
  s.WriteString("settings", key, fallback);
  return fallback;
}
