/*
 * Implements TIniFile's private-profile reads and writes on a line model. Each call reads the
 * whole file, and SplitLines turns it into lines while recording the final line feed and CRLF use.
 * Locate then finds the first matching section, the key inside it and the section's last non-blank
 * line. Readers parse the located key line with SplitKey. Writers edit the line list, JoinLines
 * rebuilds the text, and ReplaceFile puts it on disk through a synced temporary file and a rename.
 * The ini helpers provide ASCII case folding, trimming and strict number parsing.
 */
#include "IniFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ini {

std::string LowerCase(std::string_view text) {
  std::string s(text);
  // Only ASCII A to Z change; bytes of multi-byte characters pass unchanged.
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  // Texts of different lengths cannot match, so the byte-by-byte folding below runs only for equal
  // lengths.
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

static bool IsBlank(char c) {
  // CR and LF count as blanks too, which strips the "\r" of CRLF lines from keys, values and
  // headers.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b]))
    ++b;
  while (e > b && IsBlank(text[e - 1]))
    --e;
  return std::string(text.substr(b, e - b));
}

bool TryParseInt(std::string_view text, int32_t &value) {
  if (text.empty())
    return false;
  const char *first = text.data();
  const char *last = first + text.size();
  // from_chars does not accept a leading "+", so it is skipped here.
  if (*first == '+')
    ++first;
  if (first == last || !((*first >= '0' && *first <= '9') || *first == '-'))
    return false;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // Overflow and trailing text both fail and leave value untouched, e.g. "12a" or "3000000000".
  if (ec != std::errc() || ptr != last)
    return false;
  value = v;
  return true;
}

bool TryParseFloat(std::string_view text, double &value) {
  // Only sign, digits and one "." are allowed: from_chars alone would also
  // take "inf", "nan" and exponents.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  int digits = 0, dots = 0;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] >= '0' && text[j] <= '9')
      ++digits;
    else if (text[j] == '.')
      ++dots;
    else
      return false;
  }
  // At least one digit is needed, so "." or "-" alone fail; "1." and ".5" pass this pre-check.
  if (digits == 0 || dots > 1)
    return false;
  std::string_view body = text.substr(i);
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || ptr != body.data() + body.size())
    return false;
  // The sign was cut off before parsing and is applied here, so "-2.5" is parsed as 2.5 and then
  // negated.
  value = (i > 0 && text[0] == '-') ? -v : v;
  return true;
}

} // namespace ini

namespace {

using ini::SameText;
using ini::Trim;

struct TLines {
  std::vector<std::string> Lines; // without the line feed
  // False only when the last line had no line feed; an empty file keeps true with no lines.
  bool FinalNewline = true;
  // True when any line ends in CR; writers then end new or rewritten lines with "\r".
  bool Crlf = false;
};

std::optional<std::string> ReadWholeFile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  // Binary mode keeps every byte, so CRs and a byte order mark reach SplitLines intact.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TLines SplitLines(const std::string &text) {
  TLines r;
  size_t pos = 0;
  // Splits on LF only, leaving each CRLF line's CR at its end: "a\nb" gives "a" and "b" with
  // FinalNewline false, while "a\n" gives "a" with it true.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      r.Lines.push_back(text.substr(pos));
      r.FinalNewline = false;
      break;
    }
    r.Lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  for (const auto &l : r.Lines)
    if (!l.empty() && l.back() == '\r') {
      r.Crlf = true;
      break;
    }
  return r;
}

// The file text of the lines again (a final line feed only where the file
// had one).
std::string JoinLines(const TLines &l) {
  std::string out;
  for (size_t i = 0; i < l.Lines.size(); ++i) {
    out += l.Lines[i];
    if (i + 1 < l.Lines.size() || l.FinalNewline)
      out += '\n';
  }
  return out;
}

// The text of a line for parsing: without a byte order mark on the first line.
std::string_view ParseText(const std::vector<std::string> &lines, size_t index) {
  std::string_view s = lines[index];
  if (index == 0 && s.substr(0, 3) == "\xEF\xBB\xBF")
    s.remove_prefix(3);
  return s;
}

