// The "Manage MIB Database" dialog driven through its widgets, on a window with the front-end's
// discovery commands, and the MIB database the program loads at start-up.
#include <QFile>
#include <optional>
#include <QTableWidget>
#include <QToolButton>

#include "admin/FrontEndDiscovery.h"
#include "admin/MIBManager.h"
#include "admin/MibCompilerComponent.h"
#include "admin/tests/WindowFixture.h"
#include "snmp/SnmpClient.h"

namespace vanta::admin {
namespace {

using gui::PromptAnswer;
using test::FrontEndTree;

const QString kNetSnmpMib = QStringLiteral("/usr/share/snmp/mibs/NET-SNMP-MIB.txt");
const QString kNotImported =
    QStringLiteral("The file could not be imported. Please check whether it is a valid MIB file or not.");
const QString kNoLines = QStringLiteral("No lines were added. Check the MIB file and try again.");

// The compiler class registered for one test, running `program`.
class RegisteredCompiler {
 public:
  explicit RegisteredCompiler(const QString& program) { RegisterMibCompiler(program, &cookie_); }
  ~RegisteredCompiler() { com::RevokeClassObject(cookie_); }

 private:
  DWORD cookie_ = 0;
};

QString MibcProgram() { return qEnvironmentVariable("VANTA_BIN_DIR") + "/mibc"; }

// The base modules beside the test's program folder, as an installation has them.
void InstallMibs(const FrontEndTree& tree) {
  const QDir source(qEnvironmentVariable("VANTA_SOURCE_DIR") + "/MIBS");
  QDir(tree.Root()).mkpath("MIBS");
  for (const QString& name : source.entryList(QDir::Files)) {
    QFile::copy(source.filePath(name), tree.Root() + "/MIBS/" + name);
  }
}

struct MibFrontEnd {
  explicit MibFrontEnd(const FrontEndTree& tree)
      : help(tree.Root() + "/HELP"), discovery({snmp, mib, &compiler, prompts, help, tree.Bin()}) {
    window = std::make_unique<TfrmMain>(TFrontEndServices{prompts, help, mib, &discovery, tree.Bin()});
    window->Start();
    window->show();
  }
  TfrmMIB& Dialog() { return discovery.MibManager(*window); }
  // Opens the manager from the menu, runs `act` in it, and returns the window's answer.
  void Open(std::function<void(TfrmMIB&)> act) {
    TfrmMIB& dialog = Dialog();
    test::WhenShown(&dialog, [&dialog, act] { act(dialog); });
    test::Press(*window, "mManageMib");
  }

  gui::test::ScriptedPrompts prompts;
  gui::HelpSystem help;
  TMIBData mib;
  NetSnmpClient snmp;
  TComMibCompiler compiler;
  TFrontEndDiscovery discovery;
  std::unique_ptr<TfrmMain> window;
};

QStringList Row(const QTableWidget* grid, int row) {
  QStringList texts;
  for (int column = 0; column < 3; ++column) {
    const QTableWidgetItem* item = grid->item(row, column);
    texts.append(item != nullptr ? item->text() : QString());
  }
  return texts;
}

QList<QStringList> Rows(const QTableWidget* grid) {
  QList<QStringList> rows;
  for (int row = 0; row < grid->rowCount(); ++row) rows.append(Row(grid, row));
  return rows;
}

void SetRow(QTableWidget* grid, int row, const QStringList& texts) {
  for (int column = 0; column < 3; ++column) grid->item(row, column)->setText(texts[column]);
}

void Click(TfrmMIB& dialog, const char* button) {
  QToolButton* widget = dialog.Button(button);
  QVERIFY2(widget != nullptr && widget->isEnabled(), button);
  QTest::mouseClick(widget, Qt::LeftButton);
}

QList<QStringList> Entries(const TMIBData& mib) {
  QList<QStringList> entries;
  for (std::int32_t i = 0; i < mib.Count(); ++i) {
    const TMIBItem* item = mib.ByIndex(i);
    entries.append({QString::fromStdString(item->Name.Str()), QString::fromStdString(item->OID.Str()),
                    QString::fromStdString(item->Description.Str())});
  }
  return entries;
}

TMIBData FromFile(const QString& path) {
  TMIBData mib;
  try {
    mib.LoadFromFile(path.toStdString());
  } catch (const TMIBFileError& error) {
    qWarning("%s", error.what());
  }
  return mib;
}

}  // namespace

class MibManagerTest : public QObject {
  Q_OBJECT

