/*
 * Implements the device database. Small templates look up and erase entries of the owning-pointer
 * lists, and the live-value accessors each take the record's mutex. Adds and edits are refused
 * when they would give two entries one key, compared as TruncateShort leaves it. Records come from
 * the heap or from a RecordArena filled by the configuration reader, and their deleter remembers
 * which. TDevices replaces a whole list through Publish in this order: count to zero, devices,
 * arena, then the new count.
 */
#include "common/MainStructures.h"

#include <algorithm>

#include "common/ConfigFile.h"
#include "common/RecordArena.h"

namespace vanta {
namespace {

template <class Ptr>
auto At(const std::vector<Ptr>& list, std::uint32_t index) {
  // Bounds-checked access: an index at or past the end yields nullptr, which the walks in
  // TDevices::Edit use as their stop condition.
  return index < list.size() ? list[index].get() : nullptr;
}

template <class Ptr, class Key>
int IndexWhere(const std::vector<Ptr>& list, Key key) {
  // Linear scan from the front; the first match wins and -1 means none, which EraseAt and the Find
  // methods read as absent.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (key(*list[i])) return static_cast<int>(i);
  }
  return -1;
}

// True when some entry other than `self` satisfies the key.
template <class Ptr, class T, class Key>
bool OtherHas(const std::vector<Ptr>& list, const T* self, Key key) {
  // Skips `self` by address, so an edit that keeps a record's own OID, name or address is not
  // refused as a clash with itself.
  return std::any_of(list.begin(), list.end(),
                     [&](const Ptr& e) { return e.get() != self && key(*e); });
}

template <class Ptr>
bool EraseAt(std::vector<Ptr>& list, int index) {
  // Erasing destroys the owning pointer, so its deleter frees the record; entries after it move
  // down one index.
  if (index < 0) return false;
  list.erase(list.begin() + index);
  return true;
}

}  // namespace

// --- TLiveValue ------------------------------------------------------------------------------

std::string TLiveValue::Value() const {
  std::lock_guard lock(mutex_);
  return value_.Str();
}

std::string TLiveValue::FilteredValue() const {
  std::lock_guard lock(mutex_);
  return filteredValue_.Str();
}

TDateTime TLiveValue::Timestamp() const {
  std::lock_guard lock(mutex_);
  return timestamp_;
}

TLiveValue::Snapshot TLiveValue::Read() const {
  std::lock_guard lock(mutex_);
  // All three fields are copied under one lock, so the set cannot mix a new value with an old time
  // stamp.
  return {value_.Str(), filteredValue_.Str(), timestamp_};
}

void TLiveValue::SetValue(std::string_view value) {
  std::lock_guard lock(mutex_);
  value_ = value;
}

void TLiveValue::SetValue(std::string_view value, TDateTime timestamp) {
  std::lock_guard lock(mutex_);
  value_ = value;
  timestamp_ = timestamp;
}

void TLiveValue::SetFilteredValue(std::string_view filtered) {
  std::lock_guard lock(mutex_);
  filteredValue_ = filtered;
}

void TLiveValue::SetTimestamp(TDateTime timestamp) {
  std::lock_guard lock(mutex_);
  timestamp_ = timestamp;
}

// --- TOIDInfo --------------------------------------------------------------------------------

std::string_view TOIDInfo::DataTypeName() const { return IsInteger() ? "Integer" : "String"; }

// --- TDeviceInfo -----------------------------------------------------------------------------

void TDeviceInfo::NotePollAnswered(bool answered, TDateTime now) {
  if (answered) {
    PollFailedSince.store(0, std::memory_order_relaxed);
  } else if (PollFailedSince.load(std::memory_order_relaxed) == 0) {
    // Only the first failure of a run counts: readers report the change once, not at every poll.
    PollFailedSince.store(now, std::memory_order_relaxed);
  }
}

