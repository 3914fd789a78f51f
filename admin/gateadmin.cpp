// gateadmin: the configuration front-end. Edits the device database and writes the configuration
// file the gateway reads.
//
//   gateadmin [--screenshot FILE [--window main|device|oid|tag|help|mib|scan] [--select ADDRESS]
//             [--item NAME] [--range FIRST-LAST]]
//
// --screenshot saves a picture of the main window (or of a dialog opened on the device given by
// --select and the row named by --item; the network scan after scanning --range) and ends the
// program; the documentation's pictures are made this way.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include "admin/AddDevice.h"
#include "admin/AddOID.h"
#include "admin/AddTag.h"
#include "admin/FrontEndDiscovery.h"
#include "admin/MIBManager.h"
#include "admin/MainForm.h"
#include "admin/MibCompilerComponent.h"
#include "admin/MibList.h"
#include "admin/NetScan.h"
#include "common/Constants.h"
#include "gui/HelpSystem.h"
#include "gui/Picture.h"
#include "gui/Prompts.h"
#include "snmp/SnmpClient.h"

namespace {

using vanta::admin::TfrmMain;

QString Argument(const QStringList& arguments, const QString& name) {
  const qsizetype at = arguments.indexOf(name);
  return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

// Selects the device node with the address, then in each list the row named `item` (or the first).
void SelectForPicture(TfrmMain& window, const QString& address, const QString& item) {
  const QList<QTreeWidgetItem*> nodes =
      window.DeviceView()->findItems(address, Qt::MatchExactly | Qt::MatchRecursive);
  if (!nodes.isEmpty()) window.DeviceView()->setCurrentItem(nodes.constFirst());
  for (QTreeWidget* list : {window.OIDView(), window.TagView()}) {
    const QList<QTreeWidgetItem*> rows = list->findItems(item, Qt::MatchExactly);
    if (!rows.isEmpty()) {
      list->setCurrentItem(rows.constFirst());
    } else if (list->topLevelItemCount() > 0) {
      list->setCurrentItem(list->topLevelItem(0));
    }
  }
}

// An address as the masked field holds it: each group padded to three characters.
QString MaskedAddress(const QString& address) {
  QStringList groups = address.split(QLatin1Char('.'));
  for (QString& group : groups) group = group.leftJustified(3, QLatin1Char(' '));
  return groups.join(QLatin1Char('.'));
}

// Scans the range "FIRST-LAST" once the scan dialog is open.
void ScanForPicture(vanta::admin::TfrmScan& dialog, const QString& range) {
  const QStringList ends = range.split(QLatin1Char('-'));
  if (ends.size() != 2) return;
  QTimer::singleShot(300, &dialog, [&dialog, ends] {
    dialog.FromField()->setText(MaskedAddress(ends[0]));
    dialog.ToField()->setText(MaskedAddress(ends[1]));
    dialog.StartScan();
    for (int i = 0; i < dialog.ScanView()->topLevelItemCount(); i += 2) {
      dialog.ScanView()->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
  });
}

// Opens the window a picture is wanted of; returns it.
QWidget* OpenForPicture(TfrmMain& window, vanta::admin::TFrontEndDiscovery& discovery,
                        vanta::gui::HelpSystem& help, const QString& name) {
  if (name == QLatin1String("mib")) return &discovery.MibManager(window);
  if (name == QLatin1String("scan")) {
    // The scan dialog is pictured once its scan has completed.
    vanta::admin::TfrmScan& scan = discovery.ScanDialog(window);
    return scan.Status()->text() == QLatin1String("Scan complete!") ? &scan : nullptr;
  }
  if (name == QLatin1String("device")) return &window.DeviceDialog();
  if (name == QLatin1String("oid")) return &window.OIDDialog();
  if (name == QLatin1String("tag")) return &window.TagDialog();
  if (name == QLatin1String("help")) return help.Window();
  return &window;
}

void ScheduleOpen(TfrmMain& window, vanta::admin::TFrontEndDiscovery& discovery,
                  vanta::gui::HelpSystem& help, const QString& name, const QString& range) {
  if (name == QLatin1String("mib")) {
    window.Command("mManageMib")->trigger();
  } else if (name == QLatin1String("scan")) {
    ScanForPicture(discovery.ScanDialog(window), range);
    window.Command("btnDiscover")->trigger();
  } else if (name == QLatin1String("device")) {
    window.CurrentDevice() != nullptr ? window.EditDevice() : window.AddDevice();
  } else if (name == QLatin1String("oid")) {
    window.CurrentDevice() != nullptr && window.OIDView()->topLevelItemCount() > 0 ? window.EditOID()
                                                                                     : window.AddOID();
  } else if (name == QLatin1String("tag")) {
    window.TagView()->topLevelItemCount() > 0 ? window.EditTag()
                                              : window.AddTag(vanta::kKindLinkUtilization);
  } else if (name == QLatin1String("help")) {
    help.Show(1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("gateadmin"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vanta SNMP Tools FrontEnd"));
  QApplication::setApplicationVersion(QStringLiteral("2.0"));
  QApplication::setDesktopFileName(QStringLiteral("gateadmin"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/gateadmin.svg")));
  const QString programDir = QApplication::applicationDirPath();
  const QStringList arguments = QApplication::arguments();

  vanta::gui::HelpSystem help(QDir(programDir).absoluteFilePath(
      QString::fromLatin1(vanta::kHelpDir.data(), vanta::kHelpDir.size())));
  vanta::gui::WidgetPrompts prompts(help);
  vanta::admin::TMIBData mib;
  vanta::admin::LoadStartupMibDatabase(mib, programDir);
  vanta::NetSnmpClient snmp;
  DWORD compilerCookie = 0;
  vanta::admin::RegisterMibCompiler(QDir(programDir).filePath(QStringLiteral("mibc")), &compilerCookie);
  vanta::admin::TComMibCompiler compiler;
  vanta::admin::TFrontEndDiscovery discovery({snmp, mib, &compiler, prompts, help, programDir});
  TfrmMain window({prompts, help, mib, &discovery, programDir});
  window.Start();
  window.show();

  const vanta::gui::PictureRequest picture = vanta::gui::ParsePictureRequest(arguments);
  if (!picture.file.isEmpty()) {
    SelectForPicture(window, Argument(arguments, QStringLiteral("--select")),
                     Argument(arguments, QStringLiteral("--item")));
    const QString name = picture.window;
    const QString range = Argument(arguments, QStringLiteral("--range"));
    vanta::gui::TakePictureWhenShown(
        picture.file, [&window, &discovery, &help, name, range] { ScheduleOpen(window, discovery, help, name, range); },
        [&window, &discovery, &help, name] { return OpenForPicture(window, discovery, help, name); });
  }
  return QApplication::exec();
}
