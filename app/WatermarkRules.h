#pragma once
// The watermark dialog's rules without a window: its working list of
// watermarks (one TWmItemRec per list row, in drawing order), the list
// operations Add Text, Add Image, Delete, Up and Down, how a layer's place
// in frame pixels becomes a stored TWmRec and back, when a watermark's
// period holds, the Ctrl resize and the position sliders, the seek bar's
// mapping, and the choices the dialog offers (colours, font sizes) with
// their defaults.
//
// Layers live in the dialog's picture view; this list only knows each
// row's layer by the view's id and keeps the layer's rectangle as the view
// reports it, so that Ok (Records) needs nothing from the view.
//
// Threads: window thread (plain data, no locks).

#include "FilesRecord.h"

#include <cstdint>
#include <string>
#include <vector>

// A layer's place in frame pixels (floating point, as the view moves it).
struct TLayerRect {
  double Left = 0, Top = 0, Width = 0, Height = 0;
  double Right() const { return Left + Width; }
  double Bottom() const { return Top + Height; }
  bool operator==(const TLayerRect &) const = default;
};

// One list row: the stored fields, the row's layer (-1: none, for a text
// row with an empty text or a picture that could not be read) and the
// layer's place.
struct TWmItemRec {
  TWmRec Rec;
  int Layer = -1;
  TLayerRect Rect;

  bool HasLayer() const { return Layer >= 0; }
  // The row's text in the list: the watermark text or the picture's path.
  const std::string &RowText() const { return Rec.Kind == wmkPicture ? Rec.PicturePath : Rec.Text; }
  // The stored opacity of the row's kind.
  int32_t Opacity() const { return Rec.Kind == wmkPicture ? Rec.PicOpacity : Rec.TextOpacity; }
};

// ---- periods ----

// The whole second a watermark period is compared with: the frame's time in
// microseconds from the start of what is being played or converted, plus
// the trim start (the periods count from the start of the file), truncated
// toward zero.
int64_t PeriodSecond(int64_t pts, int64_t trimStart = 0);
// Start <= second <= End.
bool InPeriod(const TWmRec &wm, int64_t second);
// InPeriod at the frame's time.
bool ShownAt(const TWmRec &wm, int64_t pts, int64_t trimStart = 0);

// ---- layers and records ----

// The layer of a stored watermark: at its stored corner and size; a size
// that is not positive takes the natural size (the text's measure or the
// picture's own size).
TLayerRect LoadedLayerRect(const TWmRec &wm, int naturalWidth, int naturalHeight);
// A layer of the given size centred on a point.
TLayerRect CentredRect(double centreX, double centreY, int width, int height);
// The stored fields of a row whose layer has this place and opacity:
// corner and size as nearest integers (halves to even).
void StoreLayer(TWmRec &wm, const TLayerRect &rect, int opacity);

// ---- mouse and sliders ----

// The sides a sizing handle drags.
enum TSide : unsigned { sdLeft = 1, sdTop = 2, sdRight = 4, sdBottom = 8 };
// Smallest layer side a plain resize leaves, in frame pixels.
inline constexpr double kMinLayerSide = 4;
// A plain resize: the dragged sides go to where proposed has them, and no
// side passes the opposite one (at least kMinLayerSide apart).
TLayerRect ResizeBySides(const TLayerRect &old, const TLayerRect &proposed, unsigned sides);
// A resize with Ctrl held: the rectangle keeps old's centre; each dragged
// side sets the half-width or half-height from the centre (at least 2);
// an undragged direction keeps its size.
TLayerRect ResizeKeepingCentre(const TLayerRect &old, const TLayerRect &proposed, unsigned sides);
// A position slider's value applied to a layer edge: the edge becomes the
// value, unless the edge lies outside the slider's range now, in which
// case it stays.
double FollowSlider(double edge, int value, int minimum, int maximum);

// ---- player ----

