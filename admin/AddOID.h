// The OID dialog: the OPC name, identifier, data type and first-order filter of one published OID.
#pragma once

#include <cstdint>
#include <string>

#include "admin/EditDialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace vanta {
class TOIDInfo;
}
namespace vanta::gui {
class SpinField;
}

namespace vanta::admin {

struct TOIDSettings {
  std::string OID;
  std::string OPCName;
  std::int32_t DataType = 0;  // 1 = String, 2 = Integer
  bool FilterEnabled = false;
  std::uint32_t FilterTimeConstant = 0;
};

class TfrmOID : public TEditDialog {
  Q_OBJECT

 public:
  TfrmOID(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help);

  // refreshRate: the device's, the shortest time constant a filter may have.
  void PrepareAdd(std::uint32_t refreshRate);
  void PrepareEdit(const TOIDInfo& oid, std::uint32_t refreshRate);
  const TOIDSettings& Result() const { return result_; }

 protected:
  bool Accept() override;
  QWidget* FirstField() const override;

 private:
  void SetTimeConstantBounds(std::uint32_t refreshRate);
  // Filters apply to numbers only; the time constant only to an enabled filter.
  void UpdateFilterControls();

  QLineEdit* txtName_;
  QLineEdit* txtOID_;
  QComboBox* txtType_;
  QCheckBox* chkAVG_;
  gui::SpinField* txtAVG_;
  TOIDSettings result_;
};

}  // namespace vanta::admin
