// simagent: a light SNMP v1/v2c agent for tests and benchmarks. It serves one recording (snmprec
// text) on many loopback endpoints at once, one per simulated device, from a single epoll loop, so
// a benchmark of the gateway measures the gateway and not its peers.
//
//   simagent --data FILE [--port P] [--first 127.0.0.2 --count N] [--endpoint ADDR:PORT]...
//            [--community TEXT] [--delay MS] [--loss PERCENT] [--seed N] [--ready-file PATH]
//            [--exit-with-parent]
//
// Every endpoint must be an IPv4 loopback address (127.0.0.0/8); port 0 picks a free port (for the
// --first/--count range one port shared by the whole range, as a manager polls every device on
// the same agent port). Once all
// sockets are bound it prints one "listening ADDR:PORT" line per endpoint and then "ready" (and
// writes the same to --ready-file), and serves until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tools/simagent/Responder.h"

namespace {

using namespace vanta::sim;
using SteadyClock = std::chrono::steady_clock;

struct Options {
  std::string data;
  std::string community = "public";
  std::uint16_t port = 161;
  std::string first;
  unsigned count = 0;
  std::vector<sockaddr_in> endpoints;
  std::size_t rangeStart = 0;  // endpoints from here on come from --first/--count
  unsigned delayMs = 0;
  double lossPercent = 0;
  unsigned seed = 1;
  std::string readyFile;
  bool exitWithParent = false;
};

bool ParseEndpoint(const std::string& text, std::uint16_t defaultPort, sockaddr_in& out) {
  std::string host = text;
  unsigned long port = defaultPort;
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    char* end = nullptr;
    port = std::strtoul(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port > 65535) return false;
  }
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) != 1) return false;
  // Only loopback: the tool must never answer, or be reachable, beyond this machine.
  return (ntohl(out.sin_addr.s_addr) >> 24) == 127;
}

bool ParseArgs(int argc, char** argv, Options& o) {
  std::vector<std::string> endpointTexts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--data") o.data = value();
    else if (arg == "--community") o.community = value();
    else if (arg == "--port") o.port = static_cast<std::uint16_t>(std::stoul(value()));
    else if (arg == "--first") o.first = value();
    else if (arg == "--count") o.count = static_cast<unsigned>(std::stoul(value()));
    else if (arg == "--endpoint") endpointTexts.push_back(value());
    else if (arg == "--delay") o.delayMs = static_cast<unsigned>(std::stoul(value()));
    else if (arg == "--loss") o.lossPercent = std::stod(value());
    else if (arg == "--seed") o.seed = static_cast<unsigned>(std::stoul(value()));
    else if (arg == "--ready-file") o.readyFile = value();
    else if (arg == "--exit-with-parent") o.exitWithParent = true;
    else throw std::invalid_argument("unknown option " + arg);
  }
  if (o.data.empty()) throw std::invalid_argument("--data is required");
  for (const std::string& t : endpointTexts) {
    sockaddr_in a;
    if (!ParseEndpoint(t, o.port, a)) throw std::invalid_argument("bad endpoint " + t);
    o.endpoints.push_back(a);
  }
  o.rangeStart = o.endpoints.size();
  if (o.count > 0) {
    sockaddr_in a;
    if (!ParseEndpoint(o.first.empty() ? "127.0.0.2" : o.first, o.port, a)) {
      throw std::invalid_argument("bad --first address");
    }
    const std::uint32_t base = ntohl(a.sin_addr.s_addr);
    if ((base & 0xFFFFFF) + o.count > 0xFFFFFF) throw std::invalid_argument("range leaves 127/8");
    for (unsigned k = 0; k < o.count; ++k) {
      a.sin_addr.s_addr = htonl(base + k);
      o.endpoints.push_back(a);
    }
  }
  if (o.endpoints.empty()) throw std::invalid_argument("no endpoint (--endpoint or --count)");
  return true;
}

