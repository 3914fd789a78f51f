// The in-program help: the suite's HTML manual (HELP/ beside bin/) in a help window, opened at a
// context number. Each context is an anchor "context-<number>" on one page of the manual.
#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>

class QTextBrowser;
class QWidget;

namespace vanta::gui {

class HelpSystem {
 public:
  // helpDir: the folder holding the manual's pages.
  explicit HelpSystem(QString helpDir);
  ~HelpSystem();
  HelpSystem(const HelpSystem&) = delete;
  HelpSystem& operator=(const HelpSystem&) = delete;

  // The page and anchor of a context; empty when no page of the manual defines it.
  QUrl ContextUrl(int context) const;
  // Shows the help window at the context (the manual's first page when the context is unknown).
  void Show(int context);
  // What the help window shows now; empty before the first Show.
  QUrl Shown() const;
  QWidget* Window() const;

 private:
  QString helpDir_;
  QPointer<QTextBrowser> browser_;
};

}  // namespace vanta::gui
