// opcwatch's profile commands as an operator uses them: New, Load and Save Chart Profile through
// their dialogs (answered by the test), the question on closing the window, "Exit" without it,
// and a profile captured from snmpgate (a separate process, loopback only), saved, and loaded by
// another main window that shows the same charts and points.
#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>
#include <memory>

#include "common/Clock.h"
#include "gui/HelpSystem.h"
#include "gui/tests/ScriptedPrompts.h"
#include "gui/tests/WidgetDriving.h"
#include "viewer/ChartPlot.h"
#include "viewer/MainForm.h"
#include "viewer/ProfileFile.h"
#include "viewer/tests/GatewayFixture.h"

namespace vanta::viewer {

using gui::PromptAnswer;
using namespace gui::test;

namespace {

// QTRY polls and returns as soon as its condition holds, so this ceiling adds no time to a passing
// run. It is used only for the waits on capture samples.
constexpr int kSampleWaitMs = 15000;  // only ends a hung wait; never judges speed

// The whole text, including the \r\n line break, is compared with what the window showed. Any
// change in wording or line ending fails both load tests.
const QString kLoadFailed =
    QStringLiteral("An error has occurred while loading the selected file.\r\nThe file may be corrupted.");
// This must be the only message after a failed save, and it must not carry the SMTP password.
const QString kSaveFailed = QStringLiteral("An error has occurred while saving the selected file.");

// Each test gets its own main window with its own temporary directory, scripted prompts and help
// system. Members are built in declaration order, so dir exists before help takes its path. They
// are destroyed in reverse, so the window goes before the prompts, help and directory it was built
// with.
struct Viewer {
  // An empty workingDir falls back to the temporary directory. The dialogs' initial folder follows
  // from it: working dir /tmp/abc gives /tmp/abc/../PROFILES, which cleanPath turns into
  // /tmp/PROFILES.
  explicit Viewer(const QString& workingDir = {}) : help(dir.path() + "/HELP") {
    window = std::make_unique<TfrmMain>(
        TViewerServices{prompts, help, workingDir.isEmpty() ? dir.path() : workingDir, SystemClock()});
  }
  // The default name carries the .VantaC suffix, so a saved profile matches the "*.VantaC"
  // directory filter.
  QString File(const QString& name = QStringLiteral("profile.VantaC")) const { return dir.filePath(name); }
  QTemporaryDir dir;
  ScriptedPrompts prompts;
  gui::HelpSystem help;
  std::unique_ptr<TfrmMain> window;
};

// Two charts made in the model, one with sampled tags, shown as the window shows a profile.
void MakeProfile(TfrmMain& w) {
  TCharts& charts = w.Charts();
  TChartSettings s;
  s.Name = "Links";
  // AddChart returns the new chart's index and GetChart turns that index into the chart.
  TChartInfo& links = *charts.GetChart(charts.AddChart(s));
  links.AddTag("127-0-0-2.Normal_Tags.ifSpeed");
  links.AddTag("127-0-0-2.Special_Tags.Link1_Utilization");
  // Each sampled chart gets three points with x 0, 1, 2 and labels ending ":00", ":01", ":02". The
  // one-digit suffix only works while i stays below 10. Every tag gets y values 100, 101 and 102,
  // and SampleCounter ends at 3.
  for (int i = 0; i < 3; ++i) {
    links.TimeSeries.Add(i, 0, "2026-12-13 10:00:0" + std::to_string(i));
    for (const auto& tag : links.Tags()) tag->ValueSeries.Add(i, 100 + i, "2026-12-13 10:00:0" + std::to_string(i));
    ++links.SampleCounter;
  }
  // This second chart has no tags, so a save and load also has to keep an empty chart.
  s.Name = "Empty";
  charts.AddChart(s);
  // The password lets tests check that it survives a save and load, stays out of error text, and
  // is cleared by New.
  charts.Alarms.SmtpHost = "127.0.0.1";
  charts.Alarms.SmtpPassword = "s3cret";
  w.ShowProfile();
}

// This expects the chart tree to keep its top-level item even with no charts. The New test relies
// on that to get an empty list.
QStringList ChartNames(TfrmMain& w) {
  QStringList names;
  QTreeWidgetItem* root = w.ChartList()->topLevelItem(0);
  for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
  return names;
}

// Setting the tree's current item must also move the model's selection, and this checks that by
// the chart's name.
void SelectChart(TfrmMain& w, const QString& name) {
  QTreeWidgetItem* node = Node(w.ChartList(), name);
  QVERIFY(node != nullptr);
  w.ChartList()->setCurrentItem(node);
  QCOMPARE(w.Charts().Selected()->Name, name.toStdString());
}

// For "127-0-0-2.Normal_Tags.ifSpeed" the leaf is "ifSpeed", the text after the last dot. With no
// dot, rfind gives npos, and npos + 1 wraps to 0, so the whole string is used. The tag node is
// selected and the window's own context menu for the tag list is triggered. The tag therefore goes
// to the currently selected chart, so SelectChart must come first.
void AddTagByMenu(TfrmMain& w, const std::string& item) {
  const QString leaf = QString::fromStdString(item.substr(item.rfind('.') + 1));
  QTreeWidgetItem* node = Node(w.TagList(), leaf);
  QVERIFY(node != nullptr);
  w.TagList()->setCurrentItem(node);
  std::unique_ptr<QMenu> menu = w.ContextMenuFor(w.TagList());
  QVERIFY(menu != nullptr);
  MenuItem(menu.get(), "Add Tag to Chart")->trigger();
}

// Separators show as "-", so one list comparison covers the menu's layout, its separator included.
QStringList ActionTexts(const QList<QAction*>& actions) {
  QStringList texts;
  for (const QAction* a : actions) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return texts;
}

// These are the menu and toolbar forms of New, Load and Save. They are checked enabled when idle,
// disabled during a capture, and enabled again after it.
const char* const kProfileCommands[] = {"mNewServer", "btnNewConf", "mLoadServer", "btnLoadConf",
                                        "mSaveServer", "btnSaveConf"};

}  // namespace

class ProfileWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ProfileCommandsAreInTheFileMenuAndOnTheToolBar() {
    Viewer v;
    TfrmMain& w = *v.window;
    // The File menu is taken to be the first action on the menu bar.
    QMenu* file = w.menuBar()->actions().constFirst()->menu();
    QCOMPARE(ActionTexts(file->actions()),
             (QStringList{"New Chart Profile", "Load Chart Profile", "Save Chart Profile", "-", "Exit"}));
    QCOMPARE(file->actions().at(1)->objectName(), QStringLiteral("mLoadServer"));
    QCOMPARE(file->actions().at(2)->objectName(), QStringLiteral("mSaveServer"));
    auto* bar = w.findChild<QToolBar*>("tbProfile");
    QCOMPARE(ActionTexts(bar->actions()), (QStringList{"New Chart Profile", "Load Chart Profile", "Save Chart Profile"}));
    QCOMPARE(bar->actions().at(1)->objectName(), QStringLiteral("btnLoadConf"));
    QCOMPARE(bar->actions().at(2)->objectName(), QStringLiteral("btnSaveConf"));
    // QVERIFY2 names the command that fails the check.
    for (const char* name : kProfileCommands) QVERIFY2(w.Command(name)->isEnabled(), name);
  }

