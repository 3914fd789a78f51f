// The order of the Server Tag List's tag branches.
#include <gtest/gtest.h>

#include "viewer/Browse.h"

namespace vanta::viewer {
namespace {

// Leaf nodes carry true in the second field and no children, while Branch passes false with its
// children, so the two helpers build every tree shape the tests need.
TTagNode Leaf(const std::string& name) { return {name, true, {}}; }
TTagNode Branch(const std::string& name, std::vector<TTagNode> children) {
  return {name, false, std::move(children)};
}

// Collects only the direct children's texts, so each check compares the order at one level of the
// tree.
std::vector<std::string> Names(const TTagNode& node) {
  std::vector<std::string> names;
  for (const TTagNode& c : node.children) names.push_back(c.text);
  return names;
}

// Children 0 to 2 are plain items, Normal_Tags sits at index 3 and Special_Tags at index 4, each
// with unsorted names; the test below reads the two tag branches by these positions.
TTagNode Device(const std::string& name) {
  return Branch(name, {Leaf("ResponseTime"), Leaf("DataFlow"), Leaf("Link"),
                       Branch("Normal_Tags", {Leaf("sysUpTime"), Leaf("ifInOctets"), Leaf("B"), Leaf("a")}),
                       Branch("Special_Tags", {Leaf("Link1"), Leaf("Delta")})});
}

TEST(SortTagBranches, SortsBothTagBranchesOfEveryDeviceOnly) {
  // The root holds two plain items and then two devices in reverse order (d2 before d1), so a sort
  // of the root itself would show as a change.
  TTagNode root = Branch("SNMP Tools", {Leaf("ServerFlow"), Leaf("ServerLink"), Device("d2"), Device("d1")});
  ASSERT_TRUE(SortTagBranches(root));
  EXPECT_EQ(Names(root), (std::vector<std::string>{"ServerFlow", "ServerLink", "d2", "d1"}));
  // Indices 2 and 3 are the two devices that follow the server items.
  for (std::size_t d : {2u, 3u}) {
    const TTagNode& device = root.children[d];
    EXPECT_EQ(Names(device)[0], "ResponseTime");
    // Worked order without case: a < b < i < s gives "a", "B", "ifInOctets", "sysUpTime".
    EXPECT_EQ(Names(device.children[3]), (std::vector<std::string>{"a", "B", "ifInOctets", "sysUpTime"}));
    EXPECT_EQ(Names(device.children[4]), (std::vector<std::string>{"Delta", "Link1"}));
  }
}

TEST(SortTagBranches, AGatewayWithoutDevicesSortsNothing) {
  TTagNode root = Branch("SNMP Tools", {Leaf("b"), Leaf("a")});
  EXPECT_TRUE(SortTagBranches(root));
  EXPECT_EQ(Names(root), (std::vector<std::string>{"b", "a"}));
  // A default node also counts as having no devices and succeeds.
  TTagNode empty;
  EXPECT_TRUE(SortTagBranches(empty));
}

TEST(SortTagBranches, AnAddressSpaceOfAnotherShapeFails) {
  // Branch "c" holds a single leaf instead of a device's layout, so the call reports failure.
  TTagNode root = Branch("SNMP Tools", {Leaf("a"), Leaf("b"), Branch("c", {Leaf("x")})});
  EXPECT_FALSE(SortTagBranches(root));
}

TEST(TagNameLess, IgnoresCaseFirst) {
  EXPECT_TRUE(TagNameLess("a", "B"));
  EXPECT_TRUE(TagNameLess("B", "c"));
  // 'A' is 0x41 and 'a' is 0x61, so once case is ignored the byte values break the tie.
  EXPECT_TRUE(TagNameLess("A", "a")) << "equal without case: byte order decides";
  EXPECT_FALSE(TagNameLess("a", "a"));
  // A proper prefix sorts before the longer name.
  EXPECT_TRUE(TagNameLess("ab", "abc"));
}

}  // namespace
}  // namespace vanta::viewer
