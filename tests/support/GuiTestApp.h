#pragma once
// For window tests: the program's application object on the offscreen
// platform for the whole test program, and stand-ins for the services the
// windows ask for (prompts answered from a script, a recorder of opened
// folders and addresses). Include it in exactly one file of a gui_ test.

#include "DesktopServices.h"
#include "QtAppEnvironment.h"
#include "ui/QtServices.h"
#include "ui/VanticApplication.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace vt {

[[maybe_unused]] inline auto *const gGuiEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<TVanticApplication>);

// One message box as the window asked for it.
struct ShownMessage {
  QMessageBox::Icon Icon;
  QString Caption, Text;
  QMessageBox::StandardButtons Buttons;
};

// Answers the windows' questions without a person.
class ScriptedPrompts : public TUiPrompts {
public:
  std::vector<ShownMessage> Messages;
  std::deque<QMessageBox::StandardButton> Answers; // then Ok / Yes
  QStringList Files;                               // what the open-file dialog returns
  QString Filter;                                  // the filter it was given
  QString Folder;                                  // what the folder browser returns
  int FolderAsked = 0;

  QMessageBox::StandardButton Message(QWidget *, QMessageBox::Icon icon, const QString &caption, const QString &text,
                                      QMessageBox::StandardButtons buttons) override {
    Messages.push_back({icon, caption, text, buttons});
    if (!Answers.empty()) {
      const auto a = Answers.front();
      Answers.pop_front();
      return a;
    }
    return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
  }
  QStringList ChooseFiles(QWidget *, const QString &filter) override {
    Filter = filter;
    return Files;
  }
  QString ChooseFolder(QWidget *) override {
    ++FolderAsked;
    return Folder;
  }
};

class RecordingOpener : public TDesktopOpener {
public:
  std::vector<std::string> Folders, Addresses;
  bool OpenFolder(const std::string &folder) override {
    Folders.push_back(folder);
    return true;
  }
  bool OpenAddress(const std::string &address) override {
    Addresses.push_back(address);
    return true;
  }
};

} // namespace vt
