// Browsing the address space through IOPCBrowseServerAddressSpace, and the string enumerator that
// carries the results.
#include <gtest/gtest.h>

#include "opc/tests/ServerFixture.h"
#include "opc/uOPC.h"
#include "opc/uOPCBrowse.h"

namespace vanta::testing {
namespace {

// Drain pulls one string at a time and stops on any result other than S_OK, so both S_FALSE at the
// end and an error end the loop. Each string returned is task memory owned by the caller. It is
// copied into a wstring and then freed with CoTaskMemFree. An empty enumerator yields an empty
// vector.
std::vector<std::wstring> Drain(IEnumString* enumerator) {
  std::vector<std::wstring> names;
  for (;;) {
    LPOLESTR name = nullptr;
    ULONG fetched = 0;
    if (enumerator->Next(1, &name, &fetched) != S_OK) break;
    names.emplace_back(name);
    CoTaskMemFree(name);
  }
  return names;
}

// Builds on the server fixture and holds the server's IOPCBrowseServerAddressSpace interface for
// each test. Every test that moves the browse position goes through this one interface.
class OpcBrowse : public OpcServerTest {
 protected:
  void SetUp() override {
    OpcServerTest::SetUp();
    // As<> asks the server for the browse interface. The ASSERT ends the test in SetUp if the
    // server does not provide it.
    browse_ = server_.As<IOPCBrowseServerAddressSpace>();
    ASSERT_TRUE(browse_);
  }
  void TearDown() override {
    // Releases the browse interface before the base fixture tears the server down, so no reference
    // to it outlives the server.
    browse_ = nullptr;
    OpcServerTest::TearDown();
  }
  // Position passes an empty name to GetItemID, which returns the fully qualified ID of the
  // current branch. At the root that ID is empty. TaskString frees the returned string. A result
  // other than S_OK is recorded as a failure, and whatever id holds is still returned.
  std::wstring Position() {
    TaskString id;
    EXPECT_EQ(browse_->GetItemID(const_cast<LPWSTR>(L""), &id), S_OK);
    return id.str();
  }
  // Browse runs BrowseOPCItemIDs with the given filters and returns the drained names. It also
  // writes the raw HRESULT to result when the caller asks. S_OK and S_FALSE both hand back an
  // enumerator, so only the code tells an empty result from a full one.
  std::vector<std::wstring> Browse(OPCBROWSETYPE type, const wchar_t* criteria = L"",
                                   VARTYPE vt = VT_EMPTY, DWORD rights = 0,
                                   HRESULT* result = nullptr) {
    com::ComPtr<IEnumString> names;
    const HRESULT hr = browse_->BrowseOPCItemIDs(type, criteria, vt, rights, names.ReleaseAndGetAddressOf());
    if (result != nullptr) *result = hr;
    EXPECT_TRUE(names) << "an enumerator is returned even for an empty result";
    return names ? Drain(names.Get()) : std::vector<std::wstring>{};
  }

