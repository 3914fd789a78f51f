// The alarm e-mail against a real SMTP server on loopback (aiosmtpd): what arrives, a refused
// login, a refused recipient, a server that is not there and one that never answers; and the
// worker that keeps all of it off the sampling tick.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "viewer/MailWorker.h"
#include "viewer/SmtpClient.h"
#include "viewer/tests/SmtpPeer.h"

namespace vanta::viewer {
namespace {

constexpr int kHangGuardMs = 30000;  // only ends a hung wait; never judges speed
constexpr TDateTime kSampleTime = 46000.5 + 61.0 / 86400;  // 12:01:01

TAlarmMail Mail(std::uint16_t port, const std::string& tag = "[127-0-0-2] - ifInOctets") {
  TAlarmMail m;
  m.server.host = "127.0.0.1";
  m.server.port = port;
  m.source = "opcwatch@example.org";
  m.destination = "operator@example.org";
  m.tagName = tag;
  m.value = 1888944394;
  m.time = kSampleTime;
  return m;
}

// Every outcome the worker reports, in order.
struct Outcomes {
  TMailWorker::Outcome Handler() {
    return [this](const TAlarmMail& mail, const std::string& error) {
      const std::lock_guard<std::mutex> lock(mutex);
      list.emplace_back(mail.tagName, error);
    };
  }
  std::vector<std::pair<std::string, std::string>> Get() {
    const std::lock_guard<std::mutex> lock(mutex);
    return list;
  }
  std::size_t Count() { return Get().size(); }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> list;
};

TEST(SmtpClient, TheServerReceivesSenderRecipientSubjectAndTheBodyLines) {
  test::SmtpPeer peer;
  ASSERT_NE(peer.Port(), 0) << peer.Log();
  EXPECT_EQ(SendAlarmMailNow(Mail(peer.Port()), {}), "");
  const std::vector<test::ReceivedMail> got = peer.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, "opcwatch@example.org");
  EXPECT_EQ(got[0].to, std::vector<std::string>{"operator@example.org"});
  EXPECT_EQ(got[0].login, "") << "no user: no login";
  EXPECT_TRUE(got[0].HasHeader("Subject: Tag Alarm Warning")) << got[0].data;
  EXPECT_TRUE(got[0].HasHeader("From: opcwatch@example.org")) << got[0].data;
  EXPECT_TRUE(got[0].HasHeader("To: operator@example.org")) << got[0].data;
  EXPECT_EQ(got[0].Body(),
            "WARNING\r\n\r\nThe following variable triggered an Alarm.\r\n\r\n"
            "Tag Name: [127-0-0-2] - ifInOctets\r\nTag Value: 1888944394\r\nAlarm Time: 12:01:01\r\n");
}

// A body line that starts with a dot arrives as it was (the dot is doubled on the wire only).
TEST(SmtpClient, ATagNameThatLooksLikeTheEndOfTheMessageArrivesWhole) {
  test::SmtpPeer peer;
  ASSERT_NE(peer.Port(), 0) << peer.Log();
  TAlarmMail m = Mail(peer.Port(), ".");
  EXPECT_EQ(SendAlarmMailNow(m, {}), "");
  const std::vector<test::ReceivedMail> got = peer.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].Body().find("Tag Name: .\r\nTag Value: "), std::string::npos) << got[0].data;
}

// The server offers PLAIN and LOGIN and takes only LOGIN.
TEST(SmtpClient, LogsInWithLoginWhenAUserIsSetAndAWrongPasswordIsRefused) {
  test::SmtpPeer peer({"alarms", "s3cret-Pa55", ""});
  ASSERT_NE(peer.Port(), 0) << peer.Log();
  TAlarmMail m = Mail(peer.Port());
  m.server.user = "alarms";
  m.server.password = "s3cret-Pa55";
  EXPECT_EQ(SendAlarmMailNow(m, {}), "");
  ASSERT_EQ(peer.Received().size(), 1u);
  EXPECT_EQ(peer.Received()[0].login, "alarms");

  m.server.password = "wrong-Pa55word";
  const std::string refused = SendAlarmMailNow(m, {});
  EXPECT_NE(refused, "");
  EXPECT_EQ(refused.find("wrong-Pa55word"), std::string::npos) << refused;
  m.server.user.clear();  // the server requires a login
  EXPECT_NE(SendAlarmMailNow(m, {}), "");
  EXPECT_EQ(peer.Received().size(), 1u);
}

// The server offers STARTTLS with a certificate no one trusts: the client asks for TLS, refuses
// the certificate and ends there; nothing crosses in clear.
TEST(SmtpClient, AServerThatOffersStartTlsGetsTheMessageOnlyOverTls) {
  test::SmtpPeer peer({"", "", "", true});
  ASSERT_NE(peer.Port(), 0) << peer.Log();
  const std::string error = SendAlarmMailNow(Mail(peer.Port()), {});
  EXPECT_NE(error, "");
  EXPECT_TRUE(peer.AskedForTls()) << error;
  EXPECT_TRUE(peer.Received().empty());
}

TEST(SmtpClient, ARefusedRecipientIsAFailure) {
  test::SmtpPeer peer({"", "", "operator@example.org"});
  ASSERT_NE(peer.Port(), 0) << peer.Log();
  const std::string error = SendAlarmMailNow(Mail(peer.Port()), {});
  EXPECT_NE(error, "");
  EXPECT_TRUE(peer.Received().empty());
}

