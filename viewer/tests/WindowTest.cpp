// opcwatch's window against snmpgate as a separate process (loopback only), driven as an operator
// would: charts made through the dialog, tags added by menu and by dropping, capture started,
// stopped and restarted, exported, and the gateway killed while capturing.
#include <signal.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "common/Clock.h"
#include "gui/HelpSystem.h"
#include "gui/SpinField.h"
#include "gui/tests/ScriptedPrompts.h"
#include "gui/tests/WidgetDriving.h"
#include "viewer/AddChart.h"
#include "viewer/AddTag.h"
#include "viewer/ChartPlot.h"
#include "viewer/MainForm.h"
#include "viewer/tests/GatewayFixture.h"

namespace vanta::viewer {

using gui::PromptAnswer;
using namespace gui::test;

namespace {

// Every QTRY wait in this file uses this limit, whether it waits for samples, the status line or
// the capture text.
constexpr int kSampleWaitMs = 15000;  // only ends a hung wait; never judges speed

// Shared by all test slots: created once in initTestCase and dropped in cleanupTestCase.
// ABrokenConnectionWhileIdleSaysSo starts a gateway of its own, so the shared one stays up for it.
// The test that kills the shared one starts it again before it ends.
std::unique_ptr<test::GatewayFixture> gateway;

// Each test builds its own Viewer, so prompts, temporary files and charts never carry over from
// one test to the next.
struct Viewer {
  // Members are built in declaration order, so dir exists before help takes its path. window comes
  // last and is built in the body once prompts and help exist. It is also destroyed first, before
  // the prompts and help it was given.
  Viewer() : help(dir.path() + "/HELP") {
    // A real clock, so sample timestamps and capture timing follow wall time.
    window = std::make_unique<TfrmMain>(TViewerServices{prompts, help, dir.path(), SystemClock()});
  }
  QTemporaryDir dir;
  ScriptedPrompts prompts;
  gui::HelpSystem help;
  std::unique_ptr<TfrmMain> window;
};

// Makes a chart through the "Add Chart" dialog.
void AddChartByDialog(TfrmMain& w, const QString& name, bool asynchronous = true) {
  // The answer is registered with WhenShown before AddChart opens the dialog. The callback then
  // fills the name, picks the refresh type and presses OK.
  TfrmChart& dialog = w.ChartDialog();
  WhenShown(&dialog, [&dialog, name, asynchronous] {
    dialog.findChild<QLineEdit*>("txtName")->setText(name);
    // true selects rdAsync and false selects rdSync.
    dialog.findChild<QRadioButton*>(asynchronous ? "rdAsync" : "rdSync")->setChecked(true);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  });
  w.AddChart();
}

// QVERIFY inside a helper returns only from the helper: the test is marked failed, but the caller
// goes on running.
void SelectChart(TfrmMain& w, const QString& name) {
  QTreeWidgetItem* node = Node(w.ChartList(), name);
  QVERIFY(node != nullptr);
  w.ChartList()->setCurrentItem(node);
  // Checks that the tree selection reached the chart model, not only the widget.
  QCOMPARE(w.Charts().Selected()->Name, name.toStdString());
}

// Adds the leaf of `item` ("device.Normal_Tags.tag") by the tag tree's menu.
void AddTagByMenu(TfrmMain& w, const std::string& item) {
  // Keeps the text after the last dot. For example, "127-0-0-2.Normal_Tags.ifSpeed" gives
  // "ifSpeed". With no dot, rfind returns npos, npos + 1 wraps to 0, and the whole string is kept.
  const QString leaf = QString::fromStdString(item.substr(item.rfind('.') + 1));
  QTreeWidgetItem* node = Node(w.TagList(), leaf);
  QVERIFY(node != nullptr);
  w.TagList()->setCurrentItem(node);
  // The caller owns the menu. It is null when the current node offers none, as for a branch such
  // as Normal_Tags.
  std::unique_ptr<QMenu> menu = w.ContextMenuFor(w.TagList());
  QVERIFY(menu != nullptr);
  // Triggering the action runs the same path as an operator's click on that menu entry.
  MenuItem(menu.get(), "Add Tag to Chart")->trigger();
}

// Command returns the window's action of that object name; the same actions are also triggered and
// read by text further down.
bool Enabled(TfrmMain& w, const char* name) { return w.Command(name)->isEnabled(); }

}  // namespace

// Slots run in declaration order against the one shared gateway.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The configuration must be written before the gateway starts.
  void initTestCase() {
    gateway = std::make_unique<test::GatewayFixture>();
    QVERIFY(gateway->WriteConfiguration());
    QVERIFY(gateway->StartGateway());
  }
  void cleanupTestCase() { gateway.reset(); }

