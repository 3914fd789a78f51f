// gateadmin's main window and commands, driven through the real widgets on the offscreen platform:
// start-up with and without a live file, selection, publishing and renaming, sorting, context
// menus, profiles and Update Server, the device and OID commands, and closing.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QStackedWidget>

#include "admin/AddDevice.h"
#include "admin/AddOID.h"
#include "admin/tests/WindowFixture.h"
#include "common/Constants.h"
#include "gui/SpinField.h"
#include "snmp/tests/Peers.h"

namespace vanta::admin {

using gui::PromptAnswer;
using namespace test;

namespace {

// Reads the whole file, or gives an empty array when it cannot be opened, so a missing file and an
// empty one compare the same; callers use it to prove a file kept its exact bytes.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two devices; the first with OIDs and special items, some published.
void WriteSample(const QString& path) {
  // Builds the list in memory and writes it once at the end; a failing QVERIFY here only leaves
  // this helper, but QtTest still records the failure, so the calling test fails.
  TDevices devices;
  QVERIFY(devices.Add("127.0.0.2", "public", '-', 100, 5000, 50, true, 1, "core switch"));
  QVERIFY(devices.Add("127.0.0.3", "public", '-', 100, 5000, 50, false, 0, "edge router"));
  TDeviceInfo& d = *devices.Find("127.0.0.2");
  // Of the four OIDs, only the first and third are added published (true), so publishing keeps two
  // of them.
  QVERIFY(d.AddOID("1.3.6.1.2.1.1.3.0", "sysUpTime", true, 2, "42"));
  QVERIFY(d.AddOID("1.3.6.1.2.1.1.1.0", "sysDescr", false, 1, "switch"));
  QVERIFY(d.AddOID("1.3.6.1.2.1.2.2.1.10.1", "10", true, 2, ""));
  QVERIFY(d.AddOID("1.3.6.1.2.1.2.2.1.10.2", "2", false, 2, ""));
  // Of the three tags, Link1_Utilization and Uptime_Delta are published and Any_Trap is not. Tests
  // therefore expect (4, 3) in a full file and (2, 2) after Update Server.
  QVERIFY(d.AddTag("1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.2.1.2.2.1.16.1", "1.3.6.1.2.1.2.2.1.5.1", 1,
                   "Link1_Utilization", "link 1", true, false, 5000, true));
  // Empty parameter OIDs. Once sorted by name, this unpublished item is the first row of the
  // special item list, which the rename and remove tests use.
  QVERIFY(d.AddTag("", "", "", 9, "Any_Trap", "any trap", false, false, 1000, false));
  QVERIFY(d.AddTag("1.3.6.1.2.1.1.3.0", "", "", 0, "Uptime_Delta", "delta", true, false, 5000, false));
  // The file written here is what Start reads, so callers must run this before the window starts.
  QVERIFY(devices.SaveToFile(path.toStdString()));
}

// -1 marks a file that would not load, kept apart from a valid list with no devices (0).
int DeviceCount(const QString& path) {
  TDevices devices;
  return devices.LoadFromFile(path.toStdString()) ? devices.Count() : -1;
}

// Counts the OIDs and tags of the first device of a file.
std::pair<int, int> Counts(const QString& path) {
  TDevices devices;
  // A load failure and a file without devices both give {-1, -1}. The count check also keeps
  // ByIndex(0) from being asked for a device that does not exist.
  if (!devices.LoadFromFile(path.toStdString()) || devices.Count() == 0) return {-1, -1};
  return {devices.ByIndex(0)->OIDCount(), devices.ByIndex(0)->TagCount()};
}

// A walk that the test holds open: it starts, lets the test act, and ends.
class HeldWalk : public TDiscovery {
 public:
  // Set by the test before the walk command is pressed. If it is left empty, the walk begins and
  // ends at once.
  std::function<void(TfrmMain&)> during;
  // Answers true only for Walks; the other overrides below do nothing or report nothing found.
  bool Offers(TDiscoveryCommand command) const override { return command == TDiscoveryCommand::Walks; }
  // Runs synchronously inside the pressed command. BeginWalk puts the window into its walking
  // state, the callback inspects or pokes the window, and EndWalk restores it before Press
  // returns.
  void DatabaseScan(TfrmMain& window) override {
    window.BeginWalk(QStringLiteral("Walking. Please wait......"), window.Command("btnWalkCancel"));
    if (during) during(window);
    window.EndWalk();
  }
  void FullScan(TfrmMain&) override {}
  void TagScan(TfrmMain&) override {}
  bool ManageMibDatabase(TfrmMain&) override { return false; }
  int NetworkScan(TfrmMain&) override { return 0; }
};

// The database read fails in a way no check foresaw.
class BrokenReadWindow : public TfrmMain {
 public:
  using TfrmMain::TfrmMain;

 protected:
  // Throws instead of returning false, to reach the handling of a failure that is neither a
  // missing file nor a rejected one.
  bool ReadDatabase(const std::string&) override { throw std::runtime_error("disk went away"); }
};

}  // namespace

// Each private slot is one test case. Each case builds its own installation tree and window, so no
// state passes from one case to the next.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // A window on the sample, shown, with the device 127.0.0.2 selected by a click.
  static void OpenSample(const FrontEndTree& tree, FrontEnd& app) {
    // Written before Start so that the window loads the sample as its live file.
    WriteSample(tree.LiveFile());
    app.window->Start();
    app.window->show();
    // Clicks need the widgets' real geometry, which is only known once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(app.window.get()));
    ClickRow(app.window->DeviceView(), Node(app.window->DeviceView(), "127.0.0.2"));
    // Compares pointers: the selection must resolve to the device object held inside the window's
    // database.
    QCOMPARE(app.window->CurrentDevice(), app.window->Database().Find("127.0.0.2"));
  }

