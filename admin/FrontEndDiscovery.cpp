/*
 * Connects the discovery commands to their dialogs and to the device walks. The MIB manager and
 * the scan dialog are made once, as children of the window, and then reused. A network scan adds
 * its chosen devices to the window's database, and the start-up load of the MIB database also
 * lives here.
 */
#include "admin/FrontEndDiscovery.h"

#include <QDir>
#include <QFile>

#include "admin/MIBManager.h"
#include "admin/MainForm.h"
#include "admin/NetScan.h"
#include "admin/MibList.h"
#include "common/Constants.h"

namespace vanta::admin {

TFrontEndDiscovery::TFrontEndDiscovery(const TDiscoveryServices& services)
    : services_(services), walks_(services.snmp, services.mib, services.prompts) {}

TfrmMIB& TFrontEndDiscovery::MibManager(TfrmMain& window) {
  // The dialog is made for the first window passed in; later calls return that same dialog
  // whatever window they pass.
  if (frmMIB_ == nullptr) {
    frmMIB_ = new TfrmMIB(&window, services_.mib, services_.compiler, services_.prompts, services_.help,
                          services_.programDir);
  }
  return *frmMIB_;
}

bool TFrontEndDiscovery::ManageMibDatabase(TfrmMain& window) {
  TfrmMIB& dialog = MibManager(window);
  dialog.Prepare();
  return dialog.exec() == QDialog::Accepted;
}

TfrmScan& TFrontEndDiscovery::ScanDialog(TfrmMain& window) {
  if (frmScan_ == nullptr) frmScan_ = new TfrmScan(&window, services_.snmp, services_.prompts, services_.help);
  return *frmScan_;
}

int TFrontEndDiscovery::NetworkScan(TfrmMain& window) {
  TfrmScan& dialog = ScanDialog(window);
  dialog.Prepare();
  // The result of exec is ignored: the results are read whether the dialog was closed with OK or
  // Cancel.
  dialog.exec();
  int added = 0;
  for (const TScanResult& found : dialog.Results()) {
    // Devices found by a scan start unpolled, with the defaults of a new device; an address the
    // list has already is left alone.
    if (window.Database().Add(found.address, "public", '.', 100, 5000, 50, false, 0, found.description)) {
      ++added;
    }
  }
  return added;
}

void LoadStartupMibDatabase(TMIBData& mib, const QString& programDir) {
  const QString path = QDir(programDir).filePath(QString::fromLatin1(kMibFile.data(), kMibFile.size()));
  try {
    mib.LoadFromFile(QFile::encodeName(path).toStdString());
  } catch (const TMIBFileError&) {
    mib.Clear();
  }
}

}  // namespace vanta::admin
