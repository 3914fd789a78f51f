/*
 * Exercises the device list and its per-device OID and tag records: adding, finding, editing and
 * removing by exact key, the 255-character limit on stored texts, and the rule that a refresh-rate
 * edit raises filter time constants. Later tests cover the trap listener the list owns and starts
 * on Reset, and two threaded cases. In the first, a writer updates live values while readers check
 * that each sample stays whole. In the second, a list loaded from a file becomes visible to
 * another thread only with its records complete.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/Constants.h"
#include "common/MainStructures.h"

namespace vanta {
namespace {

// Adds a device with the front-end's defaults.
bool AddDevice(TDevices& list, std::string_view address) {
  // The arguments are, in order: address, community, name delimiter, read timeout, refresh rate,
  // group reads, scan active, version and description, as AddFillsEveryGivenField confirms field
  // by field.
  return list.Add(address, "public", '.', 100, 5000, 50, false, 0, "");
}

TEST(TDevices, ByIndexYieldsNoneAtOrPastCount) {
  TDevices list;
  ASSERT_TRUE(AddDevice(list, "127.0.0.1"));
  ASSERT_TRUE(AddDevice(list, "127.0.0.2"));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.ByIndex(1)->Address, "127.0.0.2");
  EXPECT_EQ(list.ByIndex(2), nullptr);
  // Casting -1 gives the largest index, so an index that wraps around must also yield nullptr.
  EXPECT_EQ(list.ByIndex(static_cast<std::uint32_t>(-1)), nullptr);

  TDeviceInfo* d = list.ByIndex(0);
  ASSERT_TRUE(d->AddOID("1.3.6.1.2.1.1.3.0", "sysUpTime", true, 2, ""));
  // The arguments are three parameters, kind, OPC name, description, an unchecked flag, filter
  // enabled, filter time constant and full duplex.
  ASSERT_TRUE(d->AddTag("1.3", "", "", kKindDelta, "delta", "", true, false, 1000, false));
  EXPECT_NE(d->OIDByIndex(0), nullptr);
  EXPECT_EQ(d->OIDByIndex(1), nullptr);
  EXPECT_EQ(d->OIDByIndex(static_cast<std::uint32_t>(-1)), nullptr);
  EXPECT_NE(d->TagByIndex(0), nullptr);
  EXPECT_EQ(d->TagByIndex(1), nullptr);
  EXPECT_EQ(d->TagByIndex(static_cast<std::uint32_t>(-1)), nullptr);
}

TEST(TDevices, AddRejectsDuplicateAddressesExactly) {
  TDevices list;
  EXPECT_TRUE(AddDevice(list, "127.0.0.1"));
  EXPECT_FALSE(AddDevice(list, "127.0.0.1"));
  EXPECT_TRUE(AddDevice(list, "127.0.0.10"));
  // Two long addresses that differ only past the 255th character are the same stored address.
  EXPECT_TRUE(AddDevice(list, std::string(255, 'a') + "1"));
  EXPECT_FALSE(AddDevice(list, std::string(255, 'a') + "2"));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf("127.0.0.10"), 1);
  // A trailing space is not trimmed, so this is a different address.
  EXPECT_EQ(list.IndexOf("127.0.0.1 "), -1);
  EXPECT_EQ(list.Find("127.0.0.9"), nullptr);
  EXPECT_EQ(list.Find("127.0.0.1"), list.ByIndex(0));
}

TEST(TDevices, AddFillsEveryGivenField) {
  TDevices list;
  ASSERT_TRUE(list.Add("127.0.0.5", "secret", '-', 250, 7000, 20, true, 1, "core switch"));
  const TDeviceInfo& d = *list.ByIndex(0);
  EXPECT_EQ(d.Address, "127.0.0.5");
  EXPECT_EQ(d.Community, "secret");
  EXPECT_EQ(d.NameDelimiter, '-');
  EXPECT_EQ(d.ReadTimeout, 250u);
  EXPECT_EQ(d.RefreshRate, 7000u);
  EXPECT_EQ(d.GroupReads, 20u);
  EXPECT_TRUE(d.ScanActive.load());
  EXPECT_EQ(d.Version, 1);
  EXPECT_EQ(d.Description, "core switch");
  EXPECT_EQ(d.TrapHoldTime, 0u);
  EXPECT_EQ(d.OIDCount(), 0);
  EXPECT_EQ(d.TagCount(), 0);
}

TEST(TDevices, EditRaisesFilterTimeConstantsToTheNewRefreshRate) {
  TDevices list;
  ASSERT_TRUE(AddDevice(list, "127.0.0.1"));
  TDeviceInfo* d = list.ByIndex(0);
  ASSERT_TRUE(d->AddOID("1.1", "low", true, 2, ""));
  ASSERT_TRUE(d->AddOID("1.2", "high", true, 2, ""));
  d->OIDByIndex(0)->FilterTimeConstant = 5000;
  d->OIDByIndex(1)->FilterTimeConstant = 20000;
  ASSERT_TRUE(d->AddTag("1.1", "", "", kKindDelta, "t-low", "", true, true, 5000, false));
  ASSERT_TRUE(d->AddTag("1.1", "", "", kKindDelta, "t-high", "", true, true, 20000, false));

  // Edit takes its arguments in a different order from Add: address, community, description, read
  // timeout, refresh rate, group reads, version, delimiter. The new refresh rate of 10000 lifts
  // the constants of 5000 up to it and leaves those of 20000 as they are.
  ASSERT_TRUE(list.Edit(d, "127.0.0.3", "private", "edited", 300, 10000, 10, 1, '-'));
  EXPECT_EQ(d->OIDByIndex(0)->FilterTimeConstant, 10000u);
  EXPECT_EQ(d->OIDByIndex(1)->FilterTimeConstant, 20000u);
  EXPECT_EQ(d->TagByIndex(0)->FilterTimeConstant, 10000u);
  EXPECT_EQ(d->TagByIndex(1)->FilterTimeConstant, 20000u);
  EXPECT_EQ(d->Address, "127.0.0.3");
  EXPECT_EQ(d->Community, "private");
  EXPECT_EQ(d->Description, "edited");
  EXPECT_EQ(d->ReadTimeout, 300u);
  EXPECT_EQ(d->RefreshRate, 10000u);
  EXPECT_EQ(d->GroupReads, 10u);
  EXPECT_EQ(d->Version, 1);
  EXPECT_EQ(d->NameDelimiter, '-');
}

TEST(TDevices, EditRefusesNoDeviceAndAnotherDevicesAddress) {
  TDevices list;
  ASSERT_TRUE(AddDevice(list, "127.0.0.1"));
  ASSERT_TRUE(AddDevice(list, "127.0.0.2"));
  TDeviceInfo* d = list.ByIndex(0);
  EXPECT_FALSE(list.Edit(nullptr, "127.0.0.9", "public", "", 100, 5000, 50, 0, '.'));
  // A refused edit must change nothing, which the unchanged community below confirms.
  EXPECT_FALSE(list.Edit(d, "127.0.0.2", "changed", "", 100, 5000, 50, 0, '.'));
  EXPECT_EQ(d->Community, "public");
  // Keeping its own address is fine.
  EXPECT_TRUE(list.Edit(d, "127.0.0.1", "changed", "", 100, 5000, 50, 0, '.'));
  EXPECT_EQ(d->Community, "changed");
}

TEST(TDevices, RemoveKeepsOrder) {
  TDevices list;
  for (const char* a : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) ASSERT_TRUE(AddDevice(list, a));
  EXPECT_FALSE(list.Remove("127.0.0.9"));
  EXPECT_TRUE(list.Remove("127.0.0.2"));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.ByIndex(0)->Address, "127.0.0.1");
  EXPECT_EQ(list.ByIndex(1)->Address, "127.0.0.3");
  // After Clear, index 0 lies past the count and yields nullptr, like any other out-of-range
  // index.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ByIndex(0), nullptr);
}

TEST(TDevices, AverageIdlePassesCountsOnlyActiveDevices) {
  TDevices list;
  // With no active devices, including an empty list, the average falls back to 60.
  EXPECT_EQ(list.AverageIdlePasses(), 60);
  for (const char* a : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) ASSERT_TRUE(AddDevice(list, a));
  EXPECT_EQ(list.AverageIdlePasses(), 60);  // none active
  list.ByIndex(0)->IdlePassesAtScan = 3;
  list.ByIndex(1)->IdlePassesAtScan = 4;
  list.ByIndex(2)->IdlePassesAtScan = 1000;
  list.ByIndex(0)->SetScanActive(true);
  list.ByIndex(1)->SetScanActive(true);
  // Only the two active devices count, so the 1000 on the inactive third is ignored.
  EXPECT_EQ(list.AverageIdlePasses(), 3);  // 7 / 2, truncated
  list.ByIndex(0)->IdlePassesAtScan = std::numeric_limits<std::int32_t>::max();
  list.ByIndex(1)->IdlePassesAtScan = std::numeric_limits<std::int32_t>::max();
  // Two maximum int32 values would overflow a 32-bit sum, yet the expected average is the maximum
  // itself.
  EXPECT_EQ(list.AverageIdlePasses(), std::numeric_limits<std::int32_t>::max());  // no overflow
}

TEST(TDeviceInfo, OIDOperations) {
  TDeviceInfo d;
  // The arguments are OID, OPC name, selected, data type and initial value; type 1 reads back as
  // String and type 2 as Integer.
  EXPECT_TRUE(d.AddOID("1.3.6.1.2.1.1.1.0", "sysDescr", true, 1, "Linux"));
  EXPECT_TRUE(d.AddOID("1.3.6.1.2.1.1.3.0", "sysUpTime", false, 2, "12"));
  EXPECT_FALSE(d.AddOID("1.3.6.1.2.1.1.1.0", "other", true, 1, ""));
  EXPECT_EQ(d.OIDCount(), 2);
  EXPECT_EQ(d.IndexOfOID("1.3.6.1.2.1.1.3.0"), 1);
  EXPECT_EQ(d.IndexOfOID("1.3.6.1.2.1.1.3"), -1);
  TOIDInfo* up = d.FindOID("1.3.6.1.2.1.1.3.0");
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->OPCName, "sysUpTime");
  EXPECT_FALSE(up->Selected);
  EXPECT_EQ(up->Value(), "12");
  EXPECT_EQ(up->DataTypeName(), "Integer");

  // Another entry's OID or OPC name is refused; the record's own are fine.
  EXPECT_FALSE(d.EditOID(up, "1.3.6.1.2.1.1.1.0", 2, "x"));
  EXPECT_FALSE(d.EditOID(up, "1.9", 2, "sysDescr"));
  EXPECT_FALSE(d.EditOID(nullptr, "1.9", 2, "x"));
  EXPECT_EQ(up->OID, "1.3.6.1.2.1.1.3.0");
  EXPECT_TRUE(d.EditOID(up, "1.3.6.1.2.1.1.3.0", 1, "sysUpTime"));
  EXPECT_TRUE(d.EditOID(up, "1.9", 1, "uptime"));
  EXPECT_EQ(d.FindOID("1.9"), up);
  EXPECT_EQ(up->OPCName, "uptime");
  EXPECT_EQ(up->DataTypeName(), "String");

  // The record was renamed to 1.9 above, so its old OID no longer matches anything.
  EXPECT_FALSE(d.RemoveOID("1.3.6.1.2.1.1.3.0"));
  EXPECT_TRUE(d.RemoveOID("1.3.6.1.2.1.1.1.0"));
  EXPECT_EQ(d.OIDCount(), 1);
  EXPECT_EQ(d.OIDByIndex(0), up);
}

TEST(TDeviceInfo, DataTypeOtherThanIntegerIsString) {
  TDeviceInfo d;
  struct Case {
    std::int32_t given;
    std::int32_t stored;
  };
  // Only 2 is kept as given; every other value, including 0 and negatives, is stored as 1.
  const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {7, 1}, {-2, 1}};
  for (const Case& c : cases) {
    const std::string oid = "1." + std::to_string(c.given);
    ASSERT_TRUE(d.AddOID(oid, oid, true, c.given, ""));
    EXPECT_EQ(d.FindOID(oid)->DataType, c.stored) << c.given;
  }
  // A type read from a file is kept as stored but still shows and behaves as String.
  TOIDInfo* e = d.FindOID("1.0");
  // Values set directly on the field bypass AddOID's mapping, yet anything but 2 still reports
  // String and not integer.
  for (std::int32_t stored : {0, 7}) {
    e->DataType = stored;
    EXPECT_EQ(e->DataTypeName(), "String");
    EXPECT_FALSE(e->IsInteger());
  }
}

TEST(TDeviceInfo, TagOperations) {
  TDeviceInfo d;
  EXPECT_TRUE(d.AddTag("1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.2.1.2.2.1.16.1", "1.3.6.1.2.1.2.2.1.5.1",
                       kKindLinkUtilization, "util1", "uplink", true, true, 5000, true));
  EXPECT_TRUE(d.AddTag("", "", "", kKindGenericTrap, "anyTrap", "", true, false, 1000, false));
  // Tags are keyed by OPC name, so a second "anyTrap" is refused even though every other argument
  // is the same.
  EXPECT_FALSE(d.AddTag("", "", "", kKindGenericTrap, "anyTrap", "", true, false, 1000, false));
  EXPECT_EQ(d.TagCount(), 2);
  EXPECT_EQ(d.IndexOfTag("anyTrap"), 1);
  EXPECT_EQ(d.IndexOfTag("anytrap"), -1);  // case-sensitive
  TTAGInfo* t = d.FindTag("util1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Param2, "1.3.6.1.2.1.2.2.1.16.1");
  EXPECT_EQ(t->Kind, kKindLinkUtilization);
  EXPECT_TRUE(t->FilterEnabled);
  EXPECT_EQ(t->FilterTimeConstant, 5000u);
  EXPECT_TRUE(t->FullDuplex);
  EXPECT_EQ(t->Description, "uplink");

  // EditTag takes the record, three parameters, OPC name, description and full duplex. A name held
  // by another tag, or a null record, is refused and leaves the fields unchanged.
  EXPECT_FALSE(d.EditTag(t, "a", "b", "c", "anyTrap", "d", false));
  EXPECT_FALSE(d.EditTag(nullptr, "a", "b", "c", "new", "d", false));
  EXPECT_EQ(t->Param1, "1.3.6.1.2.1.2.2.1.10.1");
  EXPECT_TRUE(d.EditTag(t, "a", "b", "c", "util1", "d", false));
  EXPECT_EQ(t->Param1, "a");
  EXPECT_EQ(t->Param3, "c");
  EXPECT_FALSE(t->FullDuplex);
  EXPECT_EQ(t->Kind, kKindLinkUtilization);  // the kind is not editable

  EXPECT_FALSE(d.RemoveTag("nothing"));
  EXPECT_TRUE(d.RemoveTag("util1"));
  EXPECT_EQ(d.TagByIndex(0)->OPCName, "anyTrap");
}

TEST(TDeviceInfo, TextsLongerThan255AreTruncated) {
  const std::string longText(300, 'q');
  const std::string kept(255, 'q');
  TDevices list;
  // Each 300-character input is cut to its first 255 characters.
  ASSERT_TRUE(list.Add(longText, longText, '.', 100, 5000, 50, false, 0, longText));
  TDeviceInfo& d = *list.ByIndex(0);
  EXPECT_EQ(d.Address, kept);
  EXPECT_EQ(d.Community, kept);
  EXPECT_EQ(d.Description, kept);
  // Lookups use the stored, truncated key.
  EXPECT_EQ(list.IndexOf(kept), 0);
  ASSERT_TRUE(d.AddOID(longText, longText, true, 1, longText));
  TOIDInfo& o = *d.OIDByIndex(0);
  EXPECT_EQ(o.OID, kept);
  EXPECT_EQ(o.OPCName, kept);
  EXPECT_EQ(o.Value(), kept);
  o.SetFilteredValue(longText);
  EXPECT_EQ(o.FilteredValue(), kept);
  ASSERT_TRUE(d.AddTag(longText, longText, longText, 0, longText, longText, true, false, 1000, false));
  TTAGInfo& t = *d.TagByIndex(0);
  for (const ShortString* s : {&t.Param1, &t.Param2, &t.Param3, &t.OPCName, &t.Description}) {
    EXPECT_EQ(*s, kept);
  }
  EXPECT_EQ(d.IndexOfTag(kept), 0);
}

// A trap listener that records what the list does with it.
class RecordingListener : public TTrapListener {
 public:
  // Holds references to the test's locals, so the test can see Resume calls and destruction after
  // the list lets go of the listener.
  RecordingListener(int& resumed, bool& destroyed) : resumed_(resumed), destroyed_(destroyed) {}
  ~RecordingListener() override { destroyed_ = true; }
  void Resume() override { ++resumed_; }
  std::string SpecificTrapState(const std::string&, const std::string&, const std::string&,
                                std::uint32_t) override {
    return "False";
  }
  std::string AnyTrapState(const std::string&, std::uint32_t) override { return "False"; }
  TrapCounts Counts() const override { return {}; }

 private:
  int& resumed_;
  bool& destroyed_;
};

TEST(TDevices, OwnsItsTrapListenerAndStartsItOnReset) {
  int resumed = 0;
  bool destroyed = false;
  {
    // The list takes ownership of the listener and destroys it with itself, which the flag checked
    // after this scope shows.
    TDevices list(std::make_unique<RecordingListener>(resumed, destroyed));
    ASSERT_NE(list.Traps(), nullptr);
    EXPECT_EQ(resumed, 0);  // created suspended
    // Two Resets still give one Resume, so only the first Reset starts the listener.
    list.Reset();
    list.Reset();
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  TDevices bare;
  // Reset on a list with no listener must work and leave Traps null.
  bare.Reset();
  EXPECT_EQ(bare.Traps(), nullptr);
}

// One thread rewrites the run-time texts the way a polling thread does while others read them.
// Every text the writer stores is a run of one character whose length and time stamp encode the
// same number, so a torn read (half old, half new, or a value with another sample's time stamp)
// shows up as a mismatch. Run under TSan this also proves the accesses are race-free.
TEST(TLiveValue, ReadersAlwaysSeeAConsistentSample) {
  TOIDInfo oid;
  TDevices list;
  ASSERT_TRUE(AddDevice(list, "127.0.0.1"));
  TDeviceInfo& device = *list.ByIndex(0);
  constexpr int kSamples = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> checked{0};

  std::thread writer([&] {
    for (int i = 1; i <= kSamples; ++i) {
      // Lengths cycle from 0 to 299, so some stored texts are cut to 255. The readers expect min(i
      // % 300, 255).
      const std::size_t length = static_cast<std::size_t>(i % 300);  // also beyond 255
      const char c = static_cast<char>('a' + i % 26);
      oid.SetValue(std::string(length, c), i);
      oid.SetFilteredValue(std::string(length, c));
      device.LastScanTick.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
      device.IdlePassesAtScan.store(i, std::memory_order_relaxed);
      device.ResponseTime.store(i, std::memory_order_relaxed);
    }
    done = true;
  });
  auto reader = [&] {
    while (!done) {
      const TLiveValue::Snapshot s = oid.Read();
      const int i = static_cast<int>(s.Timestamp);
      // A timestamp of 0 means the writer has stored nothing yet, so there is no sample to check.
      if (i == 0) continue;
      const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(i % 300), 255);
      ASSERT_EQ(s.Value.size(), length) << "sample " << i;
      ASSERT_EQ(s.Value.find_first_not_of(static_cast<char>('a' + i % 26)), std::string::npos);
      // The filtered value is set after the value; it is whole, from this sample or the one before.
      const std::string filtered = oid.FilteredValue();
      ASSERT_TRUE(filtered.empty() || filtered.find_first_not_of(filtered[0]) == std::string::npos);
      // IdlePassesAtScan never exceeds kSamples, so neither can the average over the active
      // device.
      EXPECT_LE(list.AverageIdlePasses(), kSamples);
      EXPECT_LE(device.LastScanTick.load(std::memory_order_relaxed), static_cast<std::uint32_t>(kSamples));
      ++checked;
    }
  };
  std::thread r1(reader);
  std::thread r2(reader);
  // Marking the device active makes AverageIdlePasses read its counter while the writer is storing
  // it.
  device.SetScanActive(true);
  writer.join();
  r1.join();
  r2.join();
  // 20000 % 300 is 200 and 20000 % 26 is 6, so the final value is 200 copies of 'g'.
  EXPECT_EQ(oid.Value(), std::string(kSamples % 300, static_cast<char>('a' + kSamples % 26)));
  EXPECT_EQ(oid.Timestamp(), kSamples);
}

// A supervisor thread that waits for a non-empty list must find every record of it complete.
TEST(TDevices, ANewListBecomesVisibleOnlyWithAllItsRecords) {
  TDevices list;
  std::atomic<bool> seen{false};
  std::thread supervisor([&] {
    while (list.Count() == 0) std::this_thread::yield();
    for (std::uint32_t i = 0; TDeviceInfo* d = list.ByIndex(i); ++i) {
      EXPECT_EQ(d->OIDCount(), 3);
      EXPECT_EQ(d->OIDByIndex(2)->OPCName, "c");
    }
    seen = true;
  });
  // Build the records aside, then publish them through the reader (the way a load does) by
  // saving and loading a file.
  TDevices source;
  for (const char* a : {"127.0.0.1", "127.0.0.2"}) {
    ASSERT_TRUE(AddDevice(source, a));
    for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(source.Find(a)->AddOID(n, n, true, 1, ""));
  }
  // Saving and loading a file puts the records into the list in one load, which is the step the
  // supervisor must never see half done.
  const std::string path = ::testing::TempDir() + "publish.dat";
  ASSERT_TRUE(source.SaveToFile(path));
  ASSERT_TRUE(list.LoadFromFile(path));
  supervisor.join();
  EXPECT_TRUE(seen);
  // Deletes the temporary file so repeated runs start clean.
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vanta
