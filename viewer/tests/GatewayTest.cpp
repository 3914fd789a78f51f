// The viewer's browse, subscription and capture against snmpgate as a separate process, compared
// with what gatectl reads from the same gateway.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "viewer/Browse.h"
#include "viewer/Capture.h"
#include "viewer/Connection.h"
#include "viewer/tests/GatewayFixture.h"

namespace vanta::viewer {
namespace {

using namespace test;

// The tree gatectl prints (two spaces per level, branches marked with "/").
TTagNode ParseGatectlTree(const std::string& text) {
  // Builds the tree from gatectl's text: stack[d] is the node that takes entries at depth d, and
  // the unnamed root sits at depth 0. For the lines "a/", "  b", "c", a goes under root and is
  // pushed, b goes under a, and c cuts the stack back to [root] and lands beside a.
  TTagNode root;
  std::vector<TTagNode*> stack = {&root};
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Depth is the count of leading spaces halved, so "    x" is at depth 2.
    const std::size_t depth = line.find_first_not_of(' ') / 2;
    std::string name = line.substr(depth * 2);
    const bool branch = !name.empty() && name.back() == '/';
    if (branch) name.pop_back();
    // Cutting the stack back first drops the pointers to the previous sibling and its descendants.
    // Only the parent's children vector grows below, so the push_back cannot move any node the
    // stack still points to.
    stack.resize(depth + 1);
    stack.back()->children.push_back({name, !branch, {}});
    // The new node becomes the parent for a following line one level deeper. A leaf is pushed too
    // and simply never gets children.
    stack.push_back(&stack.back()->children.back());
  }
  return root;
}

// What the viewer shows of a tree: integer leaves first, then branches, each in server order.
void AsViewerOrders(TTagNode& node, const std::vector<std::string>& notIntegers) {
  // Splits the children into kept leaves and branches, each in its original order, and recurses
  // into a branch before moving it. Leaves named in notIntegers are dropped. For example, [x/, a,
  // sysDescr, y/, b] with notIntegers {sysDescr} becomes [a, b, x/, y/].
  std::vector<TTagNode> leaves, branches;
  for (TTagNode& c : node.children) {
    if (!c.leaf) {
      AsViewerOrders(c, notIntegers);
      branches.push_back(std::move(c));
    } else if (std::find(notIntegers.begin(), notIntegers.end(), c.text) == notIntegers.end()) {
      leaves.push_back(std::move(c));
    }
  }
  // The moved-from entries are discarded here: leaves come first, then the branches are appended
  // after them.
  node.children = std::move(leaves);
  for (TTagNode& b : branches) node.children.push_back(std::move(b));
}

// Prints in gatectl's own format (two spaces per level, "/" after a branch), so the expected and
// browsed trees compare as text and a failure shows both listings.
std::string Print(const TTagNode& node, int depth = 0) {
  std::string out;
  for (const TTagNode& c : node.children) {
    out += std::string(2 * depth, ' ') + c.text + (c.leaf ? "" : "/") + "\n";
    out += Print(c, depth + 1);
  }
  return out;
}

// gatectl read of one item: value and time stamp text.
struct Read {
  // Both fields are kept as text: the caller parses value with std::stod and compares time with
  // FormatIsoLocal output.
  std::string value, time;
};

class ViewerOnGateway : public ::testing::Test, public GatewayFixture {
 protected:
  // Every test starts from a freshly written gateway configuration; the assertion stops the test
  // if it cannot be written.
  void SetUp() override { ASSERT_TRUE(WriteConfiguration()); }

  // Adds one chart and its items to charts_. A tag that AddTag refuses (a negative index) is
  // recorded as a failure without stopping the test, and the chart is returned either way.
  TChartInfo& AddChart(const std::string& name, bool asynchronous,
                       const std::vector<std::string>& items) {
    TChartSettings s;
    s.Name = name;
    s.Asynchronous = asynchronous;
    TChartInfo& chart = *charts_.GetChart(charts_.AddChart(s));
    for (const std::string& id : items) EXPECT_GE(chart.AddTag(id), 0);
    return chart;
  }

