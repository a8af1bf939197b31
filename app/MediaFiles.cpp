/*
 * Keeps the add-files dialog's filter text as the single list of accepted extensions. The
 * extension set is parsed from the pattern fields of ADD_FILES_FILTER, the Qt dialog filter is
 * rebuilt from the same Name|patterns pairs, and folder expansion tests each file against that
 * set. Split serves all three. The set is built on first use and then only read.
 */
#include "MediaFiles.h"

#include "IniFile.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

const char *const ADD_FILES_FILTER =
    "All Supported Video "
    "Formats|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.3G2;*.M4V;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*."
    "RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;|All Supported Audio "
    "Formats|*.MP3;*.AAC;*.WAV;*.WMA;*.OGG;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*."
    "WV;*.TTA;*.AC3;*.DTS;|AVI files (*.avi)|*.avi|MPEG4 files (*.mp4)|*.mp4|MPEG files (*.mpg,*.mpeg)|*.mpg;*.mpeg|"
    "3GP files (*.3gp,*.3g2)|*.3gp;*.3g2|Itunes Video files (*.m4v)|*.m4v|Windows Media files (*.wmv,*.asf)|*.wmv;*."
    "asf|Real Media files (*.rm,*.rmvb)|*.rm;*.rmvb|Video CD files (*.dat)|*.dat|Quick Time files "
    "(*.mov)|*.mov|Flash Video files (*.flv)|*.flv|Matroska Video files (*.mkv)|*.mkv|MJPEG Video files "
    "(*.mjpg,*.mjpeg)|*.mjpg;*.mjpeg|Animated GIF files (*.gif)|*.gif|H.264/MPEG4 AVC Video files "
    "(*.mts,*.m2ts)|*.mts;*.m2ts|DVD video object files (*.vob)|*.vob|MPEG-1 Video files (*.mpv)|*.mpv|Video "
    "Transport Stream files (*.ts)|*.ts|TP Video files (*.tp)|*.tp|Maceomeida Flash files (*.swf)|*.swf|MP3 Audio "
    "files (*.mp3)|*.mp3|Advanced Audio Coding files (*.aac)|*.aac|Monkey's Audio files (*.ape)|*.ape|Ogg Vorbis "
    "Audio files (*.ogg)|*.ogg|Windows Media Audio files (*.wma)|*.wma|MusePack Audio files (*.mpc)|*.mpc|MPEG Audio "
    "files (*.mpa)|*.mpa|MPEG-4 Audio files (*.m4a)|*.m4a|Matroska Audio files (*.mka)|*.mka|DTS Audio files "
    "(*.dts)|*.dts|Audio Codec 3 files (*.ac3)|*.ac3|Speex Audio files (*.spx)|*.spx|Real Audio files "
    "(*.ra,*.ram)|*.ra;*.ram|MPEG Layer II Compressed Audio files (*.mp2)|*.mp2|All files (*.*)|*.*";

namespace {

// Empty fields are kept: "a||b" gives "a", "", "b"; an empty text gives one empty part; a trailing
// separator gives a trailing empty part. The filter's ";|" endings therefore yield empty patterns,
// which the callers skip.
std::vector<std::string> Split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (true) {
    const size_t next = text.find(sep, pos);
    parts.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    if (next == std::string::npos)
      return parts;
    pos = next + 1;
  }
}

// The function-local static is built once, on the first call, and C++ makes that first
// initialisation happen only once even when several threads call at the same time.
const std::set<std::string> &MediaExtensions() {
  static const std::set<std::string> extensions = [] {
    std::set<std::string> set;
    const auto parts = Split(ADD_FILES_FILTER, '|');
    // Starting at 1 and stepping by 2 visits only the pattern fields of the pairs. "*.MP3" becomes
    // "mp3", while "*.*" and anything not starting with "*." are dropped. Duplicates, such as OGG
    // listed twice, collapse in the set.
    for (size_t i = 1; i < parts.size(); i += 2)
      for (const auto &pattern : Split(parts[i], ';'))
        if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0 && pattern != "*.*")
          set.insert(ini::LowerCase(pattern.substr(2)));
    return set;
  }();
  return extensions;
}

} // namespace

// Each pair becomes "Name (p1 p2)": "MPEG files (*.mpg,*.mpeg)|*.mpg;*.mpeg" gives "MPEG files
// (*.mpg *.mpeg)". The i + 1 bound ignores a trailing name that has no patterns. A pair without
// any non-empty pattern is skipped, and no ";;" is added for it.
std::string QtFileDialogFilter(const std::string &filter) {
  const auto parts = Split(filter, '|');
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns;
    for (const auto &p : Split(parts[i + 1], ';'))
      if (!p.empty())
        patterns += (patterns.empty() ? "" : " ") + p;
    if (patterns.empty())
      continue;
    if (!out.empty())
      out += ";;";
    // Qt reads the entry's parenthesised group as its patterns: a name's own
    // group ("(*.mpg,*.mpeg)") gives way to the list Qt understands.
    std::string name = parts[i];
    // Only a name that ends with ')' loses its last " (" group; "All Supported Video Formats"
    // keeps its whole text.
    const size_t open = name.rfind(" (");
    if (open != std::string::npos && name.back() == ')')
      name.erase(open);
    out += name + " (" + patterns + ")";
  }
  return out;
}

bool IsMediaFileName(const std::string &name) {
  // Only the last path component is tested, so a dot in a folder name never counts. A name whose
  // last dot is its first character, like ".mp4", is rejected.
  const std::string file = fs::path(name).filename().string();
  const size_t dot = file.find_last_of('.');
  if (dot == std::string::npos || dot == 0)
    return false;
  return MediaExtensions().count(ini::LowerCase(file.substr(dot + 1))) > 0;
}

std::vector<std::string> ExpandMediaPaths(const std::vector<std::string> &paths) {
  std::vector<std::string> out;
  for (const auto &path : paths) {
    std::error_code ec;
    // Anything that is not a folder passes through unchanged and in its place, including a missing
    // path or one whose status check fails (ec set, result false).
    if (!fs::is_directory(path, ec)) {
      out.push_back(path);
      continue;
    }
    std::vector<std::string> inside;
    // The error_code overloads keep a listing failure from throwing: the loop stops at the first
    // error and keeps what it found so far. Only regular files directly in the folder are taken;
    // subfolders are not entered.
    for (fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
      if (it->is_regular_file(ec) && IsMediaFileName(it->path().filename().string()))
        inside.push_back(it->path().string());
    // The sort compares whole path strings byte by byte, so upper-case names come before
    // lower-case ones.
    std::sort(inside.begin(), inside.end());
    out.insert(out.end(), inside.begin(), inside.end());
  }
  return out;
}
