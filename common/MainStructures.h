// The device database: the list of SNMP devices, the OIDs each publishes and its special tags.
// The front-end edits it, the gateway loads it from the configuration file and polls it.
//
// Configuration fields are plain members; they do not change while the gateway has the list loaded
// (ScanActive aside). Run-time fields are written only by the polling thread that owns the device:
// - the run-time texts of OIDs and tags (Value, FilteredValue, Timestamp) are read by other threads
//   too, so they live behind a small per-record mutex (TLiveValue); a reader always copies a whole,
//   consistent value, never a half-rewritten one;
// - the numbers that status and item readers look at (LastScanTick, IdlePassesAtScan, ResponseTime,
//   PollFailedSince) and ScanActive (toggled by the command interface) are relaxed atomics;
// - the rest (IdlePasses, LastTick, Last1..3, FilterState) belongs to the polling thread alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/Clock.h"
#include "common/ShortString.h"
#include "common/TrapListener.h"

namespace vanta {

// Run-time value of an OID or special tag: the text of the last sample, its filtered form and the
// local time it was taken. Written by the device's polling thread, read by any thread.
class TLiveValue {
 public:
  struct Snapshot {
    std::string Value;
    std::string FilteredValue;
    TDateTime Timestamp = 0;
  };

  std::string Value() const;
  std::string FilteredValue() const;
  TDateTime Timestamp() const;
  // Value, filtered value and time stamp as one consistent set.
  Snapshot Read() const;

  // Texts longer than 255 characters are cut, as for every text field.
  void SetValue(std::string_view value);
  // Value and time stamp together, so no reader sees a new value with an old time stamp.
  void SetValue(std::string_view value, TDateTime timestamp);
  void SetFilteredValue(std::string_view filtered);
  void SetTimestamp(TDateTime timestamp);

 private:
  mutable std::mutex mutex_;
  ShortString value_;
  ShortString filteredValue_;
  TDateTime timestamp_ = 0;
};

// One published OID of a device.
class TOIDInfo : public TLiveValue {
 public:
  static constexpr std::int32_t kString = 1;
  static constexpr std::int32_t kInteger = 2;

  std::int32_t DataType = kString;  // 2 = Integer; anything else is treated as String
  ShortString OID;                  // dotted object identifier, unique within the device
  ShortString OPCName;              // item name, unique among the device's OIDs
  bool Selected = false;
  std::uint32_t FilterTimeConstant = 1000;  // ms
  bool FilterEnabled = false;

  long double FilterState = 0;  // run time, polling thread only

  bool IsInteger() const { return DataType == kInteger; }
  // "Integer" or "String", as the front-end shows the type.
  std::string_view DataTypeName() const;
};

// One special tag of a device (see the kinds in common/Constants.h).
class TTAGInfo : public TLiveValue {
 public:
  ShortString Param1;
  ShortString Param2;
  ShortString Param3;
  ShortString OPCName;  // unique among the device's tags
  bool Selected = false;
  bool FullDuplex = false;  // only read for link utilization
  ShortString Description;
  std::uint8_t Kind = 0;  // 0..9
  std::uint32_t FilterTimeConstant = 1000;  // ms
  bool FilterEnabled = false;

  // Run time, polling thread only.
  std::uint32_t LastTick = 0;  // tick of the previous sample, 0 = none
  std::int32_t Last1 = 0;
  std::int32_t Last2 = 0;
  std::int32_t Last3 = 0;
  long double FilterState = 0;
};

class RecordArena;

// Frees a record of a device: one from the heap as usual, one placed in its list's arena (by the
// configuration file reader) only by destroying it; the arena releases the bytes later.
struct RecordDeleter {
  bool inArena = false;
  template <class T>
  void operator()(T* record) const {
    if (inArena) {
      record->~T();
    } else {
      std::default_delete<T>()(record);
    }
  }
};
template <class T>
using RecordPtr = std::unique_ptr<T, RecordDeleter>;

// One SNMP device with the OIDs and special tags it owns.
class TDeviceInfo {
 public:
  ShortString Address;  // dotted IPv4 address, unique within the list
  ShortString Community = "public";
  ShortString Description;
  std::uint32_t GroupReads = 50;    // OIDs per GET request, 1..100; never 0 once loaded
  std::uint32_t RefreshRate = 5000;  // ms
  std::atomic<bool> ScanActive{false};
  std::uint32_t ReadTimeout = 100;  // ms
  std::uint8_t Version = 0;         // 0 = SNMPv1, 1 = SNMPv2c
  std::uint32_t TrapHoldTime = 0;   // ms
  char NameDelimiter = '.';         // replaces "." in OPC names; '.', ' ' and 0 mean none

  // Run time. Written by the owning polling thread; the atomics are also read by status readers.
  std::atomic<std::uint32_t> LastScanTick{0};
  std::atomic<std::int32_t> ResponseTime{0};  // ms
  std::atomic<std::int32_t> IdlePassesAtScan{0};
  std::int32_t IdlePasses = 0;
  // Local time of the first of the polls that went unanswered in a row, 0 while the last poll was
  // answered. Readers report the device's values as a communication failure meanwhile.
  std::atomic<TDateTime> PollFailedSince{0};

  std::int32_t OIDCount() const { return static_cast<std::int32_t>(oids_.size()); }
  std::int32_t TagCount() const { return static_cast<std::int32_t>(tags_.size()); }

  // The record at the index, or nullptr when index >= count.
  TOIDInfo* OIDByIndex(std::uint32_t index) const;
  TTAGInfo* TagByIndex(std::uint32_t index) const;

