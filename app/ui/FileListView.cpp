/*
 * Bridges the core file list to Qt's model/view classes. The table model turns the list's change
 * callbacks into resets and per-cell dataChanged. The delegate paints each cell and flips a check
 * box on a click. The view paints rows cell by cell, keeps its selection in step with the list's
 * selected row, and turns Delete, context menus and drops into signals. Check changes from a click
 * or from Space both go through setData to SetChecked, so the core list keeps the rows' state.
 */
#include "FileListView.h"

#include "Skin.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

// ---------------------------------------------------------------------------
// Model

TFileListTableModel::TFileListTableModel(TFileListModel &list, QObject *parent)
    : QAbstractTableModel(parent), FList(list) {
  // Begin and end bracket each structural change; the modelReset emitted by endResetModel makes
  // the view run SyncFromModel.
  FList.OnBeginChange = [this] { beginResetModel(); };
  FList.OnEndChange = [this] { endResetModel(); };
  // parts is a bit mask: rpCheck refreshes only column 0's check state, and each column whose
  // RowPartOfColumn bit is set refreshes its text and tooltip, so one call can touch several
  // cells.
  FList.OnRowChanged = [this](int row, unsigned parts) {
    if (parts & rpCheck)
      emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
    for (int c = 0; c < columnCount(); ++c)
      if (parts & RowPartOfColumn(c))
        emit dataChanged(index(row, c), index(row, c), {Qt::DisplayRole, Qt::ToolTipRole});
  };
}

// Clears the callbacks so the list, which this model only refers to, cannot call into it after
// destruction.
TFileListTableModel::~TFileListTableModel() {
  FList.OnBeginChange = nullptr;
  FList.OnEndChange = nullptr;
  FList.OnRowChanged = nullptr;
}

// A flat table: only the invisible root has rows.
int TFileListTableModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : FList.Count();
}

int TFileListTableModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FILE_LIST_COLUMNS.size());
}

QVariant TFileListTableModel::data(const QModelIndex &index, int role) const {
  // An index at or past Count yields an empty variant instead of reading outside the list.
  if (!index.isValid() || index.row() >= FList.Count())
    return {};
  const TFileListRow &row = FList.Row(index.row());
  const int c = index.column();
  switch (role) {
  case Qt::AccessibleDescriptionRole:
    // Column c shows SubItems[c - 1], so SUB_PROGRESS + 1 is the progress cell; screen readers get
    // its tip even when it is empty.
    if (c == SUB_PROGRESS + 1)
      return QString::fromStdString(row.ProgressTip);
    return {};
  case Qt::ToolTipRole:
    // A non-empty progress tip becomes the tooltip; otherwise the tooltip falls through to the
    // cell's own text, as it does for every other column.
    if (c == SUB_PROGRESS + 1 && !row.ProgressTip.empty())
      return QString::fromStdString(row.ProgressTip);
    [[fallthrough]];
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole:
    return QString::fromStdString(c == 0 ? row.Caption : row.SubItems[static_cast<size_t>(c - 1)]);
  case Qt::CheckStateRole:
    if (c == 0)
      return row.Checked ? Qt::Checked : Qt::Unchecked;
    return {};
  default:
    return {};
  }
}

// Only column 0's check state is writable; any value other than Qt::Checked unchecks, e.g.
// Qt::PartiallyChecked (1) becomes unchecked.
bool TFileListTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
    return false;
  FList.SetChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

// No ItemIsEditable, so text never opens an editor; column 0 alone is checkable.
Qt::ItemFlags TFileListTableModel::flags(const QModelIndex &index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == 0)
    f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TFileListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers and roles other than display and accessible text give nothing.
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
    return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
    return QString::fromLatin1(FILE_LIST_COLUMNS[static_cast<size_t>(section)].Caption);
  return {};
}

// ---------------------------------------------------------------------------
// Delegate

QRect TFileListDelegate::CheckBoxRect(const QRect &cell) {
  // From (left + 2, top + 2), 12 wide, down to 2 pixels above the bottom.
  return QRect(cell.left() + 2, cell.top() + 2, 12, cell.height() - 4);
}

QSize TFileListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // Every row is FILE_LIST_ROW_HEIGHT (16) pixels whatever the font; the width stays the base
  // hint.
  s.setHeight(FILE_LIST_ROW_HEIGHT);
  return s;
}

void TFileListDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
  const bool selected = option.state & QStyle::State_Selected;
  // Focus compares rows only, so every cell of the current row takes the focused colour.
  const bool focused = view && view->currentIndex().row() == index.row();
  // Rows 1, 3, 5 and so on get RowOdd; a selection colour replaces the stripe.
  QColor back = index.row() % 2 == 1 ? skin::RowOdd : skin::RowEven;
  if (selected)
    back = focused ? skin::RowSelectedFocused : skin::RowSelected;
  p->save();
  p->fillRect(option.rect, back);
  QRect text = option.rect.adjusted(4, 0, -3, 0);
  if (index.column() == 0) {
    const QRect box = CheckBoxRect(option.rect);
    // Antialiasing is off for the 2-pixel frame so it lands on whole pixels, and on only for the
    // tick.
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setPen(QPen(Qt::black, 2));
    p->setBrush(Qt::white);
    p->drawRect(box);
    if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
      // The tick's points are offsets from the cell corner, not from box, so they rely on the box
      // starting at +2; in a 16-pixel row the box spans top+2 to top+13 and the tick from top+5 to
      // top+11.
      const int l = option.rect.left(), t = option.rect.top();
      p->setRenderHint(QPainter::Antialiasing, true);
      p->setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      const QPointF tick[] = {{l + 4.5, t + 6.5}, {l + 6.5, t + 11.0}, {l + 11.5, t + 5.0}};
      p->drawPolyline(tick, 3);
    }
    // The caption starts 3 pixels inside its part of the cell.
    text = option.rect.adjusted(box.right() + 1 + 3, 0, -3, 0);
  }
  p->setPen(QColor(0x10, 0x18, 0x28));
  p->setFont(option.font);
  // Elided to the text rectangle with the view font's metrics, so a long name ends in an ellipsis
  // instead of running into the next column.
  const QString s = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width());
  p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, s);
  p->restore();
}

