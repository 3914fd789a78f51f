#include "snmp/SNMPTraps.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <vector>

#include "common/Settings.h"
#include "snmp/TrapDecoder.h"

namespace vanta {
namespace {

// Pause before opening the socket again after it could not be bound or failed.
constexpr int kRebindPauseMs = 2000;
// Longest wait on the socket before looking at the stop flag again. The wake eventfd ends the wait
// at once; this bound keeps the stop within 2 s even if the eventfd could not be created.
constexpr int kPollStepMs = 1000;
// Largest UDP payload; a longer datagram cannot arrive, a truncated one is refused.
constexpr std::size_t kMaxDatagram = 65535;

std::string Bool(bool value) { return value ? "True" : "False"; }

}  // namespace

TSNMPTraps::TSNMPTraps(Clock& clock, TrapTableLimits limits)
    : TSNMPTraps(clock, settings::TrapBindAddress(), settings::TrapPort(), limits) {}

TSNMPTraps::TSNMPTraps(Clock& clock, std::string bindAddress, std::uint16_t port,
                       TrapTableLimits limits)
    : clock_(clock),
      bindAddress_(std::move(bindAddress)),
      port_(port),
      table_(limits),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TSNMPTraps::~TSNMPTraps() {
  stopping_ = true;
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of the counter overflowing, which one write cannot
    // do.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) close(wakeFd_);
}

void TSNMPTraps::Resume() {
  if (thread_.joinable()) return;
  // Bound here, not on the thread: a trap sent once Resume has returned is received, whenever the
  // thread first runs.
  const int socket = OpenSocket();
  thread_ = std::thread([this, socket] { Run(socket); });
}

std::string TSNMPTraps::SpecificTrapState(const std::string& agent, const std::string& param1,
                                          const std::string& param2, std::uint32_t holdTime) {
  return Bool(table_.SpecificTrapState(agent, param1 + "." + param2, clock_.TickCount(), holdTime));
}

std::string TSNMPTraps::AnyTrapState(const std::string& agent, std::uint32_t holdTime) {
  return Bool(table_.AnyTrapState(agent, clock_.TickCount(), holdTime));
}

TrapCounts TSNMPTraps::Counts() const {
  return TrapCounts{received_.load(), malformed_.load(), overBounds_.load()};
}

int TSNMPTraps::OpenSocket() const {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  if (inet_pton(AF_INET, bindAddress_.c_str(), &address.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool TSNMPTraps::WaitForStop(int timeoutMs) const {
  pollfd wake{wakeFd_, POLLIN, 0};
  return poll(&wake, 1, timeoutMs) > 0 || stopping_;
}

bool TSNMPTraps::ReceiveOne(int socket, std::vector<std::uint8_t>& buffer) {
  const ssize_t length = recv(socket, buffer.data(), buffer.size(), MSG_TRUNC);
  if (length < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // A truncated datagram (longer than the buffer) is handled as the malformed one it then is.
  Handle(std::span(buffer.data(), std::min(static_cast<std::size_t>(length), buffer.size())));
  return true;
}

void TSNMPTraps::Handle(std::span<const std::uint8_t> datagram) {
  ++received_;
  const auto trap = DecodeTrap(datagram);
  if (!trap) {
    ++malformed_;
  } else if (!WithinOidBound(*trap)) {
    ++overBounds_;
  } else {
    table_.Record(trap->agentAddress, TrapKey(*trap), clock_.TickCount());
  }
}

void TSNMPTraps::Run(int socket) {
  std::vector<std::uint8_t> buffer(kMaxDatagram);
  while (!stopping_) {
    // No error of one reception (not even running out of memory) may end the listener.
    try {
      if (socket < 0) socket = OpenSocket();
      if (socket < 0) {
        WaitForStop(kRebindPauseMs);
        continue;
      }
      std::array<pollfd, 2> fds{pollfd{socket, POLLIN, 0}, pollfd{wakeFd_, POLLIN, 0}};
      const int ready = poll(fds.data(), fds.size(), kPollStepMs);
      if (ready < 0 && errno != EINTR) {
        WaitForStop(kRebindPauseMs);
        continue;
      }
      if (ready <= 0) continue;
      if (fds[1].revents != 0) break;
      const bool failed = (fds[0].revents & (POLLERR | POLLNVAL)) != 0 ||
                          ((fds[0].revents & POLLIN) != 0 && !ReceiveOne(socket, buffer));
      if (failed) {
        close(socket);
        socket = -1;
      }
    } catch (...) {
    }
  }
  if (socket >= 0) close(socket);
}

}  // namespace vanta
