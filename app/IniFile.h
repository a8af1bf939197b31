#pragma once
// INI files with private-profile semantics.
//
// Both configuration files of the program (the settings file and the format
// definition file) are plain INI files read and written through TIniFile:
//  - section and key names are matched without regard to ASCII letter case;
//  - every read and every write opens the file afresh; nothing is cached, so
//    two objects on the same path always agree;
//  - a write replaces the file through a temporary file and a rename, so it
//    is on disk (and whole) when the call returns;
//  - lines the program does not understand (comments, unknown keys and
//    sections, blank lines) are kept as they are.
// Reading follows the private-profile rules: keys and values are trimmed,
// one pair of matching quotes around a value is removed, "key=" reads as an
// empty text, and only a missing key (or section, or file) gives the default.
//
// Threads: a TIniFile holds only its path; use it from one thread at a time
// (the window thread in this program).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TIniFile {
public:
  explicit TIniFile(std::filesystem::path fileName) : FFileName(std::move(fileName)) {}

  const std::filesystem::path &FileName() const { return FFileName; }

  // The value of section/key, or def when the file, the section or the key
  // is missing.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // The stored text read as a decimal integer; def when the key is missing or
  // its text is not an integer (blanks count as not an integer).
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // ReadInteger(section, key, def ? 1 : 0) != 0.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Stores the value, adding the section and the key when missing. False when
  // the file cannot be written (for example when its folder does not exist).
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Several keys of one section in one rewrite of the file, in order.
  bool WriteValues(std::string_view section, const std::vector<std::pair<std::string, std::string>> &values);
  // Removes the key (a missing file, section or key is no error); the key's
  // readers then get their defaults again. False when the file cannot be
  // written.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Decimal text.
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // "1" or "0".
  bool WriteBool(std::string_view section, std::string_view key, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // The key names of a section in file order (as spelled in the file).
  std::vector<std::string> ReadSectionKeys(std::string_view section) const;

private:
  std::filesystem::path FFileName;
};

// Helpers shared by the readers of the two files.
namespace ini {
// ASCII-only lower case.
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// Blanks and tabs removed at both ends.
std::string Trim(std::string_view text);
// True when the whole text is a decimal integer that fits 32 bits (an
// optional sign, then digits; no blanks).
bool TryParseInt(std::string_view text, int32_t &value);
// True when the whole text is a decimal number with "." as the separator
// (an optional sign, digits with at most one "."; no exponent, no blanks).
bool TryParseFloat(std::string_view text, double &value);
} // namespace ini
