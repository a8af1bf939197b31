#pragma once
// TfmDirectory: the folder browser used for the output folder and the
// snapshot folder. A tree of folders whose roots are the home folder, the
// root file system and the mounted media; Ok returns the selected folder,
// except on read-only media (a CD-ROM, a write-protected stick), which keeps
// the browser open with a message.
//
// Threads: window thread.

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TUiPrompts;

class TfmDirectory : public QDialog {
  Q_OBJECT
public:
  explicit TfmDirectory(TUiPrompts &prompts, QWidget *parent = nullptr);

  // The folder chosen when the browser last closed; empty when cancelled.
  const QString &Result() const { return FResult; }

  // The roots of the tree: caption and path.
  struct TRoot {
    QString Caption;
    QString Path;
  };
  static std::vector<TRoot> Roots();

  // True when the folder lies on read-only media (replaceable for tests).
  std::function<bool(const QString &folder)> IsReadOnlyMedia;

  // Selects the folder in the tree, opening the folders above it; false when
  // no root holds it.
  bool SelectFolder(const QString &folder);
  QString SelectedFolder() const;

  // The Ok button's action: refuses read-only media with a message and
  // stays open; otherwise keeps the folder as the result and closes.
  void AcceptSelection();

protected:
  void showEvent(QShowEvent *event) override;

private:
  void Fill(QTreeWidgetItem *item);
  QTreeWidgetItem *AddFolderItem(QTreeWidgetItem *parent, const QString &caption, const QString &path, bool root);
  void UpdateOk();

  TUiPrompts &FPrompts;
  QLabel *FLabel = nullptr;
  QTreeWidget *FTree = nullptr;
  QPushButton *FOk = nullptr;
  QPushButton *FCancel = nullptr;
  QString FResult;
};
