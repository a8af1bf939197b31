#pragma once
// TImageButton: a button drawn with one of the skin's pictures, in the looks
// the main window uses (tool bar button with its caption under the picture,
// title bar button, the large Start button, a small arrow). Its accessible
// name is the command's name, so screen readers and tests can find and
// press it.
//
// Threads: window thread.

#include "Skin.h"

#include <QAbstractButton>

class TImageButton : public QAbstractButton {
  Q_OBJECT
public:
  enum class TLook {
    Tool,       // picture with the caption under it
    Title,      // white picture on the title band
    TitleClose, // like Title, turns red under the pointer
    Big,        // the large green Start button with its caption
    Small,      // picture only (the picker's arrow)
  };
  TImageButton(skin::TGlyph glyph, const QString &name, TLook look, QWidget *parent = nullptr);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;

private:
  skin::TGlyph FGlyph;
  TLook FLook;
};
