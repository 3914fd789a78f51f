// opcwatch: the OPC client viewer. Connects to the local gateway (starting it when it is not
// running), browses its address space, samples chosen items into charts and exports them as CSV.
//
//   opcwatch [--screenshot FILE [--window main|chart|tag|alarm|alarms|help] [--chart NAME
//            --tags ID,ID... [--alarm THRESHOLD] [--capture MS]]]
//
// --screenshot saves a picture of the main window or a dialog and ends the program; --chart makes
// a chart of the given items first and selects it, --alarm gives its tags an alarm at that
// threshold, --capture captures for that long before the picture. The documentation's pictures
// are made this way.
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QTreeWidget>

#include "common/Clock.h"
#include "common/Constants.h"
#include "gui/Exceptions.h"
#include "gui/HelpSystem.h"
#include "gui/Picture.h"
#include "gui/Prompts.h"
#include "viewer/AddChart.h"
#include "viewer/AddTag.h"
#include "viewer/AlarmConfig.h"
#include "viewer/AlarmManager.h"
#include "viewer/MainForm.h"

namespace {

using vanta::viewer::TfrmMain;

QString Argument(const QStringList& arguments, const QString& name) {
  const qsizetype at = arguments.indexOf(name);
  return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

// A chart of the given items, selected, as an operator builds one; a threshold above 0 gives
// every tag an alarm.
void MakeChart(TfrmMain& window, const QString& name, const QStringList& items, int threshold) {
  vanta::viewer::TChartSettings settings;
  settings.Name = name.toStdString();
  settings.WindowSamples = 60;
  window.Charts().AddChart(settings);
  vanta::viewer::TChartInfo& chart = *window.Charts().GetChart(window.Charts().Count() - 1);
  for (const QString& item : items) {
    vanta::viewer::TChartItemInfo& tag = *chart.GetTag(chart.AddTag(item.toStdString()));
    tag.AlarmEnabled = threshold > 0;
    tag.AlarmThreshold = threshold > 0 ? threshold : 50;
    tag.AlarmDeadband = 10;
  }
  window.Charts().Select(settings.Name);
  window.ShowProfile();
}

// "Alarm Settings" as an operator has filled them in.
void ShowAlarmSettings(TfrmMain& window) {
  vanta::viewer::TAlarmSettings& s = window.Charts().Alarms;
  s.AlarmWaitEnabled = true;
  s.AlarmWaitSeconds = 60;
  s.MailEnabled = true;
  s.MailSource = "opcwatch@example.org";
  s.MailDestination = "operator@example.org";
  s.SmtpHost = "127.0.0.1";
  s.SmtpPort = 25;
  s.SmtpUser = "alarms";
  s.SmtpPassword = "password";
  window.AlarmSettings();
}

}  // namespace

int main(int argc, char** argv) {
  vanta::gui::GuardedApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("opcwatch"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vanta Opcwatch"));
  QApplication::setApplicationVersion(QStringLiteral("2.0"));
  QApplication::setDesktopFileName(QStringLiteral("opcwatch"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/opcwatch.svg")));
  const QString programDir = QApplication::applicationDirPath();
  const QStringList arguments = QApplication::arguments();

  vanta::gui::HelpSystem help(QDir(programDir).absoluteFilePath(
      QString::fromLatin1(vanta::kHelpDir.data(), vanta::kHelpDir.size())));
  vanta::gui::WidgetPrompts prompts(help);
  TfrmMain window({prompts, help, QDir::currentPath(), vanta::SystemClock()});
  if (!window.Start()) return 1;
  window.show();

  const vanta::gui::PictureRequest picture = vanta::gui::ParsePictureRequest(arguments);
  if (!picture.file.isEmpty()) {
    const QString chart = Argument(arguments, QStringLiteral("--chart"));
    if (!chart.isEmpty()) {
      MakeChart(window, chart, Argument(arguments, QStringLiteral("--tags")).split(',', Qt::SkipEmptyParts),
                Argument(arguments, QStringLiteral("--alarm")).toInt());
    }
    const int captureMs = Argument(arguments, QStringLiteral("--capture")).toInt();
    if (captureMs > 0) window.StartCapture();
    auto* started = new QElapsedTimer;
    started->start();
    const QString name = picture.window;
    vanta::gui::TakePictureWhenShown(
        picture.file,
        [&window, &help, name] {
          if (name == QLatin1String("chart")) window.AddChart();
          if (name == QLatin1String("tag")) {
            window.ItemList()->setCurrentItem(window.ItemList()->topLevelItem(0));
            window.EditTag();
          }
          if (name == QLatin1String("alarm")) ShowAlarmSettings(window);
          if (name == QLatin1String("alarms")) window.ManageAlarms();
          if (name == QLatin1String("help")) help.Show(1015);
        },
        [&window, &help, name, started, captureMs]() -> QWidget* {
          if (started->elapsed() < captureMs) return nullptr;
          if (name == QLatin1String("chart")) return &window.ChartDialog();
          if (name == QLatin1String("tag")) return &window.TagDialog();
          if (name == QLatin1String("alarm")) return &window.AlarmDialog();
          if (name == QLatin1String("alarms")) return &window.AlarmListDialog();
          if (name == QLatin1String("help")) return help.Window();
          return &window;
        });
  }
  return QApplication::exec();
}
