// The command object delegates to the core it was given and behaves without one.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/CommandObject.h"
#include "gateway/tests/GatewayFixture.h"

namespace vanta {
namespace {

using test::Gateway;
using test::TempDir;

class GatewayCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    TDevices devices;
    ASSERT_TRUE(devices.Add("127.0.0.7", "public", '-', 100, 5000, 50, true, 0, "seven"));
    ASSERT_TRUE(devices.Add("127.0.0.8", "public", '-', 100, 5000, 50, true, 0, "eight"));
    ASSERT_TRUE(devices.ByIndex(0)->AddOID("1.3.6.1.2.1.1.1.0", "descr", true, 1, ""));
    ASSERT_TRUE(devices.ByIndex(1)->AddOID("1.3.6.1.2.1.1.1.0", "descr", true, 1, ""));
    ASSERT_TRUE(devices.ByIndex(1)->AddOID("1.3.6.1.2.1.1.3.0", "uptime", true, 2, ""));
    path_ = (dir_.path() / "config.dat").string();
    test::Save(devices, path_);
    gw_ = std::make_unique<Gateway>(path_, clock_);
  }

  TempDir dir_;
  ManualClock clock_{0, 45000.5};  // never due: nothing is polled
  std::string path_;
  std::unique_ptr<Gateway> gw_;
};

TEST_F(GatewayCommand, CommandObjectDelegatesToTheCore) {
  const auto access = std::make_shared<CoreAccess>(gw_->core());
  com::ComPtr<TSNMPOPCServerCommand> command = TSNMPOPCServerCommand::Create(access);
  BSTR address, descr, scan, resp, items;
  VARIANT_BOOL enabled = 7;
  ASSERT_EQ(command->GetDeviceStatusByIndex(1, &address, &descr, &scan, &resp, &items, &enabled),
            S_OK);
  EXPECT_EQ(com::WideToUtf8(address), "127.0.0.8");
  EXPECT_EQ(com::WideToUtf8(descr), "eight");
  EXPECT_EQ(com::WideToUtf8(scan), "5000");
  EXPECT_EQ(com::WideToUtf8(resp), "0");
  EXPECT_EQ(com::WideToUtf8(items), "2");
  EXPECT_EQ(enabled, VARIANT_TRUE);
  for (BSTR s : {address, descr, scan, resp, items}) SysFreeString(s);

  for (LONG index : {-1, 2}) {
    enabled = 7;
    ASSERT_EQ(command->GetDeviceStatusByIndex(index, &address, &descr, &scan, &resp, &items,
                                              &enabled), S_OK);
    for (BSTR s : {address, descr, scan, resp, items}) EXPECT_EQ(s, nullptr) << index;
    EXPECT_EQ(enabled, 7) << "left as the caller set it";
  }

  ASSERT_EQ(command->SetDeviceState(0, VARIANT_FALSE), S_OK);
  LONG total, active, itemCount, idle, servers, groups;
  VARIANT_BOOL busy;
  BSTR load;
  ASSERT_EQ(command->GetStatus(&total, &active, &itemCount, &idle, &busy, &load, &servers, &groups),
            S_OK);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(itemCount, 2);
  EXPECT_EQ(com::WideToUtf8(load), "Normal");
  SysFreeString(load);

  EXPECT_FALSE(gw_->core().ShutdownRequested());
  ASSERT_EQ(command->ShutdownServer(), S_OK);
  EXPECT_TRUE(gw_->core().ShutdownRequested());
  EXPECT_TRUE(gw_->core().WaitForShutdown(std::chrono::milliseconds(0)));

  // Without a core every call still succeeds and only clears its strings.
  access->Close();
  gw_.reset();
  load = reinterpret_cast<BSTR>(0x1);  // uninitialised out-parameter: set, never freed
  EXPECT_EQ(command->GetStatus(&total, &active, &itemCount, &idle, &busy, &load, &servers, &groups),
            S_OK);
  EXPECT_EQ(load, nullptr);
  EXPECT_EQ(command->ReloadNamespace(), S_OK);
  EXPECT_EQ(command->ShutdownClients(), S_OK);
}

// A command in progress holds the core until it ends, and nothing that other commands wait for:
// another one is served meanwhile. Closing the access (the gateway does so before its core goes)
// returns only after the command in progress has ended; from then on commands find no core.
TEST_F(GatewayCommand, ClosingTheAccessWaitsForTheCommandsInProgress) {
  CoreAccess access(gw_->core());
  std::optional<CoreAccess::Use> running(std::in_place, access);
  ASSERT_TRUE(*running);
  EXPECT_TRUE(CoreAccess::Use(access)) << "a second command while the first runs";

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    access.Close();
    closed = true;
  });
  // However long the command takes, the close waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load());
  running.reset();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_FALSE(CoreAccess::Use(access));
}

}  // namespace
}  // namespace vanta