  com::ComPtr<IOPCBrowseServerAddressSpace> browse_;
};

TEST_F(OpcBrowse, TheAddressSpaceIsHierarchical) {
  OPCNAMESPACETYPE type = OPC_NS_FLAT;
  EXPECT_EQ(browse_->QueryOrganization(&type), S_OK);
  EXPECT_EQ(type, OPC_NS_HIERARCHIAL);
}

// Each row moves the position, then checks the result code and where the position ends up. A
// failed move leaves the position where it was: DOWN into the item sysUpTime returns E_INVALIDARG
// and stays at Router1.Normal_Tags. The unknown direction 9 returns S_OK and does not move.
TEST_F(OpcBrowse, MovingThePositionFollowsBranchesOnly) {
  struct Step {
    OPCBROWSEDIRECTION direction;
    const wchar_t* name;
    HRESULT result;
    const wchar_t* positionAfter;
  };
  const Step steps[] = {
      {OPC_BROWSE_UP, L"", E_FAIL, L""},  // already at the root
      {OPC_BROWSE_DOWN, L"Router1", S_OK, L"Router1"},
      {OPC_BROWSE_DOWN, L"Normal_Tags", S_OK, L"Router1.Normal_Tags"},
      {OPC_BROWSE_DOWN, L"sysUpTime", E_INVALIDARG, L"Router1.Normal_Tags"},  // an item
      {OPC_BROWSE_UP, L"", S_OK, L"Router1"},
      {OPC_BROWSE_DOWN, L"Switch", E_INVALIDARG, L"Router1"},  // not at this level
      {OPC_BROWSE_UP, L"", S_OK, L""},
      {OPC_BROWSE_DOWN, L"router1", E_INVALIDARG, L""},  // names are case-sensitive
      {OPC_BROWSE_TO, L"Router1.Normal_Tags", S_OK, L"Router1.Normal_Tags"},
      {OPC_BROWSE_TO, L"Uptime", E_INVALIDARG, L"Router1.Normal_Tags"},  // an item
      {OPC_BROWSE_TO, L"Switch", S_OK, L"Switch"},
      {static_cast<OPCBROWSEDIRECTION>(9), L"Router1", S_OK, L"Switch"},  // ignored
      {OPC_BROWSE_TO, L"", S_OK, L""},
      {OPC_BROWSE_TO, L"Switch", S_OK, L"Switch"},
      {OPC_BROWSE_TO, nullptr, S_OK, L""},  // a null name counts as empty
  };
  // The trace prints <null> in place of a null name, because a null wchar_t pointer cannot be
  // appended to a wstring.
  for (const Step& step : steps) {
    SCOPED_TRACE(std::wstring(L"step ") + std::to_wstring(step.direction) + L" " +
                 (step.name ? step.name : L"<null>"));
    EXPECT_EQ(browse_->ChangeBrowsePosition(step.direction, step.name), step.result);
    EXPECT_EQ(Position(), step.positionAfter);
  }
}

// Each row first browses TO its position, so no row depends on the one before it. Name criteria
// use the prefix rule tested below. For "Switch.ifS*xyz", the prefix "Switch.ifS" keeps
// Switch.ifSpeed and rejects Switch.ifAlias at 'A' against 'S', and "xyz" is never checked. For
// "R", the comparison stops after one character, so Router1 matches and Switch does not. The
// unknown browse type 7 yields no names.
TEST_F(OpcBrowse, FiltersSelectByKindPositionNameTypeAndRights) {
  struct Case {
    const wchar_t* position;  // browsed TO first
    OPCBROWSETYPE type;
    const wchar_t* criteria;
    VARTYPE vt;
    DWORD rights;
    std::vector<std::wstring> expected;
  };
  const std::vector<Case> cases = {
      {L"", OPC_BRANCH, L"", VT_EMPTY, 0, {L"Router1", L"Switch"}},
      {L"", OPC_LEAF, L"", VT_EMPTY, 0, {L"Uptime", L"Setpoint"}},
      {L"", OPC_FLAT, L"", VT_EMPTY, 0,
       {L"Router1.Normal_Tags.sysUpTime", L"Router1.Normal_Tags.sysName", L"Switch.ifSpeed",
        L"Switch.ifAlias", L"Uptime", L"Setpoint"}},
      {L"", OPC_LEAF, L"", VT_EMPTY, OPC_WRITEABLE, {L"Setpoint"}},
      {L"", OPC_FLAT, L"", VT_BSTR, 0, {L"Router1.Normal_Tags.sysName", L"Switch.ifAlias"}},
      {L"", OPC_FLAT, L"Sw*", VT_EMPTY, 0, {L"Switch.ifSpeed", L"Switch.ifAlias"}},
      {L"", OPC_FLAT, L"Switch.ifS*xyz", VT_EMPTY, 0, {L"Switch.ifSpeed"}},
      {L"", OPC_BRANCH, L"R", VT_EMPTY, 0, {L"Router1"}},
      {L"", OPC_BRANCH, L"R", VT_I4, OPC_WRITEABLE, {L"Router1"}},  // branches ignore both
      {L"", OPC_BRANCH, L"Rx*", VT_EMPTY, 0, {}},
      {L"", static_cast<OPCBROWSETYPE>(7), L"", VT_EMPTY, 0, {}},
      {L"Switch", OPC_LEAF, L"", VT_I4, 0, {L"ifSpeed"}},
      {L"Switch", OPC_FLAT, L"", VT_EMPTY, 0, {L"Switch.ifSpeed", L"Switch.ifAlias"}},
      // Below the root FLAT lists the items whose parent ids are at or above the position: those
      // of this branch and of branches the host added after it.
      {L"Router1.Normal_Tags", OPC_FLAT, L"", VT_EMPTY, 0,
       {L"Router1.Normal_Tags.sysUpTime", L"Router1.Normal_Tags.sysName", L"Switch.ifSpeed",
        L"Switch.ifAlias"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(L"at '") + c.position + L"' type " + std::to_wstring(c.type) +
                 L" criteria '" + c.criteria + L"'");
    // ASSERT because a failed move would leave every later expectation in this row meaningless.
    ASSERT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_TO, c.position), S_OK);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Browse(c.type, c.criteria, c.vt, c.rights, &hr), c.expected);
    // S_FALSE marks an enumerator with no names, and S_OK one with at least one name.
    EXPECT_EQ(hr, c.expected.empty() ? S_FALSE : S_OK);
  }
}

