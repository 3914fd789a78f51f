// NetSnmpClient on the Net-SNMP library's single-session API, which keeps no state shared between
// sessions, so each thread can use its own sessions without locking.
#include "snmp/NetSnmpSession.h"

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/snmpIPBaseDomain.h>
#include <net-snmp/library/snmpUDPDomain.h>

#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/Settings.h"
#include "snmp/SnmpClient.h"
#include "snmp/SnmpValue.h"

namespace vanta::netsnmp {
namespace {

// Opening and closing sessions touches library-wide state (callbacks, the one-time set-up), so they
// are serialised. Requests touch only library-wide counters (request ids, statistics); an id that
// two threads happen to share is harmless, because each session has its own socket and its own
// list of outstanding requests.
std::mutex& LibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Nothing here prints names, and messages would otherwise go to stderr.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_session unused;
    snmp_sess_init(&unused);
  });
}

void* OpenSession(const SessionKey& key) {
  netsnmp_ep endpoint{};
  endpoint.a.sin.sin_family = AF_INET;
  endpoint.a.sin.sin_port = htons(key.port);
  if (inet_pton(AF_INET, key.host.c_str(), &endpoint.a.sin.sin_addr) != 1) return nullptr;
  std::lock_guard lock(LibraryMutex());
  netsnmp_transport* transport = netsnmp_udp_transport(&endpoint, 0);
  if (transport == nullptr) return nullptr;
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = key.version;
  std::string community = key.community;  // the library copies it
  session.community = reinterpret_cast<u_char*>(community.data());
  session.community_len = community.size();
  session.retries = 0;  // a request that times out is not repeated; the next poll is the retry
  return snmp_sess_add(&session, transport, nullptr, nullptr);
}

void CloseSession(void* handle) {
  std::lock_guard lock(LibraryMutex());
  snmp_sess_close(handle);
}

// Every open session holds a socket. The usual soft limit of 1,024 descriptors would be used up
// by the polling threads' sessions alone at about a thousand devices, so the process may use as
// many as its hard limit allows (the library waits on its sockets with large descriptor sets, so
// descriptors above 1,023 are fine). Each thread may then keep up to a 32nd of the limit open:
// room for the polling threads and the process's other descriptors.
std::size_t SessionsPerThread() {
  static const std::size_t sessions = [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::size_t{16};
    if (limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
      getrlimit(RLIMIT_NOFILE, &limit);
    }
    return std::clamp<std::size_t>(limit.rlim_cur / 32, 16, 1024);
  }();
  return sessions;
}

void SessionName(const SessionKey& key, std::string& name) {
  name.assign(key.host);
  name += ':';
  name += std::to_string(key.port);
  name += ':';
  name += std::to_string(key.version);
  name += ':';
  name += key.community;
}

OidArcVector ArcsOf(const std::string& text) {
  std::vector<std::uint32_t> wire;
  EncodeOid(text, wire);
  const FirstArcs first = SplitFirstSubidentifier(wire[0]);
  OidArcVector arcs{first.a, first.b};
  arcs.insert(arcs.end(), wire.begin() + 1, wire.end());
  return arcs;
}

}  // namespace vanta::netsnmp

namespace vanta {
namespace {

using namespace netsnmp;

// Each thread keeps a session per agent it talks to, so a poll costs a library request and not a
// socket and session set-up (which also queue on the library-wide lock). A polling thread serves
// a fixed share of the devices, typically tens; the bound (SessionsPerThread) only keeps a thread
// that walks a whole network from holding a socket per host it ever asked: beyond it the least
// recently used session is closed. Only the owning thread ever touches its cache.
class SessionCache {
 public:
  ~SessionCache() {
    for (const Slot& slot : slots_) CloseSession(slot.handle);
  }

  void* Get(const SessionKey& key) {
    SessionName(key, name_);
    if (auto found = byName_.find(name_); found != byName_.end()) {
      slots_.splice(slots_.begin(), slots_, found->second);  // now the most recently used
      return found->second->handle;
    }
    void* handle = OpenSession(key);
    if (handle == nullptr) return nullptr;
    if (slots_.size() >= SessionsPerThread()) Forget(std::prev(slots_.end()));
    slots_.push_front(Slot{name_, handle});
    byName_.emplace(name_, slots_.begin());
    return handle;
  }

