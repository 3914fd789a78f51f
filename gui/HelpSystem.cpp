/*
 * Looks for the manual page holding a context's anchor by reading the HTML files of the help
 * folder, and shows the result in a single QTextBrowser. The browser is made on the first Show and
 * reused after that, and it is deleted with the HelpSystem.
 */
#include "gui/HelpSystem.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextBrowser>

namespace vanta::gui {
namespace {

// For example, context 12 gives "context-12"; ContextUrl searches the pages for name="context-12"
// and uses the same text as the URL fragment.
QString AnchorOf(int context) { return QStringLiteral("context-%1").arg(context); }

constexpr char kFirstPage[] = "index.html";

}  // namespace

HelpSystem::HelpSystem(QString helpDir) : helpDir_(std::move(helpDir)) {}

// browser_ is a QPointer, so data() is null if the window is already gone, and deleting null does
// nothing.
HelpSystem::~HelpSystem() { delete browser_.data(); }

QUrl HelpSystem::ContextUrl(int context) const {
  const QString marker = QStringLiteral("name=\"%1\"").arg(AnchorOf(context));
  const QDir dir(helpDir_);
  // Pages are read in name order and the first one holding the marker wins; a page that cannot be
  // opened is skipped.
  for (const QString& page : dir.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(page));
    if (!file.open(QIODevice::ReadOnly)) continue;
    if (QString::fromUtf8(file.readAll()).contains(marker)) {
      QUrl url = QUrl::fromLocalFile(dir.absoluteFilePath(page));
      url.setFragment(AnchorOf(context));
      return url;
    }
  }
  return {};
}

void HelpSystem::Show(int context) {
  if (!browser_) {
    // A top-level window of its own, like the help viewer it stands for; it lives until the
    // help system goes.
    browser_ = new QTextBrowser;
    browser_->setWindowTitle(QApplication::applicationDisplayName() + QStringLiteral(" Help"));
    browser_->setOpenExternalLinks(true);
    browser_->resize(720, 560);
  }
  QUrl url = ContextUrl(context);
  // An unknown context falls back to index.html in the help folder.
  if (url.isEmpty()) url = QUrl::fromLocalFile(QDir(helpDir_).absoluteFilePath(kFirstPage));
  // When not even that page exists, the window shows a notice naming the folder, escaped for HTML,
  // instead of a broken page.
  if (QFile::exists(url.toLocalFile())) {
    browser_->setSource(url);
  } else {
    browser_->setHtml(QStringLiteral("<p>The manual is not installed in %1.</p>")
                          .arg(QDir(helpDir_).absolutePath().toHtmlEscaped()));
  }
  browser_->show();
  browser_->raise();
}

QUrl HelpSystem::Shown() const { return browser_ ? browser_->source() : QUrl(); }

QWidget* HelpSystem::Window() const { return browser_; }

}  // namespace vanta::gui