// The filter takes the criteria up to its first '*' and compares that prefix with the text only as
// far as the shorter of the two reaches. Anything after the star is ignored, and '?' is compared
// as a literal character. For example, "De" against "Dev*" compares "De" with "De" and matches,
// while "abd" against "a*c" compares only "a". Case matters, so "dev" fails against "Dev*". Empty
// criteria, criteria starting with '*', and empty text all match.
TEST(OpcNameFilter, ThePrefixBeforeTheFirstStarIsComparedAsFarAsBothReach) {
  struct Case {
    const char* text;
    const char* criteria;
    bool matches;
  };
  const Case cases[] = {
      {"Device", "Dev*", true}, {"Dev", "Dev*", true},   {"De", "Dev*", true},
      {"Xdev", "Dev*", false},  {"abc", "ab", true},     {"ab", "ab*", true},
      {"axc", "a*c", true},     {"abd", "a*c", true},    {"a?", "a?", true},
      {"ab", "a?", false},      {"dev", "Dev*", false},  {"anything", "", true},
      {"anything", "*x", true}, {"a", "ab", true},       {"", "ab", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesNameFilter(c.text, c.criteria), c.matches)
        << "'" << c.text << "' against '" << c.criteria << "'";
  }
}

// GetItemID accepts either a full item ID, valid from any position, or a name one level below the
// current position. Branches resolve as well as items, and an empty name yields the position
// itself. Rows with a null itemId expect OPC_E_UNKNOWNITEMID and do not check the output.
TEST_F(OpcBrowse, GetItemIdAcceptsFullIdsAndNamesAtTheCurrentLevel) {
  struct Case {
    const wchar_t* position;
    const wchar_t* name;
    HRESULT result;
    const wchar_t* itemId;
  };
  const Case cases[] = {
      {L"", L"Switch", S_OK, L"Switch"},  // a branch
      {L"", L"Switch.ifSpeed", S_OK, L"Switch.ifSpeed"},
      {L"", L"ifSpeed", OPC_E_UNKNOWNITEMID, nullptr},  // not at this level
      {L"Switch", L"ifSpeed", S_OK, L"Switch.ifSpeed"},
      {L"Switch", L"Uptime", S_OK, L"Uptime"},  // a full ID works anywhere
      {L"Switch", L"", S_OK, L"Switch"},
      {L"", L"", S_OK, L""},
      {L"", L"Nothing.Here", OPC_E_UNKNOWNITEMID, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.position) + L" / " + c.name);
    ASSERT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_TO, c.position), S_OK);
    TaskString id;
    EXPECT_EQ(browse_->GetItemID(const_cast<LPWSTR>(c.name), &id), c.result);
    if (c.itemId != nullptr) {
      EXPECT_EQ(id.str(), c.itemId);
    }
  }
}

