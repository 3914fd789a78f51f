// What the device, OID and special item dialogs share: a fixed-size modal dialog without title-bar
// buttons, a tool bar with Help, Cancel and OK, a header and a form. OK closes the dialog only
// when the dialog's own check passes.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace vanta::gui {
class HelpSystem;
class Prompts;
class SpinField;
}  // namespace vanta::gui

namespace vanta::admin {

// The longest first-order filter time constant a dialog accepts, in milliseconds.
constexpr int kTimeConstantMax = 100000;

class TEditDialog : public QDialog {
  Q_OBJECT

 public:
  struct Texts {
    QString header;
    QString cancelHint;
    QString okHint;
  };
  TEditDialog(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help, int helpContext,
              const Texts& texts);

  QToolButton* OkButton() const { return ok_; }
  QToolButton* CancelButton() const { return cancel_; }
  QToolButton* HelpButton() const { return helpButton_; }
  int HelpContext() const { return helpContext_; }

 protected:
  QFormLayout* Form() const { return form_; }
  // Fixes the size once the subclass has filled the form.
  void FixSize();
  // The OK handler: checks the fields and fills the results; false keeps the dialog open.
  virtual bool Accept() = 0;
  // The field that has the focus whenever the dialog appears.
  virtual QWidget* FirstField() const = 0;
  // Shows a validation failure (error, OK); always false, for `return Refuse(...)`.
  bool Refuse(const QString& message);
  // The first-order filter row of the OID and special item dialogs: its check box and time
  // constant field (1000 ms steps, 1000 ms up to the longest constant) are created into the
  // arguments; the caller places the row.
  QHBoxLayout* FilterRow(QCheckBox*& check, gui::SpinField*& timeConstant);

  void showEvent(QShowEvent* event) override;

 private:
  gui::Prompts& prompts_;
  gui::HelpSystem& help_;
  int helpContext_;
  QFormLayout* form_;
  QToolButton* ok_;
  QToolButton* cancel_;
  QToolButton* helpButton_;
};

}  // namespace vanta::admin
