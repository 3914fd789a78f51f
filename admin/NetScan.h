// The "SNMP Network Scan" dialog (`TfrmScan`): finds SNMP agents in a range of IPv4 addresses (a
// GET of sysDescr.0 with the community "public") and gives the main window the ones the operator
// checks, to be added as devices.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/ClientCalls.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QTreeWidget;
class QPushButton;

namespace vanta {
class SnmpClient;
}
namespace vanta::gui {
class HelpSystem;
class Prompts;
class SpinField;
}  // namespace vanta::gui

namespace vanta::admin {

struct TScanResult {
  std::string address;
  std::string description;  // at most 255 characters
};

// An IPv4 address as a number, first group most significant.
using TAddress = std::uint32_t;

// The address a masked field ("nnn.nnn.nnn.nnn", groups padded with spaces) holds, or none when a
// group is no number, the first three exceed 255, the fourth exceeds 254 or all four are 0.
std::optional<TAddress> ParseScanAddress(const QString& masked);
std::string AddressText(TAddress address);

class TfrmScan : public QDialog {
  Q_OBJECT

 public:
  // window: how many requests may be in flight ahead of the address being shown.
  TfrmScan(QWidget* parent, SnmpClient& client, gui::Prompts& prompts, gui::HelpSystem& help,
           std::size_t window = 64);
  ~TfrmScan() override;

  // Resets the fields, the list and the results; done before each opening.
  void Prepare();
  const std::vector<TScanResult>& Results() const { return results_; }
  bool Scanning() const { return scanning_; }

  QLineEdit* FromField() const { return txtFrom_; }
  QLineEdit* ToField() const { return txtTo_; }
  gui::SpinField* TimeoutField() const { return txtTimeout_; }
  QTreeWidget* ScanView() const { return oScanView_; }
  QLabel* Status() const { return lblStatus_; }
  QProgressBar* Bar() const { return oBar_; }
  QPushButton* StartButton() const { return btnStart_; }
  QPushButton* StopButton() const { return btnCancel_; }
  QToolButton* Button(const char* name) const;

  void StartScan();
  void StopScan();

 protected:
  void reject() override;

 private:
  void SetIdleControls(bool idle);
  // Scans the range; true when Stop ended it.
  bool Scan(TAddress first, TAddress last);
  void SetAllChecked(bool checked);
  void Accept();

  SnmpClient& client_;
  gui::Prompts& prompts_;
  gui::HelpSystem& help_;
  const std::size_t window_;
  bool stopRequest_ = false;
  bool scanning_ = false;
  std::vector<TScanResult> results_;

  QLineEdit* txtFrom_;
  QLineEdit* txtTo_;
  gui::SpinField* txtTimeout_;
  QPushButton* btnStart_;
  QPushButton* btnCancel_;
  QLabel* lblStatus_;
  QProgressBar* oBar_;
  QTreeWidget* oScanView_;
  gui::UiTasks wakeups_;  // answers of the workers wake the UI thread through these
};

}  // namespace vanta::admin
