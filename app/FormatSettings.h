#pragma once
// The user's encoding choices for one output format, as the format settings
// dialog shows them: the nine parameter boxes filled from the format
// definition file, the selections restored from the settings file, the key
// filter and the checks on leaving a box, and the ordered write of the
// format's settings section. The dialog presents a TFormatSettingsModel;
// vantic-cli --set changes single choices through SetFormatParams. Both go
// through the same checks and the same writer, so they store the same values.
//
// Sources: S = the settings file, D = the format definition file, both at the
// section "formatInfo" + format code (see FormatCatalogue.h).
//
// Threads: window thread only. Nothing here keeps a file open; every read and
// write opens S or D afresh.

#include "FormatCatalogue.h"
#include "IniFile.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parameter boxes in the order of their index keys in S.
enum class TParamBox {
  VideoSize,
  VideoBitRate,
  VideoEncoder,
  FrameRate,
  SampleRate,
  AudioBitRate,
  Channel,
  Volume,
  AudioEncoder
};
inline constexpr int PARAM_BOX_COUNT = 9;

struct TParamBoxInfo {
  TParamBox Box;
  const char *ListKey; // the list in D; "i" + ListKey is the index key in S and D
  const char *ParaKey; // the value key in S
  // Boxes whose value S keeps as text: what the box shows when S holds no
  // usable index and no value either. Empty for the boxes whose value is
  // mapped from the selected item (encoders, channel, volume).
  const char *TextDefault;
  bool Editable; // the user may type a value that is not in the list
  bool Video;    // belongs to the "Video Options" group
};
const TParamBoxInfo &ParamBoxInfo(TParamBox box);
// All nine, in TParamBox order.
const std::array<TParamBox, PARAM_BOX_COUNT> &AllParamBoxes();

// The zoom items and their values in S: "full", "lbox", "pan", "center" for
// items 0 to 3. The dialog's list shows the first three captions.
inline constexpr int ZOOM_ITEM_COUNT = 4;
inline constexpr int ZOOM_LIST_COUNT = 3;
const char *ZoomParam(int item);               // nullptr outside 0..3
const char *ZoomCaption(int item);             // "Full screen", "Letterbox", "Pan and Scan", "Center"
int ZoomItemOfParam(const std::string &value); // -1 for other texts (exact)

// One parameter box.
struct TBoxChoice {
  std::vector<std::string> Items;
  int Index = -1; // selected item; -1 none
  // Editable boxes: the box's text. Fixed lists: the selected item's text;
  // with no item selected, the value S held for a box that keeps its value
  // as text (frame rate), else empty.
  std::string Text;
  bool Enabled = false;
};

// The choices of one format.
struct TFormatChoices {
  int Code = -1;
  std::array<TBoxChoice, PARAM_BOX_COUNT> Boxes;
  int Zoom = 0; // 0..3, -1 none

  TBoxChoice &operator[](TParamBox box) { return Boxes[static_cast<size_t>(box)]; }
  const TBoxChoice &operator[](TParamBox box) const { return Boxes[static_cast<size_t>(box)]; }

  // Selects item index. An index outside the list selects nothing; a box that
  // keeps its value as text keeps its text then, the others lose it.
  void Select(TParamBox box, int index);
  // An editable box's typed text; its index becomes the position of an
  // item with exactly that text, -1 when there is none.
  void SetText(TParamBox box, const std::string &text);
  // The index Ok stores: for editable boxes the position of the text in the
  // list (-1 when typed), for fixed lists the selected item.
  int StoredIndex(TParamBox box) const;
};

// The lists of D for the code, nothing selected, the enable rules applied:
// the five video boxes (and zoom) are enabled when the video encoder list
// has items, the five audio boxes when the audio encoder list has items, and
// the audio bit rate box only when its own list has items as well.
TFormatChoices FormatLists(const TIniFile &formats, int code);
// FormatLists plus the selections S holds. Boxes that keep their value as
// text show S's value when S's index is negative or names no item (defaults
// "320x240", "800", "25", "44100", "96"); the others select S's index
// (default 0). Zoom from paraZoom (default "full"; -1 for other texts).
TFormatChoices ReadFormatChoices(const TIniFile &settings, const TIniFile &formats, int code);
// Default: the factory index of every list in D (default 0) and zoom "full".
void SelectFactoryChoices(TFormatChoices &choices, const TIniFile &formats);

// The keys and values Ok writes into S's section, in their order: the
// description, the nine indexes, the frame size, video bit rate and frame
// rate texts, the zoom, the mapped video encoder (with the H.264 extras of D
// for libx264), the sample rate and audio bit rate texts, the mapped channel,
// volume and audio encoder ("gsm" also sets sample rate 8000 and one
// channel; a later entry for a key wins). Keys whose rule gives no value are
// left out, so S keeps what it held.
std::vector<std::pair<std::string, std::string>>
FormatChoiceValues(const TFormatChoices &choices, const TIniFile &formats, const std::string &description);
// Writes them in one rewrite of S. False when S cannot be written.
bool WriteFormatChoices(TIniFile &settings, const TIniFile &formats, const TFormatChoices &choices,
                        const std::string &description);

