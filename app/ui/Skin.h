#pragma once
// The look of the program: its colours, the style sheet every window shares,
// and the pictures drawn in code (tool bar glyphs, title bar buttons, the
// picker's signs and category icons, the empty list's picture, the splash
// picture and the application icon). Drawing in code keeps every picture
// sharp at any desktop scale factor.
//
// Threads: window thread (QPainter on widgets and pixmaps).

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QApplication;
class QPainter;
class QWidget;

namespace skin {

// Colours of the lists and lines.
inline const QColor RowOdd{0xE2, 0xE6, 0xF6};
inline const QColor RowEven{0xFF, 0xFF, 0xFF};
inline const QColor RowSelectedFocused{0xB9, 0xCC, 0xEC};
inline const QColor RowSelected{0xE5, 0xEC, 0xF8};
inline const QColor FrameFocused{0x7A, 0xA0, 0xDA};
inline const QColor Frame{0x98, 0xB5, 0xE2};
inline const QColor LineBackground{0xF6, 0xF7, 0xF8};
inline const QColor FormatText{0x00, 0x00, 0x80};
// Colours of the window's own skin.
inline const QColor TitleTop{0x1C, 0x3A, 0x63};
inline const QColor TitleBottom{0x2C, 0x58, 0x91};
inline const QColor Accent{0x24, 0x4B, 0x7B};
inline const QColor AccentLight{0x76, 0x98, 0xCA};
inline const QColor Body{0xDC, 0xE4, 0xF0};
inline const QColor Band{0xEE, 0xF2, 0xF9};
inline const QColor BandLine{0xB8, 0xC8, 0xE0};
inline const QColor Go{0x2E, 0x9E, 0x4F};
inline const QColor Stop{0xC8, 0x3A, 0x32};

// The pictures drawn in code.
enum class TGlyph {
  Add,
  Remove,
  Clear,
  Settings,
  Edit,
  Start,
  Minimise,
  Close,
  PickerArrow,
  Collapsed, // the picker's expand sign ("+")
  Expanded,  // the picker's collapse sign ("-")
  CategoryFlash,
  CategoryVideo,
  CategoryAudio,
  Folder,
  Drive,
  Home,
  AppIcon,
};

// Draws a glyph into rect (any size; drawn as vectors). disabled greys it.
void PaintGlyph(QPainter &p, TGlyph glyph, const QRectF &rect, bool disabled = false);

// The window's background: title band, menu band, tool bar band and body.
void PaintMainBackground(QPainter &p, const QRectF &rect);
// A sunken white frame around a panel.
void PaintPanelFrame(QPainter &p, const QRectF &rect);
// The empty file list's built-in picture, filling rect.
void PaintEmptyListPicture(QPainter &p, const QRectF &rect);

// The splash window's built-in picture at the device pixel ratio dpr.
QPixmap BuiltInSplashPicture(qreal dpr);
// The application's icon in the sizes a desktop asks for.
QIcon AppIcon();

// A skin picture the user may put beside the program ("skin/" + name in the
// program's folder, or in share/vantic/skin of an installed program); empty
// when there is none.
QString SkinFile(const QString &name);

// The style sheet of every window; installed once by the program.
QString StyleSheet();
// Font, style sheet and icon of the application.
void Apply(QApplication &app);

} // namespace skin
