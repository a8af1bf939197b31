#pragma once
// The file list on screen: a Qt table model over TFileListModel (structural
// changes reset it, row edits become dataChanged of the cells they name),
// and the list view that draws the rows as the window's skin wants them
// (alternating colours, the selected row, the check box in the first cell),
// shows a picture while the list is empty, toggles check boxes with the
// mouse and the Space key, and takes dropped files and folders.
//
// The core model stays the one place of the rows' state: the view's current
// row is the model's selected row, a check box click is SetChecked.
//
// Threads: window thread.

#include "FileList.h"

#include <QAbstractTableModel>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeView>

class TFileListTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  // Takes over the list's OnBeginChange, OnEndChange and OnRowChanged.
  explicit TFileListTableModel(TFileListModel &list, QObject *parent = nullptr);
  ~TFileListTableModel() override;

  TFileListModel &List() { return FList; }

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  bool setData(const QModelIndex &index, const QVariant &value, int role) override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  TFileListModel &FList;
};

// Row height of the list.
inline constexpr int FILE_LIST_ROW_HEIGHT = 16;

class TFileListDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
  // The check box of a first cell.
  static QRect CheckBoxRect(const QRect &cell);
};

class TFileListView : public QTreeView {
  Q_OBJECT
public:
  explicit TFileListView(TFileListTableModel *model, QWidget *parent = nullptr);

  // The picture drawn while the list is empty ("skin/lvBack.bmp" beside the
  // program); a null picture draws the built-in one.
  void SetEmptyPicture(const QPixmap &picture) { FEmptyPicture = picture; }
  // Columns and current row follow the core model (after a reset).
  void SyncFromModel();

signals:
  void RemoveRequested();
  void ContextMenuRequested(const QPoint &globalPos);
  void PathsDropped(const QStringList &paths);

protected:
  void paintEvent(QPaintEvent *event) override;
  void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  void keyPressEvent(QKeyEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;

private:
  TFileListTableModel *FModel;
  QPixmap FEmptyPicture;
};
