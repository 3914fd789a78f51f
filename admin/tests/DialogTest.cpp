// The device, OID and special item dialogs, driven through their widgets: every check of their OK
// handlers, the address conversion, bounds and clamping, and the special item kinds.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "admin/AddDevice.h"
#include "admin/AddOID.h"
#include "admin/AddTag.h"
#include "common/Constants.h"
#include "common/MainStructures.h"
#include "gui/HelpSystem.h"
#include "gui/SpinField.h"
#include "gui/tests/ScriptedPrompts.h"

namespace vanta::admin {

using gui::test::ScriptedPrompts;

namespace {

// Replaces a field's text as an operator would: select everything, then type.
void Type(QWidget* field, const QString& text) {
  // The field may be a plain line edit, a spin box or a combo box. Each later cast that matches
  // swaps in the line edit inside it, so every kind ends up typed through its own editor, just as
  // an operator's keystrokes would reach it.
  auto* edit = qobject_cast<QLineEdit*>(field);
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) edit = spin->findChild<QLineEdit*>();
  if (auto* box = qobject_cast<QComboBox*>(field)) edit = box->lineEdit();
  // QVERIFY returns only from this helper. A field with no line edit (a non-editable combo box,
  // for example) is recorded as a failure, but the calling test carries on.
  QVERIFY(edit != nullptr);
  // Focus goes first so the key events below reach the edit. Select-all plus Backspace clears
  // through the editing path, so input masks, validators and text-edited handlers see the change,
  // which setText would skip.
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  // Moving the cursor to the first position without selecting means the typed characters fill the
  // field from its start. Without this they would start wherever the clear left the cursor. An
  // empty text types nothing and leaves the field cleared.
  edit->home(false);
  QTest::keyClicks(edit, text);
}

// Presses OK; true when the dialog closed with OK.
bool PressOk(TEditDialog& dialog) {
  // The dialogs are reused across several presses in some tests. Resetting to Rejected first stops
  // an Accepted left over from an earlier press from being read as this one's result.
  dialog.setResult(QDialog::Rejected);
  // The click is delivered synchronously, so the dialog's verdict is settled by the time result()
  // is read. A refused entry leaves the Rejected set above.
  QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  return dialog.result() == QDialog::Accepted;
}

// Finds a child widget by its object name. qFatal ends the whole run when the name is missing, so
// a renamed widget fails at once instead of being dereferenced as null.
template <class T>
T* Field(const QWidget& dialog, const char* name) {
  T* field = dialog.findChild<T*>(QLatin1String(name));
  if (field == nullptr) qFatal("no field %s", name);
  return field;
}

}  // namespace

// Each slot builds its own dialog with no parent, sharing only the prompt recorder and the help
// system below.
class DialogTest : public QObject {
  Q_OBJECT

 private:
  // Temporary folder for the help system's files, removed when the test object is destroyed.
  QTemporaryDir helpDir_;
  // Records each prompt the dialogs raise, with its text and kind, so tests can compare Texts()
  // and Messages() instead of showing message boxes.
  ScriptedPrompts prompts_;
  // Declared after helpDir_ because members initialise in declaration order. The help system is
  // built from helpDir_.path(), which must already exist.
  gui::HelpSystem help_{helpDir_.path()};

 private slots:
  // QtTest calls init() before every test function and every data row, so each check sees only the
  // prompts its own row raised.
  void init() { prompts_.Forget(); }

  // ---- device dialog ----