// Whole seconds of a duration, truncated (the period bar's maximum).
int32_t DurationSeconds(int64_t durationUs);
// Nearest whole second of a time, halves to even (labels and the seek
// bar's maximum).
int64_t NearestSecond(int64_t us);
// The seek bar's position for a time: maximum x time / duration with 64-bit
// integer division, limited to 0..maximum; 0 when the duration is not
// positive (pictures, unknown lengths).
int SeekBarPosition(int maximum, int64_t timeUs, int64_t durationUs);
// The time a seek bar position stands for: position / maximum x duration,
// the nearest microsecond (halves to even); 0 without a range or a
// duration.
int64_t SeekBarTime(int position, int maximum, int64_t durationUs);

// ---- choices ----

struct TNamedColour {
  const char *Name;
  TColorRef Colour;
};
// The colour lists: the 16 standard colours in the order black, maroon,
// green, olive, navy, purple, teal, grey, silver, red, lime, yellow, blue,
// fuchsia, aqua, white, then the extended ones.
const std::vector<TNamedColour> &WatermarkColours();
// The font list: the families the font database names, each once by its
// plain name. The database tells families of the same name from different
// foundries apart as "Name [Foundry]" (the same face installed twice, e.g.
// as Type 1 and as OpenType); the list keeps the first place of each name.
std::vector<std::string> WatermarkFontFaces(const std::vector<std::string> &families);
// A face without a trailing " [Foundry]" (stored rows may name one).
std::string PlainFamilyName(const std::string &face);

// Defaults of a new text watermark (items of the lists above and of the
// font sizes 7..70).
inline constexpr int kDefaultFontColourItem = 12; // blue
inline constexpr int kDefaultBackColourItem = 2;  // green
inline constexpr int kFirstFontSize = 7;          // the size list: 7 .. 70
inline constexpr int kLastFontSize = 70;
inline constexpr int kDefaultFontSizeItem = 19; // 26
inline constexpr int kDefaultTransparency = 125;
inline constexpr const char *kNewTextRow = "Add Text"; // text of a new text row

// ---- the working list ----

// What Add Text takes from the dialog's controls.
struct TNewText {
  TWmFont Font;
  TColorRef BackColor = 0;
  int Opacity = kDefaultTransparency;
  int Width = 0, Height = 0; // the text's measure in Font
};

class TWatermarkList {
public:
  // The rows of a stored list, in order, without layers (the dialog
  // attaches them with AttachLayer); nothing selected.
  void Load(const std::vector<TWmRec> &watermarks);
  void Clear();

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::vector<TWmItemRec> &Items() const { return FItems; }
  const TWmItemRec &Item(int row) const { return FItems.at(static_cast<size_t>(row)); }
  TWmItemRec &Item(int row) { return FItems.at(static_cast<size_t>(row)); }
  // The row with this layer, -1 when none.
  int RowOfLayer(int layer) const;

  // The selected row, -1 when none.
  int Selected() const { return FSelected; }
  void Select(int row); // out of range: none

  // A text row "Add Text" at the end, its layer centred on (centreX,
  // centreY): the font and colours as given, a transparent background,
  // period 0 .. durationSeconds. Selected; returns its row.
  int AddText(const TNewText &text, double centreX, double centreY, int32_t durationSeconds);
  // A picture row for a picture of width x height, centred, with the
  // opacity; period 0 .. durationSeconds. Selected; returns its row.
  int AddPicture(const std::string &path, int width, int height, int opacity, double centreX, double centreY,
                 int32_t durationSeconds);
  void AttachLayer(int row, int layer, const TLayerRect &rect);
  // Removes a row; returns its layer (-1: none). The previous row becomes
  // selected, or the new first row when the first was removed, or none.
  int Delete(int row);
  // Move the selected row one place; false at the first (last) place or
  // without a selection. The selection follows the row.
  bool MoveUp();
  bool MoveDown();

  // ---- edits of one row ----
  void SetRect(int row, const TLayerRect &rect);
  void SetOpacity(int row, int opacity); // limited to 0..255
  void SetPeriod(int row, int32_t start, int32_t end);
  // Layer ids in drawing order (first lowest); rows without a layer are
  // left out.
  std::vector<int> LayerOrder() const;

  // What Ok stores: one TWmRec per row in list order. A row with a layer
  // takes its corner, size and opacity from the layer (StoreLayer); a row
  // without one keeps the fields it was loaded or added with.
  std::vector<TWmRec> Records() const;

private:
  std::vector<TWmItemRec> FItems;
  int FSelected = -1;
};
