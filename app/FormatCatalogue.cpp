/*
 * Holds the fixed catalogue of output formats in categories and derives the rest from it: each
 * format's code is its category times 100 plus its position, and the code gives its caption and
 * its settings section name. The format picker keeps a flat row vector where each header is
 * followed by its captions while it is expanded; FSelected indexes that vector and is shifted on
 * every insert and removal. Choose writes the chosen name and code to the settings, and the
 * collapse states are written by SaveCollapsedStates. The rest maps display names of the format
 * dialog to engine parameters, splits comma lists, and seeds a format's settings section from the
 * formats file when it is missing.
 */
#include "FormatCatalogue.h"

#include "FormatSettings.h"
#include "GlobalUnit.h"

#include <algorithm>
#include <array>
#include <map>

namespace {

struct TCategory {
  const char *Header;
  std::vector<const char *> Captions;
};

const std::array<TCategory, CATEGORY_COUNT> &Catalogue() {
  // Built once, on first use. Category order and caption position make the codes ("AVI Video
  // (*.avi)" is category 1, position 4, code 104). The caption texts are matched exactly against
  // stored FormatName values and picker rows, so editing one breaks those lookups.
  static const std::array<TCategory, CATEGORY_COUNT> table = {{
      {"Flash Video", {"Flash Video Format (*.flv)", "Flash SWF Format (*.swf)"}},
      {"General Video formates",
       {"MPEG-1 Video (*.mpg)", "MPEG-2 Video (*.mpg)", "MPEG-4 Video (*.mp4)", "H.264/MPEG-4 AVC Video (*.mp4)",
        "AVI Video (*.avi)", "WMV Video (*.wmv)", "Divx Video (*.avi)", "Xvid Video (*.avi)",
        "DV - NTSC -Digital Video Format (*.dv)", "DV - PAL -Digital Video Format (*.dv)"}},
      {"General Audio formates",
       {"MP3 MPEG Layer-3 Audio (*.mp3)", "AAC Advenced Audio Codec (*.aac)", "M4A MPEG-4 Audio (*.m4a)",
        "WMA - Windows Meida Audio (*.wma)", "WAV - Waveform Audio (*.wav)", "OGG Vorbis Audio Codec (*.ogg)",
        "AC-3 Audio Codec (*.ac3)"}},
  }};
  return table;
}

} // namespace

std::string CategoryHeader(int category) {
  if (category < 0 || category >= CATEGORY_COUNT)
    return {};
  return Catalogue()[static_cast<size_t>(category)].Header;
}

std::string FormatCaption(int code) {
  if (code < 0)
    return {};
  // Code 104 gives category 1, position 4. Code 250 gives position 50, which is past the end, so
  // the result is empty. The default code 1 is "Flash SWF Format (*.swf)".
  const int cat = code / 100, pos = code % 100;
  if (cat >= CATEGORY_COUNT)
    return {};
  const auto &caps = Catalogue()[static_cast<size_t>(cat)].Captions;
  if (pos >= static_cast<int>(caps.size()))
    return {};
  return caps[static_cast<size_t>(pos)];
}

bool IsFormatCode(int code) {
  // Works because no caption in the table is empty.
  return !FormatCaption(code).empty();
}

const std::vector<int> &AllFormatCodes() {
  // Listed in ascending order, 0, 1, 100..109, 200..206, and built once on the first call.
  static const std::vector<int> codes = [] {
    std::vector<int> v;
    for (int c = 0; c < CATEGORY_COUNT; ++c)
      for (size_t p = 0; p < Catalogue()[static_cast<size_t>(c)].Captions.size(); ++p)
        v.push_back(c * 100 + static_cast<int>(p));
    return v;
  }();
  return codes;
}

int FormatCodeOfCaption(const std::string &text) {
  // An exact, case-sensitive match; -1 when no caption matches.
  for (int code : AllFormatCodes())
    if (FormatCaption(code) == text)
      return code;
  return -1;
}

std::string FormatSection(int code) {
  // 104 gives "formatInfo104". The same section name is used in the settings file and in the
  // formats file.
  return "formatInfo" + std::to_string(code);
}

