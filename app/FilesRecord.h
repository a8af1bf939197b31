#pragma once
// The per-row record of the file list: everything the editing dialogs set for
// one source file (trim range, crop margins, zoom mode, picture effects,
// watermarks) until the conversion reads it.
//
// Plain data without Qt types, so that the command-line tool, the models, the
// option builder and the frame rendering can all share it. Records are
// copyable values; the watermark array owns its TWmRec objects.
//
// Threads: the window thread owns and edits a record; a conversion's worker
// reads it through the custom hook while its file converts. Hand the worker a
// copy (or keep the record unchanged for the whole run).

#include <cstdint>
#include <string>
#include <vector>

// A colour as 0x00BBGGRR: red in the lowest byte, then green, then blue; the
// top byte is always 0.
using TColorRef = uint32_t;

constexpr TColorRef MakeColorRef(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColorRef>(r) | (static_cast<TColorRef>(g) << 8) | (static_cast<TColorRef>(b) << 16);
}
constexpr uint8_t ColorRefRed(TColorRef c) {
  return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t ColorRefGreen(TColorRef c) {
  return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t ColorRefBlue(TColorRef c) {
  return static_cast<uint8_t>((c >> 16) & 0xFF);
}

// Style set of a text watermark's font.
enum TWmFontStyle : uint32_t {
  fsBold = 1u << 0,
  fsItalic = 1u << 1,
  fsUnderline = 1u << 2,
  fsStrikeOut = 1u << 3,
};

// The font of a text watermark as plain data. Size is in points; text is
// measured and drawn at a pixel size of Size * 96 / 72 (see FrameRender).
struct TWmFont {
  std::string Face;    // family name, UTF-8
  int32_t Size = 0;    // points
  uint32_t Style = 0;  // TWmFontStyle bits
  TColorRef Color = 0; // text colour

  bool Bold() const { return (Style & fsBold) != 0; }
  bool Italic() const { return (Style & fsItalic) != 0; }
  bool Underline() const { return (Style & fsUnderline) != 0; }
  bool StrikeOut() const { return (Style & fsStrikeOut) != 0; }

  bool operator==(const TWmFont &) const = default;
};

// Kinds of watermark.
constexpr int32_t wmkText = 0;
constexpr int32_t wmkPicture = 1;

// One watermark of a row: a text or a picture drawn over the video while
// Start <= t <= End (whole seconds from the start of the file). Positions
// and sizes are in source-frame pixels.
struct TWmRec {
  std::string Text;  // text kind: the watermark text (UTF-8)
  TWmFont Font;      // text kind: face, size, style, colour
  int32_t TextX = 0; // top-left corner of the text box
  int32_t TextY = 0;
  int32_t TextWidth = 0; // size of the text box
  int32_t TextHeight = 0;
  int32_t TextOpacity = 0; // 0 invisible .. 255 opaque
  TColorRef BackColor = 0; // colour behind the text
  bool BackOpaque = false; // true: the box is filled with BackColor
  std::string PicturePath; // picture kind: full path of the BMP file
  int32_t PicX = 0;        // top-left corner of the picture
  int32_t PicY = 0;
  int32_t PicWidth = 0; // size as last placed in the preview
  int32_t PicHeight = 0;
  int32_t PicOpacity = 0; // 0 .. 255
  int32_t Kind = wmkText; // wmkText or wmkPicture
  int32_t Start = 0;      // period in whole seconds, both ends included
  int32_t End = 0;

  bool operator==(const TWmRec &) const = default;
};

// One row of the file list.
struct TlvFilesRecord {
  int32_t BatchIndex = 0;        // position among the paths chosen in one dialog, from 0
  std::string SourcePath;        // the file players and the conversion open
  std::string DestPath;          // destination made when the row was added
  int32_t Duration = 0;          // source duration in whole seconds
  int64_t TrimStart = 0;         // microseconds; 0 = from the beginning
  int64_t TrimLength = 0;        // microseconds; 0 = to the end
  std::string ZoomMode = "lbox"; // "full", "lbox", "pan", "center"
  bool ZoomChosen = false;       // ZoomMode was chosen for this row (crop dialog), not taken from the format
  int32_t CropTop = 0;           // margins cut off the picture, source pixels, even
  int32_t CropLeft = 0;
  int32_t CropBottom = 0;
  int32_t CropRight = 0;
  int32_t CropEntryUp = 0; // the margins as entered in the crop dialog, preview pixels
  int32_t CropEntryLeft = 0;
  int32_t CropEntryDown = 0;
  int32_t CropEntryRight = 0;
  std::vector<TWmRec> Watermarks; // drawn in array order
  int32_t Brightness = 255;       // 0..512, neutral 255
  int32_t Contrast = 0;           // -100..100, neutral 0
  int32_t Saturation = 255;       // 0..512, neutral 255
  int32_t Exposure = 0;           // -255..512, neutral 0
  bool ProcessAddedText = false;
  bool ProcessAddedImage = false;

  bool operator==(const TlvFilesRecord &) const = default;
};
using PlvFilesRecord = TlvFilesRecord *;
