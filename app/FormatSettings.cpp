/*
 * Keeps one format's encoding choices between the settings file S and the definition file D, for
 * both the dialog and single key=value changes. A fixed table gives each of the nine boxes its
 * list key, value key, text default and flags. FormatLists fills the items from D and
 * ReadFormatChoices restores the selections from S. FormatChoiceValues turns the choices back into
 * the ordered key list that WriteFormatChoices writes in one rewrite. Typed text passes FilterKey
 * per key and CheckLeave on leaving, and ApplyLeaveCheck folds the outcome into the box.
 * TFormatSettingsModel carries the picker, code, name and choices from Load through Store, while
 * SetFormatParams works on a local copy so a refused value leaves S as it was.
 */
#include "FormatSettings.h"

#include <algorithm>

namespace {

const std::array<TParamBoxInfo, PARAM_BOX_COUNT> &BoxTable() {
  // Rows must stay in TParamBox order: ParamBoxInfo indexes this array by the enum's value, and
  // AllParamBoxes is built from the Box column.
  static const std::array<TParamBoxInfo, PARAM_BOX_COUNT> table = {{
      {TParamBox::VideoSize, "VideoSize", "paraVideoSize", "320x240", true, true},
      {TParamBox::VideoBitRate, "VideoBitRate", "paraVideoBitRate", "800", true, true},
      {TParamBox::VideoEncoder, "VideoEncoder", "paraVideoEncoder", "", false, true},
      {TParamBox::FrameRate, "FrameRate", "paraFrameRate", "25", false, true},
      {TParamBox::SampleRate, "SampleRate", "paraSampleRate", "44100", true, false},
      {TParamBox::AudioBitRate, "AudioBitRate", "paraAudioBitRate", "96", true, false},
      {TParamBox::Channel, "Channel", "paraChannel", "", false, false},
      {TParamBox::Volume, "Volume", "paraVolume", "", false, false},
      {TParamBox::AudioEncoder, "AudioEncoder", "paraAudioEncoder", "", false, false},
  }};
  return table;
}

bool KeepsText(TParamBox box) {
  // True for exactly the five boxes with a non-empty TextDefault (frame size, both bit rates,
  // frame rate, sample rate); the encoders, channel and volume store a value mapped from the
  // selected item instead.
  return *ParamBoxInfo(box).TextDefault != '\0';
}

// Digits only, fitting 32 bits: the sizes, rates and bit rates a user can
// type (the key filter admits no sign).
bool IsDigitsInt(std::string_view text) {
  // The digit scan rejects signs, spaces and decimals before parsing; TryParseInt then rejects
  // runs too long for 32 bits, e.g. "99999999999".
  int32_t v = 0;
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         ini::TryParseInt(text, v);
}

bool IsUnsignedDecimal(std::string_view text) {
  double v = 0;
  // Signs are excluded by hand because the float parse alone would take "-96"; "96.5" passes.
  return !text.empty() && text[0] != '+' && text[0] != '-' && ini::TryParseFloat(text, v);
}

bool PositiveInt(const std::string &s) {
  int32_t v = 0;
  return ini::TryParseInt(s, v) && v > 0;
}

TLeaveCheck NotValid(const char *message, int itemCount) {
  TLeaveCheck c;
  c.Outcome = TLeaveCheck::Reselected;
  c.Caption = "Warning";
  c.Message = message;
  // With 0 items the index is -1, which ApplyLeaveCheck treats as "keep the text"; with 1 item it
  // is 0, otherwise always 1.
  c.SelectIndex = itemCount > 1 ? 1 : itemCount - 1;
  return c;
}

TLeaveCheck CheckFrameSize(const std::string &text, int itemCount) {
  static const char *const invalid = "Frame Size is not a valid value!";
  // Matched as a substring in any case, so "As Source (default)" also passes.
  if (ini::LowerCase(text).find("as source") != std::string::npos)
    return {};
  // The last 'x' splits width from height, so "640x48x0" gives width "640x48", which fails the
  // digit test.
  const size_t x = text.rfind('x');
  if (x == std::string::npos)
    return NotValid(invalid, itemCount);
  const std::string_view w(text.data(), x), h(text.data() + x + 1, text.size() - x - 1);
  if (!IsDigitsInt(w) || !IsDigitsInt(h))
    return NotValid(invalid, itemCount);
  int32_t width = 0, height = 0;
  ini::TryParseInt(w, width);
  ini::TryParseInt(h, height);
  // Only a fully valid size returns Accepted; any zero or odd side goes to the correction below.
  if (width % 2 == 0 && height % 2 == 0 && width != 0 && height != 0)
    return {};
  // Rounds an odd value down to even and turns a result of 0 into 2: 641 gives 640, 1 gives 0 and
  // so 2, 0 gives 2. "641x0" becomes "640x2".
  const auto even = [](int32_t v) { return v - v % 2 == 0 ? 2 : v - v % 2; };
  TLeaveCheck c;
  c.Outcome = TLeaveCheck::Corrected;
  c.Caption = "Input Error!";
  c.Text = std::to_string(even(width)) + "x" + std::to_string(even(height));
  c.Message = "Frame Size must be a multiple of 2.\nThe correct value:" + c.Text;
  return c;
}

// Appends the libx264 keys D holds for the format, each only when present and valid, so S keeps
// its own value for any key D leaves out or gets wrong.
void AddH264Extras(std::vector<std::pair<std::string, std::string>> &v, const TIniFile &formats, int code) {
  const std::string sec = FormatSection(code);
  const auto extra = [&](const char *key, bool (*valid)(const std::string &)) {
    const std::string t = formats.ReadString(sec, key, "");
    if (!t.empty() && valid(t))
      v.emplace_back(key, t);
  };
  extra("paraBitExact", [](const std::string &t) { return ini::LowerCase(t) == "true"; });
  extra("paraMaxBitrate", PositiveInt);
  extra("paraBufferSize", PositiveInt);
  extra("paraLevel", PositiveInt);
  extra("paraQscale", PositiveInt);
  extra("paraGop", PositiveInt);
  // Unlike the other numeric extras, the coder may be 0.
  extra("paraCoder", [](const std::string &t) {
    int32_t n = 0;
    return ini::TryParseInt(t, n) && n >= 0;
  });
}

// The value a fixed list's item stores in S.
std::optional<std::string> MappedValue(TParamBox box, const std::string &item) {
  switch (box) {
  case TParamBox::VideoEncoder:
    return VideoEncoderParam(item);
  case TParamBox::AudioEncoder:
    return AudioEncoderParam(item);
  case TParamBox::Channel:
    return ChannelParam(item);
  case TParamBox::Volume:
    return VolumeParam(item);
  default:
    // Boxes without a mapping store their item text unchanged.
    return item;
  }
}

// ["MP3", "AAC"] gives "\"MP3\", \"AAC\"", used in the not-offered error message.
std::string JoinedItems(const std::vector<std::string> &items) {
  std::string s;
  for (const auto &i : items)
    s += (s.empty() ? "" : ", ") + ("\"" + i + "\"");
  return s;
}

} // namespace

