#pragma once
// The output format catalogue: the fixed list of formats grouped in
// categories, the picker's row model, the mapping of the format settings
// dialog's display names to engine names, and the seeding of a format's
// settings section from the format definition file's factory choices.
//
// Format code = category number * 100 + position in the category (from 0).
// The settings file and the format definition file both keep one section per
// format, named "formatInfo" followed by the code ("formatInfo101").
//
// Threads: window thread only (reads and writes the configuration files).

#include "IniFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TGlobalObject;

inline constexpr int CATEGORY_COUNT = 3;
// Size of the catalogue table (categories and positions 0..50).
inline constexpr int CATALOGUE_SIZE = 51;

// Header text of a category ("Flash Video", ...); empty for other numbers.
std::string CategoryHeader(int category);
// Caption of a format code ("Flash SWF Format (*.swf)"); empty when the code
// names no format.
std::string FormatCaption(int code);
bool IsFormatCode(int code);
// The 19 codes in catalogue order.
const std::vector<int> &AllFormatCodes();
// The code whose caption equals text; -1 when none.
int FormatCodeOfCaption(const std::string &text);
// "formatInfo" + code.
std::string FormatSection(int code);

// The chosen format as the settings file tells it: settings/FormatCode
// (default 1) and settings/FormatName, or the caption of that code when the
// name is missing or empty.
struct TCurrentFormat {
  int Code = 1;
  std::string Name;
};
TCurrentFormat ReadCurrentFormat(const TIniFile &settings);

// ---- The picker's row model ----

// One row of the picker list.
struct TItemInfo {
  bool IsFormat = false;
  bool IsHeader = false;
  std::string Note;       // headers: empty
  bool Collapsed = false; // headers: the category's formats are hidden
  int32_t Code = 0;       // headers: category number; formats: format code
};

struct TPickerRow {
  std::string Text; // header text or format caption
  TItemInfo Info;
};

// The two-level list of the format picker as a plain model. The widget that
// presents it shows Rows() in order, draws headers and formats differently
// and forwards clicks to Toggle and Select.
class TFormatPicker {
public:
  // Rebuilds the rows: for each category a header whose collapsed flag comes
  // from settings lstformat/<category> (default true), followed by its
  // formats unless collapsed. Then reads the current format name and selects
  // the row whose text equals it, trimmed.
  void Build(const TIniFile &settings);

  const std::vector<TPickerRow> &Rows() const { return FRows; }
  // The name the picker's text line shows.
  const std::string &CurrentName() const { return FCurrentName; }
  // Selected row, -1 when none.
  int SelectedRow() const { return FSelected; }
  void SetSelectedRow(int row);
  // Selects the row whose text equals name trimmed (none when no row
  // matches) and returns it.
  int SelectByName(const std::string &name);

  // Expands a collapsed header (its formats are inserted under it) or
  // collapses an expanded one. Does nothing for format rows.
  void Toggle(int row);
  // A press on a format row: writes settings/FormatName and FormatCode and
  // makes it the current name. False (nothing written) for header rows.
  bool Choose(int row, TIniFile &settings);
  // Writes lstformat/<category> = collapsed flag for every header.
  void SaveCollapsedStates(TIniFile &settings) const;

  // List height when the picker is built: n rows of height h give (n + 1) * h
  // when n * h < 380, else 379.
  static int BuildHeight(int rowCount, int rowHeight);
  // List height after a click: limit when rows * 20 > limit, else
  // rows * 20 + 20. The main window's picker uses 422, the format settings
  // dialog's 247.
  static int ClickHeight(int rowCount, int limit = 422);

private:
  void InsertFormats(size_t headerRow);

  std::vector<TPickerRow> FRows;
  std::string FCurrentName;
  int FSelected = -1;
};

// ---- Format settings: display names and the factory choices ----

// Engine video codec name for an encoder as the format definition file lists
// it (compared in lower case); nullopt for names the settings dialog does not
// know (it then writes nothing).
std::optional<std::string> VideoEncoderParam(const std::string &displayName);
// Engine audio codec name for a listed audio encoder; nullopt when unknown.
// Names the current libraries replaced are given as today's encoders ("aac"
// for the old libfaac, "libvorbis" for the experimental native vorbis).
std::optional<std::string> AudioEncoderParam(const std::string &displayName);
// paraChannel for a listed channel item ("as source", "1", "2"); nullopt
// for other texts.
std::optional<std::string> ChannelParam(const std::string &item);
// paraVolume (engine scale, 256 = unchanged) for a volume item: a
// percentage such as "100%" gives percentage * 256 / 100 ("256"); nullopt for
// texts that are not a number above 0 followed by one character.
std::optional<std::string> VolumeParam(const std::string &item);
// Today's name of an engine audio codec name stored by older versions
// ("libfaac" -> "aac", "vorbis" -> "libvorbis", "libamr_nb" ->
// "libopencore_amrnb"); other names unchanged.
std::string CurrentAudioEncoderName(const std::string &name);

// The items of one list of the format definition file: the value split at
// every comma without trimming; empty for "null" or a missing key (and, for
// the audio lists and the video encoder list, for an empty value).
std::vector<std::string> DefinitionList(const TIniFile &formats, int code, const std::string &key);

// Writes the format's settings section as the format settings dialog does
// when the user presses Default and then Ok: the factory index of each list,
// the texts and mapped names of those items, zoom "full", the H.264 extras
// and the caption as Description. The current format choice (settings
// section) is not touched.
void SeedFormatSettings(TIniFile &settings, const TIniFile &formats, int code);
// Seeds the section when the settings file has no section for the code and
// the definition file has one. True when it seeded.
bool EnsureFormatSettings(TIniFile &settings, const TIniFile &formats, int code);

// Start-up preparation of the configuration files: the data folder and the
// definition file (TGlobalObject::PrepareDataFolder), a first-run format
// choice whose name and code agree (FormatCode kept when valid, else 1;
// FormatName = its caption) and a seeded section for every format that has
// none. False when the data folder could not be prepared.
bool PrepareSettingsFiles(TGlobalObject &global, const std::string &shippedFormatFile = {});
