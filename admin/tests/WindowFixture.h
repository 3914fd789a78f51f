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
#include "admin/MibNames.h"
#include "gui/HelpSystem.h"
#include "gui/tests/ScriptedPrompts.h"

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

// Runs `act` once the dialog is on screen (the command that opens it waits in its modal loop);
// a dialog `act` left open is cancelled so that a failing test cannot hang.
inline void WhenShown(QDialog* dialog, std::function<void()> act) {
  auto* poll = new QTimer(dialog);
  QObject::connect(poll, &QTimer::timeout, dialog, [poll, dialog, act] {
    if (!dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    // Typing starts once the dialog is active: activation moves the focus (and a masked field's
    // cursor) to the first field, which would cut into keys typed before it.
    if (!QTest::qWaitForWindowActive(dialog)) qWarning("dialog never became active");
    act();
    if (dialog->isVisible()) dialog->reject();
  });
  poll->start(10);
}

// Clicks a row (or tree node) as the mouse would.
inline void ClickRow(QTreeWidget* view, QTreeWidgetItem* row,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QVERIFY(row != nullptr);
  // A view lays out rebuilt rows from its event loop; click where the row really is.
  QCoreApplication::processEvents();
  view->scrollToItem(row);
  const QRect rect = view->visualItemRect(row);
  QVERIFY(rect.isValid());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers,
                    QPoint(rect.left() + std::min(rect.width() / 2, 60), rect.center().y()));
  QCOMPARE(view->currentItem(), row);
}

inline QTreeWidgetItem* Node(QTreeWidget* tree, const QString& text) {
  const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.constFirst();
}

inline QStringList Column(QTreeWidget* view, int column) {
  QStringList texts;
  for (int i = 0; i < view->topLevelItemCount(); ++i) texts.append(view->topLevelItem(i)->text(column));
  return texts;
}

inline QAction* MenuItem(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
    if (action->menu() != nullptr) {
      if (QAction* inner = MenuItem(action->menu(), text)) return inner;
    }
  }
  return nullptr;
}

inline QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  if (menu == nullptr) return texts;
  for (QAction* action : menu->actions()) texts.append(action->text());
  return texts;
}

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
  TMibNameTable mib;
  std::unique_ptr<TfrmMain> window;
};

}  // namespace vanta::admin::test
