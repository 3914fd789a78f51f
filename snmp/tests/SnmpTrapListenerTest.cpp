// The trap listener receiving SNMPv1 traps that Net-SNMP's snmptrap sends to it on loopback. The
// reception tick comes from a manual clock, so hold times are checked without waiting for them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "common/Clock.h"
#include "common/MainStructures.h"
#include "snmp/SNMPTraps.h"
#include "snmp/tests/Peers.h"
#include "snmp/tests/TrapMessages.h"

namespace vanta {
namespace {

const std::string kDevice = "127.0.0.5";
const std::string kSnmpTraps = "1.3.6.1.2.1.11";
const std::string kLinkDown = kSnmpTraps + ".0.2";
const std::string kIfIndex = "1.3.6.1.2.1.2.2.1.1.";
constexpr std::uint32_t kHold = 15000;

// A UDP socket bound to 127.0.0.1:port, or -1 when the port is taken.
int BindLoopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

class SnmpTrapListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = test::FreeUdpPort();
    listener_ = std::make_unique<TSNMPTraps>(clock_, "127.0.0.1", port_);
    listener_->Resume();
  }

  // Sends one SNMPv1 trap with snmptrap; bindings are "OID TYPE VALUE" triples.
  void SendTrap(const std::string& agent, int generic, int specific,
                const std::vector<std::string>& bindings = {},
                const std::string& enterprise = kSnmpTraps) {
    std::vector<std::string> command = {"snmptrap",
                                        "-v",
                                        "1",
                                        "-c",
                                        "public",
                                        "127.0.0.1:" + std::to_string(port_),
                                        enterprise,
                                        agent,
                                        std::to_string(generic),
                                        std::to_string(specific),
                                        "100"};
    command.insert(command.end(), bindings.begin(), bindings.end());
    int exitCode = -1;
    test::RunAndCapture(command, &exitCode);
    ASSERT_EQ(exitCode, 0);
  }

