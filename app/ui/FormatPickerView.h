#pragma once
// The format picker on screen: a list model over TFormatPicker and the list
// view that draws its rows as the window's skin wants them (headers in bold
// with their expand sign and category icon, formats in dark blue), selects
// the row under the pointer, and turns presses and keys into the picker's
// commands: a press left of x = 20 or a double-click on a header toggles it,
// a press on a format chooses it; Enter does the same from the keyboard,
// Left/Right collapse and expand, Escape closes.
//
// Threads: window thread.

#include "FormatCatalogue.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

class TFormatPickerModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum TRole { IsHeaderRole = Qt::UserRole, CollapsedRole, CodeRole };
  explicit TFormatPickerModel(TFormatPicker &picker, QObject *parent = nullptr);

  TFormatPicker &Picker() { return FPicker; }
  // The picker's rows changed (built, toggled).
  void Refresh();

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;

private:
  TFormatPicker &FPicker;
};

// Row height of the picker.
inline constexpr int PICKER_ROW_HEIGHT = 20;

class TFormatPickerDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class TFormatPickerView : public QListView {
  Q_OBJECT
public:
  explicit TFormatPickerView(TFormatPickerModel *model, QWidget *parent = nullptr);
  // Makes the picker's selected row the current row (none: no current row).
  void SyncFromModel();

signals:
  void ToggleRequested(int row);
  void ChooseRequested(int row);
  void CloseRequested();
  // Any press inside the list (the window applies its resizing rule).
  void Pressed();

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  void SetCurrentRow(int row);
  TFormatPickerModel *FModel;
};
