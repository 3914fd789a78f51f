// opcwatch's alarms as an operator meets them: the "Alarm Settings" dialog (enabling, ranges, OK
// and Cancel), "Manage Alarms", the alarm part of "Edit Tag", and alarms raised while capturing
// from snmpgate polling a simulated device, mailed to an SMTP server on loopback.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "common/Clock.h"
#include "gui/HelpSystem.h"
#include "gui/SpinField.h"
#include "gui/tests/ScriptedPrompts.h"
#include "gui/tests/WidgetDriving.h"
#include "viewer/AddTag.h"
#include "viewer/AlarmConfig.h"
#include "viewer/AlarmManager.h"
#include "viewer/MainForm.h"
#include "viewer/tests/GatewayFixture.h"
#include "viewer/tests/SmtpPeer.h"

namespace vanta::viewer {

using gui::PromptAnswer;
using namespace gui::test;

namespace {

constexpr int kWaitMs = 30000;  // only ends a hung wait; never judges speed

// One gateway serves every test in this class. It is created and started in initTestCase and
// destroyed in cleanupTestCase. The up-time test restarts its simulated agent through it.
std::unique_ptr<test::GatewayFixture> gateway;

// Each test builds its own Viewer, so no test sees another's profile, prompts or help page. The
// members are declared before `window`, so they are constructed first and outlive it. The window
// gets references to them and the temporary directory's path, which is why it is made in the
// constructor body. The help directory is `VANTA_BIN_DIR` followed by "/../HELP".
struct Viewer {
  Viewer() : help(QString::fromLocal8Bit(qgetenv("VANTA_BIN_DIR")) + "/../HELP") {
    window = std::make_unique<TfrmMain>(TViewerServices{prompts, help, dir.path(), SystemClock()});
  }
  QTemporaryDir dir;
  ScriptedPrompts prompts;
  gui::HelpSystem help;
  std::unique_ptr<TfrmMain> window;
};

// Looks a child widget up by its object name. When none exists it warns with that name and returns
// null, so the log tells which widget was not found.
template <typename T>
T* Field(QWidget* dialog, const char* name) {
  T* field = dialog->findChild<T*>(QLatin1String(name));
  if (field == nullptr) qWarning("no field %s", name);
  return field;
}

// The six widgets that the e-mail check box enables. One test checks all of them disabled before
// the box is ticked and enabled after.
QStringList MailFieldNames() {
  return {"txtMailSource", "txtMailDestination", "txtSmtpHost", "txtSmtpPort", "txtSmtpUser",
          "txtSmtpPassword"};
}

// The e-mail part of "Alarm Settings" filled in and confirmed.
void SetMail(TfrmMain& w, std::uint16_t port, const QString& user = {}, const QString& password = {}) {
  // The dialog callback is registered with WhenShown before AlarmSettings opens the dialog. The
  // callback fills the fields and clicks OK, so the settings are stored and applied as if an
  // operator had typed them.
  TfrmAlarm& dialog = w.AlarmDialog();
  WhenShown(&dialog, [&] {
    Field<QCheckBox>(&dialog, "chkMail")->setChecked(true);
    Field<QLineEdit>(&dialog, "txtMailSource")->setText("opcwatch@example.org");
    Field<QLineEdit>(&dialog, "txtMailDestination")->setText("operator@example.org");
    Field<QLineEdit>(&dialog, "txtSmtpHost")->setText("127.0.0.1");
    Field<gui::SpinField>(&dialog, "txtSmtpPort")->SetValue(port);
    Field<QLineEdit>(&dialog, "txtSmtpUser")->setText(user);
    Field<QLineEdit>(&dialog, "txtSmtpPassword")->setText(password);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  });
  w.AlarmSettings();
}

// A chart "A" of one tag, selected, with the tag's row current.
TChartItemInfo& ChartOfOneTag(TfrmMain& w, const std::string& item) {
  // Reads chart 0 back, so this expects a window that holds no chart yet. The returned reference
  // is the tag the tests later inspect for AlarmEnabled, threshold, deadband and latch.
  TChartSettings settings;
  settings.Name = "A";
  w.Charts().AddChart(settings);
  w.Charts().GetChart(0)->AddTag(item);
  w.Charts().Select("A");
  w.ShowProfile();
  return *w.Charts().GetChart(0)->GetTag(0);
}

// "Edit Tag" on the first row (the list is rebuilt after each edit, so the row is chosen anew).
void EditFirstTag(TfrmMain& w) {
  w.ItemList()->setCurrentItem(w.ItemList()->topLevelItem(0));
  w.EditTag();
}

// The tag's alarm set through "Edit Tag".
void SetTagAlarm(TfrmMain& w, int threshold, int deadband) {
  // As in SetMail, the callback is registered first; EditFirstTag then opens the dialog on the
  // tag's row, and OK stores the values.
  TfrmTag& dialog = w.TagDialog();
  WhenShown(&dialog, [&] {
    Field<QCheckBox>(&dialog, "chkAlarm")->setChecked(true);
    Field<gui::SpinField>(&dialog, "txtThreshold")->SetValue(threshold);
    Field<gui::SpinField>(&dialog, "txtDeadband")->SetValue(deadband);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  });
  EditFirstTag(w);
}

}  // namespace

class AlarmWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A failed QVERIFY here stops the whole class, since every later test depends on a running
  // gateway.
  void initTestCase() {
    gateway = std::make_unique<test::GatewayFixture>();
    QVERIFY(gateway->WriteConfiguration());
    QVERIFY(gateway->StartGateway());
  }
  void cleanupTestCase() { gateway.reset(); }

