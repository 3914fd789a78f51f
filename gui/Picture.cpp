#include "gui/Picture.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace vanta::gui {

bool SaveWindowPicture(QWidget* window, const QString& file) {
  if (window == nullptr) return false;
  return window->grab().save(file, "PNG");
}

PictureRequest ParsePictureRequest(const QStringList& arguments) {
  PictureRequest request;
  for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--screenshot")) request.file = arguments[i + 1];
    if (arguments[i] == QLatin1String("--window")) request.window = arguments[i + 1];
  }
  return request;
}

void TakePictureWhenShown(const QString& file, std::function<void()> open,
                          std::function<QWidget*()> window) {
  // The save is polled from a timer because a modal dialog opened by `open` runs its own loop.
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, [poll, file, window] {
    QWidget* target = window();
    if (target == nullptr || !target->isVisible()) return;
    poll->stop();
    // One more pass of the loop so layouts and fonts have settled before the grab.
    QTimer::singleShot(200, qApp, [file, target] {
      QApplication::exit(SaveWindowPicture(target, file) ? 0 : 1);
    });
  });
  QTimer::singleShot(0, qApp, [poll, open] {
    poll->start(50);
    if (open) open();
  });
}

}  // namespace vanta::gui