 private slots:
  // Without a live file, Start shows no message, builds only the root and an empty Devices node,
  // and creates no file.
  void StartWithoutLiveFile() {
    FrontEndTree tree;
    FrontEnd app(tree);
    app.window->Start();
    QVERIFY(app.prompts.Messages().isEmpty());
    QTreeWidget* view = app.window->DeviceView();
    QCOMPARE(view->topLevelItemCount(), 1);
    QCOMPARE(view->topLevelItem(0)->text(0), QStringLiteral("SNMP Tools Server"));
    QCOMPARE(view->topLevelItem(0)->child(0)->text(0), QStringLiteral("Devices"));
    QCOMPARE(view->topLevelItem(0)->child(0)->childCount(), 0);
    QCOMPARE(app.window->OIDView()->topLevelItemCount(), 0);
    QVERIFY(!QFile::exists(tree.LiveFile()));
    // After Start the working directory is bin. canonicalPath resolves links in the temporary
    // path, so both sides name the directory the same way.
    QCOMPARE(QDir::currentPath(), QDir(tree.Bin()).canonicalPath());
    QCOMPARE(app.window->windowTitle(), QStringLiteral("Vanta SNMP Tools FrontEnd"));
    // Nothing can be published or walked before the window first becomes idle.
    QVERIFY(!app.window->Command("btnUpdateNamespace")->isEnabled());
    // Select All is off until the window first becomes idle.
    QVERIFY(!app.window->Command("btnSelectALLOID")->isEnabled());
    // Load Current Configuration, unlike publishing and Select All, is available from the start.
    QVERIFY(app.window->Command("btnLoadCurrConf")->isEnabled());
  }

  // A damaged or foreign file starts the window empty without a word, and stays as it was.
  void StartWithRejectedFile() {
    // The file holds text that is not a configuration at all.
    FrontEndTree tree;
    QFile file(tree.LiveFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a configuration");
    file.close();
    FrontEnd app(tree);
    app.window->Start();
    QVERIFY(app.prompts.Messages().isEmpty());
    QCOMPARE(app.window->Database().Count(), 0);
    // Start must not rewrite a file it rejected, so the bytes are still the ones written above.
    QCOMPARE(FileBytes(tree.LiveFile()), QByteArray("not a configuration"));
  }

  // An unexpected failure is reported, the window starts empty, and the operator's file is not
  // overwritten by the empty list.
  void StartWithUnexpectedReadError() {
    // Built by hand because FrontEnd cannot create a BrokenReadWindow.
    FrontEndTree tree;
    WriteSample(tree.LiveFile());
    const QByteArray before = FileBytes(tree.LiveFile());
    gui::test::ScriptedPrompts prompts;
    // Help is rooted at the tree itself rather than at HELP; this test never opens it.
    gui::HelpSystem help(tree.Root());
    TMIBData mib;
    BrokenReadWindow window(TFrontEndServices{prompts, help, mib, nullptr, tree.Bin()});
    window.Start();
    // Exactly one message, so the failure is reported once and no other prompt follows.
    QCOMPARE(prompts.Texts(), QStringList{"Could not load the current server configuration."});
    QCOMPARE(prompts.Messages().constFirst().kind, gui::PromptKind::Warning);
    QCOMPARE(window.Database().Count(), 0);
    // The sample written above is unchanged, so the empty list was never saved over it.
    QCOMPARE(FileBytes(tree.LiveFile()), before);
  }

  // The front-end's list has no trap listener: the trap port stays free for a gateway.
  void NoTrapListener() {
    vanta::test::TempDir unused;
    // A port that is free before the window starts; the two variables point any trap listener at
    // it on loopback.
    const std::uint16_t port = vanta::test::FreeUdpPort();
    qputenv("VANTA_TRAP_PORT", QByteArray::number(port));
    qputenv("VANTA_TRAP_ADDRESS", "127.0.0.1");
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    // The database holds no trap object at all.
    QVERIFY(app.window->Database().Traps() == nullptr);
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // bind succeeds only if nothing else owns the UDP port, so 0 proves the window opened no
    // listener on it. The socket is closed before the comparison, so a failed check does not leak
    // it.
    const int bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(sock);
    QCOMPARE(bound, 0);
  }

  void SelectingDevicesClearsTheLists() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    // The header and the status line carry the selected device's address and its description from
    // the sample.
    QCOMPARE(w.OIDHeader(), QStringLiteral("Device OID/OPC List [127.0.0.2]"));
    QCOMPARE(w.StatusDescription(), QStringLiteral("Device Description: core switch"));
    QCOMPARE(Column(w.OIDView(), 0), (QStringList{"sysUpTime", "sysDescr", "10", "2"}));
    // With an empty MIB lookup every name in this column reads Unknown; MibNamesColumn fills the
    // lookup.
    QCOMPARE(Column(w.OIDView(), 2), (QStringList{"Unknown", "Unknown", "Unknown", "Unknown"}));
    QCOMPARE(Column(w.OIDView(), 3), (QStringList{"Integer", "String", "Integer", "Integer"}));
    // The last two OIDs were added with empty values and show as empty cells.
    QCOMPARE(Column(w.OIDView(), 4), (QStringList{"42", "switch", "", ""}));
    // Special items come sorted by name, trap kinds as booleans.
    QCOMPARE(Column(w.TagView(), 0), (QStringList{"Any_Trap", "Link1_Utilization", "Uptime_Delta"}));
    // Rows are sorted by name whatever the order they were added in; the trap item shows as Trap,
    // the other two as Statistical.
    QCOMPARE(Column(w.TagView(), 2), (QStringList{"Trap", "Statistical", "Statistical"}));
    QCOMPARE(Column(w.TagView(), 3), (QStringList{"Boolean", "Integer", "Integer"}));
    // Check boxes mirror the published flag: sysUpTime was added published, sysDescr was not.
    QCOMPARE(w.OIDView()->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(w.OIDView()->topLevelItem(1)->checkState(0), Qt::Unchecked);
    // Once idle, Update Server is enabled and Cancel Walk, which only a running walk turns on, is
    // not.
    QVERIFY(!w.Busy());
    QVERIFY(w.Command("btnUpdateNamespace")->isEnabled());
    QVERIFY(!w.Command("btnWalkCancel")->isEnabled());

    // Selecting the Devices folder rather than a device clears the current device and both lists,
    // and drops the address from the header.
    ClickRow(w.DeviceView(), Node(w.DeviceView(), "Devices"));
    QVERIFY(w.CurrentDevice() == nullptr);
    QCOMPARE(w.OIDView()->topLevelItemCount(), 0);
    QCOMPARE(w.TagView()->topLevelItemCount(), 0);
    QCOMPARE(w.OIDHeader(), QStringLiteral("Device OID/OPC List"));
    QCOMPARE(w.StatusDescription(), QString());
  }

  // The MIB names column asks the lookup; an instance takes its object's name.
  void MibNamesColumn() {
    FrontEndTree tree;
    FrontEnd app(tree);
    // Entries are for object identifiers without the instance arc.
    app.mib.Add("1.3.6.1.2.1.2.2.1.10", "", "ifInOctets");
    app.mib.Add("1.3.6.1.2.1.1.3", "", "sysUpTime");
    OpenSample(tree, app);
    // Traced: 1.3.6.1.2.1.1.3.0 drops its last arc to 1.3.6.1.2.1.1.3, which is sysUpTime. Both
    // .10.1 and .10.2 become 1.3.6.1.2.1.2.2.1.10, which is ifInOctets. sysDescr's object was
    // never added, so it stays Unknown.
    QCOMPARE(Column(app.window->OIDView(), 2), (QStringList{"sysUpTime", "Unknown", "ifInOctets", "ifInOctets"}));
  }

  void CheckBoxesPublish() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    // Row 1 is sysDescr, which was added unpublished.
    QTreeWidgetItem* descr = w.OIDView()->topLevelItem(1);
    const QRect box = w.OIDView()->visualItemRect(descr);
    // The check box sits at the start of the first column.
    const int indicator = w.OIDView()->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    // The x offset lands inside the indicator: half its width from the row's left edge plus a
    // small margin. For example, a 13-pixel indicator with the row at 0 gives x = 10. A click
    // further right would only select the row.
    QTest::mouseClick(w.OIDView()->viewport(), Qt::LeftButton, {},
                      QPoint(box.left() + indicator / 2 + 4, box.center().y()));
    // A click on the box checks the row and also sets Selected on the OID in the database.
    QCOMPARE(descr->checkState(0), Qt::Checked);
    QVERIFY(w.CurrentDevice()->FindOID("1.3.6.1.2.1.1.1.0")->Selected);
    // Setting the state in code goes through the same item change as a click, so the tag's
    // Selected flag follows too.
    w.TagView()->topLevelItem(0)->setCheckState(0, Qt::Checked);  // Any_Trap
    QVERIFY(w.CurrentDevice()->FindTag("Any_Trap")->Selected);
  }

