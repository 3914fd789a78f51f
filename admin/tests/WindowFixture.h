// A gateadmin window in an installation tree of its own (bin/, DATA/, PROFILES/ under a fresh
// directory), with prompts the test answers, and helpers that drive its widgets.
#pragma once

#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <memory>

#include "admin/Discovery.h"
#include "admin/MainForm.h"
#include "admin/MibList.h"
#include "gui/HelpSystem.h"
#include "gui/tests/ScriptedPrompts.h"
#include "gui/tests/WidgetDriving.h"

namespace vanta::admin::test {

class FrontEndTree {
 public:
  FrontEndTree() {
    QDir root(dir_.path());
    root.mkpath("bin");
    root.mkpath("DATA");
    root.mkpath("PROFILES");
  }
  QString Root() const { return dir_.path(); }
  QString Bin() const { return dir_.filePath("bin"); }
  QString LiveFile() const { return dir_.filePath("DATA/ServerCommData.dat"); }
  QString Profile(const QString& name) const { return dir_.filePath("PROFILES/" + name); }

 private:
  QTemporaryDir dir_;
};

using gui::test::ClickRow;
using gui::test::Column;
using gui::test::MenuItem;
using gui::test::MenuTexts;
using gui::test::Node;
using gui::test::WhenShown;

// Presses a tool bar button of the window.
inline void Press(TfrmMain& window, const char* name) {
  QAction* action = window.Command(name);
  QVERIFY2(action != nullptr, name);
  QVERIFY2(action->isEnabled(), name);
  for (QObject* widget : action->associatedObjects()) {
    if (auto* button = qobject_cast<QToolButton*>(widget); button != nullptr && button->isVisible()) {
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }
  action->trigger();  // a menu item
}

struct FrontEnd {
  explicit FrontEnd(const FrontEndTree& tree, TDiscovery* discovery = nullptr)
      : help(tree.Root() + "/HELP") {
    window = std::make_unique<TfrmMain>(TFrontEndServices{prompts, help, mib, discovery, tree.Bin()});
  }
  gui::test::ScriptedPrompts prompts;
  gui::HelpSystem help;
  TMIBData mib;
  std::unique_ptr<TfrmMain> window;
};

}  // namespace vanta::admin::test
