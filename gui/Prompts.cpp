/*
 * Maps the prompt kinds and button sets onto QMessageBox, runs the box modally and maps the
 * pressed button back to a PromptAnswer. The two file dialogs run modally in the same way and
 * return the chosen path, or an empty string when the user chooses nothing.
 */
#include "gui/Prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "gui/HelpSystem.h"

namespace vanta::gui {
namespace {

QMessageBox::Icon IconOf(PromptKind kind) {
  switch (kind) {
    case PromptKind::Information: return QMessageBox::Information;
    case PromptKind::Warning: return QMessageBox::Warning;
    case PromptKind::Error: return QMessageBox::Critical;
    case PromptKind::Confirmation: return QMessageBox::Question;
  }
  // Reached only for a value outside the enumerators; such a box gets no icon.
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(PromptButtons buttons) {
  switch (buttons) {
    case PromptButtons::Ok: return QMessageBox::Ok;
    case PromptButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case PromptButtons::YesNoHelp: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Help;
  }
  // A value outside the enumerators falls back to a single Ok button.
  return QMessageBox::Ok;
}

PromptAnswer AnswerOf(int button) {
  switch (button) {
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Help: return PromptAnswer::Help;
    case QMessageBox::Ok: return PromptAnswer::Ok;
    // Any other result of exec, Cancel among them, is reported as Cancel.
    default: return PromptAnswer::Cancel;
  }
}

}  // namespace

PromptAnswer WidgetPrompts::Message(QWidget* parent, PromptKind kind, const QString& text,
                                    PromptButtons buttons, int helpContext) {
  QMessageBox box(IconOf(kind), QApplication::applicationDisplayName(), text, ButtonsOf(buttons),
                  parent);
  const PromptAnswer answer = AnswerOf(box.exec());
  // A help context of 0 opens no help, yet Help is still returned so the caller can react to it.
  if (answer == PromptAnswer::Help && helpContext != 0) help_.Show(helpContext);
  return answer;
}

QString WidgetPrompts::OpenFileName(QWidget* parent, const FileDialogOptions& options) {
  QFileDialog dialog(parent, options.title, options.initialDir, options.filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // ExistingFile lets the user pick only a file that already exists.
  dialog.setFileMode(QFileDialog::ExistingFile);
  // QFileDialog appends this suffix to a typed name that has none.
  dialog.setDefaultSuffix(options.defaultSuffix);
  // An empty string means the dialog was cancelled or nothing was selected; callers test isEmpty.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QString WidgetPrompts::SaveFileName(QWidget* parent, const FileDialogOptions& options) {
  QFileDialog dialog(parent, options.title, options.initialDir, options.filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(options.defaultSuffix);  // QFileDialog asks before overwriting
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace vanta::gui
