// gateadmin's main window: the device tree, the OID list and the special item list of the current
// device, the tool bars and menus of every command, the busy state and the status bar.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admin/AddTag.h"
#include "common/MainStructures.h"

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vanta::gui {
class HelpSystem;
class Prompts;
}  // namespace vanta::gui

namespace vanta::admin {

class TDiscovery;
enum class TDiscoveryCommand;
class TMibNames;
class TfrmDevice;
class TfrmOID;

// What the window works with, handed in by the program (or a test).
struct TFrontEndServices {
  gui::Prompts& prompts;
  gui::HelpSystem& help;
  const TMibNames& mib;
  TDiscovery* discovery = nullptr;  // none: the walk, scan and MIB commands stay disabled
  QString programDir;               // the folder of the program; ../DATA etc. are beside it
};

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMain(const TFrontEndServices& services);
  ~TfrmMain() override;

  // Start-up: loads the live configuration and shows the device tree. Separate from the
  // constructor so that a subclass's ReadDatabase is the one used.
  void Start();

  TDevices& Database() { return devices_; }
  TDeviceInfo* CurrentDevice() const { return current_; }
  TfrmDevice& DeviceDialog() const { return *frmDevice_; }
  TfrmOID& OIDDialog() const { return *frmOID_; }
  TfrmTag& TagDialog() const { return *frmTag_; }
  QTreeWidget* DeviceView() const { return oDeviceView_; }
  QTreeWidget* OIDView() const { return oDeviceOIDView_; }
  QTreeWidget* TagView() const { return oDeviceSPList_; }
  QString StatusDescription() const;
  QString OIDHeader() const;
  QString TagHeader() const;
  // The list headers, which the walks use for their progress counts.
  void SetOIDHeader(const QString& text);
  void SetTagHeader(const QString& text);
  // The command behind a control or menu item, by its name (btnUpdateNamespace, mExit, ...).
  QAction* Command(const char* name) const;

  // Busy state: lists hidden behind `text`, commands disabled until Idle.
  void EnterBusy(const QString& text);
  void Idle();
  bool Busy() const { return busy_; }

  // Walks (run by the discovery commands): while one runs the window is busy, the given stop
  // command is enabled and closing is refused. StopWalk is what the Stop buttons do.
  void BeginWalk(const QString& text, QAction* stop);
  void EndWalk();
  void StopWalk() { walkRunning_ = false; }
  bool WalkRunning() const { return walkRunning_; }

  void RebuildTree();
  void RefillOIDList();
  void RefillTagList();
  // The OID list's rows in display order, as the special item dialog offers them.
  std::vector<TOIDRow> OIDRows() const;
  // The menu a right-click on the view opens now, or none.
  std::unique_ptr<QMenu> ContextMenuFor(QTreeWidget* view);

  // Commands (menus, tool bars, context menus).
  void LoadServerProfile();
  void NewProfile();
  void LoadProfile();
  void SaveProfile();
  void UpdateServer();
  void AddDevice();
  void EditDevice();
  void RemoveDevice();
  void AddOID();
  void EditOID();
  void RemoveOIDs();
  void SelectAllOIDs();
  void SetAllOIDsSelected(bool selected);
  void AddTag(std::uint8_t kind);
  void EditTag();
  void RemoveTags();
  void SetAllTagsSelected(bool selected);

 protected:
  // Reads a configuration file into the database (the format's reader; tests make it fail).
  virtual bool ReadDatabase(const std::string& path);

  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class LoadOutcome { Loaded, Rejected, Failed };

  void BuildActions();
  void BuildMenus();
  void BuildToolBars();
  void BuildViews();
  void BuildStatusBar();
  QWidget* BuildListPanel(const QString& header, QLabel*& headerLabel, QTreeWidget* list,
                          QStackedWidget*& stack, QLabel*& busyLabel, QToolBar* bar);
  QAction* NewAction(const char* name, const QString& text, const QString& hint = {});
  void SetCommandsEnabled(bool enabled);

  void EnterProgramDir() const;
  LoadOutcome Load(const std::string& path);
  bool AskToDiscard();
  void Reshow(const QString& busyText);
  // No device is current: the lists' header and the status bar say so.
  void ForgetCurrentDevice();
  void ShowError(const QString& text);

  void SelectTreeNode(QTreeWidgetItem* node);
  void SelectDeviceNode(const QString& address);
  void ListItemChanged(QTreeWidget* view, QTreeWidgetItem* item, int column);
  void RenameOID(QTreeWidgetItem* item, const QString& oldName);
  void RenameTag(QTreeWidgetItem* item, const QString& oldName);
  void SortList(QTreeWidget* view, int column, bool ascending);
  void HeaderClicked(QTreeWidget* view, int column);
  void ShowHelp(int context);
  void ShowAbout();
  void ShowTime();

  gui::Prompts& prompts_;
  gui::HelpSystem& help_;
  const TMibNames& mib_;
  TDiscovery* discovery_;
  QString programDir_;

  // The front-end never reads traps, so its list has no listener (binding the trap port would
  // take it from a gateway on the same machine).
  TDevices devices_;
  TDeviceInfo* current_ = nullptr;
  bool busy_ = false;
  bool walkRunning_ = false;
  bool treeRefilling_ = false;
  bool oidRefilling_ = false;
  bool tagRefilling_ = false;
  bool oidSortAscending_ = false;  // the first header click sorts ascending
  bool tagSortAscending_ = true;   // refills sort ascending; the next click sorts descending

  QTreeWidget* oDeviceView_ = nullptr;
  QTreeWidget* oDeviceOIDView_ = nullptr;
  QTreeWidget* oDeviceSPList_ = nullptr;
  QSplitter* rightSplitter_ = nullptr;
  QLabel* lblOIDHeader_ = nullptr;
  QLabel* lblTagHeader_ = nullptr;
  QStackedWidget* pnlOID_ = nullptr;
  QStackedWidget* pnlTag_ = nullptr;
  QLabel* lblOIDBusy_ = nullptr;
  QLabel* lblTagBusy_ = nullptr;
  QLabel* statusDescription_ = nullptr;
  QLabel* statusClock_ = nullptr;
  QTimer* tmrClock_ = nullptr;
  QToolBar* mainBar_ = nullptr;
  QToolBar* oidBar_ = nullptr;
  QToolBar* tagBar_ = nullptr;
  // Actions the busy state disables; the stop buttons are separate.
  std::vector<QAction*> busyDisabled_;
  std::vector<std::pair<QAction*, TDiscoveryCommand>> needDiscovery_;
  QAction* btnWalkCancel_ = nullptr;
  QAction* btnWalkSpecialCancel_ = nullptr;

  TfrmDevice* frmDevice_ = nullptr;
  TfrmOID* frmOID_ = nullptr;
  TfrmTag* frmTag_ = nullptr;
};

}  // namespace vanta::admin
