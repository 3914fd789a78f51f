/*
 * Tests how TDevices saves to and loads from its configuration file. The file is a zlib stream
 * whose payload holds a 16-byte signature, a little-endian device count, packed device, OID and
 * tag records at fixed offsets, filler, and a checksum stored most significant byte first. Each
 * test works in a directory of its own and builds lists with Add, AddOID and AddTag. It then
 * inspects the decompressed payload through the PayloadFile helpers, or damages it, reseals and
 * recompresses it. Further tests check that a failed load or save leaves the earlier list or file
 * untouched and no stray file behind.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>

#include "common/ConfigFile.h"
#include "common/Constants.h"
#include "common/MainStructures.h"
#include "common/tests/PayloadFile.h"

namespace vanta {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::GetLe32;
using testing::PutLe32;

// Gives each test an empty directory of its own, named after the process and the test, so that
// concurrent runs cannot meet; TearDown removes it again.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id and test name may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The default name is the file most tests save to and damage; other names give second files
  // beside it.
  std::string Path(const std::string& name = "ServerCommData.dat") const {
    return (dir_ / name).string();
  }

  // Saves the list and returns the decompressed payload.
  Bytes SaveAndRead(const TDevices& list) {
    // EXPECT rather than ASSERT, as ASSERT only works in functions returning void; a failed save
    // still shows as a failure.
    const std::string path = Path();
    EXPECT_TRUE(list.SaveToFile(path));
    return testing::ReadPayload(path);
  }

  // A list the damage tests expect to survive a failed load untouched.
  static void FillSentinel(TDevices& list) {
    // Cleared first so that the sentinel is the only device, whatever the list held.
    list.Clear();
    ASSERT_TRUE(list.Add("127.9.9.9", "sentinel", '.', 100, 5000, 50, false, 0, ""));
  }

  fs::path dir_;
};

// A counted text at `at`: its length byte, then that many characters; at() throws rather than
// reading past a short payload.
std::string Text(const Bytes& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(&b.at(at + 1)), b.at(at));
}

// A device with one OID and one tag whose every field has a value of its own, so that a field
// written at the wrong offset or read into the wrong member shows.
void AddFullDevice(TDevices& list, const std::string& address) {
  ASSERT_TRUE(list.Add(address, "comm-" + address, '-', 321, 6000, 17, true, 1, "desc-" + address));
  TDeviceInfo& d = *list.Find(address);
  // Set after Add, with a value unlike any other field's, so that a swapped field shows.
  d.TrapHoldTime = 18000;
  ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.3.0", "sysUpTime", true, 2, "4242"));
  d.OIDByIndex(0)->FilterTimeConstant = 7000;
  d.OIDByIndex(0)->FilterEnabled = true;
  ASSERT_TRUE(d.AddTag("1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.2.1.2.2.1.16.1", "1.3.6.1.2.1.2.2.1.5.1",
                       kKindLinkUtilization, "util", "uplink", true, true, 9000, true));
  // The tag's value is saved as the first field of the tag record, as OIDAndTagRecordLayout
  // checks.
  d.TagByIndex(0)->SetValue("55");
}

TEST_F(ConfigFileTest, EmptyListIs24BytesAndLoadsEmpty) {
  TDevices list;
  const Bytes p = SaveAndRead(list);
  ASSERT_EQ(p.size(), 24u);
  EXPECT_EQ(std::string(p.begin(), p.begin() + 16), kConfigSignature);
  EXPECT_EQ(GetLe32(p, 16), 0u);
  EXPECT_EQ(testing::StoredCrc(p), static_cast<std::uint32_t>(crc32(0, p.data(), 20)));

  const Bytes file = testing::ReadFileBytes(Path());
  EXPECT_EQ(file.at(0), 0x78);  // zlib, 32K window
  EXPECT_EQ(file.at(1), 0x01);  // compression level 1

  // The sentinel shows that loading an empty list replaces the earlier content rather than leaving
  // it.
  TDevices loaded;
  FillSentinel(loaded);
  ASSERT_TRUE(loaded.LoadFromFile(Path()));
  EXPECT_EQ(loaded.Count(), 0);
}

TEST_F(ConfigFileTest, BareDeviceLayout) {
  TDevices list;
  ASSERT_TRUE(list.Add("127.0.0.5", "public", '-', 100, 5000, 50, true, 1, "edge router"));
  list.ByIndex(0)->TrapHoldTime = 15000;
  const Bytes p = SaveAndRead(list);
  // One bare device: the payload is 16 + 836 = 852 bytes plus the 4-byte checksum, while its
  // records end at 20 + 795 = 815, leaving 37 bytes of filler.
  ASSERT_EQ(p.size(), 852u + 4u);
  EXPECT_EQ(GetLe32(p, 16), 1u);
  // The first device record starts right after the signature and the count.
  const std::size_t d = 20;
  EXPECT_EQ(Text(p, d + 0), "127.0.0.5");
  EXPECT_EQ(Text(p, d + 256), "public");
  EXPECT_EQ(Text(p, d + 512), "edge router");
  EXPECT_EQ(GetLe32(p, d + 768), 50u);
  EXPECT_EQ(GetLe32(p, d + 772), 5000u);
  EXPECT_EQ(GetLe32(p, d + 776), 100u);
  // The OID and tag counts, both 0 for a bare device.
  EXPECT_EQ(GetLe32(p, d + 780), 0u);
  EXPECT_EQ(GetLe32(p, d + 784), 0u);
  EXPECT_EQ(p.at(d + 788), 1);
  EXPECT_EQ(p.at(d + 789), '-');
  EXPECT_EQ(GetLe32(p, d + 790), 15000u);
  EXPECT_EQ(p.at(d + 794), 1);
  // Unused character bytes of the texts and the 37 bytes of filler are zero.
  for (std::size_t i = d + 1 + 9; i < d + 256; ++i) ASSERT_EQ(p[i], 0) << i;
  for (std::size_t i = d + 795; i < 852; ++i) ASSERT_EQ(p[i], 0) << i;
  // The checksum covers the filler and is stored most significant byte first.
  const auto crc = static_cast<std::uint32_t>(crc32(0, p.data(), 852));
  EXPECT_EQ(p[852], crc >> 24);
  EXPECT_EQ(p[853], (crc >> 16) & 0xFF);
  EXPECT_EQ(p[854], (crc >> 8) & 0xFF);
  EXPECT_EQ(p[855], crc & 0xFF);
}

TEST_F(ConfigFileTest, OIDAndTagRecordLayout) {
  TDevices list;
  AddFullDevice(list, "127.0.0.7");
  const Bytes p = SaveAndRead(list);
  // E = 16 + 836 + 1068 + 1844 is larger than the 20 + 795 + 778 + 1544 bytes of records.
  ASSERT_EQ(p.size(), 16u + 836 + 1068 + 1844 + 4);
  EXPECT_EQ(GetLe32(p, 20 + 780), 1u);
  EXPECT_EQ(GetLe32(p, 20 + 784), 1u);
  // The OID record directly follows its device record, and the tag record follows 778 bytes later.
  const std::size_t o = 20 + 795;
  EXPECT_EQ(Text(p, o + 0), "4242");
  EXPECT_EQ(GetLe32(p, o + 256), 2u);
  EXPECT_EQ(Text(p, o + 260), "1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(Text(p, o + 516), "sysUpTime");
  EXPECT_EQ(p.at(o + 772), 1);
  // A 4-byte value at 773, right after a flag byte at 772, shows that the records are packed with
  // no padding.
  EXPECT_EQ(GetLe32(p, o + 773), 7000u);
  EXPECT_EQ(p.at(o + 777), 1);
  const std::size_t t = o + 778;
  EXPECT_EQ(Text(p, t + 0), "55");
  EXPECT_EQ(Text(p, t + 256), "util");
  EXPECT_EQ(Text(p, t + 512), "uplink");
  EXPECT_EQ(Text(p, t + 768), "1.3.6.1.2.1.2.2.1.10.1");
  EXPECT_EQ(Text(p, t + 1024), "1.3.6.1.2.1.2.2.1.16.1");
  EXPECT_EQ(Text(p, t + 1280), "1.3.6.1.2.1.2.2.1.5.1");
  EXPECT_EQ(p.at(t + 1536), kKindLinkUtilization);
  EXPECT_EQ(p.at(t + 1537), 1);
  EXPECT_EQ(GetLe32(p, t + 1538), 9000u);
  EXPECT_EQ(p.at(t + 1542), 1);
  EXPECT_EQ(p.at(t + 1543), 1);
  // The 627 bytes from 3137 to 3764 are filler and must all be zero.
  for (std::size_t i = t + 1544; i < p.size() - 4; ++i) ASSERT_EQ(p[i], 0) << i;
}

// Fields that only matter while running (LastScanTick, filtered value, timestamp, Last1) get
// values before saving and must come back zero or empty. Every stored field must come back equal,
// including the second device's cleared scan flag.
TEST_F(ConfigFileTest, RoundTripKeepsEveryStoredFieldAndZeroesRunTimeFields) {
  TDevices list;
  AddFullDevice(list, "127.0.0.1");
  AddFullDevice(list, "127.0.0.2");
  list.ByIndex(1)->SetScanActive(false);
  list.ByIndex(0)->LastScanTick = 99;
  list.ByIndex(0)->OIDByIndex(0)->SetFilteredValue("17");
  list.ByIndex(0)->OIDByIndex(0)->SetTimestamp(45000.5);
  list.ByIndex(0)->TagByIndex(0)->Last1 = 5;
  ASSERT_TRUE(list.SaveToFile(Path()));

  TDevices loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path()));
  ASSERT_EQ(loaded.Count(), 2);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const TDeviceInfo& a = *list.ByIndex(i);
    const TDeviceInfo& b = *loaded.ByIndex(i);
    EXPECT_EQ(b.Address, a.Address.View());
    EXPECT_EQ(b.Community, a.Community.View());
    EXPECT_EQ(b.Description, a.Description.View());
    EXPECT_EQ(b.GroupReads, a.GroupReads);
    EXPECT_EQ(b.RefreshRate, a.RefreshRate);
    EXPECT_EQ(b.ReadTimeout, a.ReadTimeout);
    EXPECT_EQ(b.Version, a.Version);
    EXPECT_EQ(b.NameDelimiter, a.NameDelimiter);
    EXPECT_EQ(b.TrapHoldTime, a.TrapHoldTime);
    EXPECT_EQ(b.ScanActive.load(), a.ScanActive.load());
    EXPECT_EQ(b.LastScanTick.load(), 0u);
    ASSERT_EQ(b.OIDCount(), 1);
    ASSERT_EQ(b.TagCount(), 1);
    const TOIDInfo& ao = *a.OIDByIndex(0);
    const TOIDInfo& bo = *b.OIDByIndex(0);
    EXPECT_EQ(bo.Value(), ao.Value());
    EXPECT_EQ(bo.DataType, ao.DataType);
    EXPECT_EQ(bo.OID, ao.OID.View());
    EXPECT_EQ(bo.OPCName, ao.OPCName.View());
    EXPECT_EQ(bo.Selected, ao.Selected);
    EXPECT_EQ(bo.FilterTimeConstant, ao.FilterTimeConstant);
    EXPECT_EQ(bo.FilterEnabled, ao.FilterEnabled);
    EXPECT_EQ(bo.FilteredValue(), "");
    EXPECT_EQ(bo.Timestamp(), 0.0);
    const TTAGInfo& at = *a.TagByIndex(0);
    const TTAGInfo& bt = *b.TagByIndex(0);
    EXPECT_EQ(bt.Value(), at.Value());
    EXPECT_EQ(bt.OPCName, at.OPCName.View());
    EXPECT_EQ(bt.Description, at.Description.View());
    EXPECT_EQ(bt.Param1, at.Param1.View());
    EXPECT_EQ(bt.Param2, at.Param2.View());
    EXPECT_EQ(bt.Param3, at.Param3.View());
    EXPECT_EQ(bt.Kind, at.Kind);
    EXPECT_EQ(bt.Selected, at.Selected);
    EXPECT_EQ(bt.FilterTimeConstant, at.FilterTimeConstant);
    EXPECT_EQ(bt.FilterEnabled, at.FilterEnabled);
    EXPECT_EQ(bt.FullDuplex, at.FullDuplex);
    EXPECT_EQ(bt.Last1, 0);
  }
  // Saving what was loaded reproduces the payload byte for byte.
  const Bytes first = testing::ReadPayload(Path());
  // Comparing decompressed payloads rather than files keeps the check independent of the
  // compressed bytes.
  ASSERT_TRUE(loaded.SaveToFile(Path("again.dat")));
  EXPECT_EQ(testing::ReadPayload(Path("again.dat")), first);
}

// The loader builds its records in bulk; a loaded list must still be edited like one built by
// hand (records removed, added and changed, long texts moved off the record), and replaced by a
// later load without a trace of the earlier one.
TEST_F(ConfigFileTest, ALoadedListEditsAndReloadsLikeABuiltOne) {
  TDevices list;
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    AddFullDevice(list, address);
    TDeviceInfo& d = *list.Find(address);
    // Adds 40 OIDs whose values run from 0 to 234 characters, so some fit a ShortString's
    // 47-character inline room and some go to the heap. Each device then has 41 OIDs.
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(d.AddOID("1.3.6.1.4.1.1." + std::to_string(i), "oid" + std::to_string(i), true, 1,
                           std::string(static_cast<std::size_t>(i * 6), 'v')));
    }
  }
  ASSERT_TRUE(list.SaveToFile(Path()));

  TDevices loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path()));
  TDeviceInfo& d = *loaded.ByIndex(0);
  const std::string longText(200, 'L');
  ASSERT_TRUE(d.RemoveOID("1.3.6.1.4.1.1.7"));
  ASSERT_TRUE(d.RemoveTag("util"));
  ASSERT_TRUE(d.AddOID("1.3.6.1.4.1.2.1", "added", true, 2, longText));
  // Renames the OID to a 200-character text, which is longer than the inline room, and changes its
  // OPC name.
  ASSERT_TRUE(d.EditOID(d.FindOID("1.3.6.1.4.1.1.3"), longText, 1, "renamed"));
  d.OIDByIndex(0)->SetValue(longText, 1.5);
  // Removing the second device and adding a third leaves two, the count checked after reloading.
  ASSERT_TRUE(loaded.Remove("127.0.0.2"));
  ASSERT_TRUE(loaded.Add("127.0.0.3", "c", '.', 100, 5000, 50, false, 0, longText));

  ASSERT_TRUE(loaded.SaveToFile(Path("edited.dat")));
  TDevices reloaded;
  ASSERT_TRUE(reloaded.LoadFromFile(Path("edited.dat")));
  ASSERT_EQ(reloaded.Count(), 2);
  const TDeviceInfo& r = *reloaded.ByIndex(0);
  EXPECT_EQ(r.OIDCount(), d.OIDCount());
  EXPECT_EQ(r.TagCount(), 0);
  // An OID that was removed gives -1.
  EXPECT_EQ(r.IndexOfOID("1.3.6.1.4.1.1.7"), -1);
  EXPECT_EQ(r.FindOID("1.3.6.1.4.1.2.1")->Value(), longText);
  EXPECT_EQ(r.FindOID(longText)->OPCName, "renamed");
  EXPECT_EQ(r.OIDByIndex(0)->Value(), longText);
  // The last added OID has i = 39, so 39 × 6 = 234 characters.
  EXPECT_EQ(r.FindOID("1.3.6.1.4.1.1.39")->Value(), std::string(234, 'v'));
  EXPECT_EQ(reloaded.ByIndex(1)->Description, longText);

  // A later load replaces the edited list entirely.
  ASSERT_TRUE(loaded.LoadFromFile(Path()));
  // Reloading the first file over the edited list restores 41 OIDs, the second device and the
  // removed OID 7.
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.ByIndex(0)->OIDCount(), 41);
  EXPECT_EQ(loaded.ByIndex(1)->Address, "127.0.0.2");
  EXPECT_EQ(loaded.ByIndex(0)->FindOID("1.3.6.1.4.1.1.7")->OPCName, "oid7");
}

TEST_F(ConfigFileTest, TextsOf255CharactersSurvive) {
  std::string text;
  for (int i = 0; i < 255; ++i) text += static_cast<char>(1 + i);  // every byte value but 0
  TDevices list;
  // The bytes 1 to 255, each once: the longest text a field holds, with every nonzero byte value,
  // in every text field of each record.
  ASSERT_TRUE(list.Add(text, text, '.', 100, 5000, 50, false, 0, text));
  TDeviceInfo& d = *list.ByIndex(0);
  ASSERT_TRUE(d.AddOID(text, text, true, 1, text));
  ASSERT_TRUE(d.AddTag(text, text, text, 0, text, text, true, false, 1000, false));
  d.TagByIndex(0)->SetValue(text);
  ASSERT_TRUE(list.SaveToFile(Path()));
  TDevices loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path()));
  const TDeviceInfo& l = *loaded.ByIndex(0);
  EXPECT_EQ(l.Address, text);
  EXPECT_EQ(l.Community, text);
  EXPECT_EQ(l.Description, text);
  EXPECT_EQ(l.OIDByIndex(0)->OID, text);
  EXPECT_EQ(l.OIDByIndex(0)->OPCName, text);
  EXPECT_EQ(l.OIDByIndex(0)->Value(), text);
  const TTAGInfo& t = *l.TagByIndex(0);
  for (const ShortString* s : {&t.Param1, &t.Param2, &t.Param3, &t.OPCName, &t.Description}) {
    EXPECT_EQ(*s, text);
  }
  EXPECT_EQ(t.Value(), text);
}

TEST_F(ConfigFileTest, AcceptsFillerOfAnyContentWhenTheChecksumMatches) {
  TDevices list;
  AddFullDevice(list, "127.0.0.1");
  Bytes p = SaveAndRead(list);
  std::mt19937 rng(1);
  for (std::size_t i = 20 + 795 + 778 + 1544; i < p.size() - 4; ++i) p[i] = static_cast<std::uint8_t>(rng());
  // Bytes past the length of a text carry no meaning either.
  p[20 + 9 + 1 + 5] = 0xEE;
  // Resealing makes the checksum match again, so only the filler and the unused text byte differ
  // from a saved file.
  testing::Reseal(p);
  testing::WritePayload(Path(), p);
  TDevices loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path()));
  EXPECT_EQ(loaded.ByIndex(0)->Address, "127.0.0.1");
  EXPECT_EQ(loaded.ByIndex(0)->TagByIndex(0)->OPCName, "util");
}

// Readers ignore whatever lies between the last device block and the checksum, however long: a
// writer whose estimate differs from ours, or that pads its buffer, still writes a valid file.
TEST_F(ConfigFileTest, AcceptsExtraBytesBeforeTheChecksum) {
  TDevices one;
  AddFullDevice(one, "127.0.0.1");
  const Bytes withDevice = SaveAndRead(one);
  const Bytes withoutDevices = SaveAndRead(TDevices());
  std::mt19937 rng(2);
  // Uses a fixed seed, so every run inserts the same 1000 bytes.
  Bytes random(1000);
  for (std::uint8_t& b : random) b = static_cast<std::uint8_t>(rng());
  // The cases range from one byte to 64 << 20, that is 64 MiB of zeros, and include the empty
  // list.
  struct Case {
    const char* name;
    const Bytes& payload;
    Bytes extra;
  } cases[] = {
      {"one zero byte", withDevice, Bytes(1, 0)},
      {"one 0xFF byte", withDevice, Bytes(1, 0xFF)},
      {"random bytes", withDevice, random},
      {"64 MB of zeros", withDevice, Bytes(64 << 20, 0)},
      {"bytes after an empty list", withoutDevices, random},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes p = c.payload;
    // Inserted just before the checksum and then resealed, so the checksum still matches.
    p.insert(p.end() - 4, c.extra.begin(), c.extra.end());
    testing::Reseal(p);
    testing::WritePayload(Path(), p);
    TDevices loaded;
    std::string reason;
    ASSERT_TRUE(loaded.LoadFromFile(Path(), reason)) << reason;
    // The empty list's payload has no device records, so the extra bytes follow the count
    // directly.
    if (&c.payload == &withoutDevices) {
      EXPECT_EQ(loaded.Count(), 0);
      continue;
    }
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.ByIndex(0)->Address, "127.0.0.1");
    EXPECT_EQ(loaded.ByIndex(0)->OIDByIndex(0)->OPCName, "sysUpTime");
    EXPECT_EQ(loaded.ByIndex(0)->TagByIndex(0)->OPCName, "util");
  }
}

TEST_F(ConfigFileTest, AZeroGroupReadsFromAFileLoadsAsOne) {
  TDevices list;
  ASSERT_TRUE(list.Add("127.0.0.1", "public", '.', 100, 5000, 50, false, 0, ""));
  Bytes p = SaveAndRead(list);
  // Offset 768 of the device record holds GroupReads (saved as 50); after resealing, the load must
  // raise the 0 to 1.
  PutLe32(p, 20 + 768, 0);
  testing::Reseal(p);
  testing::WritePayload(Path(), p);
  TDevices loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path()));
  EXPECT_EQ(loaded.ByIndex(0)->GroupReads, 1u);
}

// Every way a file can be damaged. "Unverified" damage (unreadable, not zlib, checksum, signature)
// leaves the loaded list as it was; a verified payload whose records do not add up
// leaves it empty.
TEST_F(ConfigFileTest, RejectsEveryKindOfDamage) {
  TDevices good;
  AddFullDevice(good, "127.0.0.1");
  AddFullDevice(good, "127.0.0.2");
  const Bytes payload = SaveAndRead(good);
  const Bytes file = testing::ReadFileBytes(Path());
  const std::size_t dev1 = 20;
  // dev2 = 3137: the second device's record follows the first device's device, OID and tag records
  // at once, and the filler comes only after the last device.
  const std::size_t dev2 = 20 + 795 + 778 + 1544;

  enum Expect { kUnchanged, kEmptied };
  struct Case {
    const char* name;
    std::function<Bytes()> make;  // the bytes of the file
    Expect expect;
  };
  // Builds a damaged file: it changes a copy of the payload, reseals it only when asked, and
  // compresses it. Without resealing, the checksum no longer matches.
  auto payloadWith = [&](std::function<void(Bytes&)> change, bool reseal) {
    return [=] {
      Bytes p = payload;
      change(p);
      if (reseal) testing::Reseal(p);
      return testing::Deflate(p);
    };
  };
  auto resealed = [&](std::function<void(Bytes&)> change) { return payloadWith(change, true); };
  // Two full devices give an estimate of 16 + 2 × (836 + 1068 + 1844) = 7512 bytes against 20 + 2
  // × 3117 = 6254 bytes of records, so 1258 bytes of filler. A count of 3 reads one zero 795-byte
  // device from it; a count of 4 needs 1590 bytes and runs out.
  const Case cases[] = {
      {"empty file", [] { return Bytes{}; }, kUnchanged},
      {"not compressed", [&] { return payload; }, kUnchanged},
      {"truncated stream", [&] { return Bytes(file.begin(), file.begin() + file.size() / 2); },
       kUnchanged},
      {"stream without its last byte", [&] { return Bytes(file.begin(), file.end() - 1); },
       kUnchanged},
      {"corrupt zlib header", [&] { Bytes f = file; f[1] ^= 0xFF; return f; }, kUnchanged},
      {"corrupt adler trailer", [&] { Bytes f = file; f.back() ^= 1; return f; }, kUnchanged},
      {"last payload byte altered", payloadWith([](Bytes& p) { p.back() ^= 1; }, false),
       kUnchanged},
      {"record byte altered", payloadWith([&](Bytes& p) { p[dev2 + 3] ^= 1; }, false), kUnchanged},
      {"signature byte changed", resealed([](Bytes& p) { p[5] ^= 0x20; }), kUnchanged},
      {"payload of 3 bytes", [] { return testing::Deflate(Bytes{1, 2, 3}); }, kUnchanged},
      {"payload of 10 bytes", [&] { Bytes p(payload.begin(), payload.begin() + 10); p.resize(14);
                                    // Ten payload bytes, widened to 14 so that the last four hold
                                    // a checksum: too short even for the signature.
                                    testing::Reseal(p); return testing::Deflate(p); }, kUnchanged},
      {"payload ends after the signature",
       [&] { Bytes p(payload.begin(), payload.begin() + 20); testing::Reseal(p);
             // Twenty bytes, resealed: the case leaves no device count after the signature, yet
             // the checksum verifies, so the list is emptied.
             return testing::Deflate(p); }, kEmptied},
      {"negative device count", resealed([](Bytes& p) { PutLe32(p, 16, 0xFFFFFFFFu); }), kEmptied},
      // One more zero device would still fit the filler; two do not.
      {"device count beyond the records", resealed([](Bytes& p) { PutLe32(p, 16, 4); }), kEmptied},
      {"huge device count", resealed([](Bytes& p) { PutLe32(p, 16, 0x7FFFFFFF); }), kEmptied},
      {"negative OID count", resealed([&](Bytes& p) { PutLe32(p, dev1 + 780, 0x80000000u); }),
       kEmptied},
      {"negative tag count", resealed([&](Bytes& p) { PutLe32(p, dev2 + 784, 0xFFFFFFFEu); }),
       kEmptied},
      {"huge OID count", resealed([&](Bytes& p) { PutLe32(p, dev2 + 780, 0x7FFFFFFF); }), kEmptied},
      {"huge tag count", resealed([&](Bytes& p) { PutLe32(p, dev1 + 784, 0x7FFFFFFF); }), kEmptied},
      {"records cut short", [&] { Bytes p(payload.begin(), payload.begin() + dev2 + 800);
                                  // Keeps the second device's 795-byte record and the first 5
                                  // bytes of its OID record, then adds four bytes for the
                                  // checksum.
                                  p.resize(p.size() + 4); testing::Reseal(p);
                                  return testing::Deflate(p); }, kEmptied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFileBytes(Path(), c.make());
    TDevices list;
    FillSentinel(list);
    std::string reason;
    // Every kind of failure must give a reason.
    EXPECT_FALSE(list.LoadFromFile(Path(), reason));
    EXPECT_FALSE(reason.empty());
    if (c.expect == kUnchanged) {
      ASSERT_EQ(list.Count(), 1);
      EXPECT_EQ(list.ByIndex(0)->Address, "127.9.9.9");
    } else {
      EXPECT_EQ(list.Count(), 0) << reason;
    }
  }
}

TEST_F(ConfigFileTest, AMissingFileLeavesTheListAlone) {
  TDevices list;
  FillSentinel(list);
  std::string reason;
  EXPECT_FALSE(list.LoadFromFile(Path("absent.dat"), reason));
  // The reason carries the system's error text for the missing file.
  EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(list.LoadFromFile(dir_.string()));  // a directory is no file either
  EXPECT_EQ(list.Count(), 1);
}

// Names sorted, so a comparison does not depend on the directory's iteration order.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A list that compresses badly, so its file is much larger than a few kilobytes.
void FillIncompressible(TDevices& list) {
  // Each device gets two 255-character texts drawn from 90 printable characters with a fixed seed.
  // Twenty such devices compress to more than the 4096-byte limit set below.
  std::mt19937 rng(3);
  auto randomText = [&] {
    std::string s(255, ' ');
    for (char& c : s) c = static_cast<char>('!' + rng() % 90);
    return s;
  };
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(list.Add("127.0.1." + std::to_string(i), randomText(), '.', 100, 5000, 50, false, 0,
                         randomText()));
  }
}

TEST_F(ConfigFileTest, AFailedSaveLeavesThePreviousFileWholeAndNoTemporaryFile) {
  TDevices previous;
  AddFullDevice(previous, "127.0.0.1");
  ASSERT_TRUE(previous.SaveToFile(Path()));
  const Bytes before = testing::ReadFileBytes(Path());

  TDevices big;
  FillIncompressible(big);
  // The file system refuses to grow any file past 4 KiB, so the write fails part way.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string reason;
  const bool saved_ok = big.SaveToFile(Path(), reason);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved_ok);
  // The reason names the failed write.
  EXPECT_NE(reason.find("write"), std::string::npos) << reason;
  EXPECT_EQ(testing::ReadFileBytes(Path()), before);
  // Only the target remains: the previous file keeps its bytes and the partly written temporary
  // file is gone.
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"ServerCommData.dat"});
}

TEST_F(ConfigFileTest, SaveFailsCleanlyWhereNoFileCanBeWritten) {
  TDevices list;
  AddFullDevice(list, "127.0.0.1");
  std::string reason;
  // The parent directory does not exist, so the save must fail with a reason.
  EXPECT_FALSE(list.SaveToFile(Path("missing/ServerCommData.dat"), reason));
  EXPECT_FALSE(reason.empty());
  // A directory in the way of the rename: the temporary file is removed again.
  fs::create_directory(Path("taken"));
  fs::create_directory(Path("taken/inner"));
  // The target is a directory with an entry in it, so the final rename fails; only "taken" may
  // remain afterwards.
  EXPECT_FALSE(list.SaveToFile(Path("taken"), reason));
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"taken"});
}

TEST_F(ConfigFileTest, NewFilesAreOwnerOnlyAndReplacedFilesKeepTheirMode) {
  TDevices list;
  ASSERT_TRUE(list.SaveToFile(Path()));
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // A new file can be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A mode set by hand must survive a later save that replaces the file.
  ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
  ASSERT_TRUE(list.SaveToFile(Path()));
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace vanta
