// Helpers that drive the desktop programs' widgets in Qt tests as an operator would: dialogs
// answered once they are on screen, rows clicked where they are drawn, menu items found by text.
#pragma once

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <functional>

namespace vanta::gui::test {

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

}  // namespace vanta::gui::test