TOIDInfo* TDeviceInfo::OIDByIndex(std::uint32_t index) const { return At(oids_, index); }
TTAGInfo* TDeviceInfo::TagByIndex(std::uint32_t index) const { return At(tags_, index); }

int TDeviceInfo::IndexOfOID(std::string_view oid) const {
  return IndexWhere(oids_, [&](const TOIDInfo& e) { return e.OID == oid; });
}

TOIDInfo* TDeviceInfo::FindOID(std::string_view oid) const {
  const int i = IndexOfOID(oid);
  return i < 0 ? nullptr : oids_[i].get();
}

bool TDeviceInfo::AddOID(std::string_view oid, std::string_view opcName, bool selected,
                         std::int32_t dataType, std::string_view value) {
  // Looked up in the form it will be stored in: an OID differing from a present one only in what
  // TruncateShort cuts off counts as a duplicate.
  if (IndexOfOID(TruncateShort(oid)) >= 0) return false;
  TOIDInfo& e = AppendOID();
  e.OID = oid;
  e.OPCName = opcName;
  e.Selected = selected;
  // Any type other than kInteger is stored as kString, so 0 or 3 become 1.
  e.DataType = dataType == TOIDInfo::kInteger ? TOIDInfo::kInteger : TOIDInfo::kString;
  e.SetValue(value);
  return true;
}

bool TDeviceInfo::EditOID(TOIDInfo* record, std::string_view oid, std::int32_t dataType,
                          std::string_view opcName) {
  if (record == nullptr) return false;
  const std::string_view newOid = TruncateShort(oid);
  const std::string_view newName = TruncateShort(opcName);
  // Refused if another OID holds either the new OID or the new OPC name; the record itself is left
  // out of the check.
  if (OtherHas(oids_, record,
               [&](const TOIDInfo& e) { return e.OID == newOid || e.OPCName == newName; })) {
    return false;
  }
  record->OID = newOid;
  // Stored as given, unlike AddOID; IsInteger still treats anything but 2 as String.
  record->DataType = dataType;
  record->OPCName = newName;
  return true;
}

bool TDeviceInfo::RemoveOID(std::string_view oid) { return EraseAt(oids_, IndexOfOID(oid)); }

int TDeviceInfo::IndexOfTag(std::string_view opcName) const {
  return IndexWhere(tags_, [&](const TTAGInfo& e) { return e.OPCName == opcName; });
}

TTAGInfo* TDeviceInfo::FindTag(std::string_view opcName) const {
  const int i = IndexOfTag(opcName);
  return i < 0 ? nullptr : tags_[i].get();
}

bool TDeviceInfo::AddTag(std::string_view param1, std::string_view param2,
                         std::string_view param3, std::uint8_t kind, std::string_view opcName,
                         std::string_view description, bool selected, bool filterEnabled,
                         std::uint32_t filterTimeConstant, bool fullDuplex) {
  // Only the OPC name is checked: tags may share parameters, kind and description.
  if (IndexOfTag(TruncateShort(opcName)) >= 0) return false;
  TTAGInfo& e = AppendTag();
  e.Param1 = param1;
  e.Param2 = param2;
  e.Param3 = param3;
  e.Kind = kind;
  e.OPCName = opcName;
  e.Description = description;
  e.Selected = selected;
  e.FilterEnabled = filterEnabled;
  e.FilterTimeConstant = filterTimeConstant;
  e.FullDuplex = fullDuplex;
  return true;
}

bool TDeviceInfo::EditTag(TTAGInfo* record, std::string_view param1, std::string_view param2,
                          std::string_view param3, std::string_view opcName,
                          std::string_view description, bool fullDuplex) {
  if (record == nullptr) return false;
  const std::string_view newName = TruncateShort(opcName);
  if (OtherHas(tags_, record, [&](const TTAGInfo& e) { return e.OPCName == newName; })) {
    return false;
  }
  // Kind, Selected and the filter settings are left as they were; only these fields change.
  record->Param1 = param1;
  record->Param2 = param2;
  record->Param3 = param3;
  record->OPCName = newName;
  record->Description = description;
  record->FullDuplex = fullDuplex;
  return true;
}

