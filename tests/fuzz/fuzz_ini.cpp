// Fuzzes the INI reader and writer: the input becomes a settings file in a
// private temporary folder, which is read back section by section and key by
// key, then written to. Besides the sanitizers, the properties checked are
// those the program relies on:
//  - every key listed for a section exists and reads back;
//  - reading an integer gives either the parsed value or the default;
//  - writing a key reads back the written value and leaves every other key
//    of the section as it was; a key in a new section reads back too.
#include "IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path gFolder;

void RemoveFolder() {
  std::error_code ec;
  fs::remove_all(gFolder, ec);
}

// Section names worth asking for: every "[name]" line of the input (as the
// reader trims them, roughly; a wrong guess just finds nothing), plus one
// name that is rarely there. At most a few, to keep each run short.
std::vector<std::string> CandidateSections(const std::string &text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < text.size() && names.size() < 6) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = ini::Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.size() >= 2 && line.front() == '[') {
      const size_t close = line.find(']');
      if (close != std::string::npos)
        names.push_back(ini::Trim(std::string_view(line).substr(1, close - 1)));
    }
  }
  names.push_back("Fuzz Section");
  return names;
}

void Check(bool condition) {
  if (!condition)
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A tmpfs folder where there is one: every write of the INI writer is
  // flushed to disk, which a disk would make slow.
  std::error_code ec;
  std::string base = fs::is_directory("/dev/shm", ec) ? "/dev/shm" : fs::temp_directory_path(ec).string();
  std::string tmpl = base + "/vantic-fuzz-ini-XXXXXX";
  if (!mkdtemp(tmpl.data()))
    std::abort();
  gFolder = tmpl;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const fs::path file = gFolder / "settings.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out)
      std::abort();
  }

  TIniFile ini(file);
  std::string firstSection, firstKey;
  std::map<std::string, std::string> firstValues; // lower-case key -> first value
  for (const std::string &section : CandidateSections(text)) {
    const bool exists = ini.SectionExists(section);
    const std::vector<std::string> keys = ini.ReadSectionKeys(section);
    Check(exists || keys.empty());
    for (const std::string &key : keys) {
      Check(ini.ValueExists(section, key));
      // Two different defaults: a listed key must give the same stored text
      // for both (any text, a default's included, can be stored).
      const std::string value = ini.ReadString(section, key, "default one");
      Check(ini.ReadString(section, key, "default two") == value);
      const int32_t a = ini.ReadInteger(section, key, 7);
      const int32_t b = ini.ReadInteger(section, key, 8);
      int32_t parsed = 0;
      if (ini::TryParseInt(value, parsed))
        Check(a == parsed && b == parsed);
      else
        Check(a == 7 && b == 8);
      double number = 0;
      (void)ini::TryParseFloat(value, number);
      if (exists && firstSection.empty()) {
        firstSection = section;
        firstKey = key;
      }
      if (!firstSection.empty() && section == firstSection)
        firstValues.emplace(ini::LowerCase(key), value);
    }
  }

  if (!firstSection.empty()) {
    const std::string written = "written value 42";
    Check(ini.WriteString(firstSection, firstKey, written));
    Check(ini.ReadString(firstSection, firstKey, "") == written);
    for (const auto &[key, value] : firstValues)
      if (!ini::SameText(key, firstKey))
        Check(ini.ReadString(firstSection, key, "default one") == value &&
              ini.ReadString(firstSection, key, "default two") == value);
  }
  Check(ini.WriteInteger("Fuzz New Section", "Count", -12345));
  Check(ini.ReadInteger("Fuzz New Section", "Count", 0) == -12345);
  return 0;
}
