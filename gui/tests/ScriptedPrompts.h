// Prompts answered by a test: every message is recorded, answers come from a queue the test fills
// beforehand (an empty queue answers Cancel, so an unexpected question is visible as a refusal).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "gui/Prompts.h"

namespace vanta::gui::test {

struct ShownMessage {
  PromptKind kind;
  QString text;
  PromptButtons buttons;
  int helpContext;
};

class ScriptedPrompts : public Prompts {
 public:
  PromptAnswer Message(QWidget* parent, PromptKind kind, const QString& text,
                       PromptButtons buttons, int helpContext) override;
  QString OpenFileName(QWidget* parent, const FileDialogOptions& options) override;
  QString SaveFileName(QWidget* parent, const FileDialogOptions& options) override;

  // Answers for the next questions, in order.
  void Answer(std::initializer_list<PromptAnswer> answers);
  // File names for the next file dialogs, in order (empty = cancelled).
  void ChooseFile(const QString& file) { files_.append(file); }

  const QList<ShownMessage>& Messages() const { return messages_; }
  QStringList Texts() const;
  const QList<FileDialogOptions>& FileDialogs() const { return dialogs_; }
  void Forget() { messages_.clear(); dialogs_.clear(); }

 private:
  QList<PromptAnswer> answers_;
  QStringList files_;
  QList<ShownMessage> messages_;
  QList<FileDialogOptions> dialogs_;
};

}  // namespace vanta::gui::test