  void DeviceAddress_data() {
    // One row per typed address; the community is typed into its own field.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("community");
    // The expected address is what Result() must hold after OK. When it is empty, OK must be
    // refused with the message in the last column.
    QTest::addColumn<QString>("address");  // empty: refused
    QTest::addColumn<QString>("message");
    // Twelve digits fill the four three-digit groups as 127|000|001|005. Each group is read as a
    // number, so leading zeros go: 127.0.1.5.
    QTest::newRow("leading zeros dropped") << "127000001005" << "public" << "127.0.1.5" << "";
    // Typing the dots gives the same address as the padded form, with short groups.
    QTest::newRow("groups typed short") << "127.0.0.5" << "public" << "127.0.0.5" << "";
    // Only the last group is barred from 255: the next row accepts 255 in each of the first three
    // groups and 254 in the last.
    QTest::newRow("255 last refused") << "127.0.1.255" << "public" << "" << "Invalid IP Address.";
    QTest::newRow("254 last accepted") << "255.255.255.254" << "public" << "255.255.255.254" << "";
    QTest::newRow("all zero") << "0.0.0.0" << "public" << "" << "Invalid IP Address.";
    QTest::newRow("group over 255") << "127.256.0.1" << "public" << "" << "Invalid IP Address.";
    QTest::newRow("empty group") << "127..0.1" << "public" << "" << "Invalid IP Address.";
    // A missing address and a missing community both give the same message.
    QTest::newRow("nothing typed") << "" << "public" << ""
                                   << "You must type the device IP address and the community.";
    QTest::newRow("no community") << "127.0.0.5" << "" << ""
                                  << "You must type the device IP address and the community.";
  }
  void DeviceAddress() {
    QFETCH(QString, typed);
    QFETCH(QString, community);
    QFETCH(QString, address);
    QFETCH(QString, message);
    TfrmDevice dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd();
    auto* field = Field<QLineEdit>(dialog, "txtAddress");
    // displayText is compared because it shows the pattern as the operator sees it, mask blanks
    // included, rather than the raw text.
    QCOMPARE(field->displayText(), QString::fromLatin1(TfrmDevice::kEmptyAddress));
    Type(field, typed);
    Type(Field<QLineEdit>(dialog, "txtComm"), community);
    const bool accepted = PressOk(dialog);
    // The dialog closes only for rows that expect an address.
    QCOMPARE(accepted, !address.isEmpty());
    if (accepted) {
      QCOMPARE(QString::fromStdString(dialog.Result().Address), address);
      // An accepted address raises no prompt at all.
      QVERIFY(prompts_.Messages().isEmpty());
    } else {
      // A refused entry raises exactly one prompt, with the row's text and the error kind.
      QCOMPARE(prompts_.Texts(), QStringList{message});
      QCOMPARE(prompts_.Messages().constFirst().kind, gui::PromptKind::Error);
    }
  }

  // A group padded with spaces ("0  ", " 5 ") is read without them.
  void DeviceAddressPaddedGroups() {
    TfrmDevice dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd();
    // setText bypasses typing, so the spaces stay inside the groups and the dialog must strip them
    // as it reads each one. The community is left at its add-mode default, public, so OK can pass.
    Field<QLineEdit>(dialog, "txtAddress")->setText(QStringLiteral("127.0  .  0. 5 "));
    QVERIFY(PressOk(dialog));
    QCOMPARE(dialog.Result().Address, std::string("127.0.0.5"));
  }

  // The dialog is reused: after an edit, typing a new address still starts at the first group.
  void DeviceAddAfterEdit() {
    TDevices devices;
    QVERIFY(devices.Add("127.0.0.7", "public", '.', 100, 5000, 50, false, 0, ""));
    TfrmDevice dialog(nullptr, prompts_, help_);
    // PrepareEdit fills the address field with the stored device. PrepareAdd must then reset both
    // the text and the cursor, because keyClicks below types without clearing or moving home the
    // way Type does.
    dialog.PrepareEdit(*devices.Find("127.0.0.7"));
    QVERIFY(PressOk(dialog));
    dialog.PrepareAdd();
    QTest::keyClicks(Field<QLineEdit>(dialog, "txtAddress"), "127.0.0.8");
    QVERIFY(PressOk(dialog));
    QCOMPARE(dialog.Result().Address, std::string("127.0.0.8"));
  }

  void DeviceAddModeValues() {
    TfrmDevice dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Device"));
    // Only the address is typed; every value checked below is the add-mode default.
    Type(Field<QLineEdit>(dialog, "txtAddress"), "127.0.0.9");
    QVERIFY(PressOk(dialog));
    const TDeviceSettings& r = dialog.Result();
    QCOMPARE(r.Community, std::string("public"));
    QCOMPARE(r.NameDelimiter, '.');
    QCOMPARE(r.Version, std::uint8_t{0});
    QCOMPARE(r.ReadTimeout, 100u);
    QCOMPARE(r.GroupReads, 50u);
    QCOMPARE(r.RefreshRate, 5000u);
    // 15000 is three polls of the 5000 default refresh rate, the floor the hold time is raised to
    // (see DeviceRefreshRate).
    QCOMPARE(r.TrapHoldTime, 15000u);
    QCOMPARE(r.ScanActive, false);
  }