  // Sends raw bytes to the listener's port, as a forger would.
  void SendDatagram(const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  void SendLinkDown(const std::string& agent, int ifIndex) {
    SendTrap(agent, 2, 0, {kIfIndex + std::to_string(ifIndex), "i", std::to_string(ifIndex)});
  }

  // Waits until the listener has stored what was sent (the test cannot know when the datagram is
  // handled; this is a bound on waiting, not a speed check).
  bool Arrives(const std::function<bool()>& stored) { return test::WaitUntil(stored); }

  std::string LinkDownState(const std::string& agent, int ifIndex) {
    return listener_->SpecificTrapState(agent, kLinkDown, kIfIndex + std::to_string(ifIndex),
                                        kHold);
  }

  ManualClock clock_{1000};
  std::uint16_t port_ = 0;
  std::unique_ptr<TSNMPTraps> listener_;
};

// Resume binds before it returns: a trap sent the moment it has returned is received, however
// late the listener's thread first runs.
TEST_F(SnmpTrapListenerTest, ATrapSentAsSoonAsResumeReturnsIsReceived) {
  listener_.reset();  // the fixture's, which holds the port
  listener_ = std::make_unique<TSNMPTraps>(clock_, "127.0.0.1", port_);
  listener_->Resume();
  SendDatagram(test::TrapMessage({}));  // a linkDown from kDevice
  EXPECT_TRUE(Arrives([&] { return listener_->AnyTrapState(kDevice, kHold) == "True"; }));
}

TEST_F(SnmpTrapListenerTest, LinkDownForTwoInterfacesMakesTwoKeys) {
  SendLinkDown(kDevice, 3);
  ASSERT_TRUE(Arrives([&] { return LinkDownState(kDevice, 3) == "True"; }));
  EXPECT_EQ(LinkDownState(kDevice, 5), "False");  // only interface 3 so far
  SendLinkDown(kDevice, 5);
  ASSERT_TRUE(Arrives([&] { return LinkDownState(kDevice, 5) == "True"; }));
  EXPECT_EQ(LinkDownState(kDevice, 3), "True");
  EXPECT_EQ(LinkDownState(kDevice, 4), "False");
}

TEST_F(SnmpTrapListenerTest, ColdStartWithoutBindingsMakesAKeyEndingInADot) {
  SendTrap(kDevice, 0, 0);
  ASSERT_TRUE(Arrives([&] {
    return listener_->SpecificTrapState(kDevice, kSnmpTraps + ".0.0", "", kHold) == "True";
  }));
  EXPECT_EQ(listener_->AnyTrapState(kDevice, kHold), "True");
}

TEST_F(SnmpTrapListenerTest, TheAgentAddressFieldNotTheSenderIdentifiesTheAgent) {
  const std::string unknown = "127.0.0.99";
  SendLinkDown(unknown, 3);
  ASSERT_TRUE(Arrives([&] { return listener_->AnyTrapState(unknown, kHold) == "True"; }));
  EXPECT_EQ(listener_->AnyTrapState(kDevice, kHold), "False");
  EXPECT_EQ(listener_->AnyTrapState("127.0.0.1", kHold), "False");  // the UDP sender
  EXPECT_EQ(LinkDownState(kDevice, 3), "False");
}

TEST_F(SnmpTrapListenerTest, HoldTimeEndsAndARepeatedTrapRestartsIt) {
  SendLinkDown(kDevice, 3);
  ASSERT_TRUE(Arrives([&] { return LinkDownState(kDevice, 3) == "True"; }));
  clock_.SetTick(1000 + kHold - 1);
  EXPECT_EQ(LinkDownState(kDevice, 3), "True");
  EXPECT_EQ(listener_->AnyTrapState(kDevice, kHold), "True");
  clock_.SetTick(1000 + kHold);
  EXPECT_EQ(LinkDownState(kDevice, 3), "False");
  EXPECT_EQ(listener_->AnyTrapState(kDevice, kHold), "False");

  SendLinkDown(kDevice, 3);  // received at the current tick, 16000
  ASSERT_TRUE(Arrives([&] { return LinkDownState(kDevice, 3) == "True"; }));
  clock_.SetTick(16000 + kHold - 1);
  EXPECT_EQ(LinkDownState(kDevice, 3), "True");
  clock_.SetTick(16000 + kHold);
  EXPECT_EQ(LinkDownState(kDevice, 3), "False");
}

// The hold time runs across the tick wrap from the reception, and ends there.
TEST_F(SnmpTrapListenerTest, HoldTimeRunsAcrossTheTickWrap) {
  clock_.SetTick(0xFFFFFFF0u);  // 16 ms before the wrap
  SendLinkDown(kDevice, 3);
  ASSERT_TRUE(Arrives([&] { return LinkDownState(kDevice, 3) == "True"; }));
  clock_.SetTick(500);
  EXPECT_EQ(LinkDownState(kDevice, 3), "True");
  clock_.SetTick(kHold - 16 - 1);
  EXPECT_EQ(LinkDownState(kDevice, 3), "True");
  clock_.SetTick(kHold - 16);
  EXPECT_EQ(LinkDownState(kDevice, 3), "False");
  EXPECT_EQ(listener_->AnyTrapState(kDevice, kHold), "False");
}

// Garbage on the trap port is dropped and counted, and the listener goes on receiving on the same
// socket.
TEST_F(SnmpTrapListenerTest, MalformedDatagramsAreDroppedAndCounted) {
  SendLinkDown(kDevice, 3);  // once it is stored, the listener is bound and nothing sent is lost
  ASSERT_TRUE(Arrives([&] { return LinkDownState(kDevice, 3) == "True"; }));
  for (const std::string& junk : {std::string("\x30\x84\xff\xff\xff\xff", 6), std::string(),
                                  std::string(2000, '\x30'), std::string("hello")}) {
    SendDatagram(junk);
  }
  SendLinkDown(kDevice, 5);
  ASSERT_TRUE(Arrives([&] { return LinkDownState(kDevice, 5) == "True"; }));
  const TrapCounts counts = listener_->Counts();  // loopback keeps the order: the junk came first
  EXPECT_EQ(counts.received, 6u);
  EXPECT_EQ(counts.malformed, 4u);
  EXPECT_EQ(counts.overBounds, 0u);
}

// The longest OIDs snmptrap can send (128 sub-identifiers of 2^32 - 1) make a trap like any other;
// a forged trap naming a 60 kB OID is dropped and counted, and the table keeps nothing of it.
TEST_F(SnmpTrapListenerTest, OidsLongerThanAnyRealOneAreDroppedAndCounted) {
  std::string longest = "1.3";
  for (int i = 2; i < 128; ++i) longest += ".4294967295";
  SendTrap(kDevice, 6, 17, {longest, "i", "1"}, longest);
  ASSERT_TRUE(Arrives([&] {
    return listener_->SpecificTrapState(kDevice, longest + ".17.6", longest, kHold) == "True";
  }));

  const std::string forger = "127.0.0.66";
  test::TrapSpec forged;
  forged.agent = std::string("\x7f\x00\x00\x42", 4);
  std::string huge = "1.3.6.1.4.1.99999";
  while (huge.size() < 60000) huge += ".1";
  forged.bindings = {test::Binding(huge, test::IntTlv(asn::kInteger, 1))};
  SendDatagram(test::TrapMessage(forged));
  SendLinkDown(kDevice, 3);
  ASSERT_TRUE(Arrives([&] { return LinkDownState(kDevice, 3) == "True"; }));
  const TrapCounts counts = listener_->Counts();
  EXPECT_EQ(counts.received, 3u);
  EXPECT_EQ(counts.malformed, 0u);
  EXPECT_EQ(counts.overBounds, 1u);
  EXPECT_EQ(listener_->AnyTrapState(forger, kHold), "False");
}

// The device list owns the listener: its Reset starts it, and freeing the list stops it.
TEST(SnmpTrapListener, DeviceListStartsItsListenerOnReset) {
  ManualClock clock(1000);
  const std::uint16_t port = test::FreeUdpPort();
  auto devices = std::make_unique<TDevices>(std::make_unique<TSNMPTraps>(clock, "127.0.0.1", port));
  devices->Reset();
  const std::vector<std::string> coldStart = {
      "snmptrap", "-v",    "1", "-c", "public", "127.0.0.1:" + std::to_string(port),
      kSnmpTraps, kDevice, "0", "0",  "100"};
  EXPECT_TRUE(test::WaitUntil([&] {
    test::RunAndCapture(coldStart);
    return devices->Traps()->AnyTrapState(kDevice, kHold) == "True";
  }));
  devices.reset();
  // The port is free again once the list is gone.
  const int fd = BindLoopback(port);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST(SnmpTrapListener, ListenerIsSuspendedUntilResumed) {
  ManualClock clock(1000);
  const std::uint16_t port = test::FreeUdpPort();
  TSNMPTraps listener(clock, "127.0.0.1", port);
  // Not resumed: the port is still free for anyone else.
  const int fd = BindLoopback(port);
  EXPECT_GE(fd, 0);
  close(fd);
}

// The port is taken when the listener starts: it keeps trying and picks up traps once it is free.
TEST(SnmpTrapListener, RetriesUntilThePortCanBeBound) {
  ManualClock clock(1000);
  const std::uint16_t port = test::FreeUdpPort();
  const int blocker = BindLoopback(port);
  ASSERT_GE(blocker, 0);
  TSNMPTraps listener(clock, "127.0.0.1", port);
  listener.Resume();
  const std::vector<std::string> coldStart = {
      "snmptrap", "-v",    "1", "-c", "public", "127.0.0.1:" + std::to_string(port),
      kSnmpTraps, kDevice, "0", "0",  "100"};
  test::RunAndCapture(coldStart);  // lands on the blocking socket
  EXPECT_EQ(listener.AnyTrapState(kDevice, kHold), "False");
  close(blocker);
  EXPECT_TRUE(test::WaitUntil([&] {
    test::RunAndCapture(coldStart);
    return listener.AnyTrapState(kDevice, kHold) == "True";
  }));
}

}  // namespace
}  // namespace vanta