  void SaveAndLoadGoThroughTheProfileDialogs() {
    Viewer first;
    MakeProfile(*first.window);
    // A cancelled dialog saves nothing.
    first.prompts.ChooseFile({});
    first.window->Command("btnSaveConf")->trigger();
    // A cancelled dialog must leave no .VantaC file in the directory.
    QVERIFY(QDir(first.dir.path()).entryList({"*.VantaC"}).isEmpty());
    first.prompts.ChooseFile(first.File());
    first.window->Command("mSaveServer")->trigger();
    // No message means the save succeeded.
    QVERIFY(first.prompts.Messages().isEmpty());
    const gui::FileDialogOptions& options = first.prompts.FileDialogs().last();
    QCOMPARE(options.title, QStringLiteral("Save Chart Profile"));
    QCOMPARE(QDir::cleanPath(options.initialDir), QDir::cleanPath(first.dir.path() + "/../PROFILES"));
    QCOMPARE(options.filter, QStringLiteral("Vanta Opcwatch Profiles (*.VantaC)"));
    QCOMPARE(options.defaultSuffix, QStringLiteral("VantaC"));
    struct stat st {};
    QCOMPARE(::stat(first.File().toUtf8().constData(), &st), 0);
    // Masking with 07777 keeps only the permission bits. 0600 means only the owner may read or
    // write the file, which matters because it holds the SMTP password.
    QCOMPARE(st.st_mode & 07777, 0600u);

    // The second window has its own temporary directory, so its dialog opens in its own PROFILES
    // folder even though the chosen file lies in the first window's directory.
    Viewer second;
    TfrmMain& w = *second.window;
    second.prompts.ChooseFile(first.File());
    w.Command("btnLoadConf")->trigger();
    QVERIFY(second.prompts.Messages().isEmpty());
    QCOMPARE(second.prompts.FileDialogs().last().title, QStringLiteral("Load Chart Profile"));
    QCOMPARE(second.prompts.FileDialogs().last().filter, options.filter);
    QCOMPARE(QDir::cleanPath(second.prompts.FileDialogs().last().initialDir),
             QDir::cleanPath(second.dir.path() + "/../PROFILES"));
    QCOMPARE(ChartNames(w), (QStringList{"Links", "Empty"}));
    // After a load no chart is selected and the chart panel stays hidden until one is picked.
    QVERIFY(!w.Charts().HasSelection());
    QVERIFY(w.ChartPanel()->isHidden());
    // Byte-equal encodings show the whole model came back, samples and alarm settings included.
    QVERIFY(EncodeProfile(w.Charts()) == EncodeProfile(first.window->Charts()));
    QCOMPARE(w.Charts().Alarms.SmtpPassword, std::string("s3cret"));
    // The loaded chart is shown like any other.
    SelectChart(w, "Links");
    QCOMPARE(w.ViewList()->count(), 5);
    QCOMPARE(Column(w.ItemList(), 0),
             (QStringList{"[127-0-0-2] - ifSpeed", "[127-0-0-2] - Link1_Utilization"}));
  }