  // By exact (case-sensitive) OID text; -1 / nullptr when absent.
  int IndexOfOID(std::string_view oid) const;
  TOIDInfo* FindOID(std::string_view oid) const;
  // False when the OID is already present; else appends. DataType becomes 2 when given 2, else 1.
  bool AddOID(std::string_view oid, std::string_view opcName, bool selected, std::int32_t dataType,
              std::string_view value);
  // False when the record is null or another entry has the same OID or OPC name.
  bool EditOID(TOIDInfo* record, std::string_view oid, std::int32_t dataType,
               std::string_view opcName);
  bool RemoveOID(std::string_view oid);

  // By exact OPC name.
  int IndexOfTag(std::string_view opcName) const;
  TTAGInfo* FindTag(std::string_view opcName) const;
  // False when a tag with that OPC name exists; else appends.
  bool AddTag(std::string_view param1, std::string_view param2, std::string_view param3,
              std::uint8_t kind, std::string_view opcName, std::string_view description,
              bool selected, bool filterEnabled, std::uint32_t filterTimeConstant, bool fullDuplex);
  // False when the record is null or another tag has the OPC name.
  bool EditTag(TTAGInfo* record, std::string_view param1, std::string_view param2,
               std::string_view param3, std::string_view opcName, std::string_view description,
               bool fullDuplex);
  bool RemoveTag(std::string_view opcName);

  void SetScanActive(bool active) { ScanActive.store(active, std::memory_order_relaxed); }
  // Records the outcome of a poll that ended at `now`: answered or not.
  void NotePollAnswered(bool answered, TDateTime now);

  // For the configuration file reader, which builds records before any other thread sees them.
  // With an arena the record is placed there; the arena must outlive the device.
  TOIDInfo& AppendOID(RecordArena* arena = nullptr);
  TTAGInfo& AppendTag(RecordArena* arena = nullptr);
  // Room for that many more records without growing the lists again.
  void ReserveRecords(std::uint32_t oids, std::uint32_t tags);

 private:
  std::vector<RecordPtr<TOIDInfo>> oids_;
  std::vector<RecordPtr<TTAGInfo>> tags_;
};

// The device list. Owns its devices and the trap listener.
//
// Count is published with release semantics after the records it counts exist, and ByIndex reads
// it with acquire semantics: a scan supervisor that waits for a non-empty list sees complete
// records. The list itself must not be rebuilt (LoadFromFile, Clear, Add, Remove) while other
// threads walk it; the gateway stops its polling threads before a reload.
class TDevices {
 public:
  // The listener is created suspended; Reset starts it; destroying the list destroys it.
  explicit TDevices(std::unique_ptr<TTrapListener> traps = nullptr);
  ~TDevices();
  TDevices(const TDevices&) = delete;
  TDevices& operator=(const TDevices&) = delete;

  // Called once right after creation: empties the list and starts the trap listener.
  void Reset();
  // Frees every device with its records.
  void Clear();

  std::int32_t Count() const { return count_.load(std::memory_order_acquire); }
  // The device at the index, or nullptr when index >= Count.
  TDeviceInfo* ByIndex(std::uint32_t index) const;

  // True when the file was read and verified and the list replaced. On a missing file, corrupt
  // compressed data, a checksum mismatch or a wrong signature the list keeps its content; when the
  // verified payload does not describe a valid list, the list is left empty. The second form also
  // says why a load failed.
  bool LoadFromFile(const std::string& path);
  bool LoadFromFile(const std::string& path, std::string& reason);
  // True when the whole file was written. The file is written beside the target and renamed over
  // it only when complete, so a failed save leaves the previous file whole.
  bool SaveToFile(const std::string& path) const;
  bool SaveToFile(const std::string& path, std::string& reason) const;

  // Truncated mean of IdlePassesAtScan over devices with ScanActive set; 60 when none is active.
  std::int32_t AverageIdlePasses() const;

  // By exact (case-sensitive) address; -1 / nullptr when absent.
  int IndexOf(std::string_view address) const;
  TDeviceInfo* Find(std::string_view address) const;
  // False when the address is already present; else appends a device with empty lists.
  bool Add(std::string_view address, std::string_view community, char delimiter,
           std::uint32_t timeout, std::uint32_t refreshRate, std::uint32_t groupReads,
           bool scanActive, std::uint8_t version, std::string_view description);
  // False when the device is null or another device has the address. Raises every OID's and tag's
  // FilterTimeConstant to the new RefreshRate where it is lower.
  bool Edit(TDeviceInfo* device, std::string_view address, std::string_view community,
            std::string_view description, std::uint32_t timeout, std::uint32_t refreshRate,
            std::uint32_t groupReads, std::uint8_t version, char delimiter);
  // False when absent; else frees the device, keeping the order of the others.
  bool Remove(std::string_view address);

  TTrapListener* Traps() const { return traps_.get(); }

 private:
  void Publish(std::vector<std::unique_ptr<TDeviceInfo>> devices,
               std::unique_ptr<RecordArena> arena);

  // Holds the records the file reader built; declared before the devices so it outlives them.
  std::unique_ptr<RecordArena> arena_;
  std::vector<std::unique_ptr<TDeviceInfo>> devices_;
  std::atomic<std::int32_t> count_{0};
  bool trapsStarted_ = false;
  // Declared last so it stops before the devices go.
  std::unique_ptr<TTrapListener> traps_;
};

}  // namespace vanta