  // Forgets a session whose transport failed; the next request opens a fresh one.
  void Drop(void* handle) {
    auto found = std::find_if(slots_.begin(), slots_.end(),
                              [&](const Slot& slot) { return slot.handle == handle; });
    if (found != slots_.end()) Forget(found);
  }

 private:
  struct Slot {
    std::string name;
    void* handle;
  };
  using Slots = std::list<Slot>;  // most recently used first

  void Forget(Slots::iterator slot) {
    CloseSession(slot->handle);
    byName_.erase(slot->name);
    slots_.erase(slot);
  }

  Slots slots_;
  std::unordered_map<std::string, Slots::iterator> byName_;
  std::string name_;
};

struct PduFree {
  void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using Reply = std::unique_ptr<netsnmp_pdu, PduFree>;

// What a thread keeps between requests: its sessions and the OIDs it has encoded. Polling asks for
// the same OIDs over and over, and reading an OID text costs more than the rest of the request's
// own work, so each text is encoded once per thread (the memo is emptied when it grows large).
struct ThreadState {
  static constexpr std::size_t kMaxEncoded = 4096;

  SessionCache sessions;
  std::unordered_map<std::string, OidArcVector> encoded;
  std::vector<const OidArcVector*> request;  // into encoded: its nodes never move

  // Points request at the library arcs of each OID text (by the suite's OID text rules).
  void SetRequest(const std::string* texts, std::size_t count) {
    if (encoded.size() + count > kMaxEncoded) encoded.clear();
    request.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto [entry, added] = encoded.try_emplace(texts[i]);
      if (added) entry->second = ArcsOf(texts[i]);
      request[i] = &entry->second;
    }
  }
};

ThreadState& ThisThread() {
  thread_local ThreadState state;
  return state;
}

// What the session's callback hands to the request waiting for its reply.
struct Awaited {
  int requestId = 0;
  bool waiting = true;
  int status = STAT_TIMEOUT;
  Reply reply;
};

// The session's callback while a request waits: the reply to that request (a copy: the library
// frees its own after the callback), or the news that it timed out or its session went. A late
// reply to an earlier request is not the one awaited; the library then drops it.
int OnResponse(int operation, netsnmp_session*, int requestId, netsnmp_pdu* pdu, void* magic) {
  auto* awaited = static_cast<Awaited*>(magic);
  if (awaited == nullptr || requestId != awaited->requestId) return 0;
  if (operation == NETSNMP_CALLBACK_OP_RESEND) return 1;  // still waiting (no retries are set)
  awaited->waiting = false;
  if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr &&
      pdu->command == SNMP_MSG_RESPONSE) {
    awaited->reply.reset(snmp_clone_pdu(pdu));
    awaited->status = awaited->reply ? STAT_SUCCESS : STAT_ERROR;
  } else {
    awaited->status = operation == NETSNMP_CALLBACK_OP_TIMED_OUT ? STAT_TIMEOUT : STAT_ERROR;
  }
  return 1;
}

// The library's own wait for a reply (select on the session's socket until its timeout), with
// the stop signal's descriptor in the same select: a stop ends the wait at once. True when the
// wait ended by itself (reply, timeout or error), false when a stop ended it; the request is then
// still outstanding in the session.
bool AwaitReply(void* handle, Awaited& awaited, int stopFd) {
  netsnmp_large_fd_set fds;
  netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
  bool stopped = false;
  while (awaited.waiting && !stopped) {
    int count = 0;
    NETSNMP_LARGE_FD_ZERO(&fds);
    int block = NETSNMP_SNMPBLOCK;
    timeval timeout{};
    snmp_sess_select_info2_flags(handle, &count, &fds, &timeout, &block, NETSNMP_SELECT_NOALARMS);
    if (stopFd >= 0) {
      NETSNMP_LARGE_FD_SET(stopFd, &fds);
      count = std::max(count, stopFd + 1);
    }
    const int ready = netsnmp_large_fd_set_select(count, &fds, nullptr, nullptr,
                                                  block == 1 ? nullptr : &timeout);
    if (ready > 0) {
      stopped = stopFd >= 0 && NETSNMP_LARGE_FD_ISSET(stopFd, &fds);
      if (!stopped) snmp_sess_read2(handle, &fds);
    } else if (ready == 0) {
      snmp_sess_timeout(handle);  // reports the timeout through the callback
    } else if (errno != EINTR) {
      awaited.status = STAT_ERROR;
      awaited.waiting = false;
    }
  }
  netsnmp_large_fd_set_cleanup(&fds);
  return !stopped;
}

// Sends one request for the OIDs in state.request and waits for its reply; nothing when none came,
// the request failed or the target's stop signal ended it.
Reply Exchange(ThreadState& state, const SnmpTarget& target, long version, int command) {
  if (target.stop != nullptr && target.stop->Requested()) return nullptr;
  InitLibrary();
  SessionKey key{target.host, target.port != 0 ? target.port : settings::AgentPort(),
                 target.community, version};
  void* handle = state.sessions.Get(key);
  if (handle == nullptr) return nullptr;
  netsnmp_session* session = snmp_sess_session(handle);
  session->timeout = static_cast<long>(target.timeoutMs) * 1000L;
  netsnmp_pdu* request = snmp_pdu_create(command);
  for (const OidArcVector* arcs : state.request) {
    snmp_add_null_var(request, arcs->data(), arcs->size());
  }
  // The session's callback is set for this request only: the request keeps the callback and its
  // argument, which lives on this stack frame.
  Awaited awaited;
  session->callback = OnResponse;
  session->callback_magic = &awaited;
  awaited.requestId = snmp_sess_send(handle, request);
  bool finished = true;
  if (awaited.requestId == 0) {
    snmp_free_pdu(request);
    awaited.status = STAT_ERROR;
  } else {
    finished = AwaitReply(handle, awaited, target.stop != nullptr ? target.stop->Descriptor() : -1);
  }
  session->callback = nullptr;
  session->callback_magic = nullptr;
  // A request a stop abandoned is still in its session, pointing at `awaited`: closing the
  // session takes it away. A session whose transport failed is opened afresh next time.
  if (!finished || awaited.status == STAT_ERROR) state.sessions.Drop(handle);
  if (awaited.status != STAT_SUCCESS) return nullptr;
  return std::move(awaited.reply);
}

std::string OidText(const ::oid* arcs, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) AppendArc(text, arcs[i], i == 0);
  return text;
}

