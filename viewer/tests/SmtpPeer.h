// SMTP peers for the viewer's e-mail tests, all on 127.0.0.1: a real SMTP server (aiosmtpd,
// smtp_peer.py beside this file) that records what it takes, a port that accepts connections and
// never answers, and a port nothing listens on.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "snmp/tests/Peers.h"

namespace vanta::viewer::test {

struct ReceivedMail {
  std::string from;
  std::vector<std::string> to;
  std::string login;  // empty without authentication
  std::string data;   // headers, empty line, body
  // The part after the headers.
  std::string Body() const {
    const std::size_t at = data.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : data.substr(at + 4);
  }
  bool HasHeader(const std::string& line) const {
    return data.rfind(line + "\r\n", 0) == 0 || data.find("\r\n" + line + "\r\n") != std::string::npos;
  }
};

class SmtpPeer {
 public:
  struct Options {
    std::string user;  // with a password: AUTH LOGIN offered and required
    std::string password;
    std::string reject;  // a recipient it refuses
    bool tls = false;    // offers STARTTLS, with a certificate no one trusts
  };

  SmtpPeer() : SmtpPeer(Options()) {}
  explicit SmtpPeer(const Options& options) {
    const char* source = std::getenv("VANTA_SOURCE_DIR");
    // aiosmtpd is Debian's package: the system's interpreter, not whichever comes first on PATH.
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(source ? source : ".") + "/viewer/tests/smtp_peer.py",
                                     "--port-file", (dir_.path() / "port").string(),
                                     "--messages", (dir_.path() / "messages").string()};
    if (!options.user.empty()) argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    if (!options.reject.empty()) argv.insert(argv.end(), {"--reject", options.reject});
    if (options.tls) argv.push_back("--tls");
    process_ = std::make_unique<vanta::test::ChildProcess>(argv, dir_.path() / "peer.log");
    vanta::test::WaitUntil([&] { return std::ifstream((dir_.path() / "port").string()) >> port_ && port_ != 0; },
                           20000);
  }

  // 0 when the server never came up.
  std::uint16_t Port() const { return port_; }

  std::vector<ReceivedMail> Received() const {
    std::vector<ReceivedMail> mails;
    std::ifstream in((dir_.path() / "messages").string());
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;  // a line still being written
      ReceivedMail m{j["from"], j["to"].get<std::vector<std::string>>(),
                     j["login"].is_null() ? std::string() : j["login"].get<std::string>(), j["data"]};
      mails.push_back(std::move(m));
    }
    return mails;
  }

  // Whether a client asked for STARTTLS.
  bool AskedForTls() const { return std::filesystem::exists(dir_.path() / "port.starttls"); }

  std::string Log() const {
    std::ifstream in((dir_.path() / "peer.log").string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  vanta::test::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<vanta::test::ChildProcess> process_;
};

// A TCP port on 127.0.0.1 that takes connections and never says a word: the SMTP greeting a
// client waits for never comes.
class StalledPeer {
 public:
  StalledPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~StalledPeer() {
    for (const int c : accepted_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  StalledPeer(const StalledPeer&) = delete;
  StalledPeer& operator=(const StalledPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  // Waits until a client has connected, and keeps its connection open without answering.
  bool WaitForConnection(int ms) {
    return vanta::test::WaitUntil([&] {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c >= 0) accepted_.push_back(c);
      return c >= 0;
    }, ms);
  }
  // Whether a client is connected (WaitForConnection took it), has not gone and has sent nothing:
  // it is still waiting for the greeting.
  bool ClientWaiting() {
    if (accepted_.empty() && !WaitForConnection(0)) return false;
    char byte;
    return recv(accepted_.back(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// A TCP port on 127.0.0.1 that nothing listens on a moment later: connecting is refused.
inline std::uint16_t ClosedTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace vanta::viewer::test
