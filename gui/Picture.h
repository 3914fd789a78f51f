// Pictures of windows for the documentation: "--screenshot FILE" on a desktop program's command
// line saves the named window as a PNG once it is shown, then ends the program.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace vanta::gui {

// Saves what the widget shows now (without window frame) as an image; false when it could not.
bool SaveWindowPicture(QWidget* window, const QString& file);

struct PictureRequest {
  QString file;    // --screenshot FILE; empty when no picture is wanted
  QString window;  // --window NAME (the program decides the names; empty = main window)
};
PictureRequest ParsePictureRequest(const QStringList& arguments);

// Once the event loop runs: calls open (which may show a modal dialog, so it runs from a timer),
// and when the window it names is on screen and laid out, saves it and ends the application
// with 0 (1 when the picture could not be saved).
void TakePictureWhenShown(const QString& file, std::function<void()> open,
                          std::function<QWidget*()> window);

}  // namespace vanta::gui