std::string_view Bytes(const netsnmp_variable_list& variable) {
  if (variable.val.string == nullptr) return {};
  return {reinterpret_cast<const char*>(variable.val.string), variable.val_len};
}

std::uint64_t Counter64Of(const netsnmp_variable_list& variable) {
  return (std::uint64_t{variable.val.counter64->high} << 32) |
         (variable.val.counter64->low & 0xFFFFFFFFUL);
}

// The library unwraps an Opaque that carries a float, a double or a 64-bit number (the inner
// tags 9f 76 to 9f 7b) into that number and reports the inner tag as the type.
bool IsUnwrappedOpaque(u_char type) {
  switch (type) {
    case ASN_OPAQUE_FLOAT:
    case ASN_OPAQUE_DOUBLE:
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_I64:
    case ASN_OPAQUE_U64:
      return true;
    default:
      return false;
  }
}

// `count` octets of `value`, most significant first.
std::string BigEndian(std::uint64_t value, int count) {
  std::string octets;
  for (int i = count - 1; i >= 0; --i) octets += static_cast<char>(value >> (8 * i));
  return octets;
}

// The fewest two's-complement octets that keep the value.
std::string SignedContent(std::int64_t value) {
  std::string octets = BigEndian(static_cast<std::uint64_t>(value), 8);
  const auto redundant = [&] {
    const auto first = static_cast<std::uint8_t>(octets[0]);
    const auto sign = static_cast<std::uint8_t>(octets[1]) & 0x80;
    return (first == 0x00 && sign == 0) || (first == 0xFF && sign != 0);
  };
  while (octets.size() > 1 && redundant()) octets.erase(0, 1);
  return octets;
}

// Every Opaque reads as its content octets, so an unwrapped one is wrapped again as it came:
// the inner tag (9f and the library's type, which is the tag's second octet), the length and the
// number's octets in network order.
std::string OpaqueContent(const netsnmp_variable_list& variable) {
  std::string number;
  switch (variable.type) {
    case ASN_OPAQUE_FLOAT: {
      std::uint32_t bits;
      std::memcpy(&bits, variable.val.floatVal, sizeof bits);
      number = BigEndian(bits, 4);
      break;
    }
    case ASN_OPAQUE_DOUBLE: {
      std::uint64_t bits;
      std::memcpy(&bits, variable.val.doubleVal, sizeof bits);
      number = BigEndian(bits, 8);
      break;
    }
    case ASN_OPAQUE_I64:
      number = SignedContent(static_cast<std::int64_t>(Counter64Of(variable)));
      break;
    default:
      number = UnsignedContent(Counter64Of(variable));
      break;
  }
  return std::string{static_cast<char>(ASN_OPAQUE_TAG1), static_cast<char>(variable.type),
                     static_cast<char>(number.size())} +
         number;
}