 private slots:
  // The grid shows the entries; OK drops rows without a name or an OID and rows repeating an upper
  // row's OID, stores the rest, writes ServerMib.dat and the OID list names its OIDs anew.
  void OkStoresTheGrid() {
    FrontEndTree tree;
    MibFrontEnd app(tree);
    app.mib.Add("1.3.6.1.2.1.1.5", "The node's name.", "sysName");
    app.mib.Add("1.3.6.1.2.1.1.3", "", "sysUpTime");
    app.window->Database().Add("127.0.0.2", "public", '.', 100, 5000, 50, false, 0, "");
    app.window->Database().Find("127.0.0.2")->AddOID("1.3.6.1.2.1.1.4.0", "contact", false, 1, "");
    app.window->RebuildTree();
    test::ClickRow(app.window->DeviceView(), test::Node(app.window->DeviceView(), "127.0.0.2"));
    QCOMPARE(test::Column(app.window->OIDView(), 2), QStringList({"Unknown"}));

    app.Open([](TfrmMIB& dialog) {
      QTableWidget* grid = dialog.Grid();
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Manage MIB Database"));
      QCOMPARE(Rows(grid), QList<QStringList>({{"sysName", "1.3.6.1.2.1.1.5", "The node's name."},
                                                {"sysUpTime", "1.3.6.1.2.1.1.3", ""}}));
      for (int i = 0; i < 4; ++i) Click(dialog, "btnAdd");
      QCOMPARE(grid->currentRow(), 5);
      SetRow(grid, 2, {"sysContact", "1.3.6.1.2.1.1.4", "Who to call."});
      SetRow(grid, 3, {"", "1.3.6.1.2.1.1.6", "no name"});
      SetRow(grid, 4, {"again", "1.3.6.1.2.1.1.5", "same OID as row 0"});
      SetRow(grid, 5, {"noOid", "", ""});
      Click(dialog, "btnUpdate");
    });
    const QList<QStringList> expected = {{"sysName", "1.3.6.1.2.1.1.5", "The node's name."},
                                         {"sysUpTime", "1.3.6.1.2.1.1.3", ""},
                                         {"sysContact", "1.3.6.1.2.1.1.4", "Who to call."}};
    QCOMPARE(Entries(app.mib), expected);
    QCOMPARE(Entries(FromFile(tree.Root() + "/DATA/ServerMib.dat")), expected);
    QCOMPARE(test::Column(app.window->OIDView(), 2), QStringList({"sysContact"}));
  }

  // Cancel discards grid edits and writes nothing; an empty database shows one empty row.
  void CancelKeepsTheDatabase() {
    FrontEndTree tree;
    MibFrontEnd app(tree);
    app.Open([](TfrmMIB& dialog) {
      QCOMPARE(Rows(dialog.Grid()), QList<QStringList>({{"", "", ""}}));
      SetRow(dialog.Grid(), 0, {"sysName", "1.3.6.1.2.1.1.5", ""});
      Click(dialog, "btnCancel");
    });
    QCOMPARE(app.mib.Count(), 0);
    QVERIFY(!QFile::exists(tree.Root() + "/DATA/ServerMib.dat"));
  }