  // `mid(size - 2)` takes the last two menu titles. The action at `size - 2` is therefore the
  // Alarms menu, whose entries are checked in order.
  void TheAlarmsMenuSitsBeforeHelp() {
    Viewer v;
    QStringList menus;
    for (QAction* a : v.window->menuBar()->actions()) menus.append(a->text());
    QCOMPARE(menus.mid(menus.size() - 2), (QStringList{"Alarms", "Help"}));
    QMenu* alarms = v.window->menuBar()->actions().at(menus.size() - 2)->menu();
    QCOMPARE(MenuTexts(alarms), (QStringList{"Manage Alarms", "Alarm Settings"}));
  }

  // Checks that a fresh profile shows both boxes unticked and their fields disabled. Ticking
  // "Wait" enables only the waiting fields, and out-of-range numbers are pulled to the nearest
  // limit when OK is pressed.
  void AlarmSettingsEnableFieldsByTheirCheckBoxesAndForceTheNumbersIntoRange() {
    Viewer v;
    TfrmMain& w = *v.window;
    TfrmAlarm& dialog = w.AlarmDialog();
    WhenShown(&dialog, [&] {
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Alarm Settings"));
      QCheckBox* wait = Field<QCheckBox>(&dialog, "chkWait");
      QCheckBox* mail = Field<QCheckBox>(&dialog, "chkMail");
      QCOMPARE(wait->text(), QStringLiteral("Wait "));
      QCOMPARE(mail->text(), QStringLiteral("Send Alarms Through E-mail"));
      QVERIFY(!wait->isChecked());
      QVERIFY(!mail->isChecked());
      QVERIFY(!Field<QWidget>(&dialog, "txtWaitSeconds")->isEnabled());
      QVERIFY(!Field<QLabel>(&dialog, "lblWaitSeconds")->isEnabled());
      for (const QString& name : MailFieldNames()) QVERIFY2(!Field<QWidget>(&dialog, qPrintable(name))->isEnabled(), qPrintable(name));
      // Every label tied to a field by a buddy must follow that field's enabled state, not only
      // the wait label checked by name.
      for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->buddy() != nullptr) QVERIFY2(!label->isEnabled(), qPrintable(label->text()));
      }
      wait->setChecked(true);
      QVERIFY(Field<QWidget>(&dialog, "txtWaitSeconds")->isEnabled());
      QVERIFY(Field<QLabel>(&dialog, "lblWaitSeconds")->isEnabled());
      QVERIFY(!Field<QWidget>(&dialog, "txtSmtpHost")->isEnabled());
      mail->setChecked(true);
      for (const QString& name : MailFieldNames()) QVERIFY(Field<QWidget>(&dialog, qPrintable(name))->isEnabled());
      QCOMPARE(Field<QLineEdit>(&dialog, "txtSmtpPassword")->echoMode(), QLineEdit::Password);
      // Worked limits: a waiting time of 0 is stored as 1, and port 70000 as 65500.
      Field<gui::SpinField>(&dialog, "txtWaitSeconds")->SetValue(0);      // below 1
      Field<gui::SpinField>(&dialog, "txtSmtpPort")->SetValue(70000);     // above 65500
      Field<QLineEdit>(&dialog, "txtSmtpHost")->setText(" 127.0.0. 1 ");
      Field<QLineEdit>(&dialog, "txtMailSource")->setText("a@example.org");
      Field<QLineEdit>(&dialog, "txtSmtpUser")->setText("ops");
      Field<QLineEdit>(&dialog, "txtSmtpPassword")->setText("pw");
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.AlarmSettings();
    const TAlarmSettings& s = w.Charts().Alarms;
    QVERIFY(s.AlarmWaitEnabled);
    QCOMPARE(s.AlarmWaitSeconds, 1);
    QVERIFY(s.MailEnabled);
    QCOMPARE(s.SmtpPort, 65500);
    QCOMPARE(s.SmtpHost, std::string(" 127.0.0. 1 "));
    QCOMPARE(s.MailSource, std::string("a@example.org"));
    QCOMPARE(w.Alarms().Applied().host, std::string("127.0.0.1"));
    QCOMPARE(w.Alarms().Applied().port, 65500);
    QCOMPARE(w.Alarms().Applied().user, std::string("ops"));

    // E-mail off: the SMTP client is left without host, user and password, on port 25.
    WhenShown(&dialog, [&] {
      QVERIFY(Field<QCheckBox>(&dialog, "chkMail")->isChecked());
      Field<QCheckBox>(&dialog, "chkMail")->setChecked(false);
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.AlarmSettings();
    QCOMPARE(w.Alarms().Applied().host, std::string());
    QCOMPARE(w.Alarms().Applied().user, std::string());
    QCOMPARE(w.Alarms().Applied().port, 25);
    QCOMPARE(s.SmtpHost, std::string(" 127.0.0. 1 "));  // the profile keeps the fields
  }

  // Cancel leaves the profile and the applied settings as they were, and the next opening shows
  // the profile again, not what was typed.
  void AlarmSettingsCancelKeepsTheSettingsInUse() {
    // SetMail first puts a known host and destination in the profile and the applied settings. The
    // edits typed after that are then cancelled.
    Viewer v;
    TfrmMain& w = *v.window;
    SetMail(w, 2525);
    TfrmAlarm& dialog = w.AlarmDialog();
    WhenShown(&dialog, [&] {
      Field<QLineEdit>(&dialog, "txtMailDestination")->setText("someone.else@example.org");
      Field<QLineEdit>(&dialog, "txtSmtpHost")->setText("127.0.0.9");
      QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    });
    w.AlarmSettings();
    QCOMPARE(w.Charts().Alarms.MailDestination, std::string("operator@example.org"));
    QCOMPARE(w.Alarms().Applied().host, std::string("127.0.0.1"));
    WhenShown(&dialog, [&] {
      QCOMPARE(Field<QLineEdit>(&dialog, "txtMailDestination")->text(), QStringLiteral("operator@example.org"));
      QCOMPARE(Field<QLineEdit>(&dialog, "txtSmtpHost")->text(), QStringLiteral("127.0.0.1"));
      // The Help button opens the alarms page (context 1018) without closing the dialog, so
      // reject() closes it. The page shown is checked once AlarmSettings returns.
      QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Help), Qt::LeftButton);
      dialog.reject();
    });
    w.AlarmSettings();
    QCOMPARE(v.help.Shown().fragment(), QStringLiteral("context-1018"));
  }