  // The refresh rate is judged as typed before anything is clamped; the rest is clamped.
  void DeviceRefreshRate_data() {
    // The rows fit refresh = min(typed, 99000) and hold = max(min(typed hold, 99000), 3 ×
    // refresh). The exception is a typed refresh rate under 1000, which is refused before any
    // clamping.
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<QString>("trap");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<unsigned>("refreshRate");
    QTest::addColumn<unsigned>("trapHold");
    // 999 is under the 1000 ms minimum and is refused as typed; clamping never gets the chance to
    // raise it.
    QTest::newRow("999 refused") << "999" << "15000" << false << 0u << 0u;
    // 120000 is clamped to 99000. Three polls then give 3 × 99000 = 297000, which beats the hold
    // time's own 99000 bound.
    QTest::newRow("120000 clamped, three polls win") << "120000" << "15000" << true << 99000u << 297000u;
    // 3 × 20000 = 60000 is above the typed 15000, so the hold time is raised to it.
    QTest::newRow("20000 raises the hold time") << "20000" << "15000" << true << 20000u << 60000u;
    // 3 × 40000 = 120000 is kept even though it exceeds the 99000 bound that row 159 applies to a
    // typed hold time.
    QTest::newRow("40000: three polls beyond the bound") << "40000" << "15000" << true << 40000u << 120000u;
    // 150000 is clamped to 99000, which is still above 3 × 5000 = 15000.
    QTest::newRow("hold time above its bound") << "5000" << "150000" << true << 5000u << 99000u;
    // A 1000 hold time is under 3 × 5000, so it is raised to 15000.
    QTest::newRow("hold time below three polls") << "5000" << "1000" << true << 5000u << 15000u;
  }
  void DeviceRefreshRate() {
    QFETCH(QString, refresh);
    QFETCH(QString, trap);
    QFETCH(bool, accepted);
    QFETCH(unsigned, refreshRate);
    QFETCH(unsigned, trapHold);
    TfrmDevice dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd();
    // The hold time goes in before the refresh rate, so the refresh rate typed afterwards can
    // raise it the way it does for an operator.
    Type(Field<QLineEdit>(dialog, "txtAddress"), "127.0.0.9");
    Type(Field<gui::SpinField>(dialog, "txtTrap"), trap);
    Type(Field<gui::SpinField>(dialog, "txtRefresh"), refresh);
    QCOMPARE(PressOk(dialog), accepted);
    if (!accepted) {
      QCOMPARE(prompts_.Texts(), QStringList{"The refresh rate must be at least 1000 ms."});
      // A refused entry leaves the typed refresh rate in the field, unclamped.
      QCOMPARE(Field<gui::SpinField>(dialog, "txtRefresh")->Value(), refresh.toInt());
      return;
    }
    QCOMPARE(dialog.Result().RefreshRate, refreshRate);
    QCOMPARE(dialog.Result().TrapHoldTime, trapHold);
  }

  // The hold time follows the refresh rate as it is typed, before OK.
  void DeviceTrapHoldFollowsRefresh() {
    TfrmDevice dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd();
    auto* trap = Field<gui::SpinField>(dialog, "txtTrap");
    Type(Field<gui::SpinField>(dialog, "txtRefresh"), "20000");
    // Three polls of 20000 give 60000, raised from the default 15000 as soon as the refresh text
    // changes.
    QCOMPARE(trap->Value(), 60000);
    Type(Field<gui::SpinField>(dialog, "txtRefresh"), "40000");
    // 3 × 40000 = 120000 is shown, even though it is above the 99000 bound.
    QCOMPARE(trap->Value(), 120000);
  }

  void DeviceEditMode() {
    TDevices devices;
    QVERIFY(devices.Add("127.0.0.7", "private", '\0', 300, 10000, 20, true, 1, "router"));
    TDeviceInfo& device = *devices.Find("127.0.0.7");
    device.TrapHoldTime = 12000;  // below three polls: shown raised
    TfrmDevice dialog(nullptr, prompts_, help_);
    dialog.PrepareEdit(device);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Device"));
    // A NUL delimiter matches no entry in the list, so the combo box opens with nothing selected.
    QCOMPARE(Field<QComboBox>(dialog, "txtOID")->currentIndex(), -1);
    QVERIFY(Field<QRadioButton>(dialog, "rdV2")->isChecked());
    QVERIFY(Field<QCheckBox>(dialog, "chkActive")->isChecked());
    // Three polls of the stored 10000 refresh rate give the 30000 shown in place of the stored
    // 12000.
    QCOMPARE(Field<gui::SpinField>(dialog, "txtTrap")->Value(), 30000);
    QVERIFY(PressOk(dialog));
    const TDeviceSettings& r = dialog.Result();
    QCOMPARE(r.Address, std::string("127.0.0.7"));
    QCOMPARE(r.NameDelimiter, '\0');  // none chosen: kept as none
    QCOMPARE(r.Community, std::string("private"));
    QCOMPARE(r.Description, std::string("router"));
    QCOMPARE(r.Version, std::uint8_t{1});
    QCOMPARE(r.ReadTimeout, 300u);
    QCOMPARE(r.GroupReads, 20u);
    QCOMPARE(r.RefreshRate, 10000u);
    QCOMPARE(r.TrapHoldTime, 30000u);
    QVERIFY(r.ScanActive);

    // The row for '#' is found in Delimiters(); choosing it replaces the NUL kept above.
    Field<QComboBox>(dialog, "txtOID")->setCurrentIndex(TfrmDevice::Delimiters().indexOf("#"));
    QVERIFY(PressOk(dialog));
    QCOMPARE(dialog.Result().NameDelimiter, '#');
  }

