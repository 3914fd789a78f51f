/*
 * Reads the gateway's status and device records through its command object and turns each device
 * into the texts of a list row. Poll calls ReadStatus, then ReadDevice for each index below the
 * reported device count, and stops at the first failed device call. SetScanByAddress reads in the
 * same way to find the indices whose address matches. RowFor maps one device record to its row.
 */
#include "tray/ServerStatus.h"

#include "platform/com/Variant.h"

namespace vanta::tray {

namespace {

// Uses the view's explicit length, so the text is not cut at an embedded null.
QString Text(const com::Bstr& text) {
  const std::wstring_view view = text.View();
  return QString::fromWCharArray(view.data(), static_cast<qsizetype>(view.size()));
}

const QString kYes = QStringLiteral("Yes");
const QString kNo = QStringLiteral("No");
const QString kZero = QStringLiteral("0");

}  // namespace

TServerStatus ReadStatus(ISNMPServerCommand* command) {
  TServerStatus status;
  if (command == nullptr) return status;
  VARIANT_BOOL active = VARIANT_FALSE;
  com::Bstr load;
  status.result = command->GetStatus(&status.totalDevices, &status.activeDevices,
                                     &status.activeItems, &status.idleLoops, &active,
                                     load.ReleaseAndGetAddressOf(), &status.clients, &status.groups);
  // On failure the whole record is reset, so no figure the call may have half-written survives;
  // only the failure code is kept.
  if (FAILED(status.result)) {
    const HRESULT failure = status.result;
    status = {};
    status.result = failure;
    return status;
  }
  status.active = active != VARIANT_FALSE;
  status.load = Text(load);
  return status;
}

HRESULT ReadDevice(ISNMPServerCommand& command, LONG index, TDeviceStatus& device) {
  com::Bstr address, description, scan, response, items;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  const HRESULT hr = command.GetDeviceStatusByIndex(
      index, address.ReleaseAndGetAddressOf(), description.ReleaseAndGetAddressOf(),
      scan.ReleaseAndGetAddressOf(), response.ReleaseAndGetAddressOf(),
      items.ReleaseAndGetAddressOf(), &enabled);
  // The record is filled even when the call failed; callers check the returned code before using
  // it.
  device = {Text(address), Text(description), Text(scan), Text(response), Text(items),
            enabled != VARIANT_FALSE};
  return hr;
}

TPollResult Poll(ISNMPServerCommand* command) {
  TPollResult poll;
  poll.status = ReadStatus(command);
  if (command == nullptr || FAILED(poll.status.result)) return poll;
  // A count of zero or less reads no device.
  for (LONG i = 0; i < poll.status.totalDevices; ++i) {
    TDeviceStatus device;
    // A device call fails only when the connection does (the gateway answers S_OK for every
    // index); the next poll's GetStatus then reports it.
    if (FAILED(ReadDevice(*command, i, device))) {
      poll.devicesComplete = false;
      break;
    }
    poll.devices.push_back(std::move(device));
  }
  return poll;
}

void SetScanByAddress(ISNMPServerCommand& command, const QString& address, bool enabled) {
  const TServerStatus status = ReadStatus(&command);
  if (FAILED(status.result)) return;
  // Indices come from a fresh status read, not from the window's rows, and every matching index is
  // switched, not only the first.
  for (LONG i = 0; i < status.totalDevices; ++i) {
    TDeviceStatus device;
    if (FAILED(ReadDevice(command, i, device))) return;
    if (device.address == address) command.SetDeviceState(i, enabled ? VARIANT_TRUE : VARIANT_FALSE);
  }
}

TDeviceRow RowFor(const TDeviceStatus& device, bool scanActive) {
  if (!device.enabled) return {kZero, kZero, kZero, kNo, kNo};
  if (!scanActive) return {device.items, kZero, kZero, kNo, kYes};
  // Texts that are no number read as 0, as the figures of a device that never answered.
  const bool overlap = device.scanRate.toInt() < device.scanTime.toInt();
  // Example: scanRate "100" and scanTime "250" give 100 < 250, so the overlap column reads Yes.
  return {device.items, device.scanRate, device.scanTime, overlap ? kYes : kNo, kYes};
}

}  // namespace vanta::tray