TEST(SmtpClient, WhatCannotBeSentIsSaidAndNothingGoesOut) {
  test::SmtpPeer peer;
  ASSERT_NE(peer.Port(), 0) << peer.Log();
  const struct {
    const char* name;
    std::function<void(TAlarmMail&)> change;
  } cases[] = {
      {"nobody listens", [](TAlarmMail& m) { m.server.port = test::ClosedTcpPort(); }},
      {"a port past 65535", [](TAlarmMail& m) { m.server.port = 70000; }},
      {"a host that is no host name", [](TAlarmMail& m) { m.server.host = "127.0.0.1/x?y"; }},
      {"no recipient", [](TAlarmMail& m) { m.destination.clear(); }},
      {"a recipient with a line break (extra commands)",
       [](TAlarmMail& m) { m.destination = "a@example.org>\r\nRCPT TO:<b@example.org"; }},
      {"a sender with a line break (extra headers)",
       [](TAlarmMail& m) { m.source = "a@example.org\r\nBcc: b@example.org"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAlarmMail m = Mail(peer.Port());
    c.change(m);
    EXPECT_NE(SendAlarmMailNow(m, {}), "");
  }
  EXPECT_TRUE(peer.Received().empty());
}

// Mails leave in the order of their alarms; each that fails (a refused login, a refused recipient,
// a server that is not there) is reported once and not tried again, and the next still goes.
TEST(TMailWorker, SendsInOrderAndReportsEachFailureOnce) {
  test::SmtpPeer peer({"alarms", "Pa55", "nobody@example.org"});
  ASSERT_NE(peer.Port(), 0) << peer.Log();
  const auto mail = [&](const std::string& tag, const std::string& password,
                        const std::string& destination, std::uint16_t port) {
    TAlarmMail m = Mail(port, tag);
    m.server.user = "alarms";
    m.server.password = password;
    m.destination = destination;
    return m;
  };
  const std::string to = "operator@example.org";
  Outcomes outcomes;
  {
    TMailWorker worker(outcomes.Handler());
    worker.Send(mail("first", "Pa55", to, peer.Port()));
    worker.Send(mail("refused login", "wrong", to, peer.Port()));
    worker.Send(mail("refused recipient", "Pa55", "nobody@example.org", peer.Port()));
    worker.Send(mail("unreachable", "Pa55", to, test::ClosedTcpPort()));
    worker.Send(mail("last", "Pa55", to, peer.Port()));
    ASSERT_TRUE(vanta::test::WaitUntil([&] { return outcomes.Count() >= 5; }, kHangGuardMs));
  }
  const auto got = outcomes.Get();
  ASSERT_EQ(got.size(), 5u);
  const char* order[] = {"first", "refused login", "refused recipient", "unreachable", "last"};
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(got[i].first, order[i]);
    EXPECT_EQ(got[i].second.empty(), i == 0 || i == 4) << got[i].second;
  }
  const std::vector<test::ReceivedMail> mails = peer.Received();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].Body().find("Tag Name: first\r\n"), std::string::npos);
  EXPECT_NE(mails[1].Body().find("Tag Name: last\r\n"), std::string::npos);
}

// A server that takes the connection and never answers: Send has returned long before the
// exchange ends, the exchange ends by its own time-out with one failure, and the next mail goes.
TEST(TMailWorker, AStalledServerNeitherHoldsTheSenderNorTheMailsBehindIt) {
  test::StalledPeer stalled;
  test::SmtpPeer peer;
  ASSERT_NE(stalled.Port(), 0);
  ASSERT_NE(peer.Port(), 0) << peer.Log();
  Outcomes outcomes;
  TMailWorker worker(outcomes.Handler());
  worker.Send(Mail(stalled.Port(), "stalled"));
  worker.Send(Mail(peer.Port(), "after"));
  ASSERT_TRUE(stalled.WaitForConnection(kHangGuardMs));
  EXPECT_EQ(outcomes.Count(), 0u) << "the exchange is still waiting for a greeting";
  ASSERT_TRUE(vanta::test::WaitUntil([&] { return outcomes.Count() == 2; }, kHangGuardMs));
  const auto got = outcomes.Get();
  EXPECT_EQ(got[0].first, "stalled");
  EXPECT_NE(got[0].second, "");
  EXPECT_EQ(got[1], std::make_pair(std::string("after"), std::string()));
  EXPECT_EQ(peer.Received().size(), 1u);
}

// Behind a stalled server the queue fills; a mail beyond it is refused at once (reported, not
// waiting), and a worker that goes ends the exchange in progress instead of waiting it out.
TEST(TMailWorker, AFullQueueRefusesAtOnceAndGoingAwayEndsTheExchange) {
  test::StalledPeer stalled;
  ASSERT_NE(stalled.Port(), 0);
  Outcomes outcomes;
  {
    TMailWorker worker(outcomes.Handler(), TSmtpLimits{2000, 600000});
    worker.Send(Mail(stalled.Port(), "in flight"));
    ASSERT_TRUE(stalled.WaitForConnection(kHangGuardMs));
    for (std::size_t i = 0; i < TMailWorker::kQueueLimit; ++i) worker.Send(Mail(stalled.Port(), "queued"));
    EXPECT_EQ(outcomes.Count(), 0u);
    worker.Send(Mail(stalled.Port(), "one too many"));
    ASSERT_EQ(outcomes.Count(), 1u);
    EXPECT_EQ(outcomes.Get()[0].first, "one too many");
    EXPECT_NE(outcomes.Get()[0].second, "");
  }
  EXPECT_EQ(outcomes.Count(), 1u) << "mails dropped at the end are not reported as failures";
}

}  // namespace
}  // namespace vanta::viewer