  // F2 renames the OPC name; OID names and special item names are separate name spaces.
  void Renaming() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    // Drives the real inline editor: focus the list, make the row current, press F2, replace the
    // whole text, and commit with Return.
    const auto rename = [&](QTreeWidget* view, int row, const QString& name) {
      view->setFocus();
      ClickRow(view, view->topLevelItem(row));
      QTest::keyClick(view, Qt::Key_F2);
      // The editor that F2 opens takes the focus, which is how the lambda finds it.
      QWidget* editor = QApplication::focusWidget();
      QVERIFY(qobject_cast<QLineEdit*>(editor) != nullptr);
      // Selecting first makes the typed name replace the old text instead of being inserted into
      // it.
      qobject_cast<QLineEdit*>(editor)->selectAll();
      QTest::keyClicks(editor, name);
      QTest::keyClick(editor, Qt::Key_Return);
      // The view commits the edit from its event loop, after the editor has seen the key.
      QTRY_VERIFY(view->indexWidget(view->currentIndex()) == nullptr);
    };
    // OPC names of OIDs are checked only against other OIDs, so taking a special item's name
    // passes without a prompt.
    rename(w.OIDView(), 0, "Uptime_Delta");  // a special item's name: accepted
    QVERIFY(app.prompts.Messages().isEmpty());
    QCOMPARE(w.OIDView()->topLevelItem(0)->text(0), QStringLiteral("Uptime_Delta"));
    QCOMPARE(w.CurrentDevice()->FindOID("1.3.6.1.2.1.1.3.0")->OPCName.Str(), std::string("Uptime_Delta"));

    rename(w.OIDView(), 1, "Uptime_Delta");  // another OID's name: refused
    // The refusal leaves both the row text and the OID's OPC name unchanged.
    QCOMPARE(app.prompts.Texts(), QStringList{"There is one OPC item already using this name."});
    QCOMPARE(w.OIDView()->topLevelItem(1)->text(0), QStringLiteral("sysDescr"));
    QCOMPARE(w.CurrentDevice()->FindOID("1.3.6.1.2.1.1.1.0")->OPCName.Str(), std::string("sysDescr"));

    rename(w.OIDView(), 1, "");  // no name at all: the old one stays, without a word
    // Still only the one message from the refused rename above; this rename added none.
    QCOMPARE(app.prompts.Texts().size(), 1);
    QCOMPARE(w.OIDView()->topLevelItem(1)->text(0), QStringLiteral("sysDescr"));

