// The "Manage MIB Database" dialog (`TfrmMIB`): the MIB database as an editable grid, with entries
// added by hand, imported from MIB source files through the MIB compiler, or loaded from and saved
// to .ADB files. Grid edits reach the database on OK (which also writes ../DATA/ServerMib.dat) and
// on Save Database; Cancel leaves the data file alone.
#pragma once

#include <QDialog>
#include <QString>

class QTableWidget;
class QToolButton;

namespace vanta::gui {
class HelpSystem;
class Prompts;
}  // namespace vanta::gui

namespace vanta::admin {

class TMIBData;
class TMibCompiler;

class TfrmMIB : public QDialog {
  Q_OBJECT

 public:
  // compiler: none leaves "Import MIB File" disabled. programDir: the program's folder, where the
  // file dialogs start and ../DATA and ../MIBS are found.
  TfrmMIB(QWidget* parent, TMIBData& mib, TMibCompiler* compiler, gui::Prompts& prompts,
          gui::HelpSystem& help, const QString& programDir);

  // Fills the grid from the database; done before each opening.
  void Prepare();

  QTableWidget* Grid() const { return oMIBGrid_; }
  QToolButton* Button(const char* name) const;

  void AddEntry();
  void ImportMIBFile();
  void LoadDatabase();
  void SaveDatabase();
  void Update();  // OK

 private:
  void FillGrid();
  void RebuildDatabase();
  void AppendRow(const QString& name, const QString& oid, const QString& description);
  // Keeps at least one data row below the header.
  void EnsureDataRow();
  // Appends the compiler's objects whose OID no row before the import has; how many were added.
  // False when the output could not be read.
  bool AppendImported(const std::string& xml, int& added);
  void ShowError(const QString& text);
  QString Cell(int row, int column) const;

  TMIBData& mib_;
  TMibCompiler* compiler_;
  gui::Prompts& prompts_;
  gui::HelpSystem& help_;
  QString programDir_;
  QTableWidget* oMIBGrid_;
};

}  // namespace vanta::admin
