// gatetray: the server monitor. Shows the gateway's statistics and the scan state of its devices
// once a second and sends its control commands; starts the gateway when it is not running.
//
//   gatetray [--screenshot FILE [--window main|help]]
//
// --screenshot saves a picture of the window once the first poll is on screen (or of the help
// window) and ends the program; the documentation's pictures are made this way.
#include <QDir>
#include <QSystemTrayIcon>

#include "common/Constants.h"
#include "gui/Exceptions.h"
#include "gui/HelpSystem.h"
#include "gui/Picture.h"
#include "gui/Prompts.h"
#include "tray/Main.h"

int main(int argc, char** argv) {
  // Every exception an event handler lets through is written to standard error and the monitor
  // goes on.
  vanta::gui::GuardedApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("gatetray"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vanta SNMP Tools OPC Server Monitor"));
  QApplication::setApplicationVersion(QStringLiteral("2.0"));
  QApplication::setDesktopFileName(QStringLiteral("gatetray"));
  // Hidden in the tray the window is not visible, but the monitor still runs.
  QApplication::setQuitOnLastWindowClosed(false);

  vanta::gui::HelpSystem help(QDir(QApplication::applicationDirPath())
                                  .absoluteFilePath(QString::fromLatin1(vanta::kHelpDir.data(),
                                                                        vanta::kHelpDir.size())));
  vanta::gui::WidgetPrompts prompts(help);
  vanta::tray::TfrmMain window({prompts, help, QSystemTrayIcon::isSystemTrayAvailable()});
  QObject::connect(&window, &vanta::tray::TfrmMain::ended, &app, &QApplication::exit,
                   Qt::QueuedConnection);
  window.Start();

  const vanta::gui::PictureRequest picture = vanta::gui::ParsePictureRequest(QApplication::arguments());
  if (!picture.file.isEmpty()) {
    const bool helpWanted = picture.window == QLatin1String("help");
    vanta::gui::TakePictureWhenShown(
        picture.file,
        [&help, helpWanted] {
          if (helpWanted) help.Show(vanta::tray::kMonitorHelpContext);
        },
        [&window, &help, helpWanted]() -> QWidget* {
          if (helpWanted) return help.Window();
          return window.Polls() > 0 ? &window : nullptr;
        });
  }
  return QApplication::exec();
}