// ---- Key filter ----

enum class TKeyVerdict { Accept, Drop, DropWithMessage };
inline constexpr const char *NUMERIC_KEY_MESSAGE = "Please enter numerical.";
// A typed character in a box, given the text it would join (the box's text
// without its selection). Control characters (Backspace, Enter, ...) are
// always accepted. Frame size: digits always, "x" while the text holds none,
// anything while the text is empty; other keys are dropped (with a beep).
// Video bit rate, sample rate, audio bit rate: digits only; other keys are
// dropped with the message NUMERIC_KEY_MESSAGE. Fixed lists take every key.
TKeyVerdict FilterKey(TParamBox box, std::string_view textBefore, char32_t key);

// ---- Checks on leaving a box ----

struct TLeaveCheck {
  enum TOutcome {
    Accepted,   // the text stays
    Reselected, // not a valid value: the message, then item SelectIndex (-1: the text stays)
    Corrected   // the message, then the text becomes Text
  };
  TOutcome Outcome = Accepted;
  std::string Caption; // of the message box
  std::string Message;
  int SelectIndex = -1;
  std::string Text;
};
// The check of an editable box's text when the user leaves it (or presses
// Enter). itemCount is the number of items in its list; an invalid value
// selects item 1 when the list has more than one item, item 0 when it has
// exactly one. Frame sizes are width "x" height of digits, both even and not
// 0 (odd sizes lose 1, 0 becomes 2: "Input Error!"); "as source" in any case
// passes. Bit rates and the sample rate take digits or "as source", the audio
// bit rate also a decimal number. Signs are never part of a valid value.
// Fixed lists always pass.
TLeaveCheck CheckLeave(TParamBox box, const std::string &text, int itemCount);
// Applies a check's outcome to the box.
void ApplyLeaveCheck(TFormatChoices &choices, TParamBox box, const TLeaveCheck &check);

// ---- The dialog's state ----

// The format the dialog starts with: settings/FormatCode (default 1) and
// settings/FormatName (default "iPod Video MPEG-4"), made to agree: a code
// of the catalogue gives its caption as the name (the code is what the
// conversion uses, the name only copies its caption); a code that names no
// format is replaced by the code of the caption the name gives, if any. So the
// name shown and stored always names the format whose boxes are shown.
TCurrentFormat ReadDialogFormat(const TIniFile &settings);

class TFormatSettingsModel {
public:
  // The picker's list height after a click is capped at this many pixels.
  static constexpr int PICKER_CLICK_LIMIT = 247;

  // Showing the dialog: builds the picker, reads the current format and
  // fills and restores every box.
  void Load(const TIniFile &settings, const TIniFile &formats);

  TFormatPicker &Picker() { return FPicker; }
  const TFormatPicker &Picker() const { return FPicker; }
  int Code() const { return FCode; }
  // The current format's name: the picker's text and the Description Ok writes.
  const std::string &Name() const { return FName; }

  // A press on a format row: it becomes the current format (nothing is
  // written) and the boxes are filled and restored for it. False for other rows.
  bool ChooseFormat(int row, const TIniFile &settings, const TIniFile &formats);

  TFormatChoices &Choices() { return FChoices; }
  const TFormatChoices &Choices() const { return FChoices; }
  // Default: the factory choices of D; nothing is written.
  void Default(const TIniFile &formats);
  // Leaving an editable box with text: checks it, applies the outcome and
  // returns it (the caller shows the message).
  TLeaveCheck Leave(TParamBox box, const std::string &text);
  // Ok: writes the format's section, the picker's collapsed states and the
  // current format's name and code. False when S cannot be written.
  bool Store(TIniFile &settings, const TIniFile &formats) const;

private:
  TFormatPicker FPicker;
  int FCode = 1;
  std::string FName;
  TFormatChoices FChoices;
};

// ---- One choice at a time (vantic-cli --set) ----

// The keys SetFormatParams takes: the para key of every box and paraZoom.
std::vector<std::string> SettableParamKeys();
// Applies key=value to the choices as the dialog would take it: an editable
// box takes the value through its leave check (a corrected value is taken and
// its message given in note; a value the check refuses is an error); a fixed
// list takes one of its items, named by its text or by the value it stores
// ("MP3" or "libmp3lame", "stereo 2 channels" or "2", "100%" or "256");
// paraZoom takes "full", "lbox", "pan" or "center". Keys are matched without
// regard to case. False with the reason in error; nothing changes then.
bool ApplyFormatParam(TFormatChoices &choices, const std::string &key, const std::string &value, std::string &note,
                      std::string &error);
// Reads the format's choices from S, applies every key=value in order and
// writes the section as Ok does (Description = the code's caption). Nothing
// is written when one of them is refused. Notes of corrected values are
// appended to notes.
bool SetFormatParams(TIniFile &settings, const TIniFile &formats, int code,
                     const std::vector<std::pair<std::string, std::string>> &values, std::vector<std::string> &notes,
                     std::string &error);
