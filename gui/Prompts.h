// Message boxes and file dialogs of the desktop programs, behind one small interface: production
// shows real Qt dialogs (WidgetPrompts); tests answer them without a modal loop.
#pragma once

#include <QString>

class QWidget;

namespace vanta::gui {

class HelpSystem;

enum class PromptKind { Information, Warning, Error, Confirmation };
enum class PromptButtons { Ok, YesNo, YesNoCancel, YesNoHelp };
enum class PromptAnswer { Ok, Yes, No, Cancel, Help };

struct FileDialogOptions {
  QString title;
  QString initialDir;
  QString filter;         // Qt form: "Description (*.EXT)"
  QString defaultSuffix;  // without the dot
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A modal message; helpContext (0 = none) is the page a Help button opens.
  virtual PromptAnswer Message(QWidget* parent, PromptKind kind, const QString& text,
                               PromptButtons buttons = PromptButtons::Ok, int helpContext = 0) = 0;
  // The chosen existing file, or an empty text when the operator cancelled.
  virtual QString OpenFileName(QWidget* parent, const FileDialogOptions& options) = 0;
  // The chosen file (overwriting confirmed), or an empty text when the operator cancelled.
  virtual QString SaveFileName(QWidget* parent, const FileDialogOptions& options) = 0;
};

// Real QMessageBox and QFileDialog. A Help button opens the help at the message's context.
class WidgetPrompts : public Prompts {
 public:
  explicit WidgetPrompts(HelpSystem& help) : help_(help) {}
  PromptAnswer Message(QWidget* parent, PromptKind kind, const QString& text,
                       PromptButtons buttons, int helpContext) override;
  QString OpenFileName(QWidget* parent, const FileDialogOptions& options) override;
  QString SaveFileName(QWidget* parent, const FileDialogOptions& options) override;

 private:
  HelpSystem& help_;
};

}  // namespace vanta::gui
