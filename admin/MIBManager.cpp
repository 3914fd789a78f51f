/*
 * Edits the MIB database through a three-column grid of name, OID and description. The grid is a
 * working copy: Prepare and FillGrid copy the database into it, and RebuildDatabase clears the
 * database and copies the grid back only when Save Database or OK runs. Load Database replaces the
 * database from a chosen file and then refills the grid. Import MIB File only appends rows to the
 * grid, so imported entries reach the database on the next rebuild. Paths that can leave the grid
 * empty end with EnsureDataRow.
 */
#include "admin/MIBManager.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "admin/MibCompiler.h"
#include "admin/MibList.h"
#include "common/Constants.h"
#include "gui/HelpSystem.h"
#include "gui/Prompts.h"
#include "gui/Text.h"

namespace vanta::admin {
namespace {

// Help topic opened by the Help button.
constexpr int kHelpContext = 1014;
// Grid column indices used by AppendRow, Cell and the column widths, so the grid holds name, OID
// and description in that order.
constexpr int kName = 0;
constexpr int kOid = 1;
constexpr int kDescription = 2;

const QString kSaveFailed = QStringLiteral("An error has occurred while saving the selected file.");
const QString kNotImported =
    QStringLiteral("The file could not be imported. Please check whether it is a valid MIB file or not.");

// Options shared by the Load and Save dialogs: only the title and start folder vary, while the
// filter and the default extension ADB stay fixed.
gui::FileDialogOptions DatabaseDialog(const QString& title, const QString& folder) {
  return {title, folder, QStringLiteral("Vanta SNMP Tools MIB Database Files (*.ADB)"), QStringLiteral("ADB")};
}

}  // namespace

// CustomizeWindowHint with only WindowTitleHint gives a title bar without the usual window
// buttons, leaving the tool bar's OK and Cancel as the visible ways out.
TfrmMIB::TfrmMIB(QWidget* parent, TMIBData& mib, TMibCompiler* compiler, gui::Prompts& prompts,
                 gui::HelpSystem& help, const QString& programDir)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      mib_(mib),
      compiler_(compiler),
      prompts_(prompts),
      help_(help),
      programDir_(programDir) {
  setObjectName("frmMIB");
  setWindowTitle(tr("Manage MIB Database"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);

  auto* bar = new QToolBar(this);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->setIconSize(QSize(16, 16));
  struct Spec {
    const char* name;
    QString text;
    QStyle::StandardPixmap icon;
    void (TfrmMIB::*command)();
  };
  // Table order is tool bar order. Help and Cancel carry no command here because they are wired to
  // the button's clicked signal below, Help with its topic and Cancel to reject.
  const Spec buttons[] = {
      {"btnHelp", tr("Help"), QStyle::SP_DialogHelpButton, nullptr},
      {"btnAdd", tr("Add Entry"), QStyle::SP_FileIcon, &TfrmMIB::AddEntry},
      {"btnImportMIB", tr("Import MIB File"), QStyle::SP_ArrowDown, &TfrmMIB::ImportMIBFile},
      {"btnLoad", tr("Load Database"), QStyle::SP_DialogOpenButton, &TfrmMIB::LoadDatabase},
      {"btnSave", tr("Save Database"), QStyle::SP_DialogSaveButton, &TfrmMIB::SaveDatabase},
      {"btnCancel", tr("Cancel"), QStyle::SP_DialogCancelButton, nullptr},
      {"btnUpdate", tr("OK"), QStyle::SP_DialogOkButton, &TfrmMIB::Update},
  };
  for (const Spec& spec : buttons) {
    QAction* action = bar->addAction(style()->standardIcon(spec.icon), spec.text);
    // The bar creates a QToolButton for each action; naming it lets Button() find it later by the
    // same name.
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
    button->setObjectName(QLatin1String(spec.name));
    if (spec.command != nullptr) connect(action, &QAction::triggered, this, spec.command);
  }
  connect(Button("btnHelp"), &QToolButton::clicked, this, [this] { help_.Show(kHelpContext); });
  connect(Button("btnCancel"), &QToolButton::clicked, this, &QDialog::reject);
  // Without a compiler the import button stays disabled; ImportMIBFile also returns early in that
  // case.
  Button("btnImportMIB")->setEnabled(compiler_ != nullptr);
  layout->addWidget(bar);

  auto* header = new QLabel(tr("MIB Details"), this);
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  header->setContentsMargins(12, 4, 12, 4);
  layout->addWidget(header);

  oMIBGrid_ = new QTableWidget(0, 3, this);
  oMIBGrid_->setObjectName("oMIBGrid");
  oMIBGrid_->setHorizontalHeaderLabels({tr("MIB Name"), tr("MIB OID"), tr("MIB Description")});
  oMIBGrid_->setColumnWidth(kName, 120);
  oMIBGrid_->setColumnWidth(kOid, 120);
  oMIBGrid_->setColumnWidth(kDescription, 415);
  oMIBGrid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  oMIBGrid_->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  oMIBGrid_->verticalHeader()->setDefaultSectionSize(oMIBGrid_->fontMetrics().height() + 6);
  oMIBGrid_->setTabKeyNavigation(true);
  oMIBGrid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  oMIBGrid_->setSelectionMode(QAbstractItemView::SingleSelection);
  auto* gridBox = new QVBoxLayout;
  gridBox->setContentsMargins(8, 0, 8, 0);
  gridBox->addWidget(oMIBGrid_);
  layout->addLayout(gridBox, 1);
  setFixedSize(720, 440);
}

// Looks the tool bar button up by object name; returns null for a name not set in the constructor.
QToolButton* TfrmMIB::Button(const char* name) const { return findChild<QToolButton*>(QLatin1String(name)); }

// A cell without an item reads as an empty string.
QString TfrmMIB::Cell(int row, int column) const {
  const QTableWidgetItem* item = oMIBGrid_->item(row, column);
  return item != nullptr ? item->text() : QString();
}

void TfrmMIB::ShowError(const QString& text) { prompts_.Message(this, gui::PromptKind::Error, text); }

// Centres the dialog on the parent. For a parent centred at (500, 400), the 720x440 dialog's rect
// centre is (359, 219), giving a position of (141, 181).
void TfrmMIB::Prepare() {
  FillGrid();
  if (QWidget* main = parentWidget()) move(main->geometry().center() - rect().center());
}

void TfrmMIB::AppendRow(const QString& name, const QString& oid, const QString& description) {
  const int row = oMIBGrid_->rowCount();
  oMIBGrid_->insertRow(row);
  oMIBGrid_->setItem(row, kName, new QTableWidgetItem(name));
  oMIBGrid_->setItem(row, kOid, new QTableWidgetItem(oid));
  oMIBGrid_->setItem(row, kDescription, new QTableWidgetItem(description));
}

// Leaves a blank row when the grid would otherwise be empty, so there is always a row to type
// into; RebuildDatabase drops that row again.
void TfrmMIB::EnsureDataRow() {
  if (oMIBGrid_->rowCount() == 0) AppendRow({}, {}, {});
}

// Discards every grid row and copies the database in index order, converting each byte field for
// display.
void TfrmMIB::FillGrid() {
  oMIBGrid_->setRowCount(0);
  for (std::int32_t i = 0; i < mib_.Count(); ++i) {
    const TMIBItem* item = mib_.ByIndex(i);
    AppendRow(gui::FromBytes(item->Name.View()), gui::FromBytes(item->OID.View()),
              gui::FromBytes(item->Description.View()));
  }
  EnsureDataRow();
}

// The whole database is replaced by the grid's rows, top to bottom, so a row blanked in the grid
// is gone afterwards. Add takes OID, description and name, an order that differs from the grid's
// columns.
void TfrmMIB::RebuildDatabase() {
  mib_.Clear();
  // Rows without a name or an OID are dropped, and so is a row whose OID an upper row has.
  for (int row = 0; row < oMIBGrid_->rowCount(); ++row) {
    const QString name = Cell(row, kName);
    const QString oid = Cell(row, kOid);
    if (!name.isEmpty() && !oid.isEmpty()) {
      mib_.Add(gui::ToBytes(oid), gui::ToBytes(Cell(row, kDescription)), gui::ToBytes(name));
    }
  }
}

void TfrmMIB::AddEntry() {
  AppendRow({}, {}, {});
  // Moves the cursor to the new row's name cell, so typing starts there.
  oMIBGrid_->setCurrentCell(oMIBGrid_->rowCount() - 1, kName);
}

void TfrmMIB::LoadDatabase() {
  if (prompts_.Message(this, gui::PromptKind::Warning, tr("Any unsaved changes will be lost. Continue?"),
                       gui::PromptButtons::YesNo) != gui::PromptAnswer::Yes) {
    return;
  }
  const QString file = prompts_.OpenFileName(this, DatabaseDialog(tr("Load Database"), programDir_));
  if (!file.isEmpty()) {
    try {
      // A false result and a thrown TMIBFileError are reported separately, the latter with its own
      // message.
      if (!mib_.LoadFromFile(QFile::encodeName(file).toStdString())) {
        ShowError(tr("An error has occurred while loading the selected file.\r\nThe file may be corrupted."));
      }
    } catch (const TMIBFileError& error) {
      ShowError(QString::fromLocal8Bit(error.what()));
    }
  }
  // Reached whether a file was picked, loaded or failed, so the grid always shows what the
  // database now holds.
  FillGrid();
}

void TfrmMIB::SaveDatabase() {
  // Grid edits must reach the database before it is written; the rebuild happens even if the save
  // dialog is then cancelled.
  RebuildDatabase();
  const QString file = prompts_.SaveFileName(this, DatabaseDialog(tr("Save Database"), programDir_));
  if (!file.isEmpty() && !mib_.SaveToFile(QFile::encodeName(file).toStdString())) ShowError(kSaveFailed);
  // Refilling shows the rebuilt content, without the rows the rebuild left out.
  FillGrid();
}

// OK rebuilds the database, writes the data file under the program folder, and closes with accept
// even after a failed write, which has already been reported.
void TfrmMIB::Update() {
  RebuildDatabase();
  const QString path = QDir(programDir_).filePath(QString::fromLatin1(kMibFile.data(), kMibFile.size()));
  if (!mib_.SaveToFile(QFile::encodeName(path).toStdString())) ShowError(kSaveFailed);
  accept();
}

void TfrmMIB::ImportMIBFile() {
  if (compiler_ == nullptr) return;
  const QString file = prompts_.OpenFileName(
      this, {tr("Import MIB File"), programDir_, QStringLiteral("MIB Files (*.MIB *.mib *.txt *.my);;All Files (*)"), {}});
  if (file.isEmpty()) return;
  if (prompts_.Message(this, gui::PromptKind::Warning,
                       tr("Would you like to append imported items to the current database?\n\r"
                          "Answering \"No\" will erase all database items before importing the MIB file."),
                       gui::PromptButtons::YesNo) != gui::PromptAnswer::Yes) {
    // Only the grid is cleared here; the database changes on the next rebuild, so Cancel still
    // leaves it untouched.
    oMIBGrid_->setRowCount(0);
  }
  const QString mibs = QDir(programDir_).filePath(QString::fromLatin1(kMibsDir.data(), kMibsDir.size()));
  const TMibCompileResult result = compiler_->Compile(QFile::encodeName(QFileInfo(file).absoluteFilePath()).toStdString(),
                                                      QFile::encodeName(QDir::cleanPath(mibs)).toStdString());
  int added = 0;
  if (result.status == TMibCompileResult::Status::Missing) {
    ShowError(tr("Could not find the MIB Compiler. Please check your installation."));
  } else if (result.status == TMibCompileResult::Status::Rejected || !AppendImported(result.xml, added)) {
    ShowError(kNotImported);
  } else if (added == 0) {
    prompts_.Message(this, gui::PromptKind::Information,
                     tr("No lines were added. Check the MIB file and try again."));
  }
  // Needed because answering No may have emptied the grid and the import may have added nothing.
  EnsureDataRow();
}

bool TfrmMIB::AppendImported(const std::string& xml, int& added) {
  const std::optional<std::vector<TMibObject>> objects = ReadCompilerXml(xml);
  if (!objects) return false;
  // Only the rows that were there before the import are compared: duplicates inside one file
  // are left to the rebuild, which keeps the first.
  const int before = oMIBGrid_->rowCount();
  QStringList known;
  for (int row = 0; row < before; ++row) known.append(Cell(row, kOid).trimmed());
  for (const TMibObject& object : *objects) {
    const QString oid = gui::FromBytes(object.oid).trimmed();
    if (known.contains(oid)) continue;
    // A missing description becomes an empty cell.
    AppendRow(gui::FromBytes(object.name), oid, gui::FromBytes(object.description.value_or("")));
    ++added;
  }
  return true;
}

}  // namespace vanta::admin
