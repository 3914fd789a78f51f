#include "admin/FrontEndDiscovery.h"

#include <QDir>
#include <QFile>

#include "admin/MIBManager.h"
#include "admin/MainForm.h"
#include "admin/MibList.h"
#include "common/Constants.h"

namespace vanta::admin {

TFrontEndDiscovery::TFrontEndDiscovery(const TDiscoveryServices& services)
    : services_(services), walks_(services.snmp, services.mib, services.prompts) {}

bool TFrontEndDiscovery::Offers(TDiscoveryCommand command) const {
  return command == TDiscoveryCommand::Walks || command == TDiscoveryCommand::MibManager;
}

TfrmMIB& TFrontEndDiscovery::MibManager(TfrmMain& window) {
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

int TFrontEndDiscovery::NetworkScan(TfrmMain&) { return 0; }

void LoadStartupMibDatabase(TMIBData& mib, const QString& programDir) {
  const QString path = QDir(programDir).filePath(QString::fromLatin1(kMibFile.data(), kMibFile.size()));
  try {
    mib.LoadFromFile(QFile::encodeName(path).toStdString());
  } catch (const TMIBFileError&) {
    mib.Clear();
  }
}

}  // namespace vanta::admin
