/*
 * Records every message and file dialog asked of it and answers from queues the test filled
 * beforehand. A message with only an Ok button answers Ok without touching the answer queue. Any
 * other message takes the next queued answer. Both file dialogs draw from one shared queue of file
 * names. Forget clears the records but leaves both queues as they are.
 */
#include "gui/tests/ScriptedPrompts.h"

namespace vanta::gui::test {

PromptAnswer ScriptedPrompts::Message(QWidget*, PromptKind kind, const QString& text,
                                      PromptButtons buttons, int helpContext) {
  messages_.append({kind, text, buttons, helpContext});
  if (buttons == PromptButtons::Ok) return PromptAnswer::Ok;
  // An empty queue answers Cancel.
  return answers_.isEmpty() ? PromptAnswer::Cancel : answers_.takeFirst();
}

QString ScriptedPrompts::OpenFileName(QWidget*, const FileDialogOptions& options) {
  dialogs_.append(options);
  // Open and save dialogs share files_, so names must be queued in the order the dialogs are
  // asked. An empty queue reads as cancelled.
  return files_.isEmpty() ? QString() : files_.takeFirst();
}

QString ScriptedPrompts::SaveFileName(QWidget*, const FileDialogOptions& options) {
  dialogs_.append(options);
  return files_.isEmpty() ? QString() : files_.takeFirst();
}

void ScriptedPrompts::Answer(std::initializer_list<PromptAnswer> answers) {
  for (PromptAnswer answer : answers) answers_.append(answer);
}

QStringList ScriptedPrompts::Texts() const {
  QStringList texts;
  for (const ShownMessage& message : messages_) texts.append(message.text);
  return texts;
}

}  // namespace vanta::gui::test