// A section header's name, or nullopt when the line is no header.
std::optional<std::string> HeaderName(std::string_view line) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[')
    return std::nullopt;
  // Text after the first "]" is ignored, so "[a] x" names section "a"; "[a" is not a header.
  size_t close = t.find(']');
  if (close == std::string::npos)
    return std::nullopt;
  return Trim(std::string_view(t).substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  std::string t = Trim(line);
  return !t.empty() && (t.front() == ';' || t.front() == '#');
}

// Splits a key line; false for lines without "=" or with an empty key.
bool SplitKey(std::string_view line, std::string &key, std::string &value) {
  if (IsComment(line))
    return false;
  // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    return false;
  key = Trim(line.substr(0, eq));
  if (key.empty())
    return false;
  value = Trim(line.substr(eq + 1));
  // One matching pair of quotes is removed after trimming; a lone or mismatched quote stays.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return true;
}

struct TLocation {
  long Header = -1;      // line of the section header
  long Key = -1;         // line of the key inside the section
  long LastContent = -1; // last non-blank line of the section (the header when empty)
};

// The first matching header opens the section and any later header ends the scan, so a duplicate
// section further down is never seen. Within the section the first matching key wins. An empty key
// only locates the section, and Header stays -1 when no header matches.
TLocation Locate(const std::vector<std::string> &lines, std::string_view section, std::string_view key) {
  TLocation loc;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = ParseText(lines, i);
    if (auto name = HeaderName(text)) {
      if (inSection)
        break; // the first matching section is the one that counts
      if (SameText(*name, section)) {
        inSection = true;
        loc.Header = loc.LastContent = static_cast<long>(i);
      }
      continue;
    }
    if (!inSection)
      continue;
    // Blank lines do not move LastContent, so keys added by writers go before a section's trailing
    // blank lines.
    if (!Trim(text).empty())
      loc.LastContent = static_cast<long>(i);
    std::string k, v;
    if (loc.Key < 0 && !key.empty() && SplitKey(text, k, v) && SameText(k, key))
      loc.Key = static_cast<long>(i);
  }
  return loc;
}

bool LookUp(const fs::path &file, std::string_view section, std::string_view key, std::string &value) {
  auto text = ReadWholeFile(file);
  if (!text)
    return false;
  TLines l = SplitLines(*text);
  TLocation loc = Locate(l.Lines, section, key);
  if (loc.Key < 0)
    return false;
  std::string k;
  // The result is not checked because Locate already matched this line through SplitKey.
  SplitKey(ParseText(l.Lines, static_cast<size_t>(loc.Key)), k, value);
  return true;
}

// Writes text to a temporary file beside target, flushes it to disk and
// renames it over target.
bool ReplaceFile(const fs::path &target, const std::string &text) {
  fs::path real = target;
  std::error_code ec;
  // A symlink is resolved so the rename replaces the file it points to; if resolving fails, the
  // link path itself is replaced.
  if (fs::is_symlink(target, ec)) {
    fs::path c = fs::canonical(target, ec);
    if (!ec)
      real = c;
  }
  // The temporary file lies beside the real file, so the rename stays on one file system.
  std::string tmpl = real.string() + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0)
    return false;
  struct stat st {};
  // The new file gets the old file's permission bits, or 0644 when no file exists yet.
  fchmod(fd, stat(real.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  const char *p = text.data();
  size_t left = text.size();
  bool ok = true;
  // write may store fewer bytes than asked, so it loops until all are written and retries after
  // EINTR.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Syncing before the rename puts the new contents on disk by the time the call returns.
  if (ok && fsync(fd) != 0)
    ok = false;
  if (close(fd) != 0)
    ok = false;
  if (ok && std::rename(tmpl.c_str(), real.c_str()) != 0)
    ok = false;
  // On any failure the temporary file is removed and the target is left as it was.
  if (!ok)
    unlink(tmpl.c_str());
  return ok;
}

} // namespace

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  std::string value;
  // A key present with an empty value returns "", not def.
  if (LookUp(FFileName, section, key, value))
    return value;
  return std::string(def);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  std::string value;
  if (!LookUp(FFileName, section, key, value))
    return def;
  int32_t v = 0;
  // A value such as "1.5" or "" is not an integer and gives def.
  return ini::TryParseInt(value, v) ? v : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Any nonzero integer, e.g. "-1", reads true; text such as "true" gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  return WriteValues(section, {{std::string(key), std::string(value)}});
}

