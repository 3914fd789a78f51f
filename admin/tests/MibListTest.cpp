// The MIB database: lookup by character prefix, and its file (a zlib stream of counted texts).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "admin/MibList.h"
#include "snmp/tests/Peers.h"

namespace vanta::admin {
namespace {

// Compresses with zlib at level 1 into a buffer of compressBound bytes; compress2 writes the real
// compressed length back into size, so the resize drops the unused tail.
std::string Deflate(const std::string& payload) {
  uLongf size = compressBound(static_cast<uLong>(payload.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
            static_cast<uLong>(payload.size()), 1);
  out.resize(size);
  return out;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Builds one 256-byte counted text: a length byte, the text, then 0x55 filler up to 256.
// Field("sysName") is 0x07, the seven letters and 248 filler bytes; a text of 255 characters fills
// the field exactly.
std::string Field(const std::string& text) {
  std::string field(256, '\x55');  // the bytes after the text carry no meaning
  field[0] = static_cast<char>(text.size());
  field.replace(1, text.size(), text);
  return field;
}

// Four bytes, lowest first: Count(2) is 02 00 00 00 and Count(0xffffffff) is four 0xFF bytes.
std::string Count(std::uint32_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
          static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

TEST(MibLookup, LongestCharacterPrefixFirstOfEqualLength) {
  TMIBData mib;
  EXPECT_EQ(mib.Lookup("1.3.6.1.2.1.1.5.0"), "Unknown");
  ASSERT_TRUE(mib.Add("1.3.6.1.2.1.2.2.1.1", "", "ifIndex"));
  ASSERT_TRUE(mib.Add("1.3.6.1.2.1.2.2.1.10", "", "ifInOctets"));
  ASSERT_TRUE(mib.Add("", "", "nothing"));
  // Both ifIndex and ifInOctets are prefixes of this OID; the longer text wins.
  EXPECT_EQ(mib.Lookup("1.3.6.1.2.1.2.2.1.10.3"), "ifInOctets");
  // Characters, not arcs: .19 starts with the text of ifIndex.
  EXPECT_EQ(mib.Lookup("1.3.6.1.2.1.2.2.1.19.3"), "ifIndex");
  // Both stored OIDs are longer than this query, so neither is its prefix.
  EXPECT_EQ(mib.Lookup("1.3.6.1.2.1.2.2.1"), "Unknown");  // an empty OID never matches
  // A second Add of the same OID is refused, and the count stays at the three entries above, the
  // empty-OID one included.
  EXPECT_FALSE(mib.Add("1.3.6.1.2.1.2.2.1.10", "", "again"));
  EXPECT_EQ(mib.Count(), 3);
  // Indices follow the order of Add: 0 is ifIndex, 1 ifInOctets and 2 the empty-OID entry;
  // anything outside 0..2 gives nullptr.
  EXPECT_EQ(mib.ByIndex(1)->Name.Str(), "ifInOctets");
  EXPECT_EQ(mib.ByIndex(3), nullptr);
  EXPECT_EQ(mib.ByIndex(-1), nullptr);
}

TEST(MibFile, WrittenPayloadIsCountEntriesAndFiller) {
  test::TempDir dir;
  TMIBData mib;
  mib.Add("1.3.6.1.2.1.1.5", "The name of the node.", "sysName");
  mib.Add("1.3.6.1.2.1.1.3", std::string(300, 'd'), "sysUpTime");
  ASSERT_TRUE(mib.SaveToFile((dir.path() / "a.ADB").string()));
  const std::string payload = TMIBData::ReadPayload((dir.path() / "a.ADB").string());
  // 1548 bytes, which is a 4-byte count plus 772 per entry. The offsets below put the entries back
  // to back at 768 bytes each (three 256-byte fields: OID, name, description), so 4 + 768 + 512 =
  // 1284 is the second entry's description length byte.
  ASSERT_EQ(payload.size(), 4u + 772u * 2u);
  EXPECT_EQ(payload.substr(0, 4), Count(2));
  EXPECT_EQ(payload.substr(4, 16), std::string("\x0f") + "1.3.6.1.2.1.1.5");
  EXPECT_EQ(payload.substr(4 + 256, 8), std::string("\x07") + "sysName");
  EXPECT_EQ(static_cast<unsigned char>(payload[4 + 768 + 512]), 255);  // cut to 255 characters

  TMIBData back;
  ASSERT_TRUE(back.LoadFromFile((dir.path() / "a.ADB").string()));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.ByIndex(0)->Description.Str(), "The name of the node.");
  // The 300-character description was stored as 255 characters, so 255 come back.
  EXPECT_EQ(back.ByIndex(1)->Description.Str(), std::string(255, 'd'));
  EXPECT_EQ(back.ByIndex(1)->Name.Str(), "sysUpTime");

  TMIBData empty;
  ASSERT_TRUE(empty.SaveToFile((dir.path() / "e.ADB").string()));
  // An empty database writes only the count of zero.
  EXPECT_EQ(TMIBData::ReadPayload((dir.path() / "e.ADB").string()), Count(0));
}

// Files of other writers: without the filler, with meaningless bytes after each text, with a
// last entry cut short, with a repeated OID.
TEST(MibFile, ReadsPayloadsOfOtherWriters) {
  // loads is the expected result of LoadFromFile; names are the entry names expected afterwards,
  // in index order.
  struct Case {
    const char* what;
    std::string payload;
    bool loads;
    std::vector<std::string> names;
  };
  // Each entry is three fields of 256 bytes, 768 in all; b has an empty description.
  const std::string a = Field("1.3.6.1.2.1.1.1") + Field("sysDescr") + Field("A description.");
  const std::string b = Field("1.3.6.1.2.1.1.2") + Field("sysObjectID") + Field("");
  const Case cases[] = {
      {"768 bytes per entry", Count(2) + a + b, true, {"sysDescr", "sysObjectID"}},
      {"772 bytes per entry", Count(2) + a + b + std::string(8, '\x7f'), true, {"sysDescr", "sysObjectID"}},
      {"last entry without description", Count(2) + a + Field("1.3.6.1.2.1.1.2") + Field("sysObjectID"),
       true, {"sysDescr", "sysObjectID"}},
      {"repeated OID keeps the first", Count(2) + a + Field("1.3.6.1.2.1.1.1") + Field("other") + Field(""),
       true, {"sysDescr"}},
      {"no entries", Count(0), true, {}},
      {"count beyond the data", Count(3) + a + b, false, {}},
      {"huge count", Count(0x7fffffff) + a, false, {}},
      {"negative count", Count(0xffffffff) + a, false, {}},
      {"shorter than the count", std::string("\x01\x00", 2), false, {}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir.path() / "f.ADB", Deflate(c.payload));
    TMIBData mib;
    // This entry is added before loading, and every case expects it gone: a successful load
    // replaces the entries, and a load returning false leaves none.
    mib.Add("9.9", "", "before");
    EXPECT_EQ(mib.LoadFromFile((dir.path() / "f.ADB").string()), c.loads);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < mib.Count(); ++i) names.push_back(mib.ByIndex(i)->Name.Str());
    EXPECT_EQ(names, c.names);
  }
}

// A file that cannot be read at all raises and leaves the entries as they were.
TEST(MibFile, UnreadableFilesRaiseAndChangeNothing) {
  test::TempDir dir;
  WriteFile(dir.path() / "plain.ADB", "not a zlib stream at all");
  // A valid one-entry stream; the file written from it keeps only its first half, so the stream
  // ends early.
  const std::string whole = Deflate(Count(1) + Field("1.2") + Field("x") + Field(""));
  WriteFile(dir.path() / "cut.ADB", whole.substr(0, whole.size() / 2));
  for (const char* name : {"missing.ADB", "plain.ADB", "cut.ADB"}) {
    SCOPED_TRACE(name);
    TMIBData mib;
    mib.Add("1.3.6", "", "dod");
    // Unlike a false result, which empties the database, an unreadable file throws and keeps the
    // entry added before.
    EXPECT_THROW(mib.LoadFromFile((dir.path() / name).string()), TMIBFileError);
    ASSERT_EQ(mib.Count(), 1);
    EXPECT_EQ(mib.Lookup("1.3.6.1"), "dod");
  }
}

TEST(MibFile, FailedSaveLeavesTheOldFile) {
  test::TempDir dir;
  TMIBData mib;
  mib.Add("1.3.6", "", "dod");
  // The folder "no" does not exist, so the file cannot be created and SaveToFile returns false.
  EXPECT_FALSE(mib.SaveToFile((dir.path() / "no" / "such.ADB").string()));
  const auto path = dir.path() / "kept.ADB";
  ASSERT_TRUE(mib.SaveToFile(path.string()));
  const std::string before = ReadFile(path);
  // The next save therefore fails, and the comparison below shows that the earlier kept.ADB was
  // left as it was.
  std::filesystem::create_directory(path.string() + ".tmp");  // the temporary file cannot be made
  mib.Add("1.3.7", "", "other");
  EXPECT_FALSE(mib.SaveToFile(path.string()));
  EXPECT_EQ(ReadFile(path), before);
}

// The database a fresh build ships names the MIB-II objects and the IF-MIB ifXTable columns.
TEST(ShippedMibDatabase, NamesMibTwoAndIfXTable) {
  // Without the variable the test stops here instead of loading from a wrong path.
  const char* bin = std::getenv("VANTA_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  TMIBData mib;
  ASSERT_TRUE(mib.LoadFromFile(std::string(bin) + "/../DATA/ServerMib.dat"));
  // Each OID is a full instance below a database entry, so every lookup goes through prefix
  // matching; the last, under 1.3.6.1.4.1.8072, has no entry and gives Unknown.
  const std::pair<const char*, const char*> names[] = {
      {"1.3.6.1.2.1.1.5.0", "sysName"},          {"1.3.6.1.2.1.2.2.1.10.3", "ifInOctets"},
      {"1.3.6.1.2.1.2.2.1.1.3", "ifIndex"},      {"1.3.6.1.2.1.3.1.1.2.1.1.127.0.0.1", "atPhysAddress"},
      {"1.3.6.1.2.1.4.21.1.11.0.0.0.0", "ipRouteMask"}, {"1.3.6.1.2.1.5.14.0", "icmpOutMsgs"},
      {"1.3.6.1.2.1.6.13.1.1.0.0.0.0.22.0.0.0.0.0", "tcpConnState"}, {"1.3.6.1.2.1.7.1.0", "udpInDatagrams"},
      {"1.3.6.1.2.1.11.30.0", "snmpEnableAuthenTraps"}, {"1.3.6.1.2.1.31.1.1.1.6.1", "ifHCInOctets"},
      {"1.3.6.1.2.1.31.1.1.1.18.2", "ifAlias"},   {"1.3.6.1.4.1.8072.1.1.0", "Unknown"},
  };
  // Streaming the OID into the assertion names the failing one in the report.
  for (const auto& [oid, name] : names) EXPECT_EQ(mib.Lookup(oid), name) << oid;
}

}  // namespace
}  // namespace vanta::admin