  // Captures for about `ms` as the window does: data changes on this thread, a cache read of
  // every synchronous chart and a sampling tick every 500 ms.
  void Capture(int ms) {
    TSampler sampler(charts_, SystemClock());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      // Groups() is read again on each pass rather than held across the loop.
      for (std::size_t c = 0; c < connection_.Groups().size(); ++c) {
        const TChartGroup& g = connection_.Groups()[c];
        // Only groups with synchronous I/O are read from the cache here, stamped with local time;
        // asynchronous groups deliver their data through the callbacks run below.
        if (g.syncIo) StoreReads(*g.capture, ReadCache(*g.syncIo, g.capture->ServerHandles), LocalNow());
      }
      sampler.Tick(connection_.Captures());
      // Queued callbacks run on this thread in slices of at most 50 ms until 500 ms have passed,
      // and this sets the tick rate: Capture(3000) gives about six rounds.
      const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (std::chrono::steady_clock::now() < next) callbacks_->RunPending(std::chrono::milliseconds(50));
    }
  }

  Read GatectlRead(const std::string& item) {
    // Only the first line of the output is used. Its tab-separated fields are id, value, quality,
    // a number and the time, and only value and time are kept. A missing field leaves its string
    // empty.
    const vanta::test::RunResult r = Gatectl({"read", item});
    EXPECT_EQ(r.status, 0) << r.output;
    std::istringstream fields(r.output.substr(0, r.output.find('\n')));
    std::string id, value, quality, number, time;
    std::getline(fields, id, '\t');
    std::getline(fields, value, '\t');
    std::getline(fields, quality, '\t');
    std::getline(fields, number, '\t');
    std::getline(fields, time, '\t');
    return {value, time};
  }

  long GatewayGroups() {
    const vanta::test::RunResult r = Gatectl({"status"});
    // Takes the number that follows the seven characters of "groups\t"; -1 means the status output
    // had no such line.
    const std::size_t at = r.output.find("groups\t");
    return at == std::string::npos ? -1 : std::stol(r.output.substr(at + 7));
  }

  TCharts charts_;
  TConnection connection_;
  // Shared with the connection, which queues its data callbacks here; Capture runs them.
  std::shared_ptr<client::QueuedExecutor> callbacks_ = std::make_shared<client::QueuedExecutor>();
};

TEST_F(ViewerOnGateway, ConnectingStartsTheGatewayThroughActivation) {
  // The gateway is only registered, not started, so ConnectToServer itself has to bring it up
  // before the vendor query can answer.
  ASSERT_TRUE(RegisterGateway());
  ASSERT_EQ(connection_.ConnectToServer(charts_), S_OK);
  std::wstring vendor;
  ASSERT_EQ(ServerVendorInfo(*connection_.Server(), vendor), S_OK);
  EXPECT_NE(vendor.find(L"Vanta SNMP Tools"), std::wstring::npos);
  connection_.UnsubscribeCharts(charts_);
  // A gatectl shutdown that returns 0 shows that a gateway was still running after the
  // unsubscribe.
  EXPECT_EQ(Gatectl({"shutdown"}).status, 0);
}

TEST_F(ViewerOnGateway, BrowseShowsTheIntegerItemsOfGatectlsTreeLeavesFirstAndTagsSorted) {
  ASSERT_TRUE(StartGateway());
  ASSERT_EQ(connection_.ConnectToServer(charts_), S_OK);
  int failedLevels = 0;
  TTagNode root;
  // The lambda is called for each level the browse cannot read, so a clean browse leaves
  // failedLevels at 0.
  ASSERT_TRUE(BrowseServer(*connection_.Server(), root, [&] { ++failedLevels; }));
  EXPECT_EQ(failedLevels, 0);

  const vanta::test::RunResult browsed = Gatectl({"browse"});
  ASSERT_EQ(browsed.status, 0) << browsed.output;
  TTagNode expected = ParseGatectlTree(browsed.output);
  // These three leaves of gatectl's tree are removed because the viewer shows only integer items.
  AsViewerOrders(expected, {"Device Scan Active", "sysDescr", "Any_Trap"});
  ASSERT_TRUE(SortTagBranches(expected));
  EXPECT_EQ(Print(root), Print(expected));
  // The device's tags in name order, the device's own items in the server's.
  const TTagNode& device = root.children.at(2);
  EXPECT_EQ(device.text, "127-0-0-2");
  ASSERT_EQ(device.children.at(3).text, "Normal_Tags");
  std::vector<std::string> tags;
  for (const TTagNode& t : device.children[3].children) tags.push_back(t.text);
  EXPECT_EQ(tags, (std::vector<std::string>{"badint", "ifInOctets", "ifSpeed", "missing", "sysUpTime"}));
}