  // Load Database: No keeps the edits; a file that does not parse empties the database with the
  // corruption message; a file that is no zlib stream shows the reader's own text and changes
  // nothing; a good file replaces the grid. Save Database writes what the grid holds.
  void LoadAndSaveDatabase() {
    FrontEndTree tree;
    MibFrontEnd app(tree);
    app.mib.Add("1.3.6.1.2.1.1.5", "", "sysName");
    const QString good = tree.Root() + "/good.ADB";
    const QString saved = tree.Root() + "/saved.ADB";
    const QString plain = tree.Root() + "/plain.ADB";
    const QString corrupt = tree.Root() + "/corrupt.ADB";
    {
      TMIBData file;
      file.Add("1.3.6.1.2.1.2.1", "Number of interfaces.", "ifNumber");
      QVERIFY(file.SaveToFile(good.toStdString()));
    }
    QFile(plain).open(QIODevice::WriteOnly);
    {
      QFile file(corrupt);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // A count of 5 entries and no entry behind it.
      file.write(qCompress(QByteArray("\x05\x00\x00\x00", 4), 1).mid(4));
    }

    app.Open([&](TfrmMIB& dialog) {
      QTableWidget* grid = dialog.Grid();
      SetRow(grid, 0, {"edited", "1.3.6.1.2.1.1.5", ""});
      app.prompts.Answer({PromptAnswer::No});
      Click(dialog, "btnLoad");
      QCOMPARE(Row(grid, 0), QStringList({"edited", "1.3.6.1.2.1.1.5", ""}));
      QVERIFY(app.prompts.FileDialogs().isEmpty());

      app.prompts.Answer({PromptAnswer::Yes});
      app.prompts.ChooseFile(plain);
      Click(dialog, "btnLoad");
      QCOMPARE(app.prompts.Messages().size(), 3);  // two questions, one error
      QCOMPARE(app.prompts.Messages().constLast().kind, gui::PromptKind::Error);
      QVERIFY(app.prompts.Texts().constLast().contains("not a valid MIB database"));
      QCOMPARE(app.prompts.FileDialogs().constLast().filter,
               QStringLiteral("Vanta SNMP Tools MIB Database Files (*.ADB)"));
      QCOMPARE(app.prompts.FileDialogs().constLast().defaultSuffix, QStringLiteral("ADB"));
      // Grid edits not yet applied are gone; the database itself is unchanged.
      QCOMPARE(Rows(grid), QList<QStringList>({{"sysName", "1.3.6.1.2.1.1.5", ""}}));

      app.prompts.Answer({PromptAnswer::Yes});
      app.prompts.ChooseFile(corrupt);
      Click(dialog, "btnLoad");
      QCOMPARE(app.prompts.Texts().constLast(),
               QStringLiteral("An error has occurred while loading the selected file.\r\nThe file may be corrupted."));
      QCOMPARE(Rows(grid), QList<QStringList>({{"", "", ""}}));

      app.prompts.Answer({PromptAnswer::Yes});
      app.prompts.ChooseFile(good);
      Click(dialog, "btnLoad");
      QCOMPARE(Rows(grid), QList<QStringList>({{"ifNumber", "1.3.6.1.2.1.2.1", "Number of interfaces."}}));

      Click(dialog, "btnAdd");
      SetRow(grid, 1, {"", "1.3.6.1.2.1.2.2", "dropped: no name"});
      app.prompts.ChooseFile(saved);
      Click(dialog, "btnSave");
      QCOMPARE(Rows(grid), QList<QStringList>({{"ifNumber", "1.3.6.1.2.1.2.1", "Number of interfaces."}}));
      Click(dialog, "btnCancel");
    });
    QCOMPARE(Entries(FromFile(saved)), QList<QStringList>({{"ifNumber", "1.3.6.1.2.1.2.1", "Number of interfaces."}}));
    // Cancel keeps what Load and Save put into the database, and writes no data file.
    QCOMPARE(app.mib.Count(), 1);
    QVERIFY(!QFile::exists(tree.Root() + "/DATA/ServerMib.dat"));
  }

  // Importing a Net-SNMP module through the compiler component adds a row per object; a second
  // import adds nothing; answered No the grid is emptied first and OK keeps just the module.
  void ImportNetSnmpModule() {
    FrontEndTree tree;
    InstallMibs(tree);
    RegisteredCompiler registered(MibcProgram());
    MibFrontEnd app(tree);
    for (int i = 0; i < 100; ++i) app.mib.Add("1.3.6.1.9." + std::to_string(i), "", "e" + std::to_string(i));
    app.Open([&](TfrmMIB& dialog) {
      QTableWidget* grid = dialog.Grid();
      app.prompts.ChooseFile(kNetSnmpMib);
      app.prompts.Answer({PromptAnswer::Yes});
      Click(dialog, "btnImportMIB");
      QCOMPARE(app.prompts.Texts(),
               QStringList({"Would you like to append imported items to the current database?\n\r"
                            "Answering \"No\" will erase all database items before importing the MIB file."}));
      QCOMPARE(grid->rowCount(), 100 + 14);
      QCOMPARE(Row(grid, 100), QStringList({"netSnmp", "1.3.6.1.4.1.8072",
                                            "Top-level infrastructure of the Net-SNMP project enterprise MIB tree"}));
      QVERIFY(Rows(grid).contains(QStringList({"netSnmpAgentOIDs", "1.3.6.1.4.1.8072.3.2", ""})));

      app.prompts.Forget();
      app.prompts.ChooseFile(kNetSnmpMib);
      app.prompts.Answer({PromptAnswer::Yes});
      Click(dialog, "btnImportMIB");
      QCOMPARE(grid->rowCount(), 100 + 14);
      QCOMPARE(app.prompts.Texts().constLast(), kNoLines);

      app.prompts.ChooseFile(kNetSnmpMib);
      app.prompts.Answer({PromptAnswer::No});
      Click(dialog, "btnImportMIB");
      QCOMPARE(grid->rowCount(), 14);
      Click(dialog, "btnUpdate");
    });
    QCOMPARE(app.mib.Count(), 14);
    QCOMPARE(app.mib.Lookup("1.3.6.1.4.1.8072.3.2.10"), std::string("netSnmpAgentOIDs"));
  }