bool TIniFile::WriteValues(std::string_view section, const std::vector<std::pair<std::string, std::string>> &values) {
  std::error_code ec;
  std::string text;
  // A missing file starts from empty text; an existing file that cannot be read fails before
  // anything is written.
  if (fs::exists(FFileName, ec)) {
    auto old = ReadWholeFile(FFileName);
    if (!old)
      return false;
    text = std::move(*old);
  }
  TLines l = SplitLines(text);
  const std::string eol = l.Crlf ? "\r" : "";
  for (const auto &[key, value] : values) {
    // Locate runs again for each pair because earlier pairs may have inserted lines and shifted
    // the indices.
    TLocation loc = Locate(l.Lines, section, key);
    if (loc.Key >= 0) {
      // Keep the key as it is spelled in the file.
      std::string k, v;
      SplitKey(ParseText(l.Lines, static_cast<size_t>(loc.Key)), k, v);
      std::string prefix;
      // The byte order mark hidden by ParseText is restored when the key sits on the first line.
      if (loc.Key == 0 && l.Lines[0].substr(0, 3) == "\xEF\xBB\xBF")
        prefix = "\xEF\xBB\xBF";
      // The file's spelling of the key is kept and only the value changes: "Name=a" written as
      // "name"="b" becomes "Name=b", losing the old spacing and quotes.
      l.Lines[static_cast<size_t>(loc.Key)] = prefix + k + "=" + value + eol;
    } else if (loc.Header >= 0) {
      // Goes right after the section's last non-blank line, which is the header itself for an
      // empty section.
      l.Lines.insert(l.Lines.begin() + loc.LastContent + 1, key + "=" + value + eol);
    } else {
      // A blank line separates the new section from preceding text.
      if (!l.Lines.empty() && !Trim(l.Lines.back()).empty())
        l.Lines.push_back(eol);
      l.Lines.push_back("[" + std::string(section) + "]" + eol);
      l.Lines.push_back(key + "=" + value + eol);
      l.FinalNewline = true;
    }
  }
  return ReplaceFile(FFileName, JoinLines(l));
}

bool TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  std::error_code ec;
  // A missing file means there is nothing to delete, so this succeeds without creating the file.
  if (!fs::exists(FFileName, ec))
    return true;
  auto text = ReadWholeFile(FFileName);
  if (!text)
    return false;
  TLines l = SplitLines(*text);
  const TLocation loc = Locate(l.Lines, section, key);
  if (loc.Key < 0)
    return true;
  // Only the first matching key is erased; a later duplicate in the same section becomes the one
  // Locate finds.
  l.Lines.erase(l.Lines.begin() + loc.Key);
  return ReplaceFile(FFileName, JoinLines(l));
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const {
  auto text = ReadWholeFile(FFileName);
  if (!text)
    return false;
  TLines l = SplitLines(*text);
  // The empty key makes Locate look for the header only.
  return Locate(l.Lines, section, {}).Header >= 0;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  std::string v;
  return LookUp(FFileName, section, key, v);
}

std::vector<std::string> TIniFile::ReadSectionKeys(std::string_view section) const {
  std::vector<std::string> keys;
  auto text = ReadWholeFile(FFileName);
  if (!text)
    return keys;
  TLines l = SplitLines(*text);
  TLocation loc = Locate(l.Lines, section, {});
  if (loc.Header < 0)
    return keys;
  // Collects every key line up to the next header, so a key listed twice appears twice.
  for (size_t i = static_cast<size_t>(loc.Header) + 1; i < l.Lines.size(); ++i) {
    std::string_view t = ParseText(l.Lines, i);
    if (HeaderName(t))
      break;
    std::string k, v;
    if (SplitKey(t, k, v))
      keys.push_back(k);
  }
  return keys;
}
