/*
 * Shows the format picker's rows as a list whose categories fold open and shut. The model passes
 * each row's text, header flag, collapsed flag and code through custom roles. The delegate paints
 * a header with a sign, a category icon and a bold caption, and a format as indented, elided text.
 * The view maps hover, clicks and keys to the picker's selected row or to toggle, choose and close
 * signals. Refresh resets the model after the picker's rows change, and the view then restores the
 * selected row.
 */
#include "FormatPickerView.h"

#include "Skin.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

// ---------------------------------------------------------------------------
// Model

TFormatPickerModel::TFormatPickerModel(TFormatPicker &picker, QObject *parent)
    : QAbstractListModel(parent), FPicker(picker) {}

// An empty reset is enough: every call reads the rows straight from the picker, so the reset only
// makes views reread them and triggers SyncFromModel.
void TFormatPickerModel::Refresh() {
  beginResetModel();
  endResetModel();
}

int TFormatPickerModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FPicker.Rows().size());
}

QVariant TFormatPickerModel::data(const QModelIndex &index, int role) const {
  // rowCount rereads the picker, so an index from before a shrink yields nothing.
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const TPickerRow &row = FPicker.Rows()[static_cast<size_t>(index.row())];
  switch (role) {
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole:
    return QString::fromStdString(row.Text);
  // Screen readers hear whether a row is a category and whether it is folded.
  case Qt::AccessibleDescriptionRole:
    if (row.Info.IsHeader)
      return row.Info.Collapsed ? QStringLiteral("category, collapsed") : QStringLiteral("category, expanded");
    return QStringLiteral("output format");
  case IsHeaderRole:
    return row.Info.IsHeader;
  case CollapsedRole:
    return row.Info.Collapsed;
  case CodeRole:
    return row.Info.Code;
  default:
    return {};
  }
}

// ---------------------------------------------------------------------------
// Delegate

QSize TFormatPickerDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  s.setHeight(PICKER_ROW_HEIGHT);
  return s;
}

void TFormatPickerDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
  // Only the current row is highlighted; hovering makes a row current, so the highlight follows
  // the pointer.
  const bool focused = view && view->currentIndex() == index;
  const QRect r = option.rect;
  p->save();
  p->fillRect(r, skin::LineBackground);
  if (focused) {
    // Filled 2 pixels inside the row, framed 1 pixel further in.
    p->fillRect(r.adjusted(2, 2, -2, -2), skin::RowSelectedFocused);
    p->setPen(skin::FrameFocused);
    p->setBrush(Qt::NoBrush);
    p->drawRect(r.adjusted(3, 3, -4, -4));
  }
  QFont f = option.font;
  const QString text = index.data(Qt::DisplayRole).toString();
  if (index.data(TFormatPickerModel::IsHeaderRole).toBool()) {
    const bool collapsed = index.data(TFormatPickerModel::CollapsedRole).toBool();
    const int category = index.data(TFormatPickerModel::CodeRole).toInt();
    // The 13-pixel sign is centred vertically: in a 20-pixel row its top is 3.5 pixels down.
    const int signSize = 13;
    skin::PaintGlyph(*p, collapsed ? skin::TGlyph::Collapsed : skin::TGlyph::Expanded,
                     QRectF(r.left() + 1, r.top() + (r.height() - signSize) / 2.0, signSize, signSize));
    // Code 0 draws the Flash icon, 1 the video icon, and any other value the audio icon.
    const skin::TGlyph icon = category == 0   ? skin::TGlyph::CategoryFlash
                              : category == 1 ? skin::TGlyph::CategoryVideo
                                              : skin::TGlyph::CategoryAudio;
    skin::PaintGlyph(*p, icon, QRectF(r.left() + 20, r.top() + 2, 16, 16));
    f.setBold(true);
    p->setFont(f);
    p->setPen(QColor(0x10, 0x18, 0x28));
    // Header text starts 45 pixels in, past the sign (1 to 14) and the icon (20 to 36), and is not
    // elided.
    p->drawText(QRect(r.left() + 45, r.top() + 2, r.width() - 47, r.height() - 4),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  } else {
    p->setFont(f);
    p->setPen(skin::FormatText);
    // Format rows are indented 25 pixels and elided to the row width less 27.
    p->drawText(QRect(r.left() + 25, r.top() + 2, r.width() - 27, r.height() - 4),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QFontMetrics(f).elidedText(text, Qt::ElideRight, r.width() - 27));
  }
  p->restore();
}

