// What the monitor reads from the gateway's command object and how it shows it: the status and
// device records of one poll (read on the call worker, never on the UI thread), the device switch
// by address, and the texts of a device row.
#pragma once

#include <QString>
#include <vector>

#include "remote/ServerCommand.h"

namespace vanta::tray {

// GetStatus. Without a command object every figure is zero and the load text empty.
struct TServerStatus {
  HRESULT result = S_OK;  // a failure means the connection is broken
  LONG totalDevices = 0;
  LONG activeDevices = 0;
  LONG activeItems = 0;
  LONG idleLoops = 0;     // read, not shown
  bool active = false;    // a device with its scan on polled recently
  QString load;           // "Normal" or "Scan Overlap"
  LONG clients = 0;
  LONG groups = 0;
};

// GetDeviceStatusByIndex: the figures as the gateway sends them, decimal texts.
struct TDeviceStatus {
  QString address;
  QString description;
  QString scanRate;
  QString scanTime;
  QString items;
  bool enabled = false;
};

// One poll: the status and, when it succeeded, every device in index order. `devicesComplete` is
// false when a device call failed; the devices read before it are kept but not shown.
struct TPollResult {
  TServerStatus status;
  std::vector<TDeviceStatus> devices;
  bool devicesComplete = true;
};

TServerStatus ReadStatus(ISNMPServerCommand* command);
HRESULT ReadDevice(ISNMPServerCommand& command, LONG index, TDeviceStatus& device);
TPollResult Poll(ISNMPServerCommand* command);

// Switches the scan of every device whose address is exactly `address` (the device list's row
// caption); results are not examined.
void SetScanByAddress(ISNMPServerCommand& command, const QString& address, bool enabled);

// The columns after address and description.
struct TDeviceRow {
  QString items;
  QString scanRate;
  QString scanTime;
  QString overlap;
  QString enabled;

  bool operator==(const TDeviceRow&) const = default;
};

// The figures of a device row, whether the list was just built or is refreshed in place. A disabled
// device shows zeros; while the gateway's scan is inactive no device has figures of a scan; while
// it runs, an enabled device overlaps when its last scan took longer than its scan rate.
TDeviceRow RowFor(const TDeviceStatus& device, bool scanActive);

}  // namespace vanta::tray