bool TDeviceInfo::RemoveTag(std::string_view opcName) {
  return EraseAt(tags_, IndexOfTag(opcName));
}

namespace {

template <class T>
T& AppendRecord(std::vector<RecordPtr<T>>& list, RecordArena* arena) {
  // The deleter's flag records where the memory came from: an arena record is only destroyed in
  // place, a heap record is deleted.
  RecordPtr<T> record = arena != nullptr
                            ? RecordPtr<T>(arena->Create<T>(), RecordDeleter{true})
                            : RecordPtr<T>(std::make_unique<T>().release(), RecordDeleter{false});
  // emplace_back returns the new element; the record is a separate allocation, so the reference
  // stays valid when the vector later grows.
  return *list.emplace_back(std::move(record));
}

}  // namespace

TOIDInfo& TDeviceInfo::AppendOID(RecordArena* arena) { return AppendRecord(oids_, arena); }
TTAGInfo& TDeviceInfo::AppendTag(RecordArena* arena) { return AppendRecord(tags_, arena); }

void TDeviceInfo::ReserveRecords(std::uint32_t oids, std::uint32_t tags) {
  oids_.reserve(oids_.size() + oids);
  tags_.reserve(tags_.size() + tags);
}

// --- TDevices --------------------------------------------------------------------------------

TDevices::TDevices(std::unique_ptr<TTrapListener> traps) : traps_(std::move(traps)) {}

TDevices::~TDevices() = default;

void TDevices::Reset() {
  Clear();
  // trapsStarted_ keeps the listener from being resumed twice when Reset runs again; each call
  // still empties the list.
  if (traps_ && !trapsStarted_) {
    trapsStarted_ = true;
    traps_->Resume();
  }
}

// An empty list with no arena: the old devices are freed, then the old arena, and the count stays
// 0.
void TDevices::Clear() { Publish({}, nullptr); }

void TDevices::Publish(std::vector<std::unique_ptr<TDeviceInfo>> devices,
                       std::unique_ptr<RecordArena> arena) {
  // Readers that saw the old count must not reach the vector while it is replaced (the list is
  // never rebuilt while they run); readers that see the new count see complete records.
  count_.store(0, std::memory_order_release);
  // Assignment destroys the old devices and their records here, while the old arena still holds
  // their memory.
  devices_ = std::move(devices);
  // Only now that the old records are gone may the memory that held them go.
  arena_ = std::move(arena);
  count_.store(static_cast<std::int32_t>(devices_.size()), std::memory_order_release);
}

TDeviceInfo* TDevices::ByIndex(std::uint32_t index) const {
  // Checked against the acquire-loaded count rather than the vector's size, so a reader only
  // reaches records published before the count.
  return index < static_cast<std::uint32_t>(Count()) ? devices_[index].get() : nullptr;
}

bool TDevices::LoadFromFile(const std::string& path) {
  std::string reason;
  return LoadFromFile(path, reason);
}

bool TDevices::LoadFromFile(const std::string& path, std::string& reason) {
  // The arena is declared first so that it outlives records of a list that is not taken.
  auto arena = std::make_unique<RecordArena>();
  // When `loaded` is not published it is destroyed first, running the in-arena destructors while
  // the arena's memory is still there.
  std::vector<std::unique_ptr<TDeviceInfo>> loaded;
  switch (ReadConfigFile(path, loaded, *arena, reason)) {
    case ReadOutcome::kLoaded:
      Publish(std::move(loaded), std::move(arena));
      return true;
    // A verified file whose content is not a valid list empties the list; an unreadable one below
    // leaves it untouched.
    case ReadOutcome::kInvalidList:
      Clear();
      return false;
    case ReadOutcome::kUnreadable:
      return false;
  }
  return false;
}