// Address spaces of other shapes: none of the gateway's devices, and a device with more tags than
// the viewer takes from one node (its scan off, so nothing is polled).
TEST_F(ViewerOnGateway, NoDevicesBrowseCleanlyAndANodeGivesAtMostTenThousandNames) {
  std::string reason;
  // An empty device list is saved as the configuration, so the gateway starts with no devices.
  ASSERT_TRUE(TDevices().SaveToFile(Tree().ConfigFile().string(), reason)) << reason;
  ASSERT_TRUE(StartGateway());
  ASSERT_EQ(connection_.ConnectToServer(charts_), S_OK);
  int failedLevels = 0;
  TTagNode root;
  ASSERT_TRUE(BrowseServer(*connection_.Server(), root, [&] { ++failedLevels; }));
  EXPECT_EQ(failedLevels, 0);
  ASSERT_EQ(root.children.size(), 2u) << "the gateway's own two figures";
  EXPECT_TRUE(root.children[0].leaf && root.children[1].leaf);

  TDevices devices;
  ASSERT_TRUE(devices.Add("127.0.0.2", "public", '-', 200, 1000, 50, false, 1, "many"));
  // The range 0 to 10000 inclusive makes 10001 tags, one over the limit. The names are zero-padded
  // to five digits, so their text order matches the order they are added, and t10000 is the one
  // left out.
  for (int i = 0; i <= 10000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "t%05d", i);
    ASSERT_TRUE(devices.ByIndex(0)->AddOID("1.3.6.1.4.1.99999.9." + std::to_string(i), name, true, 2, ""));
  }
  ASSERT_TRUE(devices.SaveToFile(Tree().ConfigFile().string(), reason)) << reason;
  // The gateway rereads the new configuration, and the viewer connects again before browsing.
  ASSERT_EQ(Gatectl({"reload"}).status, 0);
  ASSERT_EQ(connection_.ConnectToServer(charts_), S_OK);
  ASSERT_TRUE(BrowseServer(*connection_.Server(), root, [&] { ++failedLevels; }));
  const TTagNode& tags = root.children.at(2).children.at(3);
  ASSERT_EQ(tags.text, "Normal_Tags");
  // The count is 10000, not 10001: the node's names are cut at the limit in server order.
  ASSERT_EQ(tags.children.size(), 10000u);
  EXPECT_EQ(tags.children.front().text, "t00000");
  EXPECT_EQ(tags.children.back().text, "t09999") << "the server's first 10000";
}

TEST_F(ViewerOnGateway, BothRefreshTypesSampleWhatTheGatewayServes) {
  ASSERT_TRUE(StartGateway());
  ASSERT_EQ(connection_.ConnectToServer(charts_), S_OK);
  // The tag indices below follow this order: 0 speed, 1 missing, 2 bad integer, 3 up time, 4
  // utilization.
  const std::vector<std::string> items = {kSpeed, kMissing, kBadInt, kUpTime, kUtilization};
  AddChart("async", true, items);
  AddChart("sync", false, items);
  ASSERT_EQ(connection_.SubscribeCharts(charts_, callbacks_, SystemClock()), TSubscribeError::None);
  Capture(3000);

  for (const auto& capture : connection_.Captures()) {
    TSampleBuffer& rings = capture->Buffer;
    // Reads the most recent sample of a tag from the capture's ring buffer.
    const auto newest = [&](std::size_t tag) {
      rings.SeekLast(tag);
      return rings.ReadSample(tag);
    };
    EXPECT_EQ(newest(0).value, 10000000);
    EXPECT_TRUE(newest(1).Bad()) << "the device does not have it";
    EXPECT_TRUE(newest(2).Bad()) << "out of service is not good";
    EXPECT_FALSE(newest(4).Bad());
    // The moving item: the same poll gives the same value, a later one a greater value.
    const TSample upTime = newest(3);
    ASSERT_FALSE(upTime.Bad());
    // gatectl reads after the capture has ended, so its sample is either the viewer's newest poll
    // (same time stamp, same value) or a later one, with a later stamp and a value at least as
    // great. The stamps compare as text because both are in the same ISO local format.
    const Read read = GatectlRead(kUpTime);
    if (read.time == FormatIsoLocal(upTime.time)) {
      EXPECT_EQ(std::stod(read.value), upTime.value);
    } else {
      EXPECT_GT(read.time, FormatIsoLocal(upTime.time));
      EXPECT_GE(std::stod(read.value), upTime.value);
    }
  }
  for (std::int32_t c = 0; c < charts_.Count(); ++c) {
    const TChartInfo& chart = *charts_.GetChart(c);
    // Three seconds of 500 ms rounds give about six ticks, and at least two samples are required.
    EXPECT_GE(chart.SampleCounter, 2) << chart.Name;
    EXPECT_EQ(chart.GetTag(0)->ValueSeries.Points().back().y, 10000000) << chart.Name;
    // The missing item's last point carries the label BAD instead of a value.
    EXPECT_EQ(chart.GetTag(1)->ValueSeries.Points().back().label, "BAD") << chart.Name;
  }
  connection_.UnsubscribeCharts(charts_);
}