std::string Text(const sockaddr_in& a) {
  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

// A reply held back by --delay.
struct Pending {
  SteadyClock::time_point due;
  int fd;
  sockaddr_in peer;
  std::vector<std::uint8_t> bytes;
};

class Agent {
 public:
  Agent(const Options& o, const Recording& rec)
      : options_(o), responder_(rec, o.community), writer_(Responder::kMaxMessage),
        random_(o.seed), start_(SteadyClock::now()) {}

  bool Bind(std::string& listing) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    std::vector<sockaddr_in> endpoints = options_.endpoints;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      const bool shared = i >= options_.rangeStart && options_.port == 0;
      // The range shares one port, so a manager that knows one agent port reaches every device:
      // the first range endpoint picks a free port, the others take the same.
      if (shared && i > options_.rangeStart) {
        endpoints[i].sin_port = endpoints[options_.rangeStart].sin_port;
      }
      const int fd = Open(endpoints[i]);
      if (fd < 0) {
        std::cerr << "simagent: cannot bind " << Text(endpoints[i]) << ": "
                  << std::strerror(errno) << "\n";
        return false;
      }
      listing += "listening " + Text(endpoints[i]) + "\n";
    }
    return true;
  }

  // Serves until a signal in `signals` arrives (a signalfd already in the loop).
  void Run(int signalFd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = signalFd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, signalFd, &ev);
    epoll_event events[64];
    for (;;) {
      const int n = epoll_wait(epoll_, events, 64, NextTimeout());
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == signalFd) return;
        Drain(events[i].data.fd);
      }
      FlushDue();
    }
  }

  std::uint64_t Requests() const { return requests_; }

 private:
  // A bound, non-blocking socket in the loop; `a` receives the port actually bound.
  int Open(sockaddr_in& a) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    sockets_.push_back(fd);
    return fd;
  }

  // Reads every datagram waiting on a socket, in batches.
  void Drain(int fd) {
    constexpr int kBatch = 32;
    static thread_local std::uint8_t buffers[kBatch][2048];
    mmsghdr msgs[kBatch];
    iovec iovs[kBatch];
    sockaddr_in peers[kBatch];
    for (;;) {
      for (int i = 0; i < kBatch; ++i) {
        iovs[i] = {buffers[i], sizeof buffers[i]};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &peers[i];
        msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
      }
      const int n = recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) return;
      for (int i = 0; i < n; ++i) {
        // A datagram that filled the buffer was cut; it cannot be a request we understand.
        if (msgs[i].msg_len >= sizeof buffers[i]) continue;
        Handle(fd, peers[i], {buffers[i], msgs[i].msg_len});
      }
      if (n < kBatch) return;
    }
  }

  void Handle(int fd, const sockaddr_in& peer, std::span<const std::uint8_t> request) {
    const auto now = SteadyClock::now();
    const double age = std::chrono::duration<double>(now - start_).count();
    if (!responder_.Respond(request, age, writer_)) return;
    ++requests_;
    if (options_.lossPercent > 0 && loss_(random_) * 100.0 < options_.lossPercent) return;
    const auto reply = writer_.Result();
    if (options_.delayMs == 0) {
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
             sizeof peer);
      return;
    }
    pending_.push_back({now + std::chrono::milliseconds(options_.delayMs), fd, peer,
                        {reply.begin(), reply.end()}});
  }

  int NextTimeout() const {
    if (pending_.empty()) return -1;
    const auto wait = pending_.front().due - SteadyClock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
  }

  // Replies all wait the same delay, so the queue is in due order.
  void FlushDue() {
    const auto now = SteadyClock::now();
    while (!pending_.empty() && pending_.front().due <= now) {
      const Pending& p = pending_.front();
      sendto(p.fd, p.bytes.data(), p.bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(&p.peer), sizeof p.peer);
      pending_.pop_front();
    }
  }

  const Options& options_;
  Responder responder_;
  BerWriter writer_;
  std::mt19937 random_;
  std::uniform_real_distribution<double> loss_{0.0, 1.0};
  SteadyClock::time_point start_;
  int epoll_ = -1;
  std::vector<int> sockets_;
  std::deque<Pending> pending_;
  std::uint64_t requests_ = 0;
};

// One socket per endpoint: allow as many descriptors as the hard limit permits.
void RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t parent = getppid();
  Options options;
  try {
    ParseArgs(argc, argv, options);
  } catch (const std::exception& e) {
    std::cerr << "simagent: " << e.what() << "\n";
    return 2;
  }
  // A test or benchmark that crashes must not leave its agents behind.
  if (options.exitWithParent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0;
  }
  Recording recording;
  std::string error;
  if (!recording.Load(options.data, error)) {
    std::cerr << "simagent: " << error << "\n";
    return 2;
  }
  if (recording.SkippedLines() > 0) {
    std::cerr << "simagent: skipped " << recording.SkippedLines()
              << " lines with unsupported variations\n";
  }
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int signalFd = signalfd(-1, &mask, SFD_CLOEXEC);

  RaiseDescriptorLimit();
  Agent agent(options, recording);
  std::string listing;
  if (!agent.Bind(listing)) return 1;
  listing += "ready\n";
  if (!options.readyFile.empty()) {
    // Written whole under a temporary name, so a waiting test never reads half a file.
    const std::string tmp = options.readyFile + ".tmp";
    std::ofstream(tmp) << listing;
    std::rename(tmp.c_str(), options.readyFile.c_str());
  }
  std::cout << listing << std::flush;
  agent.Run(signalFd);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::cerr << "simagent: answered " << agent.Requests() << " requests, " << cpu
            << " s CPU in all\n";
  return 0;
}