bool TDevices::SaveToFile(const std::string& path) const {
  std::string reason;
  return SaveToFile(path, reason);
}

bool TDevices::SaveToFile(const std::string& path, std::string& reason) const {
  return WriteConfigFile(path, devices_, reason);
}

std::int32_t TDevices::AverageIdlePasses() const {
  // Sums in 64 bits so many active devices cannot overflow; the mean is truncated, e.g. idle
  // passes of 3 and 6 give 9 / 2 = 4, and no active device gives 60 instead of a division by zero.
  std::int64_t sum = 0;
  std::int64_t active = 0;
  for (std::int32_t i = 0, n = Count(); i < n; ++i) {
    const TDeviceInfo& d = *devices_[i];
    if (d.ScanActive.load(std::memory_order_relaxed)) {
      sum += d.IdlePassesAtScan.load(std::memory_order_relaxed);
      ++active;
    }
  }
  return active == 0 ? 60 : static_cast<std::int32_t>(sum / active);
}

int TDevices::IndexOf(std::string_view address) const {
  return IndexWhere(devices_, [&](const TDeviceInfo& d) { return d.Address == address; });
}

TDeviceInfo* TDevices::Find(std::string_view address) const {
  const int i = IndexOf(address);
  return i < 0 ? nullptr : devices_[i].get();
}

bool TDevices::Add(std::string_view address, std::string_view community, char delimiter,
                   std::uint32_t timeout, std::uint32_t refreshRate, std::uint32_t groupReads,
                   bool scanActive, std::uint8_t version, std::string_view description) {
  if (IndexOf(TruncateShort(address)) >= 0) return false;
  auto d = std::make_unique<TDeviceInfo>();
  d->Address = address;
  d->Community = community;
  d->NameDelimiter = delimiter;
  d->ReadTimeout = timeout;
  d->RefreshRate = refreshRate;
  d->GroupReads = groupReads;
  d->SetScanActive(scanActive);
  d->Version = version;
  d->Description = description;
  devices_.push_back(std::move(d));
  // Count is republished after the new device is in place, with release order so an acquiring
  // reader sees it complete.
  count_.store(static_cast<std::int32_t>(devices_.size()), std::memory_order_release);
  return true;
}

bool TDevices::Edit(TDeviceInfo* device, std::string_view address, std::string_view community,
                    std::string_view description, std::uint32_t timeout,
                    std::uint32_t refreshRate, std::uint32_t groupReads, std::uint8_t version,
                    char delimiter) {
  if (device == nullptr) return false;
  const std::string_view newAddress = TruncateShort(address);
  // Only another device with the new address blocks the edit; keeping the current address
  // succeeds.
  if (OtherHas(devices_, device, [&](const TDeviceInfo& d) { return d.Address == newAddress; })) {
    return false;
  }
  device->Address = newAddress;
  device->Community = community;
  device->Description = description;
  device->ReadTimeout = timeout;
  device->RefreshRate = refreshRate;
  device->GroupReads = groupReads;
  device->Version = version;
  device->NameDelimiter = delimiter;
  // The walks stop at the nullptr returned at the count. A constant below the new refresh rate is
  // raised to it: at 5000 ms a constant of 1000 becomes 5000, one of 8000 stays.
  for (std::uint32_t i = 0; TOIDInfo* e = device->OIDByIndex(i); ++i) {
    e->FilterTimeConstant = std::max(e->FilterTimeConstant, refreshRate);
  }
  for (std::uint32_t i = 0; TTAGInfo* e = device->TagByIndex(i); ++i) {
    e->FilterTimeConstant = std::max(e->FilterTimeConstant, refreshRate);
  }
  return true;
}

bool TDevices::Remove(std::string_view address) {
  if (!EraseAt(devices_, IndexOf(address))) return false;
  count_.store(static_cast<std::int32_t>(devices_.size()), std::memory_order_release);
  return true;
}

}  // namespace vanta
