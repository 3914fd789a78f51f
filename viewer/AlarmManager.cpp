/*
 * Shows the triggered alarms in a read-only table inside the modal "Manage Alarms" dialog.
 * TAlarmGridModel holds only a reference to the TAlarmList and reads every count and cell from it
 * on demand, so the list must outlive the model. Refresh makes the attached view ask again after
 * the list changes. TfrmShowAlarm builds the grid, sizes its columns and wires Help and F1 to the
 * same help context.
 */
#include "viewer/AlarmManager.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include "gui/HelpSystem.h"

namespace vanta::viewer {

namespace {

constexpr int kAlarmHelp = 1018;
// Pixel widths for Tag Name, Alarm Time and Alarm Value, in column order. The array size is tied
// to kColumns.
constexpr int kColumnWidths[TAlarmList::kColumns] = {300, 100, 100};

}  // namespace

TAlarmGridModel::TAlarmGridModel(QObject* parent, const TAlarmList& list)
    : QAbstractTableModel(parent), list_(list) {}

void TAlarmGridModel::Refresh() {
  // Uses a full reset rather than row inserts, because the list can grow, or keep its row count on
  // clearing. After the reset, the view rereads every row and cell from list_.
  beginResetModel();
  endResetModel();
}

int TAlarmGridModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: only the invisible root has rows. The count includes the list's empty
  // trailing rows.
  return parent.isValid() ? 0 : list_.RowCount();
}

int TAlarmGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : TAlarmList::kColumns;
}

QVariant TAlarmGridModel::data(const QModelIndex& index, int role) const {
  // Only display text is served. Every other role, such as alignment or tooltips, falls back to
  // the view's defaults.
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return QString::fromUtf8(list_.Cell(index.row(), index.column()).c_str());
}

QVariant TAlarmGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row numbers start at 1. The grid hides its vertical header, so they show only in other views
  // of this model.
  if (orientation == Qt::Vertical) return section + 1;
  switch (section) {
    case 0: return tr("Tag Name");
    case 1: return tr("Alarm Time");
    case 2: return tr("Alarm Value");
    default: return {};
  }
}

TfrmShowAlarm::TfrmShowAlarm(QWidget* parent, const TAlarmList& list, gui::HelpSystem& help)
    : QDialog(parent), help_(help) {
  setObjectName(QStringLiteral("frmShowAlarm"));
  setWindowTitle(tr("Manage Alarms"));
  setModal(true);
  auto* header = new QLabel(tr("Triggered Alarms"), this);
  header->setObjectName(QStringLiteral("lblHeader"));
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);

  model_ = new TAlarmGridModel(this, list);
  oAlarmGrid_ = new QTableView(this);
  oAlarmGrid_->setObjectName(QStringLiteral("oAlarmGrid"));
  oAlarmGrid_->setModel(model_);
  oAlarmGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  oAlarmGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  oAlarmGrid_->verticalHeader()->setVisible(false);
  oAlarmGrid_->horizontalHeader()->setStretchLastSection(true);
  int width = 0;
  for (int c = 0; c < TAlarmList::kColumns; ++c) {
    oAlarmGrid_->setColumnWidth(c, kColumnWidths[c]);
    width += kColumnWidths[c];
  }
  // The minimum width fits the three columns (300 + 100 + 100 = 500 pixels), plus both frame edges
  // and 20 pixels of slack. The last column stretches beyond it.
  oAlarmGrid_->setMinimumSize(width + 2 * oAlarmGrid_->frameWidth() + 20, 240);
  // F1 on the grid opens the dialog's own page, as its Help button does (context 1014 is the
  // front-end's MIB manager in the suite's one manual).
  connect(new QShortcut(QKeySequence::HelpContents, oAlarmGrid_, nullptr, nullptr,
                        Qt::WidgetWithChildrenShortcut),
          &QShortcut::activated, this, [this] { help_.Show(kAlarmHelp); });

  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QDialogButtonBox::Ok);
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* helpButton = buttons->addButton(QDialogButtonBox::Help);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(helpButton, &QPushButton::clicked, this, [this] { help_.Show(kAlarmHelp); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header);
  layout->addWidget(oAlarmGrid_);
  layout->addWidget(buttons);
}

}  // namespace vanta::viewer