// ---------------------------------------------------------------------------
// View

TFormatPickerView::TFormatPickerView(TFormatPickerModel *model, QWidget *parent) : QListView(parent), FModel(model) {
  setModel(model);
  setItemDelegate(new TFormatPickerDelegate(this));
  setUniformItemSizes(true);
  setMouseTracking(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(model, &QAbstractItemModel::modelReset, this, &TFormatPickerView::SyncFromModel);
}

void TFormatPickerView::SyncFromModel() {
  // A reset drops the current index; it is restored from the picker, or cleared when the picker's
  // row is out of range, e.g. -1.
  const int row = FModel->Picker().SelectedRow();
  if (row >= 0 && row < FModel->rowCount()) {
    const QModelIndex i = FModel->index(row);
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    scrollTo(i);
  } else {
    selectionModel()->clear();
  }
  viewport()->update();
}

void TFormatPickerView::SetCurrentRow(int row) {
  // Out-of-range rows and the row already current return early, so moving within one row does not
  // write the picker again.
  if (row < 0 || row >= FModel->rowCount() || currentIndex().row() == row)
    return;
  FModel->Picker().SetSelectedRow(row);
  selectionModel()->setCurrentIndex(FModel->index(row), QItemSelectionModel::ClearAndSelect);
}

void TFormatPickerView::mousePressEvent(QMouseEvent *event) {
  // Pressed is emitted for every press before any test, including right clicks and clicks below
  // the last row.
  emit Pressed();
  const QModelIndex i = indexAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || !i.isValid()) {
    event->accept();
    return;
  }
  SetCurrentRow(i.row());
  // On a header only the leftmost 20 pixels, over the sign, toggle; a format is chosen on the
  // press, not on release.
  if (i.data(TFormatPickerModel::IsHeaderRole).toBool()) {
    if (event->position().x() < 20)
      emit ToggleRequested(i.row());
  } else {
    emit ChooseRequested(i.row());
  }
  event->accept();
}

void TFormatPickerView::mouseReleaseEvent(QMouseEvent *event) {
  // The release is swallowed so the base view gets no release to act on.
  event->accept();
}

void TFormatPickerView::mouseDoubleClickEvent(QMouseEvent *event) {
  const QModelIndex i = indexAt(event->position().toPoint());
  // A double-click toggles a header from anywhere in its row; on a format row it adds nothing to
  // what its press chose.
  if (i.isValid() && i.data(TFormatPickerModel::IsHeaderRole).toBool())
    emit ToggleRequested(i.row());
  event->accept();
}

void TFormatPickerView::mouseMoveEvent(QMouseEvent *event) {
  // Hovering selects the row under the pointer.
  const QModelIndex i = indexAt(event->position().toPoint());
  if (i.isValid())
    SetCurrentRow(i.row());
  event->accept();
}

void TFormatPickerView::keyPressEvent(QKeyEvent *event) {
  const QModelIndex i = currentIndex();
  const bool header = i.isValid() && i.data(TFormatPickerModel::IsHeaderRole).toBool();
  // collapsed is true only for headers, so Right and Left do nothing on format rows; Right opens a
  // collapsed header and Left closes an open one.
  const bool collapsed = header && i.data(TFormatPickerModel::CollapsedRole).toBool();
  switch (event->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    if (header)
      emit ToggleRequested(i.row());
    else if (i.isValid())
      emit ChooseRequested(i.row());
    break;
  case Qt::Key_Right:
    if (header && collapsed)
      emit ToggleRequested(i.row());
    break;
  case Qt::Key_Left:
    if (header && !collapsed)
      emit ToggleRequested(i.row());
    break;
  case Qt::Key_Escape:
    emit CloseRequested();
    break;
  default:
    // Other keys, such as arrows and Page Up, move the base view's current row, which is then
    // copied to the picker; they return before the final accept, leaving acceptance to the base
    // handler.
    QListView::keyPressEvent(event);
    if (currentIndex().isValid())
      FModel->Picker().SetSelectedRow(currentIndex().row());
    return;
  }
  event->accept();
}
