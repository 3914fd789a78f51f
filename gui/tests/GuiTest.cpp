// The shared desktop pieces: the help system against the manual the build installs, the numeric
// field's reading and clamping, and window pictures.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include "gui/HelpSystem.h"
#include "gui/Picture.h"
#include "gui/SpinField.h"

namespace vanta::gui {

// Each private slot runs as one test; a slot with a matching _data slot runs once for each row
// that slot adds.
class GuiTest : public QObject {
  Q_OBJECT

 private:
  static QString InstalledHelp() {
    // The manual is looked for in HELP, a sibling of the directory that VANTA_BIN_DIR names. With
    // the variable unset, the empty path turns into the current directory.
    return QDir(QString::fromLocal8Bit(qgetenv("VANTA_BIN_DIR"))).absoluteFilePath("../HELP");
  }

 private slots:
  // Every context the front-end opens has its own anchor on a page of the installed manual.
  void ManualHasEveryContext_data() {
    QTest::addColumn<int>("context");
    // There is one row per context, named by its number, so a failing row names the context that
    // is missing.
    for (int context : {1000, 1004, 1007, 1008, 1009}) QTest::addRow("%d", context) << context;
  }
  void ManualHasEveryContext() {
    QFETCH(int, context);
    HelpSystem help(InstalledHelp());
    const QUrl url = help.ContextUrl(context);
    QVERIFY2(!url.isEmpty(), "no page of the manual defines the context");
    // The anchor name follows from the number: context 1007 must resolve to a URL whose fragment
    // is context-1007.
    QCOMPARE(url.fragment(), QStringLiteral("context-%1").arg(context));
    help.Show(context);
    // Show must land on the very URL that ContextUrl reported, and it must leave the help window
    // visible.
    QCOMPARE(help.Shown(), url);
    QVERIFY(help.Window()->isVisible());
  }

  // No two pages claim one context: the help would depend on the order of the files.
  void ContextsAreUnique() {
    const QDir dir(InstalledHelp());
    QMap<QString, QString> owner;
    // Captures the anchor name from name="context-<digits>".
    const QRegularExpression anchor(QStringLiteral("name=\"(context-\\d+)\""));
    for (const QString& page : dir.entryList({"*.html"}, QDir::Files)) {
      QFile file(dir.filePath(page));
      QVERIFY(file.open(QIODevice::ReadOnly));
      // Pages are read as UTF-8, and globalMatch walks every anchor on a page in order.
      auto matches = anchor.globalMatch(QString::fromUtf8(file.readAll()));
      while (matches.hasNext()) {
        const QString name = matches.next().captured(1);
        // On a duplicate, the message names the anchor and both pages that claim it.
        QVERIFY2(!owner.contains(name), qPrintable(name + " on " + owner.value(name) + " and " + page));
        owner.insert(name, page);
      }
    }
    // An empty map means no page had any context anchor at all, for example because the directory
    // is wrong. Without this check the test would pass with nothing checked.
    QVERIFY(!owner.isEmpty());
  }

  // An unknown context opens the manual's first page; a missing manual says where it was looked for.
  void UnknownContextAndMissingManual() {
    HelpSystem help(InstalledHelp());
    help.Show(4242);
    // The test treats 4242 as a context that no page defines. Show falls back to index.html
    // instead of failing.
    QCOMPARE(help.Shown().fileName(), QStringLiteral("index.html"));

    // An empty temporary directory stands for a missing manual. ContextUrl gives an empty URL, yet
    // Show still opens a text browser that explains the manual is not installed.
    QTemporaryDir empty;
    HelpSystem none(empty.path());
    QVERIFY(none.ContextUrl(1000).isEmpty());
    none.Show(1000);
    auto* browser = qobject_cast<QTextBrowser*>(none.Window());
    QVERIFY(browser != nullptr);
    QVERIFY(browser->toPlainText().contains(QStringLiteral("not installed")));
  }