TEST_F(ViewerOnGateway, SubscribingTwiceMakesOneSetOfGroupsAndReconnectingRemovesThem) {
  ASSERT_TRUE(StartGateway());
  ASSERT_EQ(connection_.ConnectToServer(charts_), S_OK);
  AddChart("a", true, {kUpTime});
  AddChart("b", false, {kSpeed});
  ASSERT_EQ(connection_.SubscribeCharts(charts_, callbacks_, SystemClock()), TSubscribeError::None);
  // The second subscribe must not add groups: the gateway still counts one group per chart.
  ASSERT_EQ(connection_.SubscribeCharts(charts_, callbacks_, SystemClock()), TSubscribeError::None);
  EXPECT_EQ(GatewayGroups(), 2);
  // Connecting again removes the groups first and leaves the viewer not capturing.
  ASSERT_EQ(connection_.ConnectToServer(charts_), S_OK);
  EXPECT_EQ(GatewayGroups(), 0) << "the old server's groups go before the switch";
  EXPECT_FALSE(connection_.Capturing());
  ASSERT_EQ(connection_.SubscribeCharts(charts_, callbacks_, SystemClock()), TSubscribeError::None);
  connection_.UnsubscribeCharts(charts_);
  EXPECT_EQ(GatewayGroups(), 0);
}

TEST_F(ViewerOnGateway, AnUnknownItemRemovesTheGroupsAlreadyMade) {
  ASSERT_TRUE(StartGateway());
  ASSERT_EQ(connection_.ConnectToServer(charts_), S_OK);
  AddChart("a", true, {kUpTime});
  AddChart("b", true, {kSpeed, "127-0-0-2.Normal_Tags.none such"});
  // Chart b's unknown item fails the subscribe after chart a's group already exists; the group
  // count of 0 shows that group was removed.
  EXPECT_EQ(connection_.SubscribeCharts(charts_, callbacks_, SystemClock()), TSubscribeError::AddItem);
  EXPECT_FALSE(connection_.Capturing());
  EXPECT_EQ(GatewayGroups(), 0);
}

TEST_F(ViewerOnGateway, AKilledGatewayFailsTheStatusQuery) {
  ASSERT_TRUE(StartGateway());
  ASSERT_EQ(connection_.ConnectToServer(charts_), S_OK);
  AddChart("a", true, {kUpTime});
  ASSERT_EQ(connection_.SubscribeCharts(charts_, callbacks_, SystemClock()), TSubscribeError::None);
  // SIGKILL ends the gateway without letting it close its side, and the wait for its exit is
  // bounded by the hang guard.
  Gateway()->Signal(SIGKILL);
  Gateway()->WaitForExit(kHangGuardMs);
  std::wstring vendor;
  EXPECT_TRUE(FAILED(ServerVendorInfo(*connection_.Server(), vendor)));
  connection_.UnsubscribeCharts(charts_);  // calls into a dead gateway fail, never hang
  EXPECT_FALSE(connection_.Capturing());
}

}  // namespace
}  // namespace vanta::viewer
