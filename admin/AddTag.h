// The special item dialog: OPC name, description, parameters (chosen from the device's OIDs) and
// filter of one special item of a given kind.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <QStringList>

#include "admin/EditDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace vanta {
class TTAGInfo;
}
namespace vanta::gui {
class SpinField;
}

namespace vanta::admin {

// One row of the main window's OID list, as the parameter lists offer it.
struct TOIDRow {
  QString oid;
  QString mibName;
};

struct TTagSettings {
  std::string Param1;
  std::string Param2;
  std::string Param3;
  std::string OPCName;
  std::string Description;
  bool FullDuplex = false;
  bool FilterEnabled = false;
  std::uint32_t FilterTimeConstant = 0;
};

class TfrmTag : public TEditDialog {
  Q_OBJECT

 public:
  TfrmTag(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help);

  // rows: the OID list's rows in display order; refreshRate: the device's, the shortest time
  // constant a filter may have.
  void PrepareAdd(std::uint8_t kind, const std::vector<TOIDRow>& rows, std::uint32_t refreshRate);
  void PrepareEdit(const TTAGInfo& tag, const std::vector<TOIDRow>& rows, std::uint32_t refreshRate);
  const TTagSettings& Result() const { return result_; }

  // "Delta Item", "Statistical Item - Link/Segment Utilization", ... for a kind.
  static QString KindTitle(std::uint8_t kind);
  // The menu captions of the ten add commands, by kind.
  static QString KindMenuText(std::uint8_t kind);

 protected:
  bool Accept() override;
  QWidget* FirstField() const override;

 private:
  void Reset(const std::vector<TOIDRow>& rows, std::uint32_t refreshRate);
  void ApplyKindLayout(std::uint8_t kind);
  void FillParameterLists(const std::array<QStringList, 3>& lists);
  // Narrows each used parameter's list to the rows with the MIB name its kind needs.
  void ApplyMibFilter();
  void UpdateFilterControls();
  QString ParameterValue(int index) const;

  QLineEdit* txtName_;
  QLineEdit* txtDesc_;
  QCheckBox* chkFilter_;
  std::array<QLabel*, 3> lblParam_;
  std::array<QComboBox*, 3> txtParam_;
  std::array<QLabel*, 3> lblHint_;
  QCheckBox* chkFull_;
  QCheckBox* chkAVG_;
  gui::SpinField* txtAVG_;

  std::uint8_t kind_ = 0;
  bool filterControls_ = true;  // whether the kind uses the 1st order filter
  QStringList entries_;         // "OID - (MIB name)" per OID row
  QStringList mibNames_;        // MIB name per OID row
  TTagSettings result_;
};

}  // namespace vanta::admin