  void AFileThatCannotBeLoadedIsReportedAndTheOpenProfileStays() {
    Viewer v;
    TfrmMain& w = *v.window;
    MakeProfile(w);
    // The encoding is copied into a QByteArray so QCOMPARE can compare it and print it on a
    // mismatch.
    const QByteArray before(reinterpret_cast<const char*>(EncodeProfile(w.Charts()).data()),
                            static_cast<qsizetype>(EncodeProfile(w.Charts()).size()));
    QFile garbage(v.File("garbage.VantaC"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // 3000 'x' bytes give a file that exists but is not a profile. The loop then pairs it with a
    // file that does not exist.
    garbage.write(QByteArray(3000, 'x'));
    garbage.close();
    for (const QString& file : {garbage.fileName(), v.File("missing.VantaC")}) {
      // Forget drops the previous round's messages, so Texts holds only this load's error.
      v.prompts.Forget();
      v.prompts.ChooseFile(file);
      w.LoadProfile();
      QCOMPARE(v.prompts.Texts(), QStringList{kLoadFailed});
      QCOMPARE(v.prompts.Messages().constFirst().kind, gui::PromptKind::Error);
      const std::vector<std::uint8_t> now = EncodeProfile(w.Charts());
      // A failed load must leave the open model unchanged, byte for byte.
      QCOMPARE(QByteArray(reinterpret_cast<const char*>(now.data()), static_cast<qsizetype>(now.size())), before);
      QCOMPARE(ChartNames(w), (QStringList{"Links", "Empty"}));
    }
  }

  // The SMTP settings of the old profile give way to the loaded ones at once; the triggered
  // alarms start again whether the file was taken or not.
  void ALoadAppliesItsAlarmSettingsAndEmptiesTheTriggeredAlarms() {
    Viewer saver;
    MakeProfile(*saver.window);
    // These are the SMTP settings of the saved profile, which differ from the ones the loading
    // window applies first.
    TAlarmSettings& saved = saver.window->Charts().Alarms;
    saved.MailEnabled = true;
    saved.SmtpHost = "127.0.0.5";
    saved.SmtpPort = 2626;
    saved.SmtpUser = "loaded";
    saver.prompts.ChooseFile(saver.File());
    saver.window->SaveProfile();

    Viewer v;
    TfrmMain& w = *v.window;
    TAlarmSettings& old = w.Charts().Alarms;
    old.MailEnabled = true;
    old.SmtpHost = "127.0.0.4";
    old.SmtpPort = 2525;
    // The old settings are applied before the load, so Applied() can be seen to change from host
    // .4 to .5.
    w.Alarms().ApplyAlarmSettings();
    QCOMPARE(w.Alarms().Applied().host, std::string("127.0.0.4"));
    // One triggered alarm row exists before the load.
    w.Alarms().AddAlarmRow("[127-0-0-2] - ifSpeed", 60, 46000.5);
    QCOMPARE(w.Alarms().List().AlarmCount(), std::size_t{1});
    v.prompts.ChooseFile(saver.File());
    w.LoadProfile();
    QCOMPARE(w.Alarms().Applied().host, std::string("127.0.0.5"));
    QCOMPARE(w.Alarms().Applied().port, 2626);
    QCOMPARE(w.Alarms().Applied().user, std::string("loaded"));
    QCOMPARE(w.Alarms().List().AlarmCount(), std::size_t{0});

    // A new alarm row is added, then a load that fails must still empty the rows. It must keep the
    // settings applied by the last good load.
    w.Alarms().AddAlarmRow("[127-0-0-2] - ifSpeed", 60, 46000.5);
    v.prompts.ChooseFile(v.File("missing.VantaC"));
    w.LoadProfile();
    QCOMPARE(v.prompts.Texts(), QStringList{kLoadFailed});
    QCOMPARE(w.Alarms().List().AlarmCount(), std::size_t{0});
    QCOMPARE(w.Alarms().Applied().host, std::string("127.0.0.5"));
  }

  void ASaveThatFailsIsReported() {
    Viewer v;
    MakeProfile(*v.window);
    // The folder does not exist inside the temporary directory, so writing the file fails.
    v.prompts.ChooseFile(v.File("no such folder/profile.VantaC"));
    v.window->SaveProfile();
    QCOMPARE(v.prompts.Texts(), QStringList{kSaveFailed});
    QVERIFY(!v.prompts.Texts().constFirst().contains("s3cret"));
  }

  void NewProfileAsksFirst() {
    Viewer v;
    TfrmMain& w = *v.window;
    MakeProfile(w);
    SelectChart(w, "Links");
    // Answering No must leave both charts in place.
    v.prompts.Answer({PromptAnswer::No});
    w.Command("btnNewConf")->trigger();
    QCOMPARE(v.prompts.Texts(), QStringList{"Any unsaved changes or charts will be lost.\r\nContinue?"});
    QCOMPARE(v.prompts.Messages().constFirst().kind, gui::PromptKind::Warning);
    QCOMPARE(v.prompts.Messages().constFirst().buttons, gui::PromptButtons::YesNo);
    QCOMPARE(w.Charts().Count(), 2);
    v.prompts.Answer({PromptAnswer::Yes});
    // The menu route asks the same question, and Yes resets the model to its defaults.
    w.Command("mNewServer")->trigger();
    QCOMPARE(w.Charts().Count(), 0);
    QVERIFY(ChartNames(w).isEmpty());
    QVERIFY(w.ChartPanel()->isHidden());
    QCOMPARE(w.Charts().Alarms.AlarmWaitSeconds, 1);
    QCOMPARE(w.Charts().Alarms.SmtpPort, 25);
    QVERIFY(w.Charts().Alarms.SmtpPassword.empty());
  }

  // Each block builds a fresh window. Prompt answers are queued before the close or command that
  // asks.
  void ClosingTheWindowAsksToSaveWhileExitDoesNot() {
    {
      Viewer v;
      TfrmMain& w = *v.window;
      MakeProfile(w);
      w.show();
      v.prompts.Answer({PromptAnswer::Cancel});
      // Cancel makes close() return false and the window stays visible.
      QVERIFY(!w.close());
      QVERIFY(w.isVisible());
      QCOMPARE(v.prompts.Texts(), QStringList{"Would you like to save your profile before you quit?"});
      QCOMPARE(v.prompts.Messages().constFirst().kind, gui::PromptKind::Confirmation);
      QCOMPARE(v.prompts.Messages().constFirst().buttons, gui::PromptButtons::YesNoCancel);
      v.prompts.Answer({PromptAnswer::No});
      QVERIFY(w.close());
      // Answering No closes the window without opening a save dialog.
      QVERIFY(v.prompts.FileDialogs().isEmpty());
    }
    {
      // Yes saves, then quits; a cancelled save dialog quits all the same.
      Viewer v;
      TfrmMain& w = *v.window;
      MakeProfile(w);
      w.show();
      v.prompts.Answer({PromptAnswer::Yes});
      v.prompts.ChooseFile(v.File());
      QVERIFY(w.close());
      QVERIFY(QFile::exists(v.File()));
      // The same window is shown again. Yes followed by a cancelled file choice still lets it
      // close.
      w.show();
      v.prompts.Answer({PromptAnswer::Yes});
      v.prompts.ChooseFile({});
      QVERIFY(w.close());
    }
    {
      Viewer v;
      TfrmMain& w = *v.window;
      w.show();
      // A window with no profile closes through Exit with no message at all.
      w.Command("mExit")->trigger();
      QVERIFY(!w.isVisible());
      QVERIFY(v.prompts.Messages().isEmpty());
    }
  }

  // The operator's path: capture from the gateway, save, and a new main window loads the profile
  // and shows the same charts and points.
  void ACapturedProfileSavedAndLoadedByANewWindowShowsTheSameChartsAndPoints() {
    test::GatewayFixture gateway;
    // The gateway starts only after its configuration has been written.
    QVERIFY(gateway.WriteConfiguration());
    QVERIFY(gateway.StartGateway());
    Viewer first;
    TfrmMain& w = *first.window;
    // Start returning false fails the test before any chart is built.
    QVERIFY(w.Start());
    TChartSettings s;
    s.Name = "Uplink";
    w.Charts().AddChart(s);
    s.Name = "Device";
    // s is reused, so "Device" differs from "Uplink" only in Asynchronous. The round trip then
    // checks both values.
    s.Asynchronous = false;
    w.Charts().AddChart(s);
    w.ShowProfile();
    SelectChart(w, "Uplink");
    AddTagByMenu(w, test::kSpeed);
    AddTagByMenu(w, test::kUtilization);
    SelectChart(w, "Device");
    AddTagByMenu(w, test::kUpTime);
    AddTagByMenu(w, test::kBadInt);
    // The first chart's first tag gets an alarm with threshold 50 and deadband 10. After the load,
    // the second window must show it enabled with threshold 50.
    w.Charts().GetChart(0)->GetTag(0)->AlarmEnabled = true;
    w.Charts().GetChart(0)->GetTag(0)->AlarmThreshold = 50;
    w.Charts().GetChart(0)->GetTag(0)->AlarmDeadband = 10;

    w.StartCapture();
    QVERIFY(w.Connection().Capturing());
    for (const char* name : kProfileCommands) QVERIFY2(!w.Command(name)->isEnabled(), name);
    // The wait lasts until both charts hold at least three samples, so each tag has points to
    // compare after the load.
    QTRY_VERIFY_WITH_TIMEOUT(w.Charts().GetChart(0)->SampleCounter >= 3 && w.Charts().GetChart(1)->SampleCounter >= 3,
                             kSampleWaitMs);
    // Stopping asks a question, so Yes is queued first. That is the one message counted after the
    // save.
    first.prompts.Answer({PromptAnswer::Yes});
    w.StopCapture();
    for (const char* name : kProfileCommands) QVERIFY2(w.Command(name)->isEnabled(), name);
    // The last speed sample and the "BAD" label of the Device chart's second tag show that values
    // came through the capture.
    QCOMPARE(w.Charts().GetChart(0)->GetTag(0)->ValueSeries.Points().back().y, 10000000.0);
    QCOMPARE(w.Charts().GetChart(1)->GetTag(1)->ValueSeries.Points().back().label, std::string("BAD"));
    first.prompts.ChooseFile(first.File());
    w.SaveProfile();
    QVERIFY(first.prompts.Messages().size() == 1);  // only the stop question

    Viewer second;
    TfrmMain& again = *second.window;
    QVERIFY(again.Start());
    second.prompts.ChooseFile(first.File());
    again.LoadProfile();
    QVERIFY(second.prompts.Messages().isEmpty());
    QCOMPARE(ChartNames(again), (QStringList{"Uplink", "Device"}));
    // Each chart must match the captured one in counters, mode, tag IDs and every point's x, y and
    // label.
    for (std::int32_t c = 0; c < 2; ++c) {
      const TChartInfo& was = *w.Charts().GetChart(c);
      const TChartInfo& is = *again.Charts().GetChart(c);
      QCOMPARE(is.SampleCounter, was.SampleCounter);
      QCOMPARE(is.Asynchronous, was.Asynchronous);
      QCOMPARE(is.TagCount, 2);
      for (std::int32_t j = 0; j < 2; ++j) {
        QCOMPARE(is.GetTag(j)->ItemID, was.GetTag(j)->ItemID);
        QCOMPARE(is.GetTag(j)->ValueSeries.Count(), was.GetTag(j)->ValueSeries.Count());
        for (std::size_t k = 0; k < is.GetTag(j)->ValueSeries.Count(); ++k) {
          const TPoint& p = is.GetTag(j)->ValueSeries.Point(k);
          const TPoint& q = was.GetTag(j)->ValueSeries.Point(k);
          QCOMPARE(p.x, q.x);
          QCOMPARE(p.y, q.y);
          QCOMPARE(p.label, q.label);
        }
      }
    }
    QVERIFY(again.Charts().GetChart(0)->GetTag(0)->AlarmEnabled);
    QCOMPARE(again.Charts().GetChart(0)->GetTag(0)->AlarmThreshold, 50);
    // Shown as the first window shows them: the chart's tags in the live list, its lines drawn
    // through the same points.
    SelectChart(w, "Uplink");
    SelectChart(again, "Uplink");
    QCOMPARE(Column(again.ItemList(), 0),
             (QStringList{"[127-0-0-2] - ifSpeed", "[127-0-0-2] - Link1_Utilization"}));
    QCOMPARE(again.ViewList()->currentIndex(), 0);
    for (std::int32_t j = 0; j < 2; ++j) {
      // Non-empty, equal segments show the loaded series is drawn just as the captured one was.
      const auto drawn = again.Plot()->DrawnSegments(again.Charts().GetChart(0)->GetTag(j)->ValueSeries);
      QVERIFY(!drawn.empty());
      QVERIFY(drawn == w.Plot()->DrawnSegments(w.Charts().GetChart(0)->GetTag(j)->ValueSeries));
    }
    // And a capture goes on from there.
    again.StartCapture();
    // The loaded profile already holds data, so restarting the capture asks whether to clean it.
    QCOMPARE(second.prompts.Texts(),
             QStringList{"Would you like to clean the old data before restarting the capture?"});
    QVERIFY(again.Connection().Capturing());
    // New samples must push the counter past the loaded count, so the capture goes on from the
    // loaded data.
    const std::int32_t loaded = again.Charts().GetChart(0)->SampleCounter;
    QTRY_VERIFY_WITH_TIMEOUT(again.Charts().GetChart(0)->SampleCounter > loaded, kSampleWaitMs);
    // Yes is queued for the stop question.
    second.prompts.Answer({PromptAnswer::Yes});
    again.StopCapture();
  }
};

}  // namespace vanta::viewer

// QTEST_MAIN creates the application object and runs each private slot. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(vanta::viewer::ProfileWindowTest)
#include "ProfileWindowTest.moc"