TEST_F(OpcBrowse, AccessPathsAreNotSupported) {
  // paths starts as a non-null marker, so the test can see that the call sets the out pointer to
  // nullptr even though it returns E_NOTIMPL.
  IEnumString* paths = reinterpret_cast<IEnumString*>(1);
  EXPECT_EQ(browse_->BrowseAccessPaths(L"Uptime", &paths), E_NOTIMPL);
  EXPECT_EQ(paths, nullptr);
}

TEST_F(OpcBrowse, TheEnumeratorAnswers1781AtTheEndAndClonesStartAtTheBeginning) {
  com::ComPtr<IEnumString> names;
  // names is taken at the root and kept open while the position moves to Switch. A FLAT browse
  // there returns two names into three.
  ASSERT_EQ(browse_->BrowseOPCItemIDs(OPC_LEAF, L"", VT_EMPTY, 0, names.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_TO, L"Switch"), S_OK);
  com::ComPtr<IEnumString> three;
  ASSERT_EQ(browse_->BrowseOPCItemIDs(OPC_FLAT, L"", VT_EMPTY, 0, three.ReleaseAndGetAddressOf()), S_OK);

  LPOLESTR got[5] = {};
  ULONG fetched = 99;
  // Asking for zero elements returns RPC_X_ENUM_VALUE_OUT_OF_RANGE. A null fetched pointer with a
  // count of one is rejected with E_INVALIDARG.
  EXPECT_EQ(three->Next(0, got, &fetched), RPC_X_ENUM_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(three->Next(1, got, nullptr), E_INVALIDARG);
  // Asking for five when two remain returns both, sets fetched to 2 and answers S_FALSE. The
  // caller frees each string it receives.
  EXPECT_EQ(three->Next(5, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(std::wstring(got[0]), L"Switch.ifSpeed");
  EXPECT_EQ(std::wstring(got[1]), L"Switch.ifAlias");
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(got[i]);
  // Once the enumerator is exhausted, Next answers RPC_X_ENUM_VALUE_OUT_OF_RANGE instead of
  // S_FALSE. Drain still stops, because it breaks on anything other than S_OK.
  EXPECT_EQ(three->Next(1, got, &fetched), RPC_X_ENUM_VALUE_OUT_OF_RANGE);

  com::ComPtr<IEnumString> clone;
  // The clone starts at the beginning even though three had already been read to its end.
  ASSERT_EQ(three->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  three = nullptr;  // the clone keeps the shared list alive
  EXPECT_EQ(Drain(clone.Get()), (std::vector<std::wstring>{L"Switch.ifSpeed", L"Switch.ifAlias"}));
  // Skipping three of two elements answers S_FALSE. After Reset, skipping exactly two lands at the
  // end with S_OK, and the next Next reports out of range.
  EXPECT_EQ(clone->Skip(3), S_FALSE);
  EXPECT_EQ(clone->Reset(), S_OK);
  EXPECT_EQ(clone->Skip(2), S_OK);
  EXPECT_EQ(clone->Next(1, got, &fetched), RPC_X_ENUM_VALUE_OUT_OF_RANGE);
}

// In process only: the table changes shape under a client's browse position.
TEST(OpcBrowsePosition, UpFromABranchThatARebuildRemovedReturnsToTheRoot) {
  // Builds Old with Old.Inner inside it, moves into Old.Inner, then rebuilds the table with only
  // New. UP from a branch that no longer exists goes to node id 0, the parent id of top-level
  // nodes, and succeeds instead of failing.
  sOPC engine;
  engine.SetCapacity(2);
  engine.AddBranch(0, 10, "Old");
  engine.AddBranch(10, 11, "Inner");
  engine.TrimNodes();
  engine.BuildItemIds();
  sOPCBrowse browse(engine);
  ASSERT_EQ(browse.ChangeBrowsePosition(OPC_BROWSE_TO, "Old.Inner"), S_OK);
  engine.ClearNodes();
  engine.SetCapacity(1);
  engine.AddBranch(0, 20, "New");
  engine.TrimNodes();
  engine.BuildItemIds();
  EXPECT_EQ(browse.ChangeBrowsePosition(OPC_BROWSE_UP, ""), S_OK);
  EXPECT_EQ(browse.BrowsePosition(), 0);
}

}  // namespace
}  // namespace vanta::testing
