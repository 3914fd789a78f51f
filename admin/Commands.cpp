// The main window's commands: loading, creating, saving and publishing the device database, and
// adding, editing and removing devices, OIDs and special items through the dialogs.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTreeWidget>
#include <algorithm>

#include "admin/AddDevice.h"
#include "admin/AddOID.h"
#include "admin/AddTag.h"
#include "admin/MainForm.h"
#include "common/Constants.h"
#include "gui/Prompts.h"
#include "gui/Text.h"

namespace vanta::admin {
namespace {

// Message texts shared by several of the commands below.
const QString kLoadingText = QStringLiteral("Loading. Please wait......");
const QString kLoadFailed =
    QStringLiteral("An error has occurred while loading the selected file.\r\nThe file may be corrupted.");
const QString kSaveFailed = QStringLiteral("An error has occurred while saving the selected file.");
const QString kItemRefused =
    QStringLiteral("There is another item with this object identifier or OPC Name.");
const QString kInternalError = QStringLiteral("Internal Error.");
const QString kNoOIDs =
    QStringLiteral("There are no OIDs in the list. You must scan or add at least one OID item.");
const QString kTagNameUsed = QStringLiteral("There is one OPC item already using this name.");

// Rows of MIB-II tables that come and go with the device's traffic; publishing them makes little
// sense, so Select All can leave them out.
constexpr const char* kDynamicTablePrefixes[] = {
    "1.3.6.1.2.1.3.1.1", "1.3.6.1.2.1.4.21.1", "1.3.6.1.2.1.4.22.1",
    "1.3.6.1.2.1.6.13.1", "1.3.6.1.2.1.7.5.1", "1.3.6.1.2.1.8.5.1"};

// A prefix test on characters that ignores case: "1.3.6.1.2.1.4.21.1.7.10.0.0.0" starts with the
// second prefix, so it counts as dynamic.
bool InDynamicTable(std::string_view oid) {
  return std::any_of(std::begin(kDynamicTablePrefixes), std::end(kDynamicTablePrefixes),
                     [oid](std::string_view prefix) {
                       return oid.size() >= prefix.size() &&
                              std::equal(prefix.begin(), prefix.end(), oid.begin(), [](char a, char b) {
                                return std::tolower(static_cast<unsigned char>(a)) ==
                                       std::tolower(static_cast<unsigned char>(b));
                              });
                     });
}

gui::FileDialogOptions ProfileDialog(const QString& title) {
  return {title, QString::fromLatin1(kProfilesDir.data(), kProfilesDir.size()),
          QStringLiteral("Vanta SNMP Tools Server Profiles (*.VSP)"), QStringLiteral("VSP")};
}

// The OID column of each selected row of the OID list, or the caption of each selected special item.
std::vector<std::string> SelectedKeys(const QTreeWidget* view, int column) {
  // The keys are copied out as bytes first, so the callers can remove entries while they walk a
  // list that does not change.
  std::vector<std::string> keys;
  for (const QTreeWidgetItem* row : view->selectedItems()) keys.push_back(gui::ToBytes(row->text(column)));
  return keys;
}

}  // namespace

// True only when the user answers Yes to the warning.
bool TfrmMain::AskToDiscard() {
  return prompts_.Message(this, gui::PromptKind::Warning,
                          tr("Any unsaved changes or configurations will be lost.\r\nContinue?"),
                          gui::PromptButtons::YesNo) == gui::PromptAnswer::Yes;
}

// Runs before the device list is cleared, reloaded or loses the current device, so current_ never
// refers to a device from the old list. The OID header and the status line are reset along with
// it.
void TfrmMain::ForgetCurrentDevice() {
  current_ = nullptr;
  lblOIDHeader_->setText(tr("Device OID/OPC List"));
  statusDescription_->clear();
}

// All three views are rebuilt from devices_ between EnterBusy and Idle.
void TfrmMain::Reshow(const QString& busyText) {
  EnterBusy(busyText);
  RebuildTree();
  RefillOIDList();
  RefillTagList();
  Idle();
}

void TfrmMain::LoadServerProfile() {
  if (!AskToDiscard()) return;
  ForgetCurrentDevice();
  // Enters the program directory first, so kConfigFile is found relative to it when the name is a
  // relative path.
  EnterProgramDir();
  // The views are rebuilt even when loading fails, showing whatever devices_ holds at that point.
  if (Load(std::string(kConfigFile)) != LoadOutcome::Loaded) ShowError(kLoadFailed);
  Reshow(kLoadingText);
}

void TfrmMain::NewProfile() {
  if (!AskToDiscard()) return;
  ForgetCurrentDevice();
  devices_.Clear();
  Reshow(kLoadingText);
}

void TfrmMain::LoadProfile() {
  if (!AskToDiscard()) return;
  EnterProgramDir();
  const QString file = prompts_.OpenFileName(this, ProfileDialog(tr("Load Profile")));
  // A cancelled dialog returns here, before the current device is forgotten, so everything stays
  // as it was.
  if (file.isEmpty()) return;
  ForgetCurrentDevice();
  EnterBusy(tr("Loading File. Please wait......"));
  // encodeName turns the path into the local 8-bit file name encoding.
  if (Load(QFile::encodeName(file).toStdString()) != LoadOutcome::Loaded) ShowError(kLoadFailed);
  RebuildTree();
  RefillOIDList();
  RefillTagList();
  Idle();
}

// Saving asks for no confirmation, since nothing in memory is lost.
void TfrmMain::SaveProfile() {
  EnterProgramDir();
  const QString file = prompts_.SaveFileName(this, ProfileDialog(tr("Save Profile")));
  if (file.isEmpty()) return;
  EnterBusy(tr("Saving File. Please wait......"));
  // Written beside the target and renamed over it: a failed save leaves the old profile whole.
  if (!devices_.SaveToFile(QFile::encodeName(file).toStdString())) ShowError(kSaveFailed);
  Idle();
}

void TfrmMain::UpdateServer() {
  if (prompts_.Message(this, gui::PromptKind::Warning,
                       tr("Only the selected items will be published.\r\nAll settings will be updated. Continue?"),
                       gui::PromptButtons::YesNo) != gui::PromptAnswer::Yes) {
    return;
  }
  // Every unselected OID and special item of every device is removed from the in-memory database
  // before it is written, so they are gone from the loaded profile too.
  for (std::int32_t i = 0; i < devices_.Count(); ++i) {
    TDeviceInfo* device = devices_.ByIndex(static_cast<std::uint32_t>(i));
    std::vector<std::string> oids;
    for (std::int32_t j = 0; j < device->OIDCount(); ++j) {
      const TOIDInfo* oid = device->OIDByIndex(static_cast<std::uint32_t>(j));
      // Keys are gathered first and removed afterwards, because removing by index inside the loop
      // would shift later entries and skip some.
      if (!oid->Selected) oids.push_back(oid->OID.Str());
    }
    for (const std::string& oid : oids) device->RemoveOID(oid);
    std::vector<std::string> tags;
    for (std::int32_t j = 0; j < device->TagCount(); ++j) {
      const TTAGInfo* tag = device->TagByIndex(static_cast<std::uint32_t>(j));
      if (!tag->Selected) tags.push_back(tag->OPCName.Str());
    }
    for (const std::string& tag : tags) device->RemoveTag(tag);
  }
  EnterBusy(tr("Updating the server. Please wait......"));
  EnterProgramDir();
  // The gateway may read the live file at any moment: it is replaced whole, never rewritten in place.
  const bool saved = devices_.SaveToFile(std::string(kConfigFile));
  // The device tree is not rebuilt, since only OIDs and special items were removed.
  RefillOIDList();
  RefillTagList();
  Idle();
  if (saved) {
    prompts_.Message(this, gui::PromptKind::Information,
                     tr("Settings updated.\r\nRestart the server for changes to take effect."));
  } else {
    ShowError(kSaveFailed);
  }
}

void TfrmMain::AddDevice() {
  frmDevice_->PrepareAdd();
  if (frmDevice_->exec() == QDialog::Accepted) {
    const TDeviceSettings& in = frmDevice_->Result();
    // Add takes no trap hold time, so after a successful add it is set on the device found by its
    // address.
    if (devices_.Add(in.Address, in.Community, in.NameDelimiter, in.ReadTimeout, in.RefreshRate,
                     in.GroupReads, in.ScanActive, in.Version, in.Description)) {
      devices_.Find(in.Address)->TrapHoldTime = in.TrapHoldTime;
    } else {
      ShowError(tr("Could not Add the specified device."));
    }
  }
  // Also runs when the dialog is cancelled, rebuilding every view.
  Reshow(kLoadingText);
}

void TfrmMain::EditDevice() {
  if (current_ == nullptr) return;
  frmDevice_->PrepareEdit(*current_);
  if (frmDevice_->exec() != QDialog::Accepted) return;
  const TDeviceSettings& in = frmDevice_->Result();
  // Edit is refused when another device already has the new address; nothing else is changed in
  // that case.
  if (!devices_.Edit(current_, in.Address, in.Community, in.Description, in.ReadTimeout,
                     in.RefreshRate, in.GroupReads, in.Version, in.NameDelimiter)) {
    ShowError(tr("There is another device with this IP address."));
    return;
  }
  // The scan state and the trap hold time are not part of Edit, so they are applied after it
  // succeeds.
  current_->SetScanActive(in.ScanActive);
  current_->TrapHoldTime = in.TrapHoldTime;
  statusDescription_->setText(tr("Device Description: ") + gui::FromBytes(in.Description));
  RebuildTree();
  // The node is selected by the address after the edit, which may differ from the address before
  // it.
  SelectDeviceNode(gui::FromBytes(current_->Address.View()));
}

void TfrmMain::RemoveDevice() {
  if (current_ == nullptr) return;
  const QString address = gui::FromBytes(current_->Address.View());
  if (prompts_.Message(this, gui::PromptKind::Confirmation,
                       tr("Do you want to remove the device ") + address + tr(" ?"),
                       gui::PromptButtons::YesNo) != gui::PromptAnswer::Yes) {
    return;
  }
  // The address was read before ForgetCurrentDevice clears current_.
  devices_.Remove(gui::ToBytes(address));
  ForgetCurrentDevice();
  Reshow(kLoadingText);
}

void TfrmMain::AddOID() {
  if (current_ == nullptr) {
    ShowError(kInternalError);
    return;
  }
  frmOID_->PrepareAdd(current_->RefreshRate);
  if (frmOID_->exec() != QDialog::Accepted) return;
  const TOIDSettings& in = frmOID_->Result();
  // Two OIDs under one OPC name would publish two items with one item ID, so a used name is
  // refused here as it is when an OID is edited or renamed.
  const bool nameUsed = [&] {
    for (std::int32_t i = 0; i < current_->OIDCount(); ++i) {
      if (current_->OIDByIndex(static_cast<std::uint32_t>(i))->OPCName == in.OPCName) return true;
    }
    return false;
  }();
  // AddOID can also refuse the OID; that case shows the same message.
  if (nameUsed || !current_->AddOID(in.OID, in.OPCName, false, in.DataType, "")) {
    ShowError(kItemRefused);
  } else {
    // The filter settings are not AddOID arguments, so they are set on the OID found again by its
    // identifier.
    TOIDInfo* oid = current_->FindOID(in.OID);
    oid->FilterEnabled = in.FilterEnabled;
    oid->FilterTimeConstant = in.FilterTimeConstant;
  }
  EnterBusy(kLoadingText);
  RefillOIDList();
  Idle();
}

void TfrmMain::EditOID() {
  const QList<QTreeWidgetItem*> rows = oDeviceOIDView_->selectedItems();
  // Column 1 of the first selected row holds the OID. No device, no selection and an unknown OID
  // all end in the internal error.
  TOIDInfo* oid = current_ == nullptr || rows.isEmpty()
                      ? nullptr
                      : current_->FindOID(gui::ToBytes(rows.constFirst()->text(1)));
  if (oid == nullptr) {
    ShowError(kInternalError);
    return;
  }
  frmOID_->PrepareEdit(*oid, current_->RefreshRate);
  if (frmOID_->exec() != QDialog::Accepted) return;
  const TOIDSettings& in = frmOID_->Result();
  // A refused edit shows kItemRefused and leaves the filter settings untouched.
  if (!current_->EditOID(oid, in.OID, in.DataType, in.OPCName)) {
    ShowError(kItemRefused);
    return;
  }
  oid->FilterTimeConstant = in.FilterTimeConstant;
  oid->FilterEnabled = in.FilterEnabled;
  EnterBusy(kLoadingText);
  RefillOIDList();
  Idle();
}

void TfrmMain::RemoveOIDs() {
  if (current_ == nullptr) return;
  // Column 1 holds the OID of each selected row.
  for (const std::string& oid : SelectedKeys(oDeviceOIDView_, 1)) current_->RemoveOID(oid);
  EnterBusy(kLoadingText);
  RefillOIDList();
  Idle();
}

void TfrmMain::SelectAllOIDs() {
  if (current_ == nullptr) return;
  EnterBusy(tr("Processing OID data. Please wait......"));
  // The busy text stays up while the question is asked. Only Yes filters; No and Help both select
  // every OID. With the filter on, an OID under 1.3.6.1.2.1.4.22.1 ends up unselected.
  const bool filter =
      prompts_.Message(this, gui::PromptKind::Confirmation,
                       tr("Try to filter dynamic SNMP table OIDs from selection?"),
                       gui::PromptButtons::YesNoHelp, 1008) == gui::PromptAnswer::Yes;
  for (std::int32_t i = 0; i < current_->OIDCount(); ++i) {
    TOIDInfo* oid = current_->OIDByIndex(static_cast<std::uint32_t>(i));
    oid->Selected = !(filter && InDynamicTable(oid->OID.View()));
  }
  RefillOIDList();
  RefillTagList();
  Idle();
}

void TfrmMain::SetAllOIDsSelected(bool selected) {
  if (current_ == nullptr) return;
  EnterBusy(tr("Processing OID data. Please wait......"));
  for (std::int32_t i = 0; i < current_->OIDCount(); ++i) {
    current_->OIDByIndex(static_cast<std::uint32_t>(i))->Selected = selected;
  }
  RefillOIDList();
  RefillTagList();
  Idle();
}

void TfrmMain::AddTag(std::uint8_t kind) {
  if (oDeviceOIDView_->topLevelItemCount() == 0) {
    ShowError(kNoOIDs);
    return;
  }
  // The dialog lists the OID view's rows. Without a current device, the time constant's lower
  // bound falls back to 1000 ms.
  frmTag_->PrepareAdd(kind, OIDRows(), current_ != nullptr ? current_->RefreshRate : 1000);
  if (frmTag_->exec() != QDialog::Accepted) return;
  // Without a current device, the dialog's result is dropped.
  if (current_ == nullptr) {
    ShowError(kInternalError);
    return;
  }
  const TTagSettings& in = frmTag_->Result();
  // Trap items have no filter; only link utilization knows duplex.
  const bool trap = IsTrapKind(kind);
  // For trap kinds, the filter is forced off with a time constant of 1000, and duplex is kept only
  // for Link Utilization.
  const bool added = current_->AddTag(in.Param1, in.Param2, in.Param3, kind, in.OPCName,
                                      in.Description, false, !trap && in.FilterEnabled,
                                      trap ? 1000 : in.FilterTimeConstant,
                                      kind == kKindLinkUtilization && in.FullDuplex);
  // Any refused add is reported as a name clash.
  if (!added) ShowError(kTagNameUsed);
  RefillTagList();
}

void TfrmMain::EditTag() {
  const QList<QTreeWidgetItem*> rows = oDeviceSPList_->selectedItems();
  if (current_ == nullptr || rows.isEmpty()) return;
  // Column 0 of the first selected row holds the item's OPC name.
  TTAGInfo* tag = current_->FindTag(gui::ToBytes(rows.constFirst()->text(0)));
  if (tag == nullptr) return;
  if (oDeviceOIDView_->topLevelItemCount() == 0) {
    ShowError(kNoOIDs);
    return;
  }
  frmTag_->PrepareEdit(*tag, OIDRows(), current_->RefreshRate);
  if (frmTag_->exec() != QDialog::Accepted) return;
  const TTagSettings& in = frmTag_->Result();
  // EditTag takes no filter settings, so they are written only after it succeeds.
  if (!current_->EditTag(tag, in.Param1, in.Param2, in.Param3, in.OPCName, in.Description,
                         in.FullDuplex)) {
    ShowError(kTagNameUsed);
    return;
  }
  tag->FilterTimeConstant = in.FilterTimeConstant;
  tag->FilterEnabled = in.FilterEnabled;
  RefillTagList();
}

void TfrmMain::RemoveTags() {
  if (current_ == nullptr) return;
  // Column 0 holds the OPC name of each selected item.
  for (const std::string& name : SelectedKeys(oDeviceSPList_, 0)) current_->RemoveTag(name);
  RefillTagList();
}

void TfrmMain::SetAllTagsSelected(bool selected) {
  if (current_ == nullptr) return;
  EnterBusy(tr("Processing TAG data. Please wait......"));
  for (std::int32_t i = 0; i < current_->TagCount(); ++i) {
    current_->TagByIndex(static_cast<std::uint32_t>(i))->Selected = selected;
  }
  RefillOIDList();
  RefillTagList();
  Idle();
}

}  // namespace vanta::admin