TCurrentFormat ReadCurrentFormat(const TIniFile &settings) {
  TCurrentFormat f;
  f.Code = settings.ReadInteger("settings", "FormatCode", 1);
  f.Name = settings.ReadString("settings", "FormatName", "");
  // The code is not checked here: an unknown code with an empty stored name gives an empty Name.
  if (f.Name.empty())
    f.Name = FormatCaption(f.Code);
  return f;
}

// ---------------------------------------------------------------------------
// Picker

void TFormatPicker::Build(const TIniFile &settings) {
  // Rebuilds from scratch. Each category's collapse state is read from "lstformat" under its
  // index, collapsed by default. The stored format name is then found only when its category is
  // expanded; otherwise nothing is selected.
  FRows.clear();
  FSelected = -1;
  for (int cat = 0; cat < CATEGORY_COUNT; ++cat) {
    TPickerRow header;
    header.Text = CategoryHeader(cat);
    header.Info.IsHeader = true;
    header.Info.Code = cat;
    header.Info.Collapsed = settings.ReadBool("lstformat", std::to_string(cat), true);
    FRows.push_back(header);
    if (!header.Info.Collapsed)
      InsertFormats(FRows.size() - 1);
  }
  FCurrentName = ReadCurrentFormat(settings).Name;
  SelectByName(FCurrentName);
}

void TFormatPicker::SetSelectedRow(int row) {
  // Any row outside the vector clears the selection.
  FSelected = (row >= 0 && row < static_cast<int>(FRows.size())) ? row : -1;
}

int TFormatPicker::SelectByName(const std::string &name) {
  // Only the wanted name is trimmed, and header rows can match as well, because every row's text
  // is compared.
  const std::string wanted = ini::Trim(name);
  FSelected = -1;
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].Text == wanted) {
      FSelected = static_cast<int>(i);
      break;
    }
  return FSelected;
}

void TFormatPicker::InsertFormats(size_t headerRow) {
  const int cat = FRows[headerRow].Info.Code;
  const auto &caps = Catalogue()[static_cast<size_t>(cat)].Captions;
  std::vector<TPickerRow> rows;
  for (size_t p = 0; p < caps.size(); ++p) {
    TPickerRow r;
    r.Text = caps[p];
    r.Info.IsFormat = true;
    r.Info.Code = cat * 100 + static_cast<int>(p);
    rows.push_back(r);
  }
  FRows.insert(FRows.begin() + static_cast<long>(headerRow) + 1, rows.begin(), rows.end());
  // The rows go right after the header. A selection below the header moves down by the number
  // inserted: a selection at row 3, with header 0 expanding its 2 Flash captions, becomes row 5.
  if (FSelected > static_cast<int>(headerRow))
    FSelected += static_cast<int>(rows.size());
}

void TFormatPicker::Toggle(int row) {
  if (row < 0 || row >= static_cast<int>(FRows.size()) || !FRows[static_cast<size_t>(row)].Info.IsHeader)
    return;
  auto &header = FRows[static_cast<size_t>(row)].Info;
  if (header.Collapsed) {
    header.Collapsed = false;
    InsertFormats(static_cast<size_t>(row));
    return;
  }
  header.Collapsed = true;
  // Collapsing removes the rows up to the next header or the end. A selection among them is
  // cleared; one below them moves up. Collapsing header 1 with rows 2..11 moves a selection at 13
  // to 3.
  size_t first = static_cast<size_t>(row) + 1, last = first;
  while (last < FRows.size() && !FRows[last].Info.IsHeader)
    ++last;
  const int removed = static_cast<int>(last - first);
  FRows.erase(FRows.begin() + static_cast<long>(first), FRows.begin() + static_cast<long>(last));
  if (FSelected >= static_cast<int>(first) && FSelected < static_cast<int>(last))
    FSelected = -1;
  else if (FSelected >= static_cast<int>(last))
    FSelected -= removed;
}

