// NetSnmpClient's request loop: one per polling thread, sending with the library's asynchronous
// single-session call (snmp_sess_async_send) and waiting for every session of the thread at once in
// one epoll set, with the thread's stop signal beside them. A readable socket is handed to its own
// session (snmp_sess_read2), a request past its deadline to the library's time-out handling
// (snmp_sess_timeout); both end in OnResponse, which reads the values and tells the handler.
//
// Everything here belongs to the one thread that made the loop: its sessions, the epoll set, the
// OID memo and the value texts handed to handlers. Only opening and closing a session take the
// library-wide lock (NetSnmpClient.cpp).
#include "snmp/NetSnmpSession.h"

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/snmp_transport.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <memory>
#include <unordered_map>

#include "common/Settings.h"
#include "snmp/SnmpClient.h"

namespace vanta {
namespace {

using namespace netsnmp;
using SteadyClock = std::chrono::steady_clock;

class NetSnmpRequestLoop;

// One agent's session and the request it has in flight.
struct Session {
  NetSnmpRequestLoop* loop = nullptr;
  void* handle = nullptr;
  int fd = -1;
  std::string name;
  SnmpReplyHandler* handler = nullptr;  // while a request is in flight
  int requestId = 0;
  std::vector<const OidArcVector*> request;  // into the loop's memo: its nodes never move
  std::uint64_t lastUsed = 0;
};

class NetSnmpRequestLoop final : public SnmpRequestLoop {
 public:
  explicit NetSnmpRequestLoop(const StopSignal* stop) : stop_(stop) {
    InitLibrary();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (stop_ != nullptr && stop_->Descriptor() >= 0 && epoll_ >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = nullptr;  // the stop signal
      epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_->Descriptor(), &ev);
    }
    netsnmp_large_fd_set_init(&fds_, FD_SETSIZE);
  }

  ~NetSnmpRequestLoop() override {
    // Requests still in flight were abandoned: closing their sessions takes them away, and no
    // handler hears of them.
    for (auto& [name, session] : sessions_) {
      session->handler = nullptr;
      CloseSession(session->handle);
    }
    netsnmp_large_fd_set_cleanup(&fds_);
    if (epoll_ >= 0) close(epoll_);
  }

  void Send(const SnmpTarget& target, const std::vector<std::string>& oids,
            SnmpReplyHandler& handler) override {
    if (Stopped()) return;
    try {
      Session* s = SessionFor(target);
      if (s == nullptr || s->handler != nullptr || !Start(*s, target, oids)) {
        failed_.push_back(&handler);
        return;
      }
      s->handler = &handler;
      // The library's clock for the request started a moment after this one: a millisecond
      // more spares a wake that would find it not quite timed out.
      const auto timeout = std::chrono::milliseconds(std::uint64_t{target.timeoutMs} + 1);
      Expect({SteadyClock::now() + timeout, s, s->requestId});
    } catch (...) {
      failed_.push_back(&handler);  // as if the device had not answered
    }
  }

  void Wait(std::uint32_t ms) override {
    if (!failed_.empty()) {
      for (SnmpReplyHandler* handler : failed_) {
        if (!Stopped()) handler->OnReply(nullptr);
      }
      failed_.clear();
      return;
    }
    epoll_event events[64];
    const int n = epoll_wait(epoll_, events, 64, WaitMs(ms));
    for (int i = 0; i < n && !Stopped(); ++i) {
      if (auto* s = static_cast<Session*>(events[i].data.ptr)) Read(*s);
    }
    if (!Stopped()) ExpireDue();
    CloseBroken();
  }

 private:
  // The library's per-request callback: the reply, or the news that the request timed out or its
  // session failed. A late reply to a request that timed out matches none and never comes here.
  static int OnResponse(int operation, netsnmp_session*, int requestId, netsnmp_pdu* pdu,
                        void* magic) {
    auto* s = static_cast<Session*>(magic);
    if (operation == NETSNMP_CALLBACK_OP_RESEND) return 1;  // still waiting (no retries are set)
    if (s->handler == nullptr || requestId != s->requestId) return 1;
    const bool received = operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr &&
                          pdu->command == SNMP_MSG_RESPONSE;
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE &&
        operation != NETSNMP_CALLBACK_OP_TIMED_OUT) {
      s->loop->broken_.push_back(s->name);  // its transport failed: opened afresh next time
    }
    s->loop->Finish(*s, received ? pdu : nullptr);
    return 1;
  }

  bool Stopped() const { return stop_ != nullptr && stop_->Requested(); }

  // The thread's session with the target's agent, opened on first use. Beyond the bound the idle
  // session used least recently is closed; one with a request in flight never is.
  Session* SessionFor(const SnmpTarget& target) {
    const SessionKey key{target.host, target.port != 0 ? target.port : settings::AgentPort(),
                         target.community, LibraryVersion(target.version)};
    SessionName(key, name_);
    if (auto found = sessions_.find(name_); found != sessions_.end()) {
      found->second->lastUsed = ++uses_;
      return found->second.get();
    }
    if (sessions_.size() >= SessionsPerThread()) EvictIdle();
    void* handle = OpenSession(key);
    if (handle == nullptr) return nullptr;
    auto session = std::make_unique<Session>();
    session->loop = this;
    session->handle = handle;
    session->fd = snmp_sess_transport(handle)->sock;
    session->name = name_;
    session->lastUsed = ++uses_;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = session.get();
    epoll_ctl(epoll_, EPOLL_CTL_ADD, session->fd, &ev);
    if (session->fd >= static_cast<int>(fds_.lfs_setsize)) {
      netsnmp_large_fd_set_resize(&fds_, session->fd + 1);
    }
    return sessions_.emplace(name_, std::move(session)).first->second.get();
  }