  // ---- OID dialog ----

  void OIDTypeDrivesFilter() {
    TfrmOID dialog(nullptr, prompts_, help_);
    // The argument is the device's refresh rate; the other OID tests show the time constant being
    // raised to it.
    dialog.PrepareAdd(5000);
    auto* type = Field<QComboBox>(dialog, "txtType");
    auto* filter = Field<QCheckBox>(dialog, "chkAVG");
    auto* constant = Field<gui::SpinField>(dialog, "txtAVG");
    // Add mode starts with no type chosen, and with no type the filter stays disabled.
    QCOMPARE(type->currentIndex(), -1);
    QVERIFY(!filter->isEnabled());
    type->setCurrentText("Integer");
    QVERIFY(filter->isEnabled());
    QVERIFY(!constant->isEnabled());
    // The click lands on the indicator at the left edge, halfway down, so it toggles the box.
    QTest::mouseClick(filter, Qt::LeftButton, {}, QPoint(4, filter->height() / 2));
    QVERIFY(filter->isChecked());
    QVERIFY(constant->isEnabled());
    // Switching to String both unchecks and disables the filter, and disables the time constant
    // with it.
    type->setCurrentText("String");
    QVERIFY(!filter->isChecked());
    QVERIFY(!filter->isEnabled());
    QVERIFY(!constant->isEnabled());
  }