bool TFormatPicker::Choose(int row, TIniFile &settings) {
  // Only format rows can be chosen; a header or an out-of-range row changes nothing and gives
  // false.
  if (row < 0 || row >= static_cast<int>(FRows.size()) || !FRows[static_cast<size_t>(row)].Info.IsFormat)
    return false;
  const TPickerRow &r = FRows[static_cast<size_t>(row)];
  settings.WriteString("settings", "FormatName", r.Text);
  // Stored as text, which ReadInteger reads back in ReadCurrentFormat.
  settings.WriteString("settings", "FormatCode", std::to_string(r.Info.Code));
  FCurrentName = r.Text;
  FSelected = row;
  return true;
}

void TFormatPicker::SaveCollapsedStates(TIniFile &settings) const {
  // Every category's header stays in the rows (Build adds all of them and Toggle never removes
  // one), so each state is written.
  for (const auto &r : FRows)
    if (r.Info.IsHeader)
      settings.WriteBool("lstformat", std::to_string(r.Info.Code), r.Info.Collapsed);
}

int TFormatPicker::BuildHeight(int rowCount, int rowHeight) {
  // One extra row of space below 380 pixels: 10 rows of 20 give 220, while 19 rows of 20 (380) are
  // capped at 379.
  return rowCount * rowHeight < 380 ? (rowCount + 1) * rowHeight : 379;
}

int TFormatPicker::ClickHeight(int rowCount, int limit) {
  // A fixed 20 pixels per row. 10 rows with a limit of 250 give 220; 15 rows give 300, which is
  // over the limit, so 250.
  return rowCount * 20 > limit ? limit : rowCount * 20 + 20;
}

// ---------------------------------------------------------------------------
// Display names of the format settings dialog

std::optional<std::string> VideoEncoderParam(const std::string &displayName) {
  // Matched case-insensitively: three names get the engine's encoder name ("H264" gives
  // "libx264"), the listed ones pass through lower-cased ("MJPEG" gives "mjpeg"), and any other
  // name gives nullopt.
  const std::string n = ini::LowerCase(displayName);
  if (n == "mpeg-4")
    return "mpeg4";
  if (n == "xvid")
    return "libxvid";
  if (n == "h264")
    return "libx264";
  static const char *const same[] = {"3gp",        "3g2",     "mov",     "wmv1",      "wmv2",      "wmv3",
                                     "flv",        "swf",     "msmpeg4", "msmpeg4v1", "msmpeg4v2", "mpeg1video",
                                     "mpeg2video", "h263",    "h263p",   "rawvideo",  "rv10",      "rv20",
                                     "dvvideo",    "huffyuv", "ljpeg",   "mjpeg",     "svq1",      "zlib"};
  for (const char *s : same)
    if (n == s)
      return n;
  return std::nullopt;
}

