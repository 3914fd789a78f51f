/*
 * Builds the frame the edit dialogs share: a tool bar of Help, Cancel and OK over a sunken line, a
 * bold header and a right-aligned form that the subclass fills before it calls FixSize. Cancel
 * rejects at once, while OK runs the subclass's Accept and closes only when that returns true.
 * Each time the dialog is shown, the focus goes to the subclass's FirstField.
 */
#include "admin/EditDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/HelpSystem.h"
#include "gui/Prompts.h"
#include "gui/SpinField.h"

namespace vanta::admin {
namespace {

// The bar makes a tool button for each action it holds; the cast hands back that button so its
// clicked signal can be connected and the button kept.
QToolButton* AddButton(QToolBar* bar, QStyle::StandardPixmap icon, const QString& text,
                       const QString& hint) {
  QAction* action = bar->addAction(bar->style()->standardIcon(icon), text);
  action->setToolTip(hint);
  return qobject_cast<QToolButton*>(bar->widgetForAction(action));
}

}  // namespace

// CustomizeWindowHint with only WindowTitleHint keeps the title but drops the close and other
// title-bar buttons.
TEditDialog::TEditDialog(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help,
                         int helpContext, const Texts& texts)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      prompts_(prompts),
      help_(help),
      helpContext_(helpContext) {
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  // There is no top margin, so the tool bar sits at the dialog's edge; 8 pixels stay below the
  // form.
  layout->setContentsMargins(0, 0, 0, 8);

  auto* bar = new QToolBar(this);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->setIconSize(QSize(16, 16));
  helpButton_ = AddButton(bar, QStyle::SP_DialogHelpButton, tr("Help"),
                          tr("Display help for this context."));
  cancel_ = AddButton(bar, QStyle::SP_DialogCancelButton, tr("Cancel"), texts.cancelHint);
  ok_ = AddButton(bar, QStyle::SP_DialogOkButton, tr("OK"), texts.okHint);
  connect(helpButton_, &QToolButton::clicked, this, [this] { help_.Show(helpContext_); });
  connect(cancel_, &QToolButton::clicked, this, &QDialog::reject);
  // When Accept refuses, it has already shown the error through Refuse, and the dialog stays open
  // with the fields as typed.
  connect(ok_, &QToolButton::clicked, this, [this] {
    if (Accept()) accept();
  });
  layout->addWidget(bar);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  auto* header = new QLabel(texts.header, this);
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  header->setContentsMargins(12, 4, 12, 4);
  layout->addWidget(header);

  form_ = new QFormLayout;
  form_->setContentsMargins(12, 4, 12, 4);
  form_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  layout->addLayout(form_);
  // The stretch takes any extra height and keeps the form at the top.
  layout->addStretch();
}

// sizeHint is read after adjustSize so the fixed size fits the fields the subclass added; called
// before the form is filled, it would fix a size too small for them.
void TEditDialog::FixSize() {
  adjustSize();
  setFixedSize(sizeHint());
}

bool TEditDialog::Refuse(const QString& message) {
  prompts_.Message(this, gui::PromptKind::Error, message);
  return false;
}

void TEditDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The focus is set after the base handler, on every showing and not just the first.
  if (QWidget* first = FirstField()) first->setFocus(Qt::OtherFocusReason);
}

QHBoxLayout* TEditDialog::FilterRow(QCheckBox*& check, gui::SpinField*& timeConstant) {
  check = new QCheckBox(tr("Time Constant of"), this);
  check->setObjectName("chkAVG");
  timeConstant = new gui::SpinField(this);
  timeConstant->setObjectName("txtAVG");
  timeConstant->setSingleStep(1000);
  timeConstant->SetBounds(1000, kTimeConstantMax);
  timeConstant->SetValue(1000);
  auto* row = new QHBoxLayout;
  row->addWidget(check);
  // Stretch factor 1 gives the spin field the spare width of the row, while the check box and the
  // unit label keep their natural size.
  row->addWidget(timeConstant, 1);
  row->addWidget(new QLabel(tr("milliseconds"), this));
  return row;
}

}  // namespace vanta::admin
