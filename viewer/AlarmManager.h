// The "Manage Alarms" dialog (TfrmShowAlarm): the triggered alarms in the order raised. The grid
// follows the list while the dialog is open (the sampling tick goes on behind a modal dialog).
#pragma once

#include <QAbstractTableModel>
#include <QDialog>

#include "viewer/Alarms.h"

class QPushButton;
class QTableView;

namespace vanta::gui {
class HelpSystem;
}  // namespace vanta::gui

namespace vanta::viewer {

// The triggered alarms list as a table: "Tag Name", "Alarm Time", "Alarm Value".
class TAlarmGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  TAlarmGridModel(QObject* parent, const TAlarmList& list);

  // The list changed: the grid shows it again.
  void Refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const TAlarmList& list_;
};

class TfrmShowAlarm : public QDialog {
  Q_OBJECT

 public:
  TfrmShowAlarm(QWidget* parent, const TAlarmList& list, gui::HelpSystem& help);

  TAlarmGridModel& Model() const { return *model_; }
  QTableView* Grid() const { return oAlarmGrid_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  gui::HelpSystem& help_;
  TAlarmGridModel* model_;
  QTableView* oAlarmGrid_;
  QPushButton* ok_;
};

}  // namespace vanta::viewer