    // Clears the recorded prompts so the next comparison sees only new messages.
    app.prompts.Forget();
    rename(w.TagView(), 0, "Link1_Utilization");  // Any_Trap to another tag's name
    QCOMPARE(app.prompts.Texts(), QStringList{"There is one TAG item already using this name."});
    QCOMPARE(w.TagView()->topLevelItem(0)->text(0), QStringLiteral("Any_Trap"));
    app.prompts.Forget();
    // The other way round: a tag may take an OID's name. The tag is renamed in the database, so
    // its old name no longer finds it.
    rename(w.TagView(), 0, "sysDescr");  // an OID's name
    QVERIFY(app.prompts.Messages().isEmpty());
    QVERIFY(w.CurrentDevice()->FindTag("sysDescr") != nullptr);
    QVERIFY(w.CurrentDevice()->FindTag("Any_Trap") == nullptr);
  }

  // Header clicks sort as bytes; the OID list's first click ascends, the special item list's
  // first click after a refill descends.
  void HeaderSorting() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    QHeaderView* oidHeader = w.OIDView()->header();
    // Clicks 10 pixels inside the first section of the OID list's header.
    QTest::mouseClick(oidHeader->viewport(), Qt::LeftButton, {},
                      QPoint(oidHeader->sectionViewportPosition(0) + 10, oidHeader->height() / 2));
    // Byte order: '1' (0x31) < '2' (0x32) < 's' (0x73), so "10" comes before "2". "sysDescr" comes
    // before "sysUpTime" because 'D' (0x44) < 'U' (0x55).
    QCOMPARE(Column(w.OIDView(), 0), (QStringList{"10", "2", "sysDescr", "sysUpTime"}));
    QTest::mouseClick(oidHeader->viewport(), Qt::LeftButton, {},
                      QPoint(oidHeader->sectionViewportPosition(0) + 10, oidHeader->height() / 2));
    // A second click on the same section reverses the order.
    QCOMPARE(Column(w.OIDView(), 0), (QStringList{"sysUpTime", "sysDescr", "2", "10"}));
    QHeaderView* tagHeader = w.TagView()->header();
    QTest::mouseClick(tagHeader->viewport(), Qt::LeftButton, {},
                      QPoint(tagHeader->sectionViewportPosition(0) + 10, tagHeader->height() / 2));
    // The special item list was filled sorted ascending, so its first header click already gives
    // descending order.
    QCOMPARE(Column(w.TagView(), 0), (QStringList{"Uptime_Delta", "Link1_Utilization", "Any_Trap"}));
    // By another column: the description.
    QTest::mouseClick(tagHeader->viewport(), Qt::LeftButton, {},
                      QPoint(tagHeader->sectionViewportPosition(1) + 10, tagHeader->height() / 2));
    // Description column ascending: "any trap" < "delta" < "link 1".
    QCOMPARE(Column(w.TagView(), 1), (QStringList{"any trap", "delta", "link 1"}));
  }

  void ContextMenusFollowTheState() {
    FrontEndTree tree;
    FrontEnd app(tree);
    // Unlike OpenSample, this selects no device first, so the first menus checked are those of the
    // Devices folder.
    WriteSample(tree.LiveFile());
    app.window->Start();
    app.window->show();
    TfrmMain& w = *app.window;
    ClickRow(w.DeviceView(), Node(w.DeviceView(), "Devices"));
    QCOMPARE(MenuTexts(w.ContextMenuFor(w.DeviceView()).get()), (QStringList{"Add Device", "Help"}));
    // With no device selected, the two lists offer no menu at all.
    QVERIFY(w.ContextMenuFor(w.OIDView()) == nullptr);
    QVERIFY(w.ContextMenuFor(w.TagView()) == nullptr);

    ClickRow(w.DeviceView(), Node(w.DeviceView(), "127.0.0.2"));
    QCOMPARE(MenuTexts(w.ContextMenuFor(w.DeviceView()).get()),
             (QStringList{"Edit Device Settings", "Remove Device", "Help"}));
    // With a device selected but no OID row, the OID menu offers only adding.
    QCOMPARE(MenuTexts(w.ContextMenuFor(w.OIDView()).get()), (QStringList{"Add OID", "Help"}));
    std::unique_ptr<QMenu> tags = w.ContextMenuFor(w.TagView());
    QCOMPARE(MenuTexts(tags.get()), (QStringList{"Add Statistical Item", "Add Delta Item",
                                                 "Add Specific Trap Item", "Add Generic Trap Item", "Help"}));
    // The Add Statistical Item entry carries a submenu of link statistics.
    QCOMPARE(MenuTexts(MenuItem(tags.get(), "Add Statistical Item")->menu()),
             (QStringList{"Link Utilization", "Link Input Error Rate (raw)", "Link Output Error Rate (raw)",
                          "Link Input Error Rate (percent)", "Link Output Error Rate (percent)",
                          "Link Broadcast Rate", "Link Unicast Rate"}));

    // With one row selected, the menu gains the row commands and Edit Item is enabled.
    ClickRow(w.OIDView(), w.OIDView()->topLevelItem(0));
    std::unique_ptr<QMenu> one = w.ContextMenuFor(w.OIDView());
    QCOMPARE(MenuTexts(one.get()), (QStringList{"Select All", "Edit Item", "Remove Item", "Help"}));
    QVERIFY(MenuItem(one.get(), "Edit Item")->isEnabled());
    // Ctrl-click adds row 2 to the selection. With two rows selected, Edit Item is disabled.
    ClickRow(w.OIDView(), w.OIDView()->topLevelItem(2), Qt::ControlModifier);
    // Each call builds a fresh menu; the returned unique_ptr deletes it at the end of the
    // statement, after trigger has run.
    QVERIFY(!MenuItem(w.ContextMenuFor(w.OIDView()).get(), "Edit Item")->isEnabled());
    // Select All highlights every row and leaves the check boxes alone.
    MenuItem(w.ContextMenuFor(w.OIDView()).get(), "Select All")->trigger();
    // All four OIDs are highlighted, yet sysDescr stays unchecked: selecting rows and publishing
    // are separate.
    QCOMPARE(w.OIDView()->selectedItems().size(), 4);
    QCOMPARE(w.OIDView()->topLevelItem(1)->checkState(0), Qt::Unchecked);
    // Remove Item removes every selected row without a question.
    MenuItem(w.ContextMenuFor(w.OIDView()).get(), "Remove Item")->trigger();
    QVERIFY(app.prompts.Messages().isEmpty());
    // All four rows leave the view and the device alike.
    QCOMPARE(w.OIDView()->topLevelItemCount(), 0);
    QCOMPARE(w.CurrentDevice()->OIDCount(), 0);

    // Row 0 of the sorted tag list is Any_Trap, so removing it leaves the other two.
    ClickRow(w.TagView(), w.TagView()->topLevelItem(0));
    MenuItem(w.ContextMenuFor(w.TagView()).get(), "Remove Item")->trigger();
    QCOMPARE(Column(w.TagView(), 0), (QStringList{"Link1_Utilization", "Uptime_Delta"}));
    // Help from a list's menu opens that list's page.
    MenuItem(w.ContextMenuFor(w.TagView()).get(), "Help")->trigger();
    // Help opens the help window without any prompt.
    QVERIFY(app.help.Window() != nullptr);
  }

  // Save Profile keeps every entry; Update Server publishes the checked ones only and drops the
  // rest from the working list too, so a later profile no longer has them.
  void SaveProfileAndUpdateServer() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    // Removed so that the later checks see only what Update Server writes.
    QFile::remove(tree.LiveFile());

    // The scripted file dialog will answer with this path.
    app.prompts.ChooseFile(tree.Profile("all.VSP"));
    Press(w, "btnSaveConf");
    // The dialog is asked for the VSP suffix and the profile filter.
    QCOMPARE(app.prompts.FileDialogs().constFirst().defaultSuffix, QStringLiteral("VSP"));
    QCOMPARE(app.prompts.FileDialogs().constFirst().filter,
             QStringLiteral("Vanta SNMP Tools Server Profiles (*.VSP)"));
    // A profile keeps all four OIDs and all three tags, published or not.
    QCOMPARE(Counts(tree.Profile("all.VSP")), std::make_pair(4, 3));

    // Answering No to Update Server's question writes nothing and keeps every OID.
    app.prompts.Answer({PromptAnswer::No});
    Press(w, "btnUpdateNamespace");
    QVERIFY(!QFile::exists(tree.LiveFile()));
    QCOMPARE(w.CurrentDevice()->OIDCount(), 4);

    app.prompts.Forget();
    app.prompts.Answer({PromptAnswer::Yes});
    Press(w, "btnUpdateNamespace");
    // The first text is the confirmation and the second the success note; the \r\n breaks are part
    // of the texts.
    QCOMPARE(app.prompts.Texts(),
             (QStringList{"Only the selected items will be published.\r\nAll settings will be updated. Continue?",
                          "Settings updated.\r\nRestart the server for changes to take effect."}));
    // Only published entries are written. Among the OIDs that is sysUpTime and .10.1; among the
    // tags, Link1_Utilization and Uptime_Delta. That gives (2, 2).
    QCOMPARE(Counts(tree.LiveFile()), std::make_pair(2, 2));
    // The working list loses sysDescr and the OID named "2", and Any_Trap among the tags.
    QCOMPARE(Column(w.OIDView(), 0), (QStringList{"sysUpTime", "10"}));
    QCOMPARE(Column(w.TagView(), 0), (QStringList{"Link1_Utilization", "Uptime_Delta"}));
    // The second device had nothing; it stays, empty.
    QCOMPARE(DeviceCount(tree.LiveFile()), 2);

    app.prompts.ChooseFile(tree.Profile("after.VSP"));
    Press(w, "btnSaveConf");
    // A profile saved after publishing reflects the reduced working list.
    QCOMPARE(Counts(tree.Profile("after.VSP")), std::make_pair(2, 2));
  }

  // A failed write says so; the profile dialogs start in PROFILES.
  void SaveFailures() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    // The folder does not exist, so the write cannot create the file.
    app.prompts.ChooseFile(tree.Root() + "/no such folder/x.VSP");
    Press(w, "btnSaveConf");
    QCOMPARE(app.prompts.Texts(), QStringList{"An error has occurred while saving the selected file."});
    // canonicalPath on both sides, so link differences in the temporary path do not matter.
    QCOMPARE(QDir(app.prompts.FileDialogs().constFirst().initialDir).canonicalPath(),
             QDir(tree.Root() + "/PROFILES").canonicalPath());

    app.prompts.Forget();
    // Renaming DATA removes the live file's folder, so Update Server's write fails. The queued Yes
    // answers its confirmation.
    QVERIFY(QDir(tree.Root()).rename("DATA", "DATA.away"));
    app.prompts.Answer({PromptAnswer::Yes});
    Press(w, "btnUpdateNamespace");
    // The failure text is the last message, after the confirmation question.
    QCOMPARE(app.prompts.Texts().last(), QStringLiteral("An error has occurred while saving the selected file."));
  }

  // A write that fails half way (here: the file size limit) reports the failure and leaves the
  // gateway's file as it was, not a truncated one.
  void FailedUpdateLeavesTheLiveFileWhole() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    // Enough published items of random names that the file cannot shrink below the limit.
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
      // 400 published OIDs under one common prefix, each with a distinct last arc, so Update
      // Server writes them all.
      QVERIFY(w.CurrentDevice()->AddOID("1.3.6.1.4.1.99999." + std::to_string(i),
                                        "item" + std::to_string(random()), true, 2, ""));
    }
    // The live file still holds only the sample; the added OIDs exist only in memory.
    const QByteArray before = FileBytes(tree.LiveFile());
    constexpr rlim_t kLimit = 8192;
    // The old file must fit under the limit, so the limit stops only the new, larger write.
    QVERIFY(before.size() < static_cast<qsizetype>(kLimit));
    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the
    // process, and the window has to handle that error.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    rlimit limited = old;
    limited.rlim_cur = kLimit;
    // Only the soft limit is lowered, so the old value can be restored below.
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    app.prompts.Answer({PromptAnswer::Yes});
    Press(w, "btnUpdateNamespace");
    // The limit and the signal are restored before any check. A failing QCOMPARE returns at once
    // and would otherwise leave them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    QCOMPARE(app.prompts.Texts().last(), QStringLiteral("An error has occurred while saving the selected file."));
    // The gateway's file keeps exactly the bytes it had before the update.
    QCOMPARE(FileBytes(tree.LiveFile()), before);
    // No partial or temporary file is left beside it in DATA.
    QCOMPARE(QDir(tree.Root() + "/DATA").entryList(QDir::Files), QStringList{"ServerCommData.dat"});
  }

  void LoadCommands() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    // Loading asks first; No keeps everything.
    app.prompts.Answer({PromptAnswer::No});
    // New Configuration asks before clearing; No keeps both devices.
    Press(w, "btnNewConf");
    QCOMPARE(w.Database().Count(), 2);
    app.prompts.Answer({PromptAnswer::Yes});
    Press(w, "btnNewConf");
    // Yes clears the list in memory, the current device, the header, the status line and the
    // Devices node.
    QCOMPARE(w.Database().Count(), 0);
    QVERIFY(w.CurrentDevice() == nullptr);
    QCOMPARE(w.OIDHeader(), QStringLiteral("Device OID/OPC List"));
    QCOMPARE(w.StatusDescription(), QString());
    QCOMPARE(Node(w.DeviceView(), "Devices")->childCount(), 0);
    // Clearing touches only memory; the live file keeps its 4 OIDs and 3 tags.
    QCOMPARE(Counts(tree.LiveFile()), std::make_pair(4, 3));  // nothing written

    app.prompts.Forget();
    app.prompts.Answer({PromptAnswer::Yes});
    // Load Current Configuration asks once, then reloads both devices from the live file.
    Press(w, "btnLoadCurrConf");
    QCOMPARE(app.prompts.Texts(), QStringList{"Any unsaved changes or configurations will be lost.\r\nContinue?"});
    QCOMPARE(Node(w.DeviceView(), "Devices")->childCount(), 2);

    QFile garbage(tree.Profile("bad.VSP"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // A profile whose content is not a configuration.
    garbage.write("garbage");
    garbage.close();
    app.prompts.Forget();
    app.prompts.Answer({PromptAnswer::Yes});
    // The Yes answers the loss question, then the scripted file dialog picks bad.VSP.
    app.prompts.ChooseFile(tree.Profile("bad.VSP"));
    Press(w, "btnLoadConf");
    QCOMPARE(app.prompts.Texts().last(),
             QStringLiteral("An error has occurred while loading the selected file.\r\nThe file may be corrupted."));
    QCOMPARE(w.Database().Count(), 2);  // a rejected file leaves the list as it was
  }

  void AddEditRemoveDevice() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    // WhenShown runs its callback once the dialog appears. That way the modal dialog is filled in
    // and closed within the AddDevice and EditDevice calls below.
    TfrmDevice& dialog = w.DeviceDialog();
    WhenShown(&dialog, [&] {
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Device"));
      QTest::keyClicks(dialog.findChild<QLineEdit*>("txtAddress"), "127000000009");
      dialog.findChild<QLineEdit*>("txtDescription")->setText("new one");
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.AddDevice();
    QVERIFY(w.Database().Find("127.0.0.9") != nullptr);
    // Only the address and description were set, so this hold time comes from the dialog's other
    // values.
    QCOMPARE(w.Database().Find("127.0.0.9")->TrapHoldTime, 15000u);
    QVERIFY(Node(w.DeviceView(), "127.0.0.9") != nullptr);

    // The same address again is refused by the database.
    WhenShown(&dialog, [&] {
      // The dotted form names the device just added, and the database refuses a second one.
      QTest::keyClicks(dialog.findChild<QLineEdit*>("txtAddress"), "127.0.0.9");
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.AddDevice();
    QCOMPARE(app.prompts.Texts(), QStringList{"Could not Add the specified device."});
    // Still three: the two sample devices and 127.0.0.9.
    QCOMPARE(w.Database().Count(), 3);

    // Editing to another device's address is refused and the tree is not rebuilt.
    ClickRow(w.DeviceView(), Node(w.DeviceView(), "127.0.0.2"));
    // Kept to prove below that a refused edit leaves this very tree node in place.
    QTreeWidgetItem* node = Node(w.DeviceView(), "127.0.0.2");
    app.prompts.Forget();
    WhenShown(&dialog, [&] {
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Device"));
      // setText replaces the address the Edit dialog opened with.
      dialog.findChild<QLineEdit*>("txtAddress")->setText("127.0.0.3");
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.EditDevice();
    QCOMPARE(app.prompts.Texts(), QStringList{"There is another device with this IP address."});
    // Same pointer, so the tree was not rebuilt.
    QCOMPARE(Node(w.DeviceView(), "127.0.0.2"), node);

    // A good edit: new refresh rate raises the filter time constants, the node is selected again.
    WhenShown(&dialog, [&] {
      dialog.findChild<QLineEdit*>("txtAddress")->setText("127.0.0.4");
      // With a refresh of 10000, the checks below expect a trap hold time of 30000 and a
      // Link1_Utilization filter time constant of 10000.
      dialog.findChild<gui::SpinField*>("txtRefresh")->SetValue(10000);
      dialog.findChild<QLineEdit*>("txtDescription")->setText("renamed");
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    w.EditDevice();
    TDeviceInfo* edited = w.Database().Find("127.0.0.4");
    QVERIFY(edited != nullptr);
    // The edited device is current again, and the tree's current node shows the new address.
    QCOMPARE(w.CurrentDevice(), edited);
    QCOMPARE(edited->TrapHoldTime, 30000u);
    QCOMPARE(edited->FindTag("Link1_Utilization")->FilterTimeConstant, 10000u);
    QCOMPARE(w.DeviceView()->currentItem()->text(0), QStringLiteral("127.0.0.4"));
    QCOMPARE(w.StatusDescription(), QStringLiteral("Device Description: renamed"));
    // The OIDs stay with the device through the edit.
    QCOMPARE(w.OIDView()->topLevelItemCount(), 4);

    app.prompts.Forget();
    app.prompts.Answer({PromptAnswer::Yes});
    // The device menu acts on the current device, 127.0.0.4.
    MenuItem(w.ContextMenuFor(w.DeviceView()).get(), "Remove Device")->trigger();
    QCOMPARE(app.prompts.Texts(), QStringList{"Do you want to remove the device 127.0.0.4 ?"});
    // Yes removes the device from the database, clears the current device and drops its node.
    QVERIFY(w.Database().Find("127.0.0.4") == nullptr);
    QVERIFY(w.CurrentDevice() == nullptr);
    QVERIFY(Node(w.DeviceView(), "127.0.0.4") == nullptr);
  }

  void OIDCommands() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    TfrmOID& dialog = w.OIDDialog();
    // Adds an OID through the Add OID menu entry, with the dialog set to type Integer, filter on,
    // time constant 20000.
    const auto addOID = [&](const QString& name, const QString& oid) {
      // name and oid are copied into the callback, which runs when the dialog appears during
      // trigger.
      WhenShown(&dialog, [&, name, oid] {
        dialog.findChild<QLineEdit*>("txtName")->setText(name);
        dialog.findChild<QLineEdit*>("txtOID")->setText(oid);
        dialog.findChild<QComboBox*>("txtType")->setCurrentText("Integer");
        dialog.findChild<QCheckBox*>("chkAVG")->setChecked(true);
        dialog.findChild<gui::SpinField*>("txtAVG")->SetValue(20000);
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
      });
      MenuItem(w.ContextMenuFor(w.OIDView()).get(), "Add OID")->trigger();
    };
    addOID("ifInErrors.1", "1.3.6.1.2.1.2.2.1.14.1");
    const TOIDInfo* added = w.CurrentDevice()->FindOID("1.3.6.1.2.1.2.2.1.14.1");
    QVERIFY(added != nullptr);
    // New OIDs start unpublished; the filter settings come from the dialog.
    QVERIFY(!added->Selected);
    QVERIFY(added->FilterEnabled);
    QCOMPARE(added->FilterTimeConstant, 20000u);
    QCOMPARE(w.OIDView()->topLevelItemCount(), 5);

    // Both are refused with the same message, one for a used OID and one for a used OPC name, and
    // the count stays five.
    addOID("other", "1.3.6.1.2.1.2.2.1.14.1");  // same OID
    addOID("sysDescr", "1.3.6.1.2.1.2.2.1.14.9");  // same OPC name as another OID
    QCOMPARE(app.prompts.Texts(),
             (QStringList{"There is another item with this object identifier or OPC Name.",
                          "There is another item with this object identifier or OPC Name."}));
    QCOMPARE(w.CurrentDevice()->OIDCount(), 5);

    // Edit by double-click: renaming to a used name is refused; a new type is applied.
    app.prompts.Forget();
    // Row 1 is sysDescr.
    QTreeWidgetItem* descr = w.OIDView()->topLevelItem(1);
    WhenShown(&dialog, [&] {
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit OID"));
      dialog.findChild<QLineEdit*>("txtName")->setText("sysUpTime");
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    const QRect rect = w.OIDView()->visualItemRect(descr);
    ClickRow(w.OIDView(), descr);  // a double-click begins with a click
    // The double-click lands 60 pixels into the row, right of the check box, so it opens the Edit
    // dialog instead of toggling publishing.
    QTest::mouseDClick(w.OIDView()->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 60, rect.center().y()));
    // sysUpTime is the first OID's name, so the rename is refused.
    QCOMPARE(app.prompts.Texts(), QStringList{"There is another item with this object identifier or OPC Name."});
    WhenShown(&dialog, [&] {
      dialog.findChild<QLineEdit*>("txtName")->setText("description");
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    // EditOID edits the current row, which is still sysDescr after the double-click.
    w.EditOID();
    QCOMPARE(w.CurrentDevice()->FindOID("1.3.6.1.2.1.1.1.0")->OPCName.Str(), std::string("description"));

    // Select All, answered Yes, leaves the routing table's rows unpublished.
    QVERIFY(w.CurrentDevice()->AddOID("1.3.6.1.2.1.4.21.1.1.127.0.0.1", "route", false, 1, ""));
    // Together with the line above, two more unpublished OIDs go straight into the device: a
    // routing table row and a scalar beside it.
    QVERIFY(w.CurrentDevice()->AddOID("1.3.6.1.2.1.4.1.0", "ipForwarding", false, 2, ""));
    app.prompts.Forget();
    app.prompts.Answer({PromptAnswer::Yes});
    // Answered Yes, every OID is checked, ipForwarding included, while the routing row stays
    // unpublished. The question carries help context 1008.
    Press(w, "btnSelectALLOID");
    QCOMPARE(app.prompts.Messages().constFirst().helpContext, 1008);
    QVERIFY(!w.CurrentDevice()->FindOID("1.3.6.1.2.1.4.21.1.1.127.0.0.1")->Selected);
    QVERIFY(w.CurrentDevice()->FindOID("1.3.6.1.2.1.4.1.0")->Selected);
    QCOMPARE(w.OIDView()->topLevelItem(1)->checkState(0), Qt::Checked);
    app.prompts.Answer({PromptAnswer::No});
    // Answered No, every OID is published, the routing row too.
    Press(w, "btnSelectALLOID");
    QVERIFY(w.CurrentDevice()->FindOID("1.3.6.1.2.1.4.21.1.1.127.0.0.1")->Selected);
    // Unselect All clears every check box and every Selected flag.
    Press(w, "btnUnselectAllOID");
    for (int i = 0; i < w.OIDView()->topLevelItemCount(); ++i) {
      QCOMPARE(w.OIDView()->topLevelItem(i)->checkState(0), Qt::Unchecked);
    }
    QVERIFY(!w.CurrentDevice()->FindOID("1.3.6.1.2.1.1.3.0")->Selected);
  }

  void TagCommands() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    TfrmTag& dialog = w.TagDialog();
    WhenShown(&dialog, [&] {
      // The title names the statistic picked from the submenu.
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Statistical Item - Link/Segment Broadcast Rate"));
      dialog.findChild<QLineEdit*>("txtName")->setText("Link1_Broadcast");
      // The parameter boxes list the device's OIDs in list order. Index 2 is the third OID,
      // 1.3.6.1.2.1.2.2.1.10.1, and index 3 the fourth, .10.2, as the checks below show.
      dialog.findChild<QComboBox*>("txtParamA")->setCurrentIndex(2);
      dialog.findChild<QComboBox*>("txtParamB")->setCurrentIndex(3);
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    MenuItem(w.ContextMenuFor(w.TagView()).get(), "Link Broadcast Rate")->trigger();
    const TTAGInfo* tag = w.CurrentDevice()->FindTag("Link1_Broadcast");
    QVERIFY(tag != nullptr);
    QCOMPARE(tag->Kind, kKindBroadcastRate);
    QCOMPARE(tag->Param1.Str(), std::string("1.3.6.1.2.1.2.2.1.10.1"));
    QCOMPARE(tag->Param2.Str(), std::string("1.3.6.1.2.1.2.2.1.10.2"));
    // New tags start unpublished and not full duplex.
    QVERIFY(!tag->Selected);
    QVERIFY(!tag->FullDuplex);

    // A used name is refused.
    WhenShown(&dialog, [&] {
      // Any_Trap is taken, so the Generic Trap item is refused with the OPC item message.
      dialog.findChild<QLineEdit*>("txtName")->setText("Any_Trap");
      QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    MenuItem(w.ContextMenuFor(w.TagView()).get(), "Add Generic Trap Item")->trigger();
    QCOMPARE(app.prompts.Texts(), QStringList{"There is one OPC item already using this name."});

    // Select All publishes every tag; row 0 is Any_Trap.
    Press(w, "btnSelectAllTAG");
    QVERIFY(w.CurrentDevice()->FindTag("Any_Trap")->Selected);
    QCOMPARE(w.TagView()->topLevelItem(0)->checkState(0), Qt::Checked);
    Press(w, "btnUnselectAllTAG");
    QVERIFY(!w.CurrentDevice()->FindTag("Link1_Broadcast")->Selected);

    // Without OIDs there is nothing to choose parameters from.
    ClickRow(w.DeviceView(), Node(w.DeviceView(), "127.0.0.3"));
    app.prompts.Forget();
    MenuItem(w.ContextMenuFor(w.TagView()).get(), "Add Delta Item")->trigger();
    QCOMPARE(app.prompts.Texts(),
             QStringList{"There are no OIDs in the list. You must scan or add at least one OID item."});
  }

  // Closing asks whether to publish first; during a walk the window does not close at all.
  void Closing() {
    FrontEndTree tree;
    // Declared before app, so it outlives the window that was given its address.
    HeldWalk walk;
    FrontEnd app(tree, &walk);
    OpenSample(tree, app);
    TfrmMain& w = *app.window;
    // Starts true, so the check after the walk also fails if the callback never ran.
    bool closedDuringWalk = true;
    walk.during = [&](TfrmMain& window) {
      QVERIFY(window.WalkRunning());
      QVERIFY(window.Command("btnWalkCancel")->isEnabled());
      QVERIFY(!window.Command("btnUpdateNamespace")->isEnabled());
      // The lists are hidden behind the walk's text.
      QVERIFY(!window.OIDView()->isVisible());
      QVERIFY(!window.DeviceView()->isEnabled());
      // The OID list sits in a stacked panel whose current page during a walk holds the walk's
      // text.
      auto* panel = qobject_cast<QStackedWidget*>(window.OIDView()->parentWidget());
      QVERIFY(panel != nullptr);
      QCOMPARE(panel->currentWidget()->property("text").toString(),
               QStringLiteral("Walking. Please wait......"));
      // Closing during the walk is refused without a prompt.
      closedDuringWalk = window.close();
    };
    Press(w, "btnWalkPartial");
    QVERIFY(!closedDuringWalk);
    QVERIFY(app.prompts.Messages().isEmpty());
    QVERIFY(w.isVisible());
    // After EndWalk, Cancel Walk is disabled again.
    QVERIFY(!w.Command("btnWalkCancel")->isEnabled());

    // Cancel to the quit question keeps the window open; the question offers Yes, No and Cancel.
    app.prompts.Answer({PromptAnswer::Cancel});
    QVERIFY(!w.close());
    QCOMPARE(app.prompts.Texts(), QStringList{"Do you want to update the server before you quit?"});
    QCOMPARE(app.prompts.Messages().constFirst().buttons, gui::PromptButtons::YesNoCancel);

    // Yes publishes (with Update Server's own question) and closes.
    QFile::remove(tree.LiveFile());
    // The first Yes answers the quit question, the second Update Server's confirmation. The file
    // is then written and the window closes.
    app.prompts.Answer({PromptAnswer::Yes, PromptAnswer::Yes});
    QVERIFY(w.close());
    // Only published entries, (2, 2), as in SaveProfileAndUpdateServer.
    QCOMPARE(Counts(tree.LiveFile()), std::make_pair(2, 2));
  }

  // Without the discovery commands installed their buttons stay disabled.
  void DiscoveryCommandsNeedAnImplementation() {
    FrontEndTree tree;
    FrontEnd app(tree);
    OpenSample(tree, app);
    // No TDiscovery is passed, so every walk, discovery and MIB command stays disabled.
    for (const char* name : {"btnDiscover", "btnWalkPartial", "btnWalkDevice", "btnWalkSpecial", "mManageMib"}) {
      QVERIFY2(!app.window->Command(name)->isEnabled(), name);
    }
    // A command that needs no discovery is enabled, so only the discovery commands are disabled.
    QVERIFY(app.window->Command("btnSelectALLOID")->isEnabled());
  }
};

}  // namespace vanta::admin

// QTEST_MAIN supplies main with an application object and runs the private slots. The moc include
// is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(vanta::admin::WindowTest)
#include "WindowTest.moc"