// The type tag the value had on the wire.
std::uint8_t TypeTagOf(const netsnmp_variable_list& variable) {
  return IsUnwrappedOpaque(variable.type) ? asn::kOpaque : variable.type;
}

// The suite's value text of a decoded reply value (see SnmpValue.h for the rules).
std::string ValueTextOf(const netsnmp_variable_list& variable) {
  if (IsUnwrappedOpaque(variable.type)) return OpaqueContent(variable);
  switch (variable.type) {
    case ASN_INTEGER:
      return std::to_string(*variable.val.integer);
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      return Signed32Text(static_cast<std::uint32_t>(*variable.val.integer));
    case ASN_UINTEGER:
      return UnsignedContent(static_cast<std::uint32_t>(*variable.val.integer));
    case ASN_COUNTER64:
      return UnsignedContent(Counter64Of(variable));
    case ASN_OBJECT_ID:
      return OidText(variable.val.objid, variable.val_len / sizeof(::oid));
    case ASN_IPADDRESS:
      return DottedBytes(Bytes(variable));
    case ASN_NULL:
      return {};
    default:
      return std::string(Bytes(variable));
  }
}

bool SameOid(const netsnmp_variable_list& variable, const OidArcVector& arcs) {
  return snmp_oid_compare(variable.name, variable.name_length, arcs.data(), arcs.size()) == 0;
}

}  // namespace

// Any other order than the request's is still found.
std::string netsnmp::ValueFor(const netsnmp_pdu& reply, const OidArcVector& arcs,
                              const netsnmp_variable_list*& next) {
  if (next != nullptr && SameOid(*next, arcs)) {
    const netsnmp_variable_list* found = next;
    next = next->next_variable;
    return ValueTextOf(*found);
  }
  for (const netsnmp_variable_list* v = reply.variables; v != nullptr; v = v->next_variable) {
    if (SameOid(*v, arcs)) {
      next = v->next_variable;
      return ValueTextOf(*v);
    }
  }
  return {};
}

std::optional<std::vector<std::string>> NetSnmpClient::Get(const SnmpTarget& target,
                                                           const std::vector<std::string>& oids) {
  std::vector<std::string> values(oids.size());
  if (oids.empty()) return values;
  try {
    ThreadState& state = ThisThread();
    state.SetRequest(oids.data(), oids.size());
    const Reply reply = Exchange(state, target, LibraryVersion(target.version), SNMP_MSG_GET);
    if (!reply) return std::nullopt;
    const netsnmp_variable_list* next = reply->variables;
    for (std::size_t i = 0; i < oids.size(); ++i) {
      values[i] = ValueFor(*reply, *state.request[i], next);
    }
  } catch (...) {
    return std::nullopt;  // nothing usable came back, as when the device does not answer
  }
  return values;
}

std::optional<std::string> NetSnmpClient::GetOne(const SnmpTarget& target,
                                                 const std::string& oidText) {
  try {
    ThreadState& state = ThisThread();
    state.SetRequest(&oidText, 1);
    const Reply reply = Exchange(state, target, SNMP_VERSION_1, SNMP_MSG_GET);
    if (!reply) return std::nullopt;
    const netsnmp_variable_list* next = reply->variables;
    return ValueFor(*reply, *state.request[0], next);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<SnmpBinding> NetSnmpClient::GetNext(const SnmpTarget& target,
                                                  const std::string& oidText) {
  try {
    ThreadState& state = ThisThread();
    state.SetRequest(&oidText, 1);
    const Reply reply = Exchange(state, target, LibraryVersion(target.version), SNMP_MSG_GETNEXT);
    if (!reply) return std::nullopt;
    SnmpBinding binding;
    if (const netsnmp_variable_list* first = reply->variables) {
      binding.oid = OidText(first->name, first->name_length);
      binding.value = ValueTextOf(*first);
      binding.type = TypeTagOf(*first);
    }
    return binding;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vanta