  void EvictIdle() {
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second->handler == nullptr &&
          (oldest == sessions_.end() || it->second->lastUsed < oldest->second->lastUsed)) {
        oldest = it;
      }
    }
    if (oldest != sessions_.end()) Close(oldest);
  }

  void Close(std::unordered_map<std::string, std::unique_ptr<Session>>::iterator it) {
    CloseSession(it->second->handle);  // closing the socket takes it out of the epoll set
    const Session* gone = it->second.get();
    std::erase_if(deadlines_, [gone](const Deadline& d) { return d.session == gone; });
    std::make_heap(deadlines_.begin(), deadlines_.end(), std::greater<>());
    sessions_.erase(it);
  }

  // Sends the GET of `oids` on the session; false when the library would not send it (the
  // session is then closed, and the next request opens a fresh one).
  bool Start(Session& s, const SnmpTarget& target, const std::vector<std::string>& oids) {
    s.request.resize(oids.size());
    for (std::size_t i = 0; i < oids.size(); ++i) {
      // The memo holds the OIDs of the thread's devices: a fixed set while it polls them.
      auto [entry, added] = encoded_.try_emplace(oids[i]);
      if (added) entry->second = ArcsOf(oids[i]);
      s.request[i] = &entry->second;
    }
    snmp_sess_session(s.handle)->timeout = static_cast<long>(target.timeoutMs) * 1000L;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    for (const OidArcVector* arcs : s.request) snmp_add_null_var(pdu, arcs->data(), arcs->size());
    s.requestId = snmp_sess_async_send(s.handle, pdu, OnResponse, &s);
    if (s.requestId != 0) return true;
    snmp_free_pdu(pdu);
    Close(sessions_.find(s.name));
    return false;
  }

  // Hands the request's outcome to its handler: the values of `reply`, or none.
  void Finish(Session& s, const netsnmp_pdu* reply) {
    SnmpReplyHandler* handler = s.handler;
    s.handler = nullptr;
    const std::vector<std::string>* values = nullptr;
    if (reply != nullptr) {
      try {
        values_.resize(s.request.size());
        const netsnmp_variable_list* next = reply->variables;
        for (std::size_t i = 0; i < s.request.size(); ++i) {
          values_[i] = ValueFor(*reply, *s.request[i], next);
        }
        values = &values_;
      } catch (...) {
        // Nothing usable came back, as when the device does not answer.
      }
    }
    if (!Stopped()) handler->OnReply(values);
  }

  void Read(Session& s) {
    NETSNMP_LARGE_FD_SET(s.fd, &fds_);
    snmp_sess_read2(s.handle, &fds_);
    NETSNMP_LARGE_FD_CLR(s.fd, &fds_);
  }

  // When a request of the session must have ended. Entries are not taken out when their request
  // ends earlier; one whose request is no longer in flight is passed over.
  struct Deadline {
    SteadyClock::time_point at;
    Session* session;
    int requestId;
    bool operator>(const Deadline& other) const { return at > other.at; }
    bool Current() const { return session->handler != nullptr && session->requestId == requestId; }
  };

  void Expect(const Deadline& d) {
    deadlines_.push_back(d);
    std::push_heap(deadlines_.begin(), deadlines_.end(), std::greater<>());
  }

  // The earliest deadline of a request in flight, passing over stale entries.
  const Deadline* Earliest() {
    while (!deadlines_.empty() && !deadlines_.front().Current()) {
      std::pop_heap(deadlines_.begin(), deadlines_.end(), std::greater<>());
      deadlines_.pop_back();
    }
    return deadlines_.empty() ? nullptr : &deadlines_.front();
  }

  // The wait until the earliest request deadline, at most `ms`.
  int WaitMs(std::uint32_t ms) {
    auto wait = std::chrono::milliseconds(ms);
    if (const Deadline* d = Earliest()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(d->at - SteadyClock::now());
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    return static_cast<int>(wait.count());
  }

  // Requests past their deadline go to the library, which reports each through OnResponse. Its
  // own clock may see a request a moment short of its time-out; such a one is looked at again a
  // millisecond later.
  void ExpireDue() {
    const auto now = SteadyClock::now();
    for (const Deadline* d = Earliest(); d != nullptr && d->at <= now; d = Earliest()) {
      const Deadline due = *d;
      std::pop_heap(deadlines_.begin(), deadlines_.end(), std::greater<>());
      deadlines_.pop_back();
      snmp_sess_timeout(due.session->handle);
      if (due.Current()) Expect({now + std::chrono::milliseconds(1), due.session, due.requestId});
    }
  }

  // Closed only once the wait is over: the events taken in it may still name them.
  void CloseBroken() {
    for (const std::string& name : broken_) {
      if (auto found = sessions_.find(name); found != sessions_.end()) Close(found);
    }
    broken_.clear();
  }

  const StopSignal* stop_;
  int epoll_ = -1;
  std::unordered_map<std::string, std::unique_ptr<Session>> sessions_;
  std::vector<Deadline> deadlines_;  // a heap, earliest first
  std::vector<SnmpReplyHandler*> failed_;  // not sent: they hear "no reply" at the next Wait
  std::vector<std::string> broken_;        // sessions whose transport failed in this wait
  std::unordered_map<std::string, OidArcVector> encoded_;
  std::vector<std::string> values_;
  std::string name_;
  netsnmp_large_fd_set fds_;
  std::uint64_t uses_ = 0;
};

}  // namespace

std::unique_ptr<SnmpRequestLoop> NetSnmpClient::NewRequestLoop(const StopSignal* stop) {
  return std::make_unique<NetSnmpRequestLoop>(stop);
}

}  // namespace vanta