  void SpinFieldReadsAndClamps_data() {
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("clamped");
    // With bounds 1000..99000, a typed 999 reads as 999 and clamps up to 1000. A typed 120000
    // reads as 120000 and clamps down to 99000. An empty text reads as the lower bound.
    QTest::newRow("below the lower bound stays typed") << 1000 << 99000 << "999" << 999 << 1000;
    QTest::newRow("above the upper bound") << 1000 << 99000 << "120000" << 120000 << 99000;
    QTest::newRow("inside") << 1000 << 99000 << "5000" << 5000 << 5000;
    QTest::newRow("empty reads as the lower bound") << 1000 << 99000 << "" << 1000 << 1000;
    // When lower is 120000 and upper is 99000, Clamp's first branch sees lower_ > upper_ and sets
    // 120000. This happens whether the typed value lies above both bounds (150000) or below both
    // (15000).
    QTest::newRow("lower bound above the upper wins") << 120000 << 99000 << "150000" << 150000 << 120000;
    QTest::newRow("lower bound above the upper, below both") << 120000 << 99000 << "15000" << 15000 << 120000;
  }
  void SpinFieldReadsAndClamps() {
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(QString, typed);
    QFETCH(int, read);
    QFETCH(int, clamped);
    SpinField field;
    field.SetBounds(lower, upper);
    // The field starts at the lower bound. Its line edit is then emptied and typed into key by
    // key, so Value reads typed text rather than a value set through setValue.
    field.SetValue(lower);
    field.show();
    auto* edit = field.findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, typed);
    // The widget's own range of 0..INT_MAX lets 999 and 120000 through unchanged, so Value sees
    // what was typed.
    QCOMPARE(field.Value(), read);
    field.Clamp();
    QCOMPARE(field.Value(), clamped);
  }

  // The arrows never leave the bounds, however far the field was typed outside them.
  void SpinFieldArrowsStayInside() {
    SpinField field;
    field.SetBounds(1, 100);
    field.setSingleStep(10);
    field.SetValue(95);
    // 95 + 1 * 10 = 105, which stepBy clamps to the upper bound of 100.
    field.stepBy(1);
    QCOMPARE(field.Value(), 100);
    field.SetValue(500);
    // 500 - 10 = 490, clamped to 100. The arrows pull a value typed far outside the bounds back to
    // the nearest bound.
    field.stepBy(-1);
    QCOMPARE(field.Value(), 100);
    field.SetValue(5);
    // 5 - 10 = -5, clamped to the lower bound of 1.
    field.stepBy(-1);
    QCOMPARE(field.Value(), 1);
  }

  void PictureOfAWindow() {
    QTemporaryDir dir;
    QLabel window(QStringLiteral("picture"));
    window.resize(240, 120);
    window.show();
    // The picture is taken only once the window is exposed on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString file = dir.filePath("window.png");
    QVERIFY(SaveWindowPicture(&window, file));
    const QImage image(file);
    // The saved image is measured in device pixels: 240x120 scaled by the window's device pixel
    // ratio, so 480x240 at a ratio of 2.
    QCOMPARE(image.size(), QSize(240, 120) * window.devicePixelRatio());
    QVERIFY(!SaveWindowPicture(nullptr, file));
  }

  void PictureRequestFromArguments() {
    const PictureRequest request = ParsePictureRequest(
        {"gateadmin", "--window", "device", "--screenshot", "/tmp/x.png"});
    QCOMPARE(request.file, QStringLiteral("/tmp/x.png"));
    QCOMPARE(request.window, QStringLiteral("device"));
    // A --screenshot option with no path after it yields an empty file, which means no picture was
    // requested.
    QVERIFY(ParsePictureRequest({"gateadmin", "--screenshot"}).file.isEmpty());
  }
};

}  // namespace vanta::gui

// QTEST_MAIN creates the application object and runs every test slot of GuiTest.
QTEST_MAIN(vanta::gui::GuiTest)
#include "GuiTest.moc"
