// The monitor's window on its own: the texts of a device row for every state of device and scan,
// the window's fixed texts, the tray icon (and the desktop without one), help and ending.
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

#include "gui/HelpSystem.h"
#include "gui/tests/ScriptedPrompts.h"
#include "tray/Main.h"

namespace vanta::tray {

namespace {

// Each test passes this path to its HelpSystem: the HELP entry one directory above the directory
// named by VANTA_BIN_DIR.
QString InstalledHelp() {
  return QDir(QString::fromLocal8Bit(qgetenv("VANTA_BIN_DIR"))).absoluteFilePath("../HELP");
}

}  // namespace

// Each test builds its own TfrmMain with scripted prompts and a HelpSystem. The last option is
// true where a tray is expected and false in DesktopWithoutTray.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs DeviceRows once per row added here, and the column names must match the names
  // QFETCH uses there.
  void DeviceRows_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("scanActive");
    QTest::addColumn<QString>("scanRate");
    QTest::addColumn<QString>("scanTime");
    // The five expected texts follow the order in which DeviceRows reads TDeviceRow's fields.
    QTest::addColumn<QStringList>("row");  // items, scan rate, scan time, overlap, enabled
    QTest::newRow("scanning, keeps up") << true << true << "1000" << "120"
                                        << QStringList{"7", "1000", "120", "No", "Yes"};
    // A scan time equal to the rate is not an overlap; only a time above the rate is.
    QTest::newRow("scanning, as long as its rate") << true << true << "1000" << "1000"
                                                   << QStringList{"7", "1000", "1000", "No", "Yes"};
    // Compared as numbers, not as texts ("900" > "1000" as text).
    QTest::newRow("scanning, overlaps") << true << true << "900" << "1000"
                                        << QStringList{"7", "900", "1000", "Yes", "Yes"};
    // With the scan inactive, the rate and time read "0" while the item count still shows.
    QTest::newRow("scan inactive") << true << false << "900" << "1000"
                                   << QStringList{"7", "0", "0", "No", "Yes"};
    // A disabled device shows "0" in every number and "No" in Enabled, whatever the scan does.
    QTest::newRow("disabled, scan running") << false << true << "900" << "1000"
                                            << QStringList{"0", "0", "0", "No", "No"};
    QTest::newRow("disabled, scan inactive") << false << false << "900" << "1000"
                                             << QStringList{"0", "0", "0", "No", "No"};
    // A device that never answered keeps an empty scan time, and an empty time counts as no
    // overlap.
    QTest::newRow("never answered") << true << true << "1000" << ""
                                    << QStringList{"7", "1000", "", "No", "Yes"};
  }
  void DeviceRows() {
    QFETCH(bool, enabled);
    QFETCH(bool, scanActive);
    QFETCH(QString, scanRate);
    QFETCH(QString, scanTime);
    QFETCH(QStringList, row);
    // The "7" is the value expected in the Items column of every enabled row.
    const TDeviceStatus device{"127.0.0.2", "switch", scanRate, scanTime, "7", enabled};
    const TDeviceRow r = RowFor(device, scanActive);
    // The braced list is wrapped in parentheses because the preprocessor would otherwise split its
    // commas into extra QCOMPARE arguments.
    QCOMPARE((QStringList{r.items, r.scanRate, r.scanTime, r.overlap, r.enabled}), row);
  }

  // The programs' icons (desktop entries, windows, tray) are drawn at the sizes menus and trays use.
  void IconsDraw_data() {
    // Each file path is relative to the directory named by VANTA_SOURCE_DIR.
    QTest::addColumn<QString>("file");
    QTest::newRow("gatetray") << "tray/gatetray.svg";
    QTest::newRow("gateadmin") << "admin/gateadmin.svg";
  }
  void IconsDraw() {
    QFETCH(QString, file);
    const QIcon icon(QDir(qEnvironmentVariable("VANTA_SOURCE_DIR")).filePath(file));
    // Each size is checked separately, because the SVG is rendered afresh for each pixmap size.
    for (int size : {16, 22, 48, 256}) {
      const QImage image = icon.pixmap(size, size).toImage();
      QCOMPARE(image.size(), QSize(size, size));
      // Opaque in the middle, transparent in the rounded corner.
      QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
      // Pixel (0,0) lies in the rounded corner, so it must be fully transparent at every size.
      QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
  }

  // Before the first poll: the initial texts, the list's columns, the tool bar.
  void FixedTexts() {
    gui::test::ScriptedPrompts prompts;
    gui::HelpSystem help(InstalledHelp());
    // The window is built but not yet shown or polled, so every text checked here is an initial
    // one.
    TfrmMain w({prompts, help, true});
    QCOMPARE(w.windowTitle(), QStringLiteral("Vanta SNMP Tools OPC Server Monitor"));
    // The original's size, or more where the font needs it; never resizable.
    QVERIFY(w.width() >= 765 && w.height() >= 493);
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    const QList<QPair<const char*, const char*>> values = {
        {"lblServerState", "Stopped"},  {"lblServerTime", "00:00:00 PM"},
        {"lblGroups", "0"},             {"lblClients", "0"},
        {"lblDeviceScanStatus", "Inactive"}, {"lblActiveDevices", "0"},
        {"lblActiveItems", "0"},        {"lblServerStatus", "Normal"}};
    // Value looks up each label by its object name.
    for (const auto& [name, text] : values) QCOMPARE(w.Value(name)->text(), QString(text));
    QTreeWidgetItem* header = w.DeviceList()->headerItem();
    QStringList titles;
    for (int c = 0; c < header->columnCount(); ++c) titles.append(header->text(c));
    QCOMPARE(titles, (QStringList{"Address", "Description", "Items", "Scan Rate (ms)",
                                  "Scan Time (ms)", "Overlap", "Enabled"}));
    // The Address column has a fixed width of 80, while Description only has to reach 110.
    QCOMPARE(w.DeviceList()->columnWidth(0), 80);
    QVERIFY(w.DeviceList()->columnWidth(1) >= 110);
    // Every column in view, none cut.
    w.show();
    // Column widths and the viewport's width are only final after the window has been laid out on
    // screen, so the test waits for exposure first.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int columns = 0;
    for (int c = 0; c < header->columnCount(); ++c) {
      columns += w.DeviceList()->columnWidth(c);
      const int needed = w.DeviceList()->header()->fontMetrics().horizontalAdvance(header->text(c));
      // Each column must be strictly wider than its title as measured in the header's font; the
      // failure message names the column.
      QVERIFY2(w.DeviceList()->columnWidth(c) > needed, qPrintable(header->text(c)));
    }
    // The widths added together must fit in the viewport, so no column is pushed out of view.
    QVERIFY(columns <= w.DeviceList()->viewport()->width());
    const QList<QPair<const char*, const char*>> buttons = {
        {"btnHelp", "Display help for this context."},
        {"btnReload", "Reload all namespace settings on the fly."},
        {"btnShutdownClients", "Shutdown all connected clients."},
        {"btnShutdownServer", "Shutdown the entire server."},
        {"btnMinimize", "Minimize this window to the system tray."}};
    QStringList texts;
    for (const auto& [name, hint] : buttons) {
      QCOMPARE(w.Command(name)->toolTip(), QString(hint));
      texts.append(w.Command(name)->text());
    }
    // Three of these texts keep a leading space, which is part of the expected text.
    QCOMPARE(texts, (QStringList{"Help", "Reload Configuration", " Shutdown Clients",
                                 " Shutdown Server", " Minimize to System Tray"}));
    QCOMPARE(w.TrayIcon()->toolTip(), QStringLiteral("Vanta SNMP OPC Server"));
    QStringList trayMenu;
    // Separators are recorded as "-" so the expected list shows where they sit.
    for (QAction* a : w.TrayIcon()->contextMenu()->actions()) trayMenu.append(a->isSeparator() ? "-" : a->text());
    QCOMPARE(trayMenu, (QStringList{"Restore", "-", "Shutdown Server", "-", "Exit Monitor"}));
    // While the window is shown, the tray icon already has an icon but stays hidden.
    QVERIFY(!w.TrayIcon()->isVisible());
    QVERIFY(!w.TrayIcon()->icon().isNull());
  }

  // Into the tray and back, by double click and by Restore; Exit Monitor ends the program.
  void TrayIcon() {
    gui::test::ScriptedPrompts prompts;
    gui::HelpSystem help(InstalledHelp());
    TfrmMain w({prompts, help, true});
    // Counts every emission of ended, together with its arguments.
    QSignalSpy ended(&w, &TfrmMain::ended);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.Command("btnMinimize")->trigger();
    QVERIFY(!w.isVisible());
    QVERIFY(w.TrayIcon()->isVisible());
    // The signal is emitted by hand to stand for a single click on the tray icon.
    emit w.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY2(!w.isVisible(), "a single click restores nothing");
    emit w.TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w.isVisible());
    QVERIFY(!w.TrayIcon()->isVisible());
    w.Command("btnMinimize")->trigger();
    w.Command("mRestore")->trigger();
    QVERIFY(w.isVisible());
    QVERIFY(!w.TrayIcon()->isVisible());
    // Minimising again means Exit Monitor is tested from the tray state.
    w.Command("btnMinimize")->trigger();
    QVERIFY(ended.isEmpty());
    w.Command("mExitMonitor")->trigger();
    QCOMPARE(ended.size(), 1);
    // Ending from the tray reports 0 as its first argument.
    QCOMPARE(ended.first().first().toInt(), 0);
    QVERIFY(!w.TrayIcon()->isVisible());
  }

  // Without a tray the window would vanish for good: the button minimises it and its hint says so.
  void DesktopWithoutTray() {
    gui::test::ScriptedPrompts prompts;
    gui::HelpSystem help(InstalledHelp());
    // With false, no tray is available, so Minimize must leave the window reachable.
    TfrmMain w({prompts, help, false});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.Command("btnMinimize")->toolTip().contains("no system tray"));
    w.Command("btnMinimize")->trigger();
    QVERIFY(w.isVisible());
    // The window stays visible but minimised, and the unused tray icon never appears.
    QVERIFY(w.isMinimized());
    QVERIFY(!w.TrayIcon()->isVisible());
  }

  void HelpOpensTheMonitorsPage() {
    gui::test::ScriptedPrompts prompts;
    gui::HelpSystem help(InstalledHelp());
    TfrmMain w({prompts, help, true});
    w.Command("btnHelp")->trigger();
    // help.Shown() gives the page the help system was asked to show; the test expects the
    // monitor's page at fragment context-1004.
    QCOMPARE(help.Shown().fileName(), QStringLiteral("gatetray.html"));
    QCOMPARE(help.Shown().fragment(), QStringLiteral("context-1004"));
  }

  // The device menu opens only on a selected row; closing the window ends the program.
  void DeviceMenuNeedsARowAndClosingEnds() {
    gui::test::ScriptedPrompts prompts;
    gui::HelpSystem help(InstalledHelp());
    TfrmMain w({prompts, help, true});
    QSignalSpy ended(&w, &TfrmMain::ended);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Before any poll the list has no rows, so ShowDevicePopup returns false and the menu stays
    // closed.
    QVERIFY(!w.ShowDevicePopup(QPoint(5, 5)));
    QVERIFY(!w.DevicePopup()->isVisible());
    QStringList menu;
    for (QAction* a : w.DevicePopup()->actions()) menu.append(a->text());
    QCOMPARE(menu, (QStringList{"Enable Scan", "Disable Scan"}));
    // Closing the window must emit ended exactly once and must raise no message prompt.
    w.close();
    QCOMPARE(ended.size(), 1);
    QVERIFY(prompts.Messages().isEmpty());
  }
};

}  // namespace vanta::tray

// QTEST_MAIN creates the application object and runs each private slot. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(vanta::tray::WindowTest)
#include "WindowTest.moc"
