/*
 * A modal folder picker. Its tree's top rows are the home folder, the file system root and the
 * volumes the user mounted, and each row's subfolders are read only the first time the row is
 * expanded. Every row keeps its path under PathRole and a flag under FilledRole that says whether
 * its children were read. SelectFolder starts at the closest root and walks down, filling rows as
 * it goes. Ok, Enter and a double click all end in AcceptSelection, which refuses read-only media
 * and otherwise stores the folder in FResult and accepts. Each showing collapses the tree, selects
 * the first root and clears FResult.
 */
#include "directory.h"

#include "ui/QtServices.h"
#include "ui/Skin.h"
#include "ui/VanticApplication.h"

#include <QDir>
#include <QDirIterator>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeWidget>

namespace {

// Each item's full path is stored in column 0 under this role; the caption may differ from the
// path, as it does for roots.
constexpr int PathRole = Qt::UserRole;
// Set once Fill has read the item's folder, so a second expansion does not add the children again.
constexpr int FilledRole = Qt::UserRole + 1;

// Paints the glyph at 16 and 32 pixels on transparent pixmaps, so the icon has a crisp picture at
// both sizes.
QIcon GlyphIcon(skin::TGlyph glyph) {
  QIcon icon;
  for (int s : {16, 32}) {
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    skin::PaintGlyph(p, glyph, QRectF(0, 0, s, s));
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

// Reads only whether a first entry exists. Without QDir::Hidden, hidden folders do not count.
bool HasSubFolder(const QString &path) {
  QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot);
  return it.hasNext();
}

// Mounted file systems the browser offers as roots: disks and media the
// user mounted (devices, network shares under /media, /run/media or /mnt),
// not the system's own mounts or memory file systems.
bool IsOfferedMount(const QStorageInfo &s) {
  const QString root = s.rootPath();
  const QByteArray type = s.fileSystemType();
  // The memory and virtual types are rejected first, even when they are mounted under a media
  // folder.
  static const char *const memoryTypes[] = {"tmpfs", "devtmpfs", "ramfs", "overlay", "squashfs", "autofs"};
  for (const char *t : memoryTypes)
    if (type == t)
      return false;
  static const char *const systemPrefixes[] = {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var", "/etc"};
  const bool mediaFolder = root.startsWith(QLatin1String("/media/")) || root.startsWith(QLatin1String("/run/media/")) ||
                           root.startsWith(QLatin1String("/mnt/"));
  // System prefixes are checked only outside media folders. Otherwise "/run/media/u/stick" would
  // be dropped by the "/run" prefix.
  if (!mediaFolder)
    for (const char *p : systemPrefixes)
      if (root == QLatin1String(p) || root.startsWith(QLatin1String(p) + QLatin1Char('/')))
        return false;
  // Outside media folders, a mount is kept only when it is backed by a /dev/ device. For example,
  // /data on /dev/sdb1 is kept, while a mount whose device is not under /dev/ is left out.
  return mediaFolder || s.device().startsWith("/dev/");
}

} // namespace

TfmDirectory::TfmDirectory(TUiPrompts &prompts, QWidget *parent) : QDialog(parent), FPrompts(prompts) {
  setWindowTitle(QStringLiteral("Browse"));
  setFixedSize(322, 351);
  FLabel = new QLabel(QStringLiteral("Please select an output directory:"), this);
  FLabel->setGeometry(12, 10, 298, 18);
  FTree = new QTreeWidget(this);
  FTree->setObjectName(QStringLiteral("tvFolders"));
  FTree->setAccessibleName(QStringLiteral("Folders"));
  FTree->setGeometry(12, 32, 298, 270);
  FTree->setHeaderHidden(true);
  FTree->setColumnCount(1);
  FTree->setUniformRowHeights(true);
  FTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  FTree->header()->setStretchLastSection(false);
  FLabel->setBuddy(FTree);
  FOk = new QPushButton(QStringLiteral("Ok"), this);
  FOk->setObjectName(QStringLiteral("btnOk"));
  FOk->setGeometry(150, 314, 75, 25);
  FOk->setDefault(true);
  FCancel = new QPushButton(QStringLiteral("Cancel"), this);
  FCancel->setObjectName(QStringLiteral("btnCancel"));
  FCancel->setGeometry(235, 314, 75, 25);

  // The check is a replaceable member. AcceptSelection tests it for null before calling it.
  IsReadOnlyMedia = [](const QString &folder) {
    const QStorageInfo s(folder);
    return s.isValid() && s.isReadOnly();
  };

  // The roots are read once, here; volumes mounted while the dialog exists do not appear.
  for (const TRoot &r : Roots())
    AddFolderItem(nullptr, r.Caption, r.Path, true);
  connect(FTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { Fill(item); });
  connect(FTree, &QTreeWidget::currentItemChanged, this, [this] { UpdateOk(); });
  connect(FTree, &QTreeWidget::itemActivated, this, [this] { AcceptSelection(); });
  connect(FOk, &QPushButton::clicked, this, &TfmDirectory::AcceptSelection);
  connect(FCancel, &QPushButton::clicked, this, [this] {
    FResult.clear();
    reject();
  });
  UpdateOk();
}

std::vector<TfmDirectory::TRoot> TfmDirectory::Roots() {
  std::vector<TRoot> roots;
  const QString home = QDir::homePath();
  roots.push_back({QStringLiteral("Home"), home});
  roots.push_back({QStringLiteral("File System"), QStringLiteral("/")});
  for (const QStorageInfo &s : QStorageInfo::mountedVolumes()) {
    const QString root = s.rootPath();
    // "/" and home are already the first two roots, so skipping them avoids duplicate rows.
    if (!s.isValid() || !s.isReady() || root == QLatin1String("/") || root == home || !IsOfferedMount(s))
      continue;
    const QString name = s.displayName();
    // A caption looks like "Stick (/media/u/Stick)", or just the root path when the display name
    // equals it.
    roots.push_back({name == root ? root : name + QStringLiteral(" (") + root + QLatin1Char(')'), root});
  }
  return roots;
}

QTreeWidgetItem *TfmDirectory::AddFolderItem(QTreeWidgetItem *parent, const QString &caption, const QString &path,
                                             bool root) {
  auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTree);
  item->setText(0, caption);
  item->setData(0, PathRole, path);
  item->setToolTip(0, path);
  item->setIcon(0, GlyphIcon(!root                      ? skin::TGlyph::Folder
                             : path == QDir::homePath() ? skin::TGlyph::Home
                                                        : skin::TGlyph::Drive));
  // The arrow comes from a cheap probe, so an unread folder can still be expanded to trigger Fill.
  item->setChildIndicatorPolicy(HasSubFolder(path) ? QTreeWidgetItem::ShowIndicator
                                                   : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  return item;
}

void TfmDirectory::Fill(QTreeWidgetItem *item) {
  // Fill runs at most once per item. A folder's later changes are not picked up.
  if (!item || item->data(0, FilledRole).toBool())
    return;
  item->setData(0, FilledRole, true);
  const QString path = item->data(0, PathRole).toString();
  const QDir dir(path);
  // Folders only, without the hidden ones, sorted as a person reads them.
  const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString &name : names)
    AddFolderItem(item, name, dir.filePath(name), false);
  // Once a read finds no visible subfolder, the arrow is removed.
  if (names.isEmpty())
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

bool TfmDirectory::SelectFolder(const QString &folder) {
  const QString target = QDir::cleanPath(folder);
  // The root that holds the folder most closely.
  QTreeWidgetItem *best = nullptr;
  int bestLength = -1;
  for (int i = 0; i < FTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem *root = FTree->topLevelItem(i);
    const QString path = QDir::cleanPath(root->data(0, PathRole).toString());
    // "/" holds every path, and the longest holding root wins. For target /home/u/Videos with
    // roots /home/u and /, the root /home/u (7 characters) beats / (1). Appending '/' keeps
    // /home/u2 from matching /home/u.
    const bool holds = target == path || path == QLatin1String("/") || target.startsWith(path + QLatin1Char('/'));
    if (holds && path.size() > bestLength) {
      best = root;
      bestLength = static_cast<int>(path.size());
    }
  }
  if (!best)
    return false;
  QTreeWidgetItem *item = best;
  // Descends one level per pass, choosing the child whose path holds the target.
  while (QDir::cleanPath(item->data(0, PathRole).toString()) != target) {
    Fill(item);
    item->setExpanded(true);
    QTreeWidgetItem *next = nullptr;
    for (int c = 0; c < item->childCount() && !next; ++c) {
      const QString child = QDir::cleanPath(item->child(c)->data(0, PathRole).toString());
      if (target == child || target.startsWith(child + QLatin1Char('/')))
        next = item->child(c);
    }
    if (!next)
      break; // a hidden or vanished folder: stop at the nearest shown one
    item = next;
  }
  // Even after stopping early, the nearest shown ancestor becomes current and true is returned.
  FTree->setCurrentItem(item);
  FTree->scrollToItem(item);
  return true;
}

QString TfmDirectory::SelectedFolder() const {
  const QTreeWidgetItem *item = FTree->currentItem();
  return item ? item->data(0, PathRole).toString() : QString();
}

void TfmDirectory::UpdateOk() {
  FOk->setEnabled(FTree->currentItem() != nullptr);
}

void TfmDirectory::AcceptSelection() {
  const QString folder = SelectedFolder();
  if (folder.isEmpty())
    return;
  // Read-only media keeps the dialog open with an empty result so the user can pick again.
  if (IsReadOnlyMedia && IsReadOnlyMedia(folder)) {
    FResult.clear();
    FPrompts.Message(this, QMessageBox::Information, AppTitle(),
                     QStringLiteral("Output folder cannot be located in CD-ROM.Please select another folder."));
    return;
  }
  FResult = folder;
  accept();
}

void TfmDirectory::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // Every showing starts at the home folder.
  if (FTree->topLevelItemCount() > 0) {
    FTree->collapseAll();
    FTree->setCurrentItem(FTree->topLevelItem(0));
  }
  FResult.clear();
  UpdateOk();
}