  // Start connects, fills the Server Tag List and starts the status poll that this test waits on.
  void StartBrowsesTheGatewayAndPollsItsStatus() {
    Viewer v;
    QVERIFY(v.window->Start());
    QTreeWidgetItem* root = v.window->TagList()->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("SNMP Tools"));
    QVERIFY(root->isExpanded());
    QVERIFY(Node(v.window->TagList(), "127-0-0-2") != nullptr);
    QVERIFY(Node(v.window->TagList(), "sysDescr") == nullptr);  // text items are not offered
    QTreeWidgetItem* normal = Node(v.window->TagList(), "Normal_Tags");
    QCOMPARE(normal->child(0)->text(0), QStringLiteral("badint"));
    // Only the first 20 characters are compared, which is exactly "Server Description: ". The
    // description text after it comes from the gateway.
    QTRY_COMPARE_WITH_TIMEOUT(v.window->StatusText()->text().left(20),
                              QStringLiteral("Server Description: "), kSampleWaitMs);
    // A successful start raises no message box.
    QVERIFY(v.prompts.Messages().isEmpty());
    // The chart view waits for a chart.
    QVERIFY(v.window->ChartPanel()->isHidden());
    // Before any chart is captured, only starting is offered.
    QVERIFY(Enabled(*v.window, "btnStartRealTime"));
    QVERIFY(!Enabled(*v.window, "btnStopRealTime"));
    QVERIFY(!Enabled(*v.window, "btnExport"));
  }

  // All three OK clicks happen in one showing of the dialog. The first two leave it open, and the
  // third is accepted.
  void ChartDialogJudgesNamesAndRanges() {
    Viewer v;
    TfrmMain& w = *v.window;
    TfrmChart& dialog = w.ChartDialog();
    WhenShown(&dialog, [&] {
      // First click: the name is empty, so the dialog refuses and stays open.
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);  // no name
      QVERIFY(dialog.isVisible());
      dialog.findChild<QLineEdit*>("txtName")->setText("Chart");
      // Auto on does not excuse a range whose minimum is not below its maximum.
      dialog.findChild<gui::SpinField*>("txtVertMin")->SetValue(1000);
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
      QVERIFY(dialog.isVisible());
      dialog.findChild<gui::SpinField*>("txtVertMin")->SetValue(0);
      dialog.findChild<gui::SpinField*>("txtRefresh")->SetValue(50);        // below its range
      dialog.findChild<gui::SpinField*>("txtSamples")->SetValue(9999999);   // above it
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.AddChart();
    // Prompts are recorded in the order shown: one for the missing name and one for the range. The
    // out-of-range refresh and sample values were not refused; the stored chart holds 1000 and
    // 604800.
    QCOMPARE(v.prompts.Texts(), (QStringList{"You must type a name for this chart.", "Invalid ranges."}));
    QCOMPARE(w.Charts().Count(), 1);
    QCOMPARE(w.Charts().GetChart(0)->RefreshRate, 1000);
    QCOMPARE(w.Charts().GetChart(0)->SampleCount, 604800);
    QVERIFY2(!w.Charts().HasSelection(), "a new chart is not selected");

    // Forget clears the recorded prompts, so the next comparison sees only new ones.
    v.prompts.Forget();
    // The duplicate name is refused. The count of 2 after the next add shows this one was not
    // stored.
    AddChartByDialog(w, "Chart");
    QCOMPARE(v.prompts.Texts(), QStringList{"There is another chart with this name."});
    AddChartByDialog(w, "chart");  // letter case makes another name
    QCOMPARE(w.Charts().Count(), 2);
    // The only top-level node is the root; the charts sit under it as its children.
    QCOMPARE(Column(w.ChartList(), 0), QStringList{"Available Charts"});
    QCOMPARE(w.ChartList()->topLevelItem(0)->childCount(), 2);

    // Editing a chart to its own name is accepted; to another's is not.
    SelectChart(w, "chart");
    // The dialog is the same object, shown again in edit mode.
    v.prompts.Forget();
    WhenShown(&dialog, [&] {
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Chart"));
      dialog.findChild<gui::SpinField*>("txtWindow")->SetValue(120);
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.EditChart();
    // Chart indexes follow the order charts were added, so "chart" is index 1.
    QCOMPARE(w.Charts().GetChart(1)->WindowSamples, 120);
    WhenShown(&dialog, [&] {
      dialog.findChild<QLineEdit*>("txtName")->setText("Chart");
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.EditChart();
    QCOMPARE(v.prompts.Texts(), QStringList{"There is another chart with this name."});
    // The refused rename leaves the stored name untouched.
    QCOMPARE(w.Charts().GetChart(1)->Name, std::string("chart"));
  }

  void TagsComeByMenuAndByDropping() {
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    AddChartByDialog(w, "A");
    // No chart selected: the tag has nowhere to go.
    w.ChartList()->setCurrentItem(w.ChartList()->topLevelItem(0));
    AddTagByMenu(w, test::kUpTime);
    QCOMPARE(v.prompts.Texts(), QStringList{"You must select a chart to add this tag."});

    SelectChart(w, "A");
    AddTagByMenu(w, test::kUpTime);
    AddTagByMenu(w, test::kUpTime);
    // The second add of the same item is refused with a prompt, and TagCount stays at one from
    // this path.
    QCOMPARE(v.prompts.Texts().last(), QStringLiteral("This tag was already added to this chart."));
    // Dropped from the Server Tag List onto the chart view (drags reach it through its viewport).
    w.TagList()->setCurrentItem(Node(w.TagList(), "Link1_Utilization"));
    QMimeData mime;
    mime.setData(kTagMimeType, "x");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.Plot()->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.Plot()->viewport(), &drop);
    const TChartInfo& chart = *w.Charts().GetChart(0);
    // One tag came by menu and one by dropping. The refused duplicate is not counted.
    QCOMPARE(chart.TagCount, 2);
    QCOMPARE(chart.GetTag(0)->ItemID, test::kUpTime);
    QCOMPARE(chart.GetTag(1)->ItemID, test::kUtilization);
    QCOMPARE(Column(w.ItemList(), 0),
             (QStringList{"[127-0-0-2] - sysUpTime", "[127-0-0-2] - Link1_Utilization"}));
    // Five entries in the view list with two tags on the chart.
    QCOMPARE(w.ViewList()->count(), 5);
    // Anything else is refused at the door.
    QMimeData text;
    // The plain text looks like an item id, but only the kTagMimeType format is accepted.
    text.setText("127-0-0-2.Normal_Tags.ifSpeed");
    QDragEnterEvent foreign(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.Plot()->viewport(), &foreign);
    QVERIFY(!foreign.isAccepted());
  }

  // Which menu appears depends on the kind of node that is current: the root, a leaf, a branch, an
  // empty list or a selection of rows.
  void ContextMenusFollowTheNode() {
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    w.TagList()->setCurrentItem(w.TagList()->topLevelItem(0));
    QCOMPARE(MenuTexts(w.ContextMenuFor(w.TagList()).get()),
             (QStringList{"Reconnect to Server", "Reload Server Taglist", "Help"}));
    w.TagList()->setCurrentItem(Node(w.TagList(), "sysUpTime"));
    QCOMPARE(MenuTexts(w.ContextMenuFor(w.TagList()).get()), (QStringList{"Add Tag to Chart", "Help"}));
    w.TagList()->setCurrentItem(Node(w.TagList(), "Normal_Tags"));
    // Branch nodes get no menu at all.
    QVERIFY(w.ContextMenuFor(w.TagList()) == nullptr);
    w.ChartList()->setCurrentItem(w.ChartList()->topLevelItem(0));
    QCOMPARE(MenuTexts(w.ContextMenuFor(w.ChartList()).get()), (QStringList{"Add Chart", "Help"}));
    AddChartByDialog(w, "A");
    SelectChart(w, "A");
    QCOMPARE(MenuTexts(w.ContextMenuFor(w.ChartList()).get()),
             (QStringList{"Edit Chart", "Remove Chart", "Help"}));
    // With no tags on the chart, the item list offers no menu.
    QVERIFY(w.ContextMenuFor(w.ItemList()) == nullptr);
    AddTagByMenu(w, test::kUpTime);
    AddTagByMenu(w, test::kSpeed);
    w.ItemList()->selectAll();
    std::unique_ptr<QMenu> menu = w.ContextMenuFor(w.ItemList());
    QCOMPARE(MenuTexts(menu.get()), (QStringList{"SelectAll", "Edit Tag", "Remove Tag", "Help"}));
    QVERIFY2(!MenuItem(menu.get(), "Edit Tag")->isEnabled(), "one tag at a time");
  }

  void ViewsTagsAndPages() {
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    AddChartByDialog(w, "A");
    SelectChart(w, "A");
    // Tags take indexes 0, 1 and 2 in this order, so ifSpeed is index 1.
    for (const std::string& id : {test::kUpTime, test::kSpeed, test::kInOctets}) AddTagByMenu(w, id);
    TChartInfo& chart = *w.Charts().GetChart(0);
    QCOMPARE(w.Command("btnViewSum")->text(), QStringLiteral("View Sum"));
    // View Sum selects view 2 and gives SumSeries its sources.
    w.Command("btnViewSum")->trigger();
    QCOMPARE(w.ViewList()->currentIndex(), 2);
    QVERIFY(chart.SumSeries.HasSources());
    // A click on a tag's line shows that tag alone.
    emit w.Plot()->LineClicked("[127-0-0-2] - ifSpeed");
    QCOMPARE(w.ViewList()->currentIndex(), 4);
    QVERIFY(chart.GetTag(1)->AverageSeries.HasSources());
    w.Command("btnViewAll")->trigger();
    QCOMPARE(w.ViewList()->currentIndex(), 0);

    // Unchecking a row hides both of its lines.
    w.ItemList()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    // Both the value line and its average follow the row's check box.
    QVERIFY(!chart.GetTag(0)->ValueSeries.Active);
    QVERIFY(!chart.GetTag(0)->AverageSeries.Active);

    // The tag dialog restyles the line; the average keeps its pen but takes the colour.
    w.ItemList()->setCurrentItem(w.ItemList()->topLevelItem(1));
    TfrmTag& tagDialog = w.TagDialog();
    WhenShown(&tagDialog, [&] {
      tagDialog.findChild<QComboBox*>("cmbColor")->setCurrentIndex(9);  // red
      tagDialog.findChild<gui::SpinField*>("txtWidth")->SetValue(5);
      tagDialog.findChild<QComboBox*>("cmbStyle")->setCurrentText("Dot");
      tagDialog.findChild<gui::SpinField*>("txtAverage")->SetValue(1);  // below 2
      QTest::mouseClick(tagDialog.OkButton(), Qt::LeftButton);
    });
    // The tag dialog acts on the current row, so row 1, ifSpeed, is the one edited.
    w.EditTag();
    const TChartItemInfo& speed = *chart.GetTag(1);
    QCOMPARE(speed.ValueSeries.Color, Rgb(255, 0, 0));
    QCOMPARE(speed.ValueSeries.PenWidth, 5);
    QCOMPARE(speed.ValueSeries.Style, TPenStyle::Dot);
    QCOMPARE(speed.AverageSeries.Color, Rgb(255, 0, 0));
    // An average period of 1 is stored as 2.
    QCOMPARE(speed.AverageSeries.Period, 2);

    // Pages of WindowSamples points; the scroll bar follows the newest page.
    chart.WindowSamples = 10;
    // There are 25 points in pages of 10, so 3 pages. The last page holds 25 - 20 = 5 points, and
    // page 1 is full with 10.
    for (int i = 0; i < 25; ++i) chart.GetTag(1)->ValueSeries.Add(i, i, "2026-12-13 08:00:00");
    // The points were added to the model directly, so the profile is redrawn explicitly.
    w.ShowProfile();
    QCOMPARE(w.Plot()->Pages(), 3);
    QCOMPARE(w.PageBar()->maximum(), 3);
    QCOMPARE(w.PageBar()->value(), 3);
    QCOMPARE(w.PageText()->text(), QStringLiteral("Page 3 of 3"));
    QCOMPARE(w.Plot()->DrawnSegments(chart.GetTag(1)->ValueSeries).at(0).size(), std::size_t{5});
    // Moving the scroll bar to 1 shows the first page.
    w.PageBar()->setValue(1);
    QCOMPARE(w.Plot()->DrawnSegments(chart.GetTag(1)->ValueSeries).at(0).size(), std::size_t{10});

    // Rows 1 and 3 removed: the tag of row 2 stays.
    v.prompts.Answer({PromptAnswer::Yes});
    w.ItemList()->clearSelection();
    w.ItemList()->topLevelItem(0)->setSelected(true);
    w.ItemList()->topLevelItem(2)->setSelected(true);
    w.RemoveTag();
    QCOMPARE(v.prompts.Texts().last(), QStringLiteral("Do you want to remove the selected tags?"));
    // Three tags less the two removed rows leaves one.
    QCOMPARE(chart.TagCount, 1);
    QCOMPARE(chart.GetTag(0)->ItemID, test::kSpeed);
  }

  // Each chart keeps the view it was left on; while capturing its sample count and refresh type
  // cannot change, and charts can be neither added nor removed.
  void ChartsKeepTheirViewAndCaptureLocksTheirShape() {
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    AddChartByDialog(w, "A");
    AddChartByDialog(w, "B");
    SelectChart(w, "A");
    AddTagByMenu(w, test::kSpeed);
    w.Command("btnViewSum")->trigger();
    SelectChart(w, "B");
    // Chart B was never switched, so it shows view 0; A returns to the sum view it was left on.
    QCOMPARE(w.ViewList()->currentIndex(), 0);
    SelectChart(w, "A");
    QCOMPARE(w.ViewList()->currentIndex(), 2);
    QVERIFY(w.Charts().GetChart(0)->SumSeries.HasSources());

    w.StartCapture();
    QVERIFY(w.Connection().Capturing());
    w.ChartList()->setCurrentItem(w.ChartList()->topLevelItem(0));
    // Adding and removing charts are disabled while capturing.
    QVERIFY(!MenuItem(w.ContextMenuFor(w.ChartList()).get(), "Add Chart")->isEnabled());
    SelectChart(w, "A");
    QVERIFY(!MenuItem(w.ContextMenuFor(w.ChartList()).get(), "Remove Chart")->isEnabled());
    TfrmChart& dialog = w.ChartDialog();
    WhenShown(&dialog, [&] {
      QVERIFY(!dialog.findChild<gui::SpinField*>("txtSamples")->isEnabled());
      QVERIFY(!dialog.findChild<QRadioButton*>("rdSync")->isEnabled());
      // The refresh rate stays editable, and the change below is stored while the capture runs.
      QVERIFY(dialog.findChild<gui::SpinField*>("txtRefresh")->isEnabled());
      dialog.findChild<gui::SpinField*>("txtRefresh")->SetValue(2000);
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.EditChart();
    QCOMPARE(w.Charts().GetChart(0)->RefreshRate, 2000);
    QVERIFY(!w.Charts().SelectionBusy());
    // Answers are queued ahead of the call that prompts, as everywhere in this file.
    v.prompts.Answer({PromptAnswer::Yes});
    w.StopCapture();
  }

  void CaptureStopRestartWithoutCleaningAndExport() {
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    AddChartByDialog(w, "async", true);
    AddChartByDialog(w, "sync", false);
    AddChartByDialog(w, "empty", true);
    // Both charts get the same two tags; "empty" keeps none.
    for (const QString& name : {QStringLiteral("async"), QStringLiteral("sync")}) {
      SelectChart(w, name);
      AddTagByMenu(w, test::kSpeed);
      AddTagByMenu(w, test::kBadInt);
    }
    SelectChart(w, "async");
    w.StartCapture();
    QVERIFY(w.Connection().Capturing());
    QVERIFY(!Enabled(w, "btnStartRealTime"));
    QVERIFY(Enabled(w, "btnStopRealTime"));
    QVERIFY(Enabled(w, "btnExport"));
    QVERIFY(!Enabled(w, "mAddChart"));
    QVERIFY(!Enabled(w, "mRemoveTag"));
    QVERIFY(!w.TagList()->isEnabled());
    w.StartCapture();  // a second start makes no second set of groups
    // Three groups after the first start. The same count after the second start shows nothing was
    // added.
    QCOMPARE(gateway->Gatectl({"status"}).output.find("groups\t3\n") != std::string::npos, true);

    TChartInfo& async = *w.Charts().GetChart(0);
    TChartInfo& sync = *w.Charts().GetChart(1);
    QTRY_VERIFY_WITH_TIMEOUT(async.SampleCounter >= 3 && sync.SampleCounter >= 3, kSampleWaitMs);
    // Column 2 holds the latest value. ifSpeed reads 10000000, and badint reads as BAD READ in the
    // list and BAD in its series.
    QTRY_COMPARE_WITH_TIMEOUT(w.ItemList()->topLevelItem(0)->text(2), QStringLiteral("10000000"), kSampleWaitMs);
    QCOMPARE(w.ItemList()->topLevelItem(1)->text(2), QStringLiteral("BAD READ"));
    QTRY_COMPARE_WITH_TIMEOUT(sync.GetTag(0)->ValueSeries.Points().back().y, 10000000.0, kSampleWaitMs);
    QCOMPARE(sync.GetTag(1)->ValueSeries.Points().back().label, std::string("BAD"));

    v.prompts.Answer({PromptAnswer::Yes});
    w.StopCapture();
    QVERIFY(!w.Connection().Capturing());
    QVERIFY(Enabled(w, "btnStartRealTime"));
    QVERIFY(!Enabled(w, "btnStopRealTime"));
    QVERIFY(Enabled(w, "btnExport"));
    QVERIFY(w.TagList()->isEnabled());
    // Stopping removes every group from the gateway.
    QVERIFY(gateway->Gatectl({"status"}).output.find("groups\t0\n") != std::string::npos);

    const std::int32_t before = async.SampleCounter;
    v.prompts.Forget();
    // No keeps the old data instead of cleaning it.
    v.prompts.Answer({PromptAnswer::No});
    w.StartCapture();
    QCOMPARE(v.prompts.Texts(),
             QStringList{"Would you like to clean the old data before restarting the capture?"});
    // No event loop has run since StartCapture, so the chart timer cannot have sampled yet. The
    // jump of exactly 50 comes from the restart alone.
    QCOMPARE(async.SampleCounter, before + 50);
    // At least two real samples follow the 50.
    QTRY_VERIFY_WITH_TIMEOUT(async.SampleCounter >= before + 52, kSampleWaitMs);
    v.prompts.Answer({PromptAnswer::Yes});
    w.StopCapture();

    // The file dialog is scripted to return this path.
    const QString file = v.dir.filePath("export.CSV");
    v.prompts.ChooseFile(file);
    w.Export();
    QCOMPARE(v.prompts.FileDialogs().last().defaultSuffix, QStringLiteral("CSV"));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    // Splitting on '\n' leaves each line's '\r', hence the "\r" at the end of every expected line.
    const QList<QByteArray> lines = text.split('\n');
    QVERIFY(text.endsWith("\r\n"));
    QCOMPARE(lines.at(0), QByteArray("CHART DATA\r"));
    QCOMPARE(lines.at(1), QByteArray("async\r"));
    // Each column, the last one included, is followed by a comma.
    QCOMPARE(lines.at(2), QByteArray("TimeStamp,[127-0-0-2] - ifSpeed,[127-0-0-2] - badint,\r"));
    // 50 for each chart with tags
    QCOMPARE(text.count("NOT AVAILABLE,0,0,\r\n"), 100);
    QVERIFY(text.contains(",10000000,0,\r\n"));
    // A chart without tags still gets its name, a header with only TimeStamp, and an empty line.
    QVERIFY(text.contains("\r\nempty\r\nTimeStamp,\r\n\r\n"));
  }

  // A chart whose item serves text (a profile can name any item) is reported once; its number
  // tag and the other chart go on being sampled.
  void AChartThatCannotBeSampledIsReportedOnceAndTheOthersGoOn() {
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    AddChartByDialog(w, "text");
    AddChartByDialog(w, "numbers");
    TChartInfo& text = *w.Charts().GetChart(0);
    TChartInfo& numbers = *w.Charts().GetChart(1);
    // AddTag is called directly because the menu never offers text items such as sysDescr.
    text.AddTag("127-0-0-2.Normal_Tags.sysDescr");
    text.AddTag(test::kSpeed);
    numbers.AddTag(test::kSpeed);
    w.StartCapture();
    QTRY_COMPARE_WITH_TIMEOUT(w.CaptureText()->text(),
                              QStringLiteral("Chart \"text\": values that are no number are charted as bad."),
                              kSampleWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(numbers.SampleCounter >= 3, kSampleWaitMs);
    QCOMPARE(text.GetTag(0)->ValueSeries.Points().back().label, std::string("BAD"));
    QCOMPARE(text.GetTag(1)->ValueSeries.Points().back().y, 10000000.0);
    QCOMPARE(numbers.GetTag(0)->ValueSeries.Points().back().y, 10000000.0);
    // The chart timer is still active, so the capture goes on despite the bad chart.
    QVERIFY(w.ChartTimer()->isActive());
    // The problem is reported only in the capture text, never in a message box.
    QVERIFY(v.prompts.Messages().isEmpty());
    v.prompts.Answer({PromptAnswer::Yes});
    w.StopCapture();
  }

  void AnItemTheGatewayDoesNotHaveKeepsTheCaptureFromStarting() {
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    AddChartByDialog(w, "A");
    AddChartByDialog(w, "B");
    w.Charts().GetChart(0)->AddTag(test::kSpeed);
    // The gateway has no such item, so adding it fails.
    w.Charts().GetChart(1)->AddTag("127-0-0-2.Normal_Tags.none such");
    w.StartCapture();
    QCOMPARE(v.prompts.Texts(),
             QStringList{"Unable to add item.\r\nCheck the published namespace and try again."});
    // The capture does not start, and chart A's valid item leaves no group behind either.
    QVERIFY(!w.Connection().Capturing());
    QVERIFY(Enabled(w, "btnStartRealTime"));
    QVERIFY(!w.ChartTimer()->isActive());
    QVERIFY(gateway->Gatectl({"status"}).output.find("groups\t0\n") != std::string::npos);
  }

  void StartingWithoutAServerIsRefused() {
    Viewer v;
    // Start was never called, so there is no connection.
    v.window->StartCapture();
    QCOMPARE(v.prompts.Texts(), QStringList{"You are not connected to the server."});
  }

  void ABrokenConnectionWhileIdleSaysSo() {
    // A gateway of this test's own, so killing it leaves the shared one running.
    test::GatewayFixture own;
    QVERIFY(own.WriteConfiguration());
    QVERIFY(own.StartGateway());
    Viewer v;
    QVERIFY(v.window->Start());
    own.Gateway()->Signal(SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(v.window->StatusText()->text(), QStringLiteral("Disconnected from server."),
                              kSampleWaitMs);
    QCOMPARE(v.prompts.Texts(), QStringList{"The server connection was broken."});
    // The status poll stops once the break is seen.
    QVERIFY(!v.window->StatusTimer()->isActive());
    // Re-applies the shared fixture's Tree to this process before the local fixture goes out of
    // scope.
    gateway->Tree().ApplyToThisProcess();
  }

  void AKilledGatewayWhileCapturingAsksForTheExportAndEndsTheCapture() {
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    AddChartByDialog(w, "A");
    SelectChart(w, "A");
    AddTagByMenu(w, test::kUpTime);
    w.StartCapture();
    QTRY_VERIFY_WITH_TIMEOUT(w.Charts().GetChart(0)->SampleCounter >= 2, kSampleWaitMs);
    // No answers the export question that the break will raise.
    v.prompts.Answer({PromptAnswer::No});
    // Measures how long the break takes to be noticed; the figure is only logged.
    QElapsedTimer killed;
    killed.start();
    gateway->Gateway()->Signal(SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusText()->text(), QStringLiteral("Disconnected from server."), kSampleWaitMs);
    // A figure for the record, not a judgement: the status poll runs once a second.
    qInfo("the broken connection was noticed %lld ms after the kill", killed.elapsed());
    QCOMPARE(v.prompts.Texts(),
             QStringList{"The server connection was broken.\r\nDo you want to export captured data?"});
    QVERIFY(!w.Connection().Capturing());
    QVERIFY(Enabled(w, "btnStartRealTime"));
    QVERIFY(!Enabled(w, "btnStopRealTime"));
    QVERIFY(!Enabled(w, "btnExport"));
    // After No, no chart keeps its samples.
    QVERIFY(!w.Charts().AnyChartHasSamples());
    QVERIFY(!w.StatusTimer()->isActive());
    QVERIFY(!w.ChartTimer()->isActive());

    // The operator starts the gateway again and reconnects.
    QVERIFY(gateway->StartGateway());
    // Reconnect is offered only on the root node.
    w.TagList()->setCurrentItem(w.TagList()->topLevelItem(0));
    MenuItem(w.ContextMenuFor(w.TagList()).get(), "Reconnect to Server")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusText()->text().left(20), QStringLiteral("Server Description: "),
                              kSampleWaitMs);
    // A capture started after reconnecting samples again.
    w.StartCapture();
    QTRY_VERIFY_WITH_TIMEOUT(w.Charts().GetChart(0)->SampleCounter >= 1, kSampleWaitMs);
  }
};

}  // namespace vanta::viewer

// Creates the application and runs the private slots in declaration order, with initTestCase first
// and cleanupTestCase last.
QTEST_MAIN(vanta::viewer::WindowTest)
#include "WindowTest.moc"
