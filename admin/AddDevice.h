// The device dialog: a device's address, community, name delimiter, SNMP version and polling
// settings, checked before the main window applies them to the device database.
#pragma once

#include <cstdint>
#include <string>

#include "admin/EditDialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace vanta {
class TDeviceInfo;
}
namespace vanta::gui {
class SpinField;
}

namespace vanta::admin {

// What the dialog hands back on OK.
struct TDeviceSettings {
  std::string Address;
  std::string Community;
  std::string Description;
  std::uint8_t Version = 0;
  std::uint32_t GroupReads = 0;
  std::uint32_t RefreshRate = 0;
  bool ScanActive = false;
  std::uint32_t ReadTimeout = 0;
  char NameDelimiter = 0;
  std::uint32_t TrapHoldTime = 0;
};

class TfrmDevice : public TEditDialog {
  Q_OBJECT

 public:
  TfrmDevice(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help);

  void PrepareAdd();
  void PrepareEdit(const TDeviceInfo& device);
  const TDeviceSettings& Result() const { return result_; }

  // The characters the item name delimiter list offers, in order.
  static const QStringList& Delimiters();
  // The address field as typed: four three-character groups with fixed dots.
  static constexpr char kEmptyAddress[] = "   .   .   .   ";

 protected:
  bool Accept() override;
  QWidget* FirstField() const override;

 private:
  // The trap hold time may not be shorter than three polls.
  void FollowRefreshRate();
  // The address in dotted decimal, or an empty text when the field does not hold a valid one.
  QString ParsedAddress() const;

  QLineEdit* txtAddress_;
  QLineEdit* txtDescription_;
  QLineEdit* txtComm_;
  QComboBox* txtOID_;
  QRadioButton* rdV1_;
  QRadioButton* rdV2_;
  gui::SpinField* txtTimeout_;
  gui::SpinField* txtScan_;
  gui::SpinField* txtRefresh_;
  gui::SpinField* txtTrap_;
  QCheckBox* chkActive_;
  TDeviceSettings result_;
};

}  // namespace vanta::admin