  // A file that is no MIB module, or one whose imports are nowhere, is refused with the import
  // message; a compiler that cannot be run or is not registered is "not found". The grid stays.
  void ImportFailures_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    const QString source = qEnvironmentVariable("VANTA_SOURCE_DIR");
    QTest::addRow("not a MIB module") << MibcProgram() << source + "/README.md" << kNotImported;
    QTest::addRow("import not found") << MibcProgram() << source + "/admin/tests/fixtures/MISSING-IMPORT-MIB.txt" << kNotImported;
    QTest::addRow("compiler not installed") << "/nonexistent/mibc" << kNetSnmpMib
        << "Could not find the MIB Compiler. Please check your installation.";
    QTest::addRow("class not registered") << QString() << kNetSnmpMib
        << "Could not find the MIB Compiler. Please check your installation.";
  }
  void ImportFailures() {
    QFETCH(QString, program);
    QFETCH(QString, file);
    QFETCH(QString, message);
    FrontEndTree tree;
    InstallMibs(tree);
    std::optional<RegisteredCompiler> registered;
    if (!program.isEmpty()) registered.emplace(program);
    MibFrontEnd app(tree);
    app.mib.Add("1.3.6.1.2.1.1.5", "", "sysName");
    app.Open([&](TfrmMIB& dialog) {
      app.prompts.ChooseFile(file);
      app.prompts.Answer({PromptAnswer::Yes});
      Click(dialog, "btnImportMIB");
      QCOMPARE(app.prompts.Texts().constLast(), message);
      QCOMPARE(app.prompts.Messages().constLast().kind, gui::PromptKind::Error);
      QCOMPARE(Rows(dialog.Grid()), QList<QStringList>({{"sysName", "1.3.6.1.2.1.1.5", ""}}));
    });
  }

  // Only children of the document element with both "oid" and "name" are objects; text that is
  // no well-formed XML is refused as a whole.
  void CompilerXmlShapes() {
    const auto objects = ReadCompilerXml(
        "<mib><object oid=\" 1.2 \" name=\"a\" description=\"x &amp; y\"/><g><object oid=\"9\" name=\"deep\"/></g>"
        "<object name=\"no-oid\"/><other oid=\"1.3\" name=\"b\"/></mib>");
    QVERIFY(objects.has_value());
    QCOMPARE(objects->size(), std::size_t{2});
    QCOMPARE((*objects)[0].oid, std::string(" 1.2 "));
    QCOMPARE((*objects)[0].description.value_or("-"), std::string("x & y"));
    QCOMPARE((*objects)[1].name, std::string("b"));
    QVERIFY(!(*objects)[1].description.has_value());
    QVERIFY(!ReadCompilerXml("<mib><object oid=\"1\" name=\"a\"></mib>").has_value());
    QVERIFY(!ReadCompilerXml("").has_value() || ReadCompilerXml("")->empty());
  }

  // At start-up the database comes from ../DATA/ServerMib.dat; any failure leaves it empty.
  void StartupLoad() {
    FrontEndTree tree;
    const QString path = tree.Root() + "/DATA/ServerMib.dat";
    TMIBData mib;
    LoadStartupMibDatabase(mib, tree.Bin());
    QCOMPARE(mib.Count(), 0);
    TMIBData file;
    file.Add("1.3.6.1.2.1.1.5", "", "sysName");
    QVERIFY(file.SaveToFile(path.toStdString()));
    LoadStartupMibDatabase(mib, tree.Bin());
    QCOMPARE(mib.Lookup("1.3.6.1.2.1.1.5.0"), std::string("sysName"));
    QFile garbage(path);
    QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    garbage.write("garbage");
    garbage.close();
    LoadStartupMibDatabase(mib, tree.Bin());
    QCOMPARE(mib.Count(), 0);
  }
};

}  // namespace vanta::admin

QTEST_MAIN(vanta::admin::MibManagerTest)
#include "MibManagerTest.moc"