std::optional<std::string> AudioEncoderParam(const std::string &displayName) {
  static const std::map<std::string, std::string> table = {
      {"mp3", "libmp3lame"},
      {"ogg", "libvorbis"},
      {"mp2", "mp2"},
      {"aac", "aac"},
      {"ac-3", "ac3"},
      {"flac", "flac"},
      {"alac", "alac"},
      {"libamr_nb", "libopencore_amrnb"},
      {"adpcm_swf", "adpcm_swf"},
      {"adpcm_yamaha", "adpcm_yamaha"},
      {"pcm-8bit", "pcm_s8"},
      {"pcm-16bit", "pcm_s16be"},
      {"pcm-24bit", "pcm_s24be"},
      {"pcm-32bit", "pcm_s32be"},
      {"pcm-32bit float", "pcm_f32be"},
      {"pcm-64bit float", "pcm_f64be"},
      {"ccitt a-law(8-bit)", "pcm_alaw"},
      {"ccitt mu-law(8-bit)", "pcm_mulaw"},
      {"ima adpcm(4-bit)", "adpcm_ima_qt"},
      {"gsm", "libgsm"},
      {"pcm_s16", "pcm_s16le"},
      {"pcm_u16", "pcm_u16le"},
      {"pcm_alaw", "pcm_alaw"},
      {"pcm_mulaw ", "pcm_mulaw"},
      {"adpcm_ms", "adpcm_ms"},
      {"adpcm_ima_wav", "adpcm_ima_wav"},
      {"wma1", "wmav1"},
      {"wma2", "wmav2"},
  };
  // The lookup lower-cases the display name first, so "AC-3" finds "ac-3" and gives "ac3".
  auto it = table.find(ini::LowerCase(displayName));
  if (it == table.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::string> ChannelParam(const std::string &item) {
  // Exact, case-sensitive texts; unlike the encoder names, nothing is lower-cased here.
  if (item == "as source")
    return std::string("as source");
  if (item == "mono 1 channel")
    return std::string("1");
  if (item == "stereo 2 channels")
    return std::string("2");
  return std::nullopt;
}

std::optional<std::string> VolumeParam(const std::string &item) {
  if (item.empty())
    return std::nullopt;
  int32_t p = 0;
  // The last character is dropped (the percent sign of "50%") before parsing; zero, negative or
  // non-numeric values give nullopt.
  if (!ini::TryParseInt(std::string_view(item).substr(0, item.size() - 1), p) || p <= 0)
    return std::nullopt;
  // The engine's scale: 256 = unchanged. Percentages other than the usual
  // steps (25% ... 400%) store their own value too, so that no choice leaves
  // an earlier volume behind.
  return std::to_string(static_cast<int64_t>(p) * 256 / 100);
}

std::string CurrentAudioEncoderName(const std::string &name) {
  // Three encoder names are replaced by the names the engine uses now; every other name is
  // returned unchanged.
  if (name == "libfaac")
    return "aac";
  if (name == "vorbis")
    return "libvorbis";
  if (name == "libamr_nb")
    return "libopencore_amrnb";
  return name;
}

std::vector<std::string> DefinitionList(const TIniFile &formats, int code, const std::string &key) {
  const std::string value = formats.ReadString(FormatSection(code), key, "null");
  const bool emptyIsNull = key == "VideoEncoder" || key == "AudioEncoder" || key == "AudioBitRate" ||
                           key == "SampleRate" || key == "Channel" || key == "Volume";
  std::vector<std::string> items;
  // A missing key reads as "null" and gives no items. For the six listed keys an empty value gives
  // no items too, while for other keys it gives one empty item.
  if (value == "null" || (emptyIsNull && value.empty()))
    return items;
  // Splits on each comma without trimming, so "a,,b" gives "a", "", "b" and a trailing comma gives
  // a trailing empty item.
  size_t pos = 0;
  while (true) {
    size_t comma = value.find(',', pos);
    items.push_back(value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos)
      break;
    pos = comma + 1;
  }
  return items;
}

// ---------------------------------------------------------------------------
// Seeding

void SeedFormatSettings(TIniFile &settings, const TIniFile &formats, int code) {
  // The format's choice lists come from the formats file, the factory choices are picked among
  // them, and the result is written to the settings along with the format's caption.
  TFormatChoices choices = FormatLists(formats, code);
  SelectFactoryChoices(choices, formats);
  WriteFormatChoices(settings, formats, choices, FormatCaption(code));
}

bool EnsureFormatSettings(TIniFile &settings, const TIniFile &formats, int code) {
  const std::string sec = FormatSection(code);
  // Existing user settings of a format are never overwritten, and a format the formats file does
  // not describe is not seeded; true only when a section was written.
  if (settings.SectionExists(sec) || !formats.SectionExists(sec))
    return false;
  SeedFormatSettings(settings, formats, code);
  return true;
}

bool PrepareSettingsFiles(TGlobalObject &global, const std::string &shippedFormatFile) {
  // When the data folder cannot be prepared, nothing else is done.
  if (!global.PrepareDataFolder(shippedFormatFile))
    return false;
  TIniFile settings = global.Settings();
  const TIniFile formats = global.Formats();
  // A missing FormatName is repaired: the stored code is kept when the catalogue knows it,
  // otherwise 1, and its caption becomes the name. A stored name with an unknown code is left as
  // it is.
  if (ini::Trim(settings.ReadString("settings", "FormatName", "")).empty()) {
    int code = settings.ReadInteger("settings", "FormatCode", 1);
    if (!IsFormatCode(code))
      code = 1;
    settings.WriteString("settings", "FormatCode", std::to_string(code));
    settings.WriteString("settings", "FormatName", FormatCaption(code));
  }
  // Every catalogue format whose settings section is missing is then seeded.
  for (int code : AllFormatCodes())
    EnsureFormatSettings(settings, formats, code);
  return true;
}