  void OIDMessages_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("oid");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::newRow("no name") << "" << "1.3.6.1.2.1.1.3.0" << 1
                             << "You must type an OPC name and the SNMP identifier for the OID.";
    QTest::newRow("no OID") << "up" << "" << 1
                            << "You must type an OPC name and the SNMP identifier for the OID.";
    // Index -1 leaves the data type unchosen.
    QTest::newRow("no type") << "up" << "1.3.6.1.2.1.1.3.0" << -1
                             << "You must choose a valid Data Type for the OID.";
  }
  void OIDMessages() {
    QFETCH(QString, name);
    QFETCH(QString, oid);
    QFETCH(int, type);
    QFETCH(QString, message);
    TfrmOID dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd(5000);
    Type(Field<QLineEdit>(dialog, "txtName"), name);
    Type(Field<QLineEdit>(dialog, "txtOID"), oid);
    // setCurrentIndex(-1) clears any type choice.
    Field<QComboBox>(dialog, "txtType")->setCurrentIndex(type);
    QVERIFY(!PressOk(dialog));
    QCOMPARE(prompts_.Texts(), QStringList{message});
  }

  // A String record stored with its filter on (another tool wrote it) cannot be saved that way.
  void OIDStringWithFilterRefused() {
    TOIDInfo record;
    record.OID = "1.3.6.1.2.1.1.1.0";
    record.OPCName = "descr";
    record.DataType = TOIDInfo::kString;
    record.FilterEnabled = true;
    TfrmOID dialog(nullptr, prompts_, help_);
    // PrepareEdit loads String together with the filter on, a pair the type box itself would never
    // leave (see OIDTypeDrivesFilter). The OK check has to refuse it.
    dialog.PrepareEdit(record, 5000);
    QVERIFY(!PressOk(dialog));
    QCOMPARE(prompts_.Texts(), QStringList{"You cannot use the special values with the string data type."});
  }

  void OIDEditModeAndTimeConstant() {
    TOIDInfo record;
    record.OID = "1.3.6.1.2.1.2.2.1.10.1";
    record.OPCName = "in";
    record.DataType = TOIDInfo::kInteger;
    record.FilterEnabled = true;
    record.FilterTimeConstant = 30000;
    TfrmOID dialog(nullptr, prompts_, help_);
    // The 10000 here is the device's refresh rate, the floor for the time constant.
    dialog.PrepareEdit(record, 10000);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit OID"));
    QVERIFY(Field<QCheckBox>(dialog, "chkAVG")->isChecked());
    QVERIFY(Field<gui::SpinField>(dialog, "txtAVG")->isEnabled());
    QCOMPARE(Field<gui::SpinField>(dialog, "txtAVG")->Value(), 30000);
    Type(Field<gui::SpinField>(dialog, "txtAVG"), "2000");  // below the device's refresh rate
    QVERIFY(PressOk(dialog));
    const TOIDSettings& r = dialog.Result();
    QCOMPARE(r.OID, std::string("1.3.6.1.2.1.2.2.1.10.1"));
    QCOMPARE(r.OPCName, std::string("in"));
    QCOMPARE(r.DataType, TOIDInfo::kInteger);
    QVERIFY(r.FilterEnabled);
    // The 2000 typed is raised to the 10000 passed to PrepareEdit.
    QCOMPARE(r.FilterTimeConstant, 10000u);
  }

  // Add mode shows the time constant last used, raised to this device's refresh rate.
  void OIDAddRemembersTimeConstant() {
    TfrmOID dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd(1000);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add OID"));
    // Before any OK in this dialog, the value shown equals the 1000 ms refresh rate given here.
    QCOMPARE(Field<gui::SpinField>(dialog, "txtAVG")->Value(), 1000);
    Type(Field<QLineEdit>(dialog, "txtName"), "in");
    Type(Field<QLineEdit>(dialog, "txtOID"), "1.3.6.1.2.1.2.2.1.10.1");
    Field<QComboBox>(dialog, "txtType")->setCurrentText("Integer");
    // QPoint(4, 8) clicks the check indicator to turn the filter on.
    QTest::mouseClick(Field<QCheckBox>(dialog, "chkAVG"), Qt::LeftButton, {}, QPoint(4, 8));
    Type(Field<gui::SpinField>(dialog, "txtAVG"), "30000");
    QVERIFY(PressOk(dialog));
    // Adding again clears the name but keeps the 30000 from the last OK, since 30000 is above
    // 5000.
    dialog.PrepareAdd(5000);
    QCOMPARE(Field<QLineEdit>(dialog, "txtName")->text(), QString());
    QCOMPARE(Field<gui::SpinField>(dialog, "txtAVG")->Value(), 30000);
    // With a 40000 refresh rate, the remembered 30000 is raised to 40000.
    dialog.PrepareAdd(40000);
    QCOMPARE(Field<gui::SpinField>(dialog, "txtAVG")->Value(), 40000);
  }

  // ---- special item dialog ----

  static std::vector<TOIDRow> InterfaceRows() {
    // Five walked rows as OID and name. Two share the name ifInOctets and two are named Unknown,
    // which the MIB filter checks below depend on.
    return {{"1.3.6.1.2.1.1.3.0", "sysUpTime"},
            {"1.3.6.1.2.1.2.2.1.10.1", "ifInOctets"},
            {"1.3.6.1.2.1.2.2.1.10.2", "ifInOctets"},
            {"1.3.6.1.2.1.2.2.1.16.1", "Unknown"},
            {"1.3.6.1.2.1.2.2.1.5.1", "Unknown"}};
  }

  void TagKindLayouts_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    // The number of parameter boxes enabled, counted from A. The three bools are whether the
    // duplex box, the filter box and the MIB filter box are enabled.
    QTest::addColumn<int>("parameters");
    QTest::addColumn<bool>("duplex");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<bool>("mibFilter");
    QTest::newRow("delta") << 0 << "Add Delta Item" << "Calculates the delta (in time) of a variable." << 1 << false << true << false;
    QTest::newRow("utilization") << 1 << "Add Statistical Item - Link/Segment Utilization" << "Calculates the utilization of a link." << 3 << true << true << true;
    QTest::newRow("input errors") << 2 << "Add Statistical Item - Link/Segment Input Error Rate" << "Calculates the packet input error rate of a link." << 1 << false << true << true;
    QTest::newRow("output errors") << 3 << "Add Statistical Item - Link/Segment Output Error Rate" << "Calculates the packet output error rate of a link." << 1 << false << true << true;
    QTest::newRow("input percent") << 4 << "Add Statistical Item - Link/Segment Input Error Rate (percent)" << "Calculates the packet input error (percent of total packets) rate of a link." << 3 << false << true << true;
    QTest::newRow("output percent") << 5 << "Add Statistical Item - Link/Segment Output Error Rate (percent)" << "Calculates the packet output error (percent of total packets) rate of a link." << 3 << false << true << true;
    QTest::newRow("broadcast") << 6 << "Add Statistical Item - Link/Segment Broadcast Rate" << "Calculates the broadcast rate of a link." << 2 << false << true << true;
    QTest::newRow("unicast") << 7 << "Add Statistical Item - Link/Segment Unicast Rate" << "Calculates the unicast rate of a link." << 2 << false << true << true;
    // Trap kinds offer no filter of either sort.
    QTest::newRow("specific trap") << 8 << "Add Specific Trap Item" << "Specific device trap." << 2 << false << false << false;
    // A generic trap takes no parameters at all.
    QTest::newRow("generic trap") << 9 << "Add Generic Trap Item" << "Generic device trap." << 0 << false << false << false;
  }
  void TagKindLayouts() {
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(int, parameters);
    QFETCH(bool, duplex);
    QFETCH(bool, filter);
    QFETCH(bool, mibFilter);
    TfrmTag dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd(static_cast<std::uint8_t>(kind), InterfaceRows(), 5000);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(Field<QLineEdit>(dialog, "txtDesc")->text(), description);
    const char* boxes[] = {"txtParamA", "txtParamB", "txtParamC"};
    // The first `parameters` boxes are enabled and the rest are disabled; for example, broadcast
    // enables A and B but not C.
    for (int i = 0; i < 3; ++i) QCOMPARE(Field<QComboBox>(dialog, boxes[i])->isEnabled(), i < parameters);
    QCOMPARE(Field<QCheckBox>(dialog, "chkFull")->isEnabled(), duplex);
    QCOMPARE(Field<QCheckBox>(dialog, "chkAVG")->isEnabled(), filter);
    QCOMPARE(Field<QCheckBox>(dialog, "chkFilter")->isEnabled(), mibFilter);
    // Wherever the MIB filter is offered, it starts switched on.
    QCOMPARE(Field<QCheckBox>(dialog, "chkFilter")->isChecked(), mibFilter);
  }

  // With the MIB-II filter on, a parameter lists only the rows with the name it needs; a parameter
  // for which no row has that name keeps every row.
  void TagMibFilter() {
    TfrmTag dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd(kKindLinkUtilization, InterfaceRows(), 5000);
    auto* first = Field<QComboBox>(dialog, "txtParamA");
    // Parameter A wants ifInOctets; two rows carry that name, so the list shrinks to 2.
    QCOMPARE(first->count(), 2);
    // Each entry reads as the OID, a dash, and the name in parentheses.
    QCOMPARE(first->itemText(0), QStringLiteral("1.3.6.1.2.1.2.2.1.10.1 - (ifInOctets)"));
    // No row carries the names B and C need, so both keep all five rows.
    QCOMPARE(Field<QComboBox>(dialog, "txtParamB")->count(), 5);
    QCOMPARE(Field<QComboBox>(dialog, "txtParamC")->count(), 5);
    // The hint label shows the name parameter A expects.
    QCOMPARE(Field<QLabel>(dialog, "lblHint1")->text(), QStringLiteral("(ifInOctets)"));
    // Turning the MIB filter off gives A all five rows back.
    QTest::mouseClick(Field<QCheckBox>(dialog, "chkFilter"), Qt::LeftButton, {}, QPoint(4, 8));
    QCOMPARE(first->count(), 5);
  }

  void TagValuesFromEntries() {
    TfrmTag dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd(kKindLinkUtilization, InterfaceRows(), 10000);
    Type(Field<QLineEdit>(dialog, "txtName"), "Link1_Utilization");
    // With the filter on, A lists only the two ifInOctets rows, so index 1 is …10.2. B keeps all
    // five, so index 3 is …16.1.
    Field<QComboBox>(dialog, "txtParamA")->setCurrentIndex(1);
    Field<QComboBox>(dialog, "txtParamB")->setCurrentIndex(3);
    // Utilization needs all three parameters, and C is still blank.
    QVERIFY(!PressOk(dialog));
    QCOMPARE(prompts_.Texts(), QStringList{"The parameter 3 cannot be blank."});
    // Index 4 of C's five rows is …5.1.
    Field<QComboBox>(dialog, "txtParamC")->setCurrentIndex(4);
    QTest::mouseClick(Field<QCheckBox>(dialog, "chkFull"), Qt::LeftButton, {}, QPoint(4, 8));
    QTest::mouseClick(Field<QCheckBox>(dialog, "chkAVG"), Qt::LeftButton, {}, QPoint(4, 8));
    // 2000 is below the 10000 refresh rate and is raised at OK.
    Type(Field<gui::SpinField>(dialog, "txtAVG"), "2000");
    QVERIFY(PressOk(dialog));
    const TTagSettings& r = dialog.Result();
    QCOMPARE(r.Param1, std::string("1.3.6.1.2.1.2.2.1.10.2"));
    QCOMPARE(r.Param2, std::string("1.3.6.1.2.1.2.2.1.16.1"));
    QCOMPARE(r.Param3, std::string("1.3.6.1.2.1.2.2.1.5.1"));
    QCOMPARE(r.OPCName, std::string("Link1_Utilization"));
    // The description was never typed, so the kind's default text is saved.
    QCOMPARE(r.Description, std::string("Calculates the utilization of a link."));
    QVERIFY(r.FullDuplex);
    QVERIFY(r.FilterEnabled);
    QCOMPARE(r.FilterTimeConstant, 10000u);  // raised to the device's refresh rate
  }

  void TagMessages_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // -1 leaves a parameter box empty.
    QTest::addColumn<int>("param1");
    QTest::addColumn<int>("param2");
    QTest::addColumn<QString>("message");
    QTest::newRow("no name") << 2 << "" << "d" << 0 << -1 << "You must type an OPC name for the TAG and it's description.";
    QTest::newRow("no description") << 2 << "n" << "" << 0 << -1 << "You must type an OPC name for the TAG and it's description.";
    QTest::newRow("parameter 1") << 2 << "n" << "d" << -1 << -1 << "The parameter 1 cannot be blank.";
    QTest::newRow("broadcast without parameter 2") << 6 << "n" << "d" << 0 << -1 << "The parameter 2 cannot be blank.";
    // For a specific trap, parameter 2 may stay blank.
    QTest::newRow("specific trap without parameter 2") << 8 << "n" << "d" << 0 << -1 << "";
    QTest::newRow("generic trap needs none") << 9 << "n" << "d" << -1 << -1 << "";
  }
  void TagMessages() {
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(int, param1);
    QFETCH(int, param2);
    QFETCH(QString, message);
    TfrmTag dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd(static_cast<std::uint8_t>(kind), InterfaceRows(), 5000);
    Type(Field<QLineEdit>(dialog, "txtName"), name);
    Type(Field<QLineEdit>(dialog, "txtDesc"), description);
    Field<QComboBox>(dialog, "txtParamA")->setCurrentIndex(param1);
    Field<QComboBox>(dialog, "txtParamB")->setCurrentIndex(param2);
    QCOMPARE(PressOk(dialog), message.isEmpty());
    // An accepted entry raises no prompt.
    QCOMPARE(prompts_.Texts(), message.isEmpty() ? QStringList() : QStringList{message});
  }

  // A trap identifier can be chosen from the standard traps or typed as it is.
  void TagSpecificTrapParameters() {
    TfrmTag dialog(nullptr, prompts_, help_);
    dialog.PrepareAdd(kKindSpecificTrap, InterfaceRows(), 5000);
    auto* first = Field<QComboBox>(dialog, "txtParamA");
    // For a specific trap, A lists six standard traps instead of the walked rows, and B starts
    // with no entries.
    QCOMPARE(first->count(), 6);
    QCOMPARE(first->itemText(3), QStringLiteral("1.3.6.1.2.1.11.0.2 - (linkDown)"));
    QCOMPARE(Field<QComboBox>(dialog, "txtParamB")->count(), 0);
    Type(Field<QLineEdit>(dialog, "txtName"), "Cisco_Config");
    // Type reaches the combo box's line edit, so an identifier that is not in the list is saved
    // exactly as typed.
    Type(first, "1.3.6.1.4.1.9.9.43.2.0.1");
    QVERIFY(PressOk(dialog));
    QCOMPARE(dialog.Result().Param1, std::string("1.3.6.1.4.1.9.9.43.2.0.1"));
    QCOMPARE(dialog.Result().Param2, std::string());
    // Trap items have no filter, so it stays off.
    QVERIFY(!dialog.Result().FilterEnabled);

    // Index 3 is the linkDown entry checked above, and it replaces the typed identifier.
    first->setCurrentIndex(3);
    // B has no entries, so the interface index is typed into its editor.
    Type(Field<QComboBox>(dialog, "txtParamB"), "1.3.6.1.2.1.2.2.1.1.2");
    QVERIFY(PressOk(dialog));
    QCOMPARE(dialog.Result().Param1, std::string("1.3.6.1.2.1.11.0.2"));
    QCOMPARE(dialog.Result().Param2, std::string("1.3.6.1.2.1.2.2.1.1.2"));
  }

  // Edit mode selects the stored parameters among the rows and shows the stored description.
  void TagEditMode() {
    TTAGInfo tag;
    tag.Kind = kKindBroadcastRate;
    tag.OPCName = "Bcast";
    tag.Description = "mine";
    tag.Param1 = "1.3.6.1.2.1.2.2.1.16.1";
    tag.Param2 = "1.3.6.1.2.1.2.2.1.10.2";
    tag.FilterEnabled = true;
    tag.FilterTimeConstant = 20000;
    TfrmTag dialog(nullptr, prompts_, help_);
    // Edit mode loads the stored values, and the title changes from Add to Edit.
    dialog.PrepareEdit(tag, InterfaceRows(), 5000);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Statistical Item - Link/Segment Broadcast Rate"));
    // The stored description replaces the kind's default text.
    QCOMPARE(Field<QLineEdit>(dialog, "txtDesc")->text(), QStringLiteral("mine"));
    // …16.1 is row 3 and …10.2 is row 2 of InterfaceRows. Both are selectable because the MIB
    // filter starts off in edit mode.
    QCOMPARE(Field<QComboBox>(dialog, "txtParamA")->currentIndex(), 3);
    QCOMPARE(Field<QComboBox>(dialog, "txtParamB")->currentIndex(), 2);
    QVERIFY(!Field<QCheckBox>(dialog, "chkFilter")->isChecked());
    QVERIFY(PressOk(dialog));
    QCOMPARE(dialog.Result().Param1, std::string("1.3.6.1.2.1.2.2.1.16.1"));
    QCOMPARE(dialog.Result().Param2, std::string("1.3.6.1.2.1.2.2.1.10.2"));
    // The stored 20000 is above the 5000 refresh rate, so it is kept.
    QCOMPARE(dialog.Result().FilterTimeConstant, 20000u);

    // The same dialog is reused for a trap whose identifier is not among the standard traps. It
    // comes back as the box's typed text.
    tag.Kind = kKindSpecificTrap;
    tag.Param1 = "1.3.6.1.4.1.9.9.43.2.0.1";
    tag.Param2 = "";
    dialog.PrepareEdit(tag, InterfaceRows(), 5000);
    QCOMPARE(Field<QComboBox>(dialog, "txtParamA")->currentText(), QStringLiteral("1.3.6.1.4.1.9.9.43.2.0.1"));
    QVERIFY(PressOk(dialog));
    QCOMPARE(dialog.Result().Param1, std::string("1.3.6.1.4.1.9.9.43.2.0.1"));
  }

  // Each dialog puts the focus in its first field whenever it appears.
  void FirstFieldHasFocus() {
    TfrmDevice device(nullptr, prompts_, help_);
    device.PrepareAdd();
    // Focus is only given to a shown, active window, so the test waits until the window system
    // activates it.
    device.show();
    QVERIFY(QTest::qWaitForWindowActive(&device));
    QCOMPARE(QApplication::focusWidget(), Field<QLineEdit>(device, "txtAddress"));
    // Hidden so that the second dialog can become the active window.
    device.hide();
    TfrmTag tag(nullptr, prompts_, help_);
    tag.PrepareAdd(kKindDelta, InterfaceRows(), 5000);
    tag.show();
    QVERIFY(QTest::qWaitForWindowActive(&tag));
    QCOMPARE(QApplication::focusWidget(), Field<QLineEdit>(tag, "txtName"));
  }

  // Help opens the dialog's own page.
  void HelpButtonOpensContext() {
    TfrmOID dialog(nullptr, prompts_, help_);
    // The click opens the help window, which must then exist and be visible; HelpContext() is the
    // page number the dialog asks for.
    QTest::mouseClick(dialog.HelpButton(), Qt::LeftButton);
    QVERIFY(help_.Window() != nullptr && help_.Window()->isVisible());
    QCOMPARE(dialog.HelpContext(), 1008);
  }
};

}  // namespace vanta::admin

// QTEST_MAIN builds the application object and runs every private slot as a test. The moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(vanta::admin::DialogTest)
#include "DialogTest.moc"