bool TFileListDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) {
  // The hit area is the box grown by 2 pixels on each side: 16 by 16 pixels from the cell's corner
  // in a 16-pixel row.
  if (index.column() == 0 && event->type() == QEvent::MouseButtonPress) {
    const auto *me = static_cast<QMouseEvent *>(event);
    if (me->button() == Qt::LeftButton &&
        CheckBoxRect(option.rect).adjusted(-2, -2, 2, 2).contains(me->position().toPoint())) {
      const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
      // Writes through the model, so the core list's SetChecked gets the new state.
      model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
      // The press selects the row as well (the event goes on to the view).
      return false;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// View

TFileListView::TFileListView(TFileListTableModel *model, QWidget *parent) : QTreeView(parent), FModel(model) {
  setModel(model);
  // The delegate is a child of the view and is deleted with it.
  setItemDelegate(new TFileListDelegate(this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  // Uniform heights match the delegate's fixed rows and let the view skip measuring each row.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // One selected row matches the core list's single Selected; NoEditTriggers leaves check toggling
  // to the delegate and the Space key.
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideRight);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  // Files can only be dropped in; rows are never dragged out.
  setDragDropMode(QAbstractItemView::DropOnly);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header()->setAccessibleName(QStringLiteral("Columns"));
  for (size_t c = 0; c < FILE_LIST_COLUMNS.size(); ++c) {
    header()->resizeSection(static_cast<int>(c), FILE_LIST_COLUMNS[c].Width);
  }
  // Each reset from the core list reapplies header visibility, column widths and the selected row.
  connect(model, &QAbstractItemModel::modelReset, this, &TFileListView::SyncFromModel);
  // The core model's selected row follows the view's selection.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // With nothing selected the list gets -1.
    FModel->List().Select(rows.isEmpty() ? -1 : rows.first().row());
  });
  // Syncs once at construction so a list that already has rows shows its header and selection at
  // once.
  SyncFromModel();
}

void TFileListView::SyncFromModel() {
  TFileListModel &list = FModel->List();
  // Report view with columns while there are rows; none while empty.
  setHeaderHidden(list.Count() == 0);
  // Widths are reapplied on every reset, so a column the user resized goes back to its table
  // width.
  for (size_t c = 0; c < FILE_LIST_COLUMNS.size(); ++c)
    header()->resizeSection(static_cast<int>(c), FILE_LIST_COLUMNS[c].Width);
  const int row = list.Selected();
  if (row >= 0 && row < list.Count()) {
    const QModelIndex i = FModel->index(row, 0);
    // Setting the selection from the list emits selectionChanged, so the lambda above calls Select
    // again with the same row.
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(i);
  } else {
    // Clearing a selection makes the lambda report -1 to the list.
    selectionModel()->clearSelection();
  }
  viewport()->update();
}

void TFileListView::paintEvent(QPaintEvent *event) {
  // An empty list skips the base paint entirely: a loaded picture is drawn unscaled at the
  // top-left, else the skin draws its own.
  if (FModel->rowCount() == 0) {
    QPainter p(viewport());
    if (!FEmptyPicture.isNull())
      p.drawPixmap(0, 0, FEmptyPicture);
    else
      skin::PaintEmptyListPicture(p, viewport()->rect());
    return;
  }
  QTreeView::paintEvent(event);
}

void TFileListView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  // Every cell through the delegate, without the style's row panel or
  // focus rectangle: the row colours alone show the selection.
  QStyleOptionViewItem opt = option;
  // The selection is read from the selection model for every cell, so all cells of the row agree.
  const bool selected = selectionModel()->isRowSelected(index.row(), index.parent());
  opt.state.setFlag(QStyle::State_Selected, selected);
  opt.state.setFlag(QStyle::State_HasFocus, false);
  // right tracks the right edge of the last visible column so the frame ends there; e.g. columns
  // 100 and 60 wide from x=0 give right = 160 and a frame 159 wide.
  int right = option.rect.left();
  for (int c = 0; c < header()->count(); ++c) {
    if (header()->isSectionHidden(c))
      continue;
    opt.rect =
        QRect(header()->sectionViewportPosition(c), option.rect.top(), header()->sectionSize(c), option.rect.height());
    right = std::max(right, opt.rect.right() + 1);
    itemDelegate()->paint(painter, opt, FModel->index(index.row(), c));
  }
  if (!selected)
    return;
  // The selected row's frame, over its cells.
  const bool focused = currentIndex().row() == index.row();
  painter->save();
  painter->setPen(QPen(focused ? skin::FrameFocused : skin::Frame, 1));
  painter->setBrush(Qt::NoBrush);
  // Width and height less one keep the 1-pixel frame inside the row.
  painter->drawRect(
      QRect(option.rect.left(), option.rect.top(), right - option.rect.left() - 1, option.rect.height() - 1));
  painter->restore();
}

void TFileListView::keyPressEvent(QKeyEvent *event) {
  const QModelIndex current = currentIndex();
  switch (event->key()) {
  // Space toggles the current row through its column-0 index whichever cell is current, and never
  // reaches QTreeView, even with no current row.
  case Qt::Key_Space:
    if (current.isValid()) {
      const QModelIndex first = FModel->index(current.row(), 0);
      const bool checked = first.data(Qt::CheckStateRole).toInt() == Qt::Checked;
      FModel->setData(first, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    event->accept();
    return;
  case Qt::Key_Delete:
    // Only a request: removing the row is left to whoever connects RemoveRequested.
    emit RemoveRequested();
    event->accept();
    return;
  default:
    QTreeView::keyPressEvent(event);
  }
}

void TFileListView::contextMenuEvent(QContextMenuEvent *event) {
  QPoint at = event->globalPos();
  if (event->reason() != QContextMenuEvent::Mouse) {
    // From the keyboard: under the current row, or at the list's corner.
    const QRect r = visualRect(currentIndex());
    // With no current row visualRect is invalid, and the menu opens 4 pixels in from the
    // viewport's top-left.
    at = viewport()->mapToGlobal(r.isValid() ? r.bottomLeft() : QPoint(4, 4));
  }
  emit ContextMenuRequested(at);
  event->accept();
}

void TFileListView::dragEnterEvent(QDragEnterEvent *event) {
  // Only drags carrying URLs are accepted; the move handler repeats the test so the drag stays
  // accepted over the rows.
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFileListView::dragMoveEvent(QDragMoveEvent *event) {
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    event->ignore();
}

// Non-local URLs are skipped; the drop is accepted even when no local path remains, but the signal
// fires only with at least one path.
void TFileListView::dropEvent(QDropEvent *event) {
  QStringList paths;
  for (const QUrl &url : event->mimeData()->urls())
    if (url.isLocalFile())
      paths << url.toLocalFile();
  event->acceptProposedAction();
  if (!paths.isEmpty())
    emit PathsDropped(paths);
}