const TParamBoxInfo &ParamBoxInfo(TParamBox box) {
  return BoxTable()[static_cast<size_t>(box)];
}

const std::array<TParamBox, PARAM_BOX_COUNT> &AllParamBoxes() {
  static const std::array<TParamBox, PARAM_BOX_COUNT> boxes = [] {
    std::array<TParamBox, PARAM_BOX_COUNT> a{};
    for (size_t i = 0; i < a.size(); ++i)
      a[i] = BoxTable()[i].Box;
    return a;
  }();
  return boxes;
}

const char *ZoomParam(int item) {
  static const char *const params[ZOOM_ITEM_COUNT] = {"full", "lbox", "pan", "center"};
  // Bounds are checked because Zoom may be -1 when S held an unknown text; callers treat nullptr
  // as "write no zoom".
  return item >= 0 && item < ZOOM_ITEM_COUNT ? params[item] : nullptr;
}

const char *ZoomCaption(int item) {
  static const char *const captions[ZOOM_ITEM_COUNT] = {"Full screen", "Letterbox", "Pan and Scan", "Center"};
  return item >= 0 && item < ZOOM_ITEM_COUNT ? captions[item] : nullptr;
}

int ZoomItemOfParam(const std::string &value) {
  // Exact, case-sensitive comparison: "Full" gives -1.
  for (int i = 0; i < ZOOM_ITEM_COUNT; ++i)
    if (value == ZoomParam(i))
      return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Choices

void TFormatChoices::Select(TParamBox box, int index) {
  TBoxChoice &b = (*this)[box];
  // A valid index takes the item's text as the box text, so Text and Index agree.
  if (index >= 0 && index < static_cast<int>(b.Items.size())) {
    b.Index = index;
    b.Text = b.Items[static_cast<size_t>(index)];
    return;
  }
  b.Index = -1;
  // An out-of-range index keeps a typed or stored value in the text boxes, e.g. frame rate "29.97"
  // read from S.
  if (!KeepsText(box))
    b.Text.clear();
}

void TFormatChoices::SetText(TParamBox box, const std::string &text) {
  TBoxChoice &b = (*this)[box];
  b.Text = text;
  // Exact match, first occurrence; a typed "320X240" does not match an item "320x240" and leaves
  // Index at -1.
  const auto it = std::find(b.Items.begin(), b.Items.end(), text);
  b.Index = it == b.Items.end() ? -1 : static_cast<int>(it - b.Items.begin());
}

int TFormatChoices::StoredIndex(TParamBox box) const {
  const TBoxChoice &b = (*this)[box];
  // Fixed lists trust Index; editable boxes search again because typing may have changed Text
  // after the last Select.
  if (!ParamBoxInfo(box).Editable)
    return b.Index;
  const auto it = std::find(b.Items.begin(), b.Items.end(), b.Text);
  return it == b.Items.end() ? -1 : static_cast<int>(it - b.Items.begin());
}

TFormatChoices FormatLists(const TIniFile &formats, int code) {
  TFormatChoices c;
  c.Code = code;
  for (TParamBox box : AllParamBoxes())
    c[box].Items = DefinitionList(formats, code, ParamBoxInfo(box).ListKey);
  // A box's enablement follows which encoder list D fills, not its own list, except the audio bit
  // rate just below.
  const bool video = !c[TParamBox::VideoEncoder].Items.empty();
  const bool audio = !c[TParamBox::AudioEncoder].Items.empty();
  for (TParamBox box : AllParamBoxes())
    c[box].Enabled = ParamBoxInfo(box).Video ? video : audio;
  if (c[TParamBox::AudioBitRate].Items.empty())
    c[TParamBox::AudioBitRate].Enabled = false;
  return c;
}

TFormatChoices ReadFormatChoices(const TIniFile &settings, const TIniFile &formats, int code) {
  TFormatChoices c = FormatLists(formats, code);
  const std::string sec = FormatSection(code);
  for (TParamBox box : AllParamBoxes()) {
    const TParamBoxInfo &info = ParamBoxInfo(box);
    // The index default is 0, so a section missing from S selects each list's first item.
    const int index = settings.ReadInteger(sec, std::string("i") + info.ListKey, 0);
    const int count = static_cast<int>(c[box].Items.size());
    // Only text boxes take S's value text, and only when the stored index names no item; an
    // in-range index wins over the stored text.
    if (KeepsText(box) && (index < 0 || index >= count)) {
      // A typed value (or one the list no longer offers) is shown as it was
      // stored, so that Ok keeps it.
      const std::string text = settings.ReadString(sec, info.ParaKey, info.TextDefault);
      // SetText re-finds the index, so a stored value equal to an item is shown as selected; frame
      // rate is not editable and keeps Index -1.
      if (info.Editable)
        c.SetText(box, text);
      else
        c[box].Text = text;
      continue;
    }
    c.Select(box, index);
  }
  c.Zoom = ZoomItemOfParam(settings.ReadString(sec, "paraZoom", "full"));
  return c;
}

void SelectFactoryChoices(TFormatChoices &choices, const TIniFile &formats) {
  const std::string sec = FormatSection(choices.Code);
  for (TParamBox box : AllParamBoxes())
    choices.Select(box, formats.ReadInteger(sec, std::string("i") + ParamBoxInfo(box).ListKey, 0));
  // Item 0 is "full".
  choices.Zoom = 0;
}

std::vector<std::pair<std::string, std::string>> FormatChoiceValues(const TFormatChoices &c, const TIniFile &formats,
                                                                    const std::string &description) {
  // Order matters: the GSM entries below repeat paraSampleRate and paraChannel and must follow the
  // earlier ones to override them.
  std::vector<std::pair<std::string, std::string>> v = {{"Description", description}};
  for (TParamBox box : AllParamBoxes())
    v.emplace_back(std::string("i") + ParamBoxInfo(box).ListKey, std::to_string(c.StoredIndex(box)));
  v.emplace_back("paraVideoSize", c[TParamBox::VideoSize].Text);
  v.emplace_back("paraVideoBitRate", c[TParamBox::VideoBitRate].Text);
  v.emplace_back("paraFrameRate", c[TParamBox::FrameRate].Text);
  if (const char *zoom = ZoomParam(c.Zoom))
    v.emplace_back("paraZoom", zoom);
  // An encoder name the mapping does not know writes no paraVideoEncoder and skips the H.264
  // extras.
  if (const auto venc = VideoEncoderParam(c[TParamBox::VideoEncoder].Text)) {
    v.emplace_back("paraVideoEncoder", *venc);
    if (*venc == "libx264")
      AddH264Extras(v, formats, c.Code);
  }
  v.emplace_back("paraSampleRate", c[TParamBox::SampleRate].Text);
  v.emplace_back("paraAudioBitRate", c[TParamBox::AudioBitRate].Text);
  if (const auto chan = ChannelParam(c[TParamBox::Channel].Text))
    v.emplace_back("paraChannel", *chan);
  if (const auto vol = VolumeParam(c[TParamBox::Volume].Text))
    v.emplace_back("paraVolume", *vol);
  const std::string &aenc = c[TParamBox::AudioEncoder].Text;
  if (const auto a = AudioEncoderParam(aenc)) {
    v.emplace_back("paraAudioEncoder", *a);
    // The comparison uses the display text, not the mapped name.
    if (ini::LowerCase(aenc) == "gsm") {
      v.emplace_back("paraSampleRate", "8000");
      v.emplace_back("paraChannel", "1");
    }
  }
  return v;
}

bool WriteFormatChoices(TIniFile &settings, const TIniFile &formats, const TFormatChoices &choices,
                        const std::string &description) {
  return settings.WriteValues(FormatSection(choices.Code), FormatChoiceValues(choices, formats, description));
}

// ---------------------------------------------------------------------------
// Key filter and leave checks

TKeyVerdict FilterKey(TParamBox box, std::string_view textBefore, char32_t key) {
  // Backspace, Enter, Tab, Delete and the like pass so editing keys keep working in every box.
  if (key < 0x20 || key == 0x7f)
    return TKeyVerdict::Accept;
  const bool digit = key >= '0' && key <= '9';
  switch (box) {
  case TParamBox::VideoSize:
    // An empty text accepts any first key; the leave check then judges the whole value.
    if (textBefore.empty() || digit || (key == 'x' && textBefore.find('x') == std::string_view::npos))
      return TKeyVerdict::Accept;
    return TKeyVerdict::Drop;
  case TParamBox::VideoBitRate:
  case TParamBox::SampleRate:
  case TParamBox::AudioBitRate:
    return digit ? TKeyVerdict::Accept : TKeyVerdict::DropWithMessage;
  default:
    return TKeyVerdict::Accept;
  }
}

TLeaveCheck CheckLeave(TParamBox box, const std::string &text, int itemCount) {
  switch (box) {
  case TParamBox::VideoSize:
    return CheckFrameSize(text, itemCount);
  case TParamBox::VideoBitRate:
    // Exact, case-sensitive "as source", unlike the frame size check.
    if (text == "as source" || IsDigitsInt(text))
      return {};
    return NotValid("Video BitRate is not a valid value!", itemCount);
  case TParamBox::SampleRate:
    if (text == "as source" || IsDigitsInt(text))
      return {};
    return NotValid("Audio SampleRate is not a valid value!", itemCount);
  case TParamBox::AudioBitRate:
    // Only the audio bit rate takes decimals such as "96.5".
    if (text == "as source" || IsDigitsInt(text) || IsUnsignedDecimal(text))
      return {};
    return NotValid("Audio BitRate is not a valid value!", itemCount);
  default:
    return {};
  }
}

void ApplyLeaveCheck(TFormatChoices &choices, TParamBox box, const TLeaveCheck &check) {
  // Accepted, and Reselected with index -1, leave the box untouched.
  if (check.Outcome == TLeaveCheck::Corrected)
    choices.SetText(box, check.Text);
  else if (check.Outcome == TLeaveCheck::Reselected && check.SelectIndex >= 0)
    choices.Select(box, check.SelectIndex);
}

// ---------------------------------------------------------------------------
// The dialog's state

TCurrentFormat ReadDialogFormat(const TIniFile &settings) {
  TCurrentFormat f;
  f.Code = settings.ReadInteger("settings", "FormatCode", 1);
  // The name default only survives when the code is not a catalogue code and the name is a
  // caption.
  f.Name = settings.ReadString("settings", "FormatName", "iPod Video MPEG-4");
  // The code is what converts; the name is only its caption.
  if (IsFormatCode(f.Code))
    f.Name = FormatCaption(f.Code);
  else if (const int named = FormatCodeOfCaption(ini::Trim(f.Name)); named >= 0)
    f.Code = named;
  return f;
}

void TFormatSettingsModel::Load(const TIniFile &settings, const TIniFile &formats) {
  // Build already selects by S's FormatName; SelectByName below reselects by the name
  // ReadDialogFormat made agree with the code.
  FPicker.Build(settings);
  const TCurrentFormat current = ReadDialogFormat(settings);
  FCode = current.Code;
  FName = current.Name;
  FPicker.SelectByName(FName);
  FChoices = ReadFormatChoices(settings, formats, FCode);
}

bool TFormatSettingsModel::ChooseFormat(int row, const TIniFile &settings, const TIniFile &formats) {
  const auto &rows = FPicker.Rows();
  // Header rows and out-of-range rows change nothing, so the boxes keep their current choices.
  if (row < 0 || row >= static_cast<int>(rows.size()) || !rows[static_cast<size_t>(row)].Info.IsFormat)
    return false;
  FName = rows[static_cast<size_t>(row)].Text;
  FCode = rows[static_cast<size_t>(row)].Info.Code;
  FPicker.SetSelectedRow(row);
  // Earlier unsaved edits to the previous format's boxes are dropped here.
  FChoices = ReadFormatChoices(settings, formats, FCode);
  return true;
}

void TFormatSettingsModel::Default(const TIniFile &formats) {
  SelectFactoryChoices(FChoices, formats);
}

TLeaveCheck TFormatSettingsModel::Leave(TParamBox box, const std::string &text) {
  // The text is stored first so an Accepted check keeps it and a correction or reselection
  // overwrites it.
  if (ParamBoxInfo(box).Editable)
    FChoices.SetText(box, text);
  const TLeaveCheck check = CheckLeave(box, text, static_cast<int>(FChoices[box].Items.size()));
  ApplyLeaveCheck(FChoices, box, check);
  return check;
}

bool TFormatSettingsModel::Store(TIniFile &settings, const TIniFile &formats) const {
  // When the section cannot be written, neither the collapsed states nor the current format are
  // written.
  if (!WriteFormatChoices(settings, formats, FChoices, FName))
    return false;
  FPicker.SaveCollapsedStates(settings);
  // The name written is FName, which ChooseFormat and Load keep matching the code.
  return settings.WriteValues("settings", {{"FormatName", FName}, {"FormatCode", std::to_string(FCode)}});
}

// ---------------------------------------------------------------------------
// One choice at a time

std::vector<std::string> SettableParamKeys() {
  std::vector<std::string> keys;
  for (TParamBox box : AllParamBoxes())
    keys.emplace_back(ParamBoxInfo(box).ParaKey);
  keys.emplace_back("paraZoom");
  return keys;
}

bool ApplyFormatParam(TFormatChoices &choices, const std::string &key, const std::string &value, std::string &note,
                      std::string &error) {
  if (ini::SameText(key, "paraZoom")) {
    const int item = ZoomItemOfParam(value);
    if (item < 0) {
      error = "paraZoom takes full, lbox, pan or center, not \"" + value + "\"";
      return false;
    }
    choices.Zoom = item;
    return true;
  }
  const TParamBoxInfo *info = nullptr;
  // ParaKey values differ per box, so at most one box matches.
  for (TParamBox box : AllParamBoxes())
    if (ini::SameText(key, ParamBoxInfo(box).ParaKey))
      info = &ParamBoxInfo(box);
  if (!info) {
    std::string keys;
    for (const auto &k : SettableParamKeys())
      keys += (keys.empty() ? "" : ", ") + k;
    error = "no parameter " + key + " can be set (one of: " + keys + ")";
    return false;
  }
  TBoxChoice &b = choices[info->Box];
  // A disabled box is refused even when typed, and a fixed list with no items has nothing to
  // select.
  if (!b.Enabled || (!info->Editable && b.Items.empty())) {
    error = "the format " + std::to_string(choices.Code) + " offers no " + info->ParaKey;
    return false;
  }
  if (info->Editable) {
    // The check runs on the raw value; Reselected becomes an error rather than selecting an item,
    // so the choices stay as they were.
    const TLeaveCheck check = CheckLeave(info->Box, value, static_cast<int>(b.Items.size()));
    if (check.Outcome == TLeaveCheck::Reselected) {
      error = std::string(info->ParaKey) + "=" + value + ": " + check.Message;
      return false;
    }
    // The value is set first, then the correction (e.g. "641x481" to "640x480") replaces it.
    choices.SetText(info->Box, value);
    if (check.Outcome == TLeaveCheck::Corrected) {
      ApplyLeaveCheck(choices, info->Box, check);
      note = std::string(info->ParaKey) + "=" + value + ": " + check.Message;
    }
    return true;
  }
  for (size_t i = 0; i < b.Items.size(); ++i) {
    const auto mapped = MappedValue(info->Box, b.Items[i]);
    // The item text matches in any case, the mapped value only exactly: "mp3" or "libmp3lame"
    // select MP3, "LIBMP3LAME" does not.
    if (ini::SameText(b.Items[i], value) || (mapped && *mapped == value)) {
      choices.Select(info->Box, static_cast<int>(i));
      return true;
    }
  }
  error = std::string(info->ParaKey) + ": \"" + value + "\" is not offered; the format " +
          std::to_string(choices.Code) + " offers " + JoinedItems(b.Items);
  return false;
}

bool SetFormatParams(TIniFile &settings, const TIniFile &formats, int code,
                     const std::vector<std::pair<std::string, std::string>> &values, std::vector<std::string> &notes,
                     std::string &error) {
  // Changes go to this copy; an error below returns before anything reaches S.
  TFormatChoices choices = ReadFormatChoices(settings, formats, code);
  std::vector<std::string> newNotes;
  for (const auto &[key, value] : values) {
    std::string note;
    // An error ends the loop at once, so later pairs are not checked.
    if (!ApplyFormatParam(choices, key, value, note, error))
      return false;
    if (!note.empty())
      newNotes.push_back(note);
  }
  if (!WriteFormatChoices(settings, formats, choices, FormatCaption(code))) {
    error = "cannot write " + settings.FileName().string();
    return false;
  }
  // Notes are appended only after a successful write, so a failed call leaves notes as it was.
  notes.insert(notes.end(), newNotes.begin(), newNotes.end());
  return true;
}