  // The row added before opening holds time 46000.5. Its half day shows as "12:00:00", and the
  // value shows without a fraction.
  void ManageAlarmsShowsTheTriggeredListAndFollowsIt() {
    Viewer v;
    TfrmMain& w = *v.window;
    TAlarmManager& alarms = w.Alarms();
    alarms.AddAlarmRow("[127-0-0-2] - ifSpeed", 10000000, 46000.5);
    TfrmShowAlarm& dialog = w.AlarmListDialog();
    TAlarmGridModel& grid = dialog.Model();
    WhenShown(&dialog, [&] {
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Manage Alarms"));
      QCOMPARE(Field<QLabel>(&dialog, "lblHeader")->text(), QStringLiteral("Triggered Alarms"));
      QCOMPARE(dialog.Grid()->columnWidth(0), 300);
      QCOMPARE(grid.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Tag Name"));
      QCOMPARE(grid.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Alarm Time"));
      QCOMPARE(grid.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Alarm Value"));
      // Two rows: the one alarm and the empty row that always follows the last alarm.
      QCOMPARE(grid.rowCount(), 2);
      QCOMPARE(grid.index(0, 0).data().toString(), QStringLiteral("[127-0-0-2] - ifSpeed"));
      QCOMPARE(grid.index(0, 1).data().toString(), QStringLiteral("12:00:00"));
      QCOMPARE(grid.index(0, 2).data().toString(), QStringLiteral("10000000"));
      QCOMPARE(grid.index(1, 0).data().toString(), QString());
      // An alarm raised while the list is open shows at once.
      alarms.AddAlarmRow("[127-0-0-2] - sysUpTime", 12.5, 46000.75);
      // The second alarm takes row 1 and pushes the empty row to row 2, so the model grows from 2
      // to 3 without reopening the dialog.
      QCOMPARE(dialog.Grid()->model()->rowCount(), 3);
      QCOMPARE(dialog.Grid()->model()->index(1, 2).data().toString(), QStringLiteral("12.5"));
      // F1 on the grid and Help open the alarms page (1014 is the MIB manager's).
      dialog.Grid()->setFocus();
      QTest::keyClick(dialog.Grid(), Qt::Key_F1);
      QCOMPARE(v.help.Shown().fragment(), QStringLiteral("context-1018"));
      // Showing another page between the two checks makes the Help button prove it opens context
      // 1018 itself, instead of leaving F1's page in place.
      v.help.Show(1015);
      QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Help), Qt::LeftButton);
      QCOMPARE(v.help.Shown().fragment(), QStringLiteral("context-1018"));
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.ManageAlarms();
    // A new profile empties the list; the grid keeps its length until the next alarm.
    v.prompts.Answer({PromptAnswer::Yes});
    w.NewProfile();
    QCOMPARE(grid.rowCount(), 3);
    QCOMPARE(grid.index(0, 0).data().toString(), QString());
    QCOMPARE(alarms.List().AlarmCount(), std::size_t{0});
  }

  // On an unchecked dialog, threshold 250000 is stored as 100000 and deadband 101 as 100. The
  // table below then walks the lower limits (threshold 0 to 1, deadband -5 to 0) and values passed
  // through unchanged.
  void EditTagSetsTheAlarmWithinItsRanges() {
    Viewer v;
    TfrmMain& w = *v.window;
    TChartItemInfo& tag = ChartOfOneTag(w, test::kSpeed);
    TfrmTag& dialog = w.TagDialog();
    WhenShown(&dialog, [&] {
      for (const char* text : {"Tag Alarm:", "with", "% of deadband"}) {
        bool found = false;
        for (QLabel* l : dialog.findChildren<QLabel*>()) found = found || l->text() == QLatin1String(text);
        QVERIFY2(found, text);
      }
      QCheckBox* on = Field<QCheckBox>(&dialog, "chkAlarm");
      QCOMPARE(on->text(), QStringLiteral("Trigger when"));
      QVERIFY(!on->isChecked());
      QVERIFY(!Field<QWidget>(&dialog, "txtThreshold")->isEnabled());
      QVERIFY(!Field<QWidget>(&dialog, "txtDeadband")->isEnabled());
      on->setChecked(true);
      QVERIFY(Field<QWidget>(&dialog, "txtThreshold")->isEnabled());
      QVERIFY(Field<QWidget>(&dialog, "txtDeadband")->isEnabled());
      Field<gui::SpinField>(&dialog, "txtThreshold")->SetValue(250000);
      Field<gui::SpinField>(&dialog, "txtDeadband")->SetValue(101);
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    EditFirstTag(w);
    QVERIFY(tag.AlarmEnabled);
    QCOMPARE(tag.AlarmThreshold, 100000);
    QCOMPARE(tag.AlarmDeadband, 100);

    const struct {
      int threshold, deadband, wantThreshold, wantDeadband;
    } ranges[] = {{0, -5, 1, 0}, {1, 0, 1, 0}, {100000, 100, 100000, 100}, {77, 33, 77, 33}};
    for (const auto& r : ranges) {
      SetTagAlarm(w, r.threshold, r.deadband);
      QCOMPARE(tag.AlarmThreshold, r.wantThreshold);
      QCOMPARE(tag.AlarmDeadband, r.wantDeadband);
    }

    // Cancel changes nothing; the dialog opens on the tag's values.
    tag.AlarmLatched = true;
    // The tag was latched by hand just before, so Cancel can be seen to leave both the enabled
    // flag and the latch alone, even after the box is unticked.
    WhenShown(&dialog, [&] {
      QVERIFY(Field<QCheckBox>(&dialog, "chkAlarm")->isChecked());
      QCOMPARE(Field<gui::SpinField>(&dialog, "txtThreshold")->Value(), 77);
      Field<QCheckBox>(&dialog, "chkAlarm")->setChecked(false);
      dialog.reject();
    });
    EditFirstTag(w);
    QVERIFY(tag.AlarmEnabled);
    QVERIFY2(tag.AlarmLatched, "editing does not re-arm a raised alarm");
  }

  // The whole way: a tag crosses its threshold on a real gateway, the row appears and one e-mail
  // per crossing reaches the SMTP server, logged in. The device's up-time rises 100 a second; a
  // restarted device starts again from 0, falls below the re-arm level and crosses again.
  void EachCrossingRaisesOneRowAndOneMail() {
    // The peer accepts this login. Port 0 means it could not listen, and its log explains why.
    test::SmtpPeer peer({"alarms", "Pa55-w0rd", ""});
    QVERIFY2(peer.Port() != 0, peer.Log().c_str());
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    TChartItemInfo& tag = ChartOfOneTag(w, test::kUpTime);
    SetMail(w, peer.Port(), "alarms", "Pa55-w0rd");
    // Threshold 300 with deadband 10 gives a re-arm level of 300 - 3000 / 100 = 270. The up-time
    // passes 300 within a few seconds, and a restart drops it to 0, below 270, which re-arms the
    // tag.
    SetTagAlarm(w, 300, 10);
    QVERIFY(tag.AlarmEnabled);
    w.StartCapture();
    QVERIFY(w.Connection().Capturing());
    const TAlarmList& list = w.Alarms().List();
    // The first row and mail must both have arrived before the restart. Otherwise the restart
    // could come before the first crossing and only one alarm would be raised.
    QTRY_COMPARE_WITH_TIMEOUT(list.AlarmCount(), std::size_t{1}, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(peer.Received().size(), std::size_t{1}, kWaitMs);
    QVERIFY(gateway->RestartAgent());
    QTRY_COMPARE_WITH_TIMEOUT(list.AlarmCount(), std::size_t{2}, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(peer.Received().size(), std::size_t{2}, kWaitMs);
    // Yes is queued for the prompt that StopCapture shows. After capture stops the counts must
    // still be exactly two, so no extra crossing slipped in.
    v.prompts.Answer({PromptAnswer::Yes});
    w.StopCapture();

    QCOMPARE(list.AlarmCount(), std::size_t{2});
    const std::vector<test::ReceivedMail> mails = peer.Received();
    QCOMPARE(mails.size(), std::size_t{2});
    for (int i = 0; i < 2; ++i) {
      const test::ReceivedMail& m = mails[static_cast<std::size_t>(i)];
      QCOMPARE(m.login, std::string("alarms"));
      QCOMPARE(m.from, std::string("opcwatch@example.org"));
      QCOMPARE(m.to, std::vector<std::string>{"operator@example.org"});
      QVERIFY(m.HasHeader("Subject: Tag Alarm Warning"));
      QCOMPARE(list.Cell(i, 0), std::string("[127-0-0-2] - sysUpTime"));
      QVERIFY(std::stod(list.Cell(i, 2)) >= 300);
      // The body must carry the row's own cells, CRLF-terminated, in the order name, value, time,
      // as AlarmMailLines builds them.
      const std::string lines = "Tag Name: " + list.Cell(i, 0) + "\r\nTag Value: " + list.Cell(i, 2) +
                                "\r\nAlarm Time: " + list.Cell(i, 1) + "\r\n";
      QVERIFY2(m.Body().find(lines) != std::string::npos, m.data.c_str());
    }
    // An empty mail status means neither sending was reported as failed.
    QCOMPARE(w.MailText()->text(), QString());
  }

  // A server that takes the connection and never answers: the row is there while the e-mail is
  // still waiting for the server's greeting (the window's own thread, which runs this test, is
  // free all along), and the failure is said once, without the password.
  void AStalledMailServerNeitherHoldsTheWindowNorHidesTheAlarm() {
    // The stalled peer accepts the connection but never sends a greeting. The alarm row must
    // therefore exist independently of the mail's progress.
    test::StalledPeer stalled;
    QVERIFY(stalled.Port() != 0);
    Viewer v;
    TfrmMain& w = *v.window;
    QVERIFY(w.Start());
    ChartOfOneTag(w, test::kSpeed);
    SetMail(w, stalled.Port(), "alarms", "Pa55-w0rd");
    SetTagAlarm(w, 1, 10);
    w.StartCapture();
    QTRY_VERIFY_WITH_TIMEOUT(stalled.ClientWaiting(), kWaitMs);
    // At the moment the client is known to be waiting, the row is already counted and no failure
    // has been said yet.
    QCOMPARE(w.Alarms().List().AlarmCount(), std::size_t{1});
    QCOMPARE(w.MailText()->text(), QString());
    // The failure text appears only after the send gives up. It is then checked for the tag's name
    // and the absence of the password.
    QTRY_VERIFY_WITH_TIMEOUT(!w.MailText()->text().isEmpty(), kWaitMs);
    const QString said = w.MailText()->text();
    QVERIFY2(said.startsWith("The alarm e-mail for \"[127-0-0-2] - ifSpeed\" could not be sent: "),
             qPrintable(said));
    QVERIFY2(!said.contains("Pa55-w0rd"), qPrintable(said));
    // Capture goes on after the failed mail, since the chart timer stays active.
    QVERIFY(w.ChartTimer()->isActive());
    v.prompts.Answer({PromptAnswer::Yes});
    w.StopCapture();
  }
};

}  // namespace vanta::viewer

// QTEST_MAIN creates the application and runs the private slots in declaration order, between
// initTestCase and cleanupTestCase. The moc include that follows is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(vanta::viewer::AlarmWindowTest)
#include "AlarmWindowTest.moc"
