// Delivering changing items to one subscribed client, in CPU time, next to the bare Cap'n Proto
// transport carrying the same values in the same run:
//  - the OPC side: a server process with the OPC framework and N items that change on every read
//    (rpc_test_server --items N), one client group of all N items at a 1 s update rate, so the
//    server sends N changed items every second; against a bare sender thread that builds and sends
//    the same data change every second;
//  - the client: `gatectl watch --json` of all N items, printing every change (to a pipe this
//    benchmark drains and counts); against two floors: a bare receiver thread that reads every
//    item (the transport alone), and one that also writes every item's JSON line to a pipe with
//    gatectl's own line writer, as gatectl does (the same output).
// Figures: CPU in ms per second of each side and the ratios server/sender, gatectl/receiver and
// gatectl/writing receiver. The bare pairs run first, side by side, then the server and gatectl,
// each for VANTA_BENCH_SECONDS (default 10) after a warm-up: that is one round. The machine's
// speed drifts between two windows by as much as the figures differ, so a run takes
// VANTA_BENCH_ROUNDS rounds (default 5), floor and remote alternating, and reports each figure's
// median over them, next to its smallest and largest.
#include <benchmark/benchmark.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareCallback.h"
#include "common/DateTime.h"
#include "opc/ClassIds.h"
#include "platform/com/Guid.h"
#include "platform/com/Registry.h"
#include "remote/ServerCommand.h"
#include "tools/gatectl/ItemLines.h"

namespace vanta {
namespace {

constexpr int kWarmUpSeconds = 3;
int g_seconds = 10;

double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
clockid_t ProcessClock(pid_t pid) {
  clockid_t clock{};
  clock_getcpuclockid(pid, &clock);
  return clock;
}
clockid_t ThreadClock(std::thread& thread) {
  clockid_t clock{};
  pthread_getcpuclockid(thread.native_handle(), &clock);
  return clock;
}

// CPU ms per second of each clock over one measured window.
std::vector<double> CpuPerSecond(const std::vector<clockid_t>& clocks) {
  std::vector<double> start;
  for (clockid_t c : clocks) start.push_back(CpuMs(c));
  const double wall = SteadySeconds();
  std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
  const double elapsed = SteadySeconds() - wall;
  std::vector<double> perSecond;
  for (std::size_t i = 0; i < clocks.size(); ++i) perSecond.push_back((CpuMs(clocks[i]) - start[i]) / elapsed);
  return perSecond;
}

// The floor of the client's output: a client's callback served by Cap'n Proto alone that reads
// every item of a data change and writes its line, as `gatectl watch --json` writes it (item IDs
// by client handle, gatectl's line writer), to `fd`, a change's lines in one write.
class BareLineWriter final : public rpc::wire::OpcDataCallback::Server {
 public:
  BareLineWriter(unsigned count, int fd) : fd_(fd), writer_(true) {
    for (unsigned i = 0; i < count; ++i) ids_.push_back("Dev.v" + std::to_string(i));
  }

 protected:
  kj::Promise<void> onDataChange(OnDataChangeContext context) override {
    const auto items = context.getParams().getItems();
    const auto handles = items.getHandles();
    const auto vt = items.getValues().getVt();
    const auto ints = items.getValues().getInt();
    const auto qualities = items.getQualities();
    const auto stamps = items.getTimeStamps();
    lines_.clear();
    const TimeZoneHeld zone;
    for (unsigned i = 0; i < handles.size(); ++i) {
      if (handles[i] >= ids_.size()) continue;
      VARIANT value;
      VariantInit(&value);
      if (vt[i] == VT_I4) {
        value.vt = VT_I4;
        value.lVal = static_cast<LONG>(ints[i]);
      }
      writer_.Append(lines_, ids_[handles[i]], value, qualities[i], com::FileTimeFromTicks(stamps[i]));
    }
    for (std::size_t done = 0; done < lines_.size();) {
      const ssize_t n = write(fd_, lines_.data() + done, lines_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    context.getResults().setHr(S_OK);
    return kj::READY_NOW;
  }

 private:
  int fd_;
  gatectl::ItemLineWriter writer_;
  std::vector<std::string> ids_;
  std::string lines_;
};

// A sender and a receiver thread, each with an event loop of its own, on a socket pair; once a
// second the sender sends a data change of `count` new values. The receiver only reads them, or,
// given a descriptor, writes their lines there (BareLineWriter).
struct BarePair {
  BarePair(unsigned count, int linesFd) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    receiver = std::thread([fd = fds[1], count, linesFd] {
      auto io = kj::setupAsyncIo();
      auto stream = io.lowLevelProvider->wrapSocketFd(fd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
      capnp::Capability::Client callback = linesFd < 0
          ? capnp::Capability::Client(kj::heap<bench::BareCallback>())
          : capnp::Capability::Client(kj::heap<BareLineWriter>(count, linesFd));
      capnp::TwoPartyClient side(*stream, kj::mv(callback), capnp::rpc::twoparty::Side::SERVER);
      side.onDisconnect().wait(io.waitScope);
    });
    sender = std::thread([this, fd = fds[0], count] {
      auto io = kj::setupAsyncIo();
      auto stream = io.lowLevelProvider->wrapSocketFd(fd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
      capnp::TwoPartyClient side(*stream);
      auto callback = side.bootstrap().castAs<rpc::wire::OpcDataCallback>();
      for (std::int32_t tick = 0; !stop; ++tick) {
        io.provider->getTimer().afterDelay(1 * kj::SECONDS).wait(io.waitScope);
        auto request = callback.onDataChangeRequest();
        bench::FillBareItems(request, count, tick * static_cast<std::int32_t>(count), com::FileTimeNow());
        request.send().wait(io.waitScope);
        sent += count;
      }
    });
  }
  ~BarePair() {
    stop = true;
    sender.join();  // its end closes the socket, which ends the receiver
    receiver.join();
  }
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  std::thread receiver, sender;
};

// A private runtime directory and registry in which the test server is the gateway.
struct Environment {
  Environment() {
    dir = std::filesystem::temp_directory_path() / ("delivery-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("VANTA_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("VANTA_REGISTRY", (dir / "registry").c_str(), 1);
    const com::Registry registry;
    const std::string server = com::GuidToString(CLSID_OPCDataAccess20);
    for (const std::string& clsid : {server, com::GuidToString(CLSID_SNMPServerCommand)}) {
      registry.SetValue("CLSID\\" + clsid + "\\LocalServer32", "", Program("rpc_test_server"));
      registry.SetValue("CLSID\\" + clsid, "AppID", server);
    }
  }
  ~Environment() { std::filesystem::remove_all(dir); }
  static std::string Program(const std::string& name) {
    return std::string(std::getenv("VANTA_BIN_DIR")) + "/" + name;
  }
  std::filesystem::path Socket() const {
    return dir / "run" / (com::GuidToString(CLSID_OPCDataAccess20) + ".sock");
  }
  std::filesystem::path dir;
};

pid_t Spawn(std::vector<std::string> args, int* out) {
  int fds[2] = {-1, -1};
  if (out != nullptr && pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (out != nullptr) dup2(fds[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (out != nullptr) {
    close(fds[1]);
    *out = fds[0];
  }
  return pid;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Counts the lines (changes) a program prints.
struct LineCounter {
  explicit LineCounter(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~LineCounter() {
    thread_.join();
    close(fd_);
  }
  std::atomic<std::uint64_t> lines{0};

 private:
  void Run() {
    char buffer[65536];
    for (ssize_t n; (n = read(fd_, buffer, sizeof(buffer))) > 0;) lines += std::count(buffer, buffer + n, '\n');
  }
  int fd_;
  std::thread thread_;
};

void BM_Delivery(benchmark::State& state) {
  const auto count = static_cast<unsigned>(state.range(0));
  Environment environment;
  for (auto _ : state) {
    std::vector<double> bare;
    double bareItems = 0, bareLines = 0;
    {
      int linePipe[2];
      if (pipe2(linePipe, O_CLOEXEC) != 0) {
        state.SkipWithError("pipe failed");
        return;
      }
      LineCounter written(linePipe[0]);
      {
        BarePair pair(count, -1);
        BarePair writing(count, linePipe[1]);
        std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
        const std::uint64_t sent = pair.sent;
        const std::uint64_t lines = written.lines;
        bare = CpuPerSecond({ThreadClock(pair.sender), ThreadClock(pair.receiver), ThreadClock(writing.receiver)});
        bareItems = static_cast<double>(pair.sent - sent) / g_seconds;
        bareLines = static_cast<double>(written.lines - lines) / g_seconds;
      }
      close(linePipe[1]);  // ends the counter
    }
    const pid_t server = Spawn({Environment::Program("rpc_test_server"), "--items", std::to_string(count)}, nullptr);
    for (int i = 0; i < 500 && !std::filesystem::exists(environment.Socket()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> watch = {Environment::Program("gatectl"), "watch", "--rate", "1000", "--json"};
    for (unsigned i = 0; i < count; ++i) watch.push_back("Dev.v" + std::to_string(i));
    int out = -1;
    const pid_t client = Spawn(watch, &out);
    std::vector<double> remote;
    double remoteItems = 0;
    {
      LineCounter changes(out);
      std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
      const std::uint64_t before = changes.lines;
      remote = CpuPerSecond({ProcessClock(server), ProcessClock(client)});
      remoteItems = static_cast<double>(changes.lines - before) / g_seconds;
      Stop(client);
    }
    Stop(server);
    state.counters["bare_send_ms_per_s"] = bare[0];
    state.counters["bare_recv_ms_per_s"] = bare[1];
    state.counters["server_ms_per_s"] = remote[0];
    state.counters["gatectl_ms_per_s"] = remote[1];
    state.counters["bare_lines_ms_per_s"] = bare[2];
    state.counters["server_ratio"] = remote[0] / bare[0];
    state.counters["gatectl_ratio"] = remote[1] / bare[1];
    state.counters["gatectl_lines_ratio"] = remote[1] / bare[2];
    state.counters["bare_items_per_s"] = bareItems;
    state.counters["bare_lines_per_s"] = bareLines;
    state.counters["gatectl_items_per_s"] = remoteItems;
  }
}
void RegisterDelivery(int rounds) {
  const auto smallest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  const auto largest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  benchmark::RegisterBenchmark("BM_Delivery", BM_Delivery)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kSecond)
      ->Iterations(1)
      ->Repetitions(rounds)
      ->ComputeStatistics("min", smallest)
      ->ComputeStatistics("max", largest)
      ->DisplayAggregatesOnly(rounds > 1)
      ->UseRealTime();
}

}  // namespace
}  // namespace vanta

int main(int argc, char** argv) {
  // The programs run under the gateway's time-zone setting (snmpgate names its time-zone file
  // itself): without TZ every local-time conversion looks at the time-zone file again.
  setenv("TZ", ":/etc/localtime", 0);
  if (const char* s = std::getenv("VANTA_BENCH_SECONDS")) vanta::g_seconds = std::max(1, std::atoi(s));
  int rounds = 5;
  if (const char* s = std::getenv("VANTA_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(s));
  vanta::RegisterDelivery(rounds);
  if (std::getenv("VANTA_BIN_DIR") == nullptr) {
    // Found beside the benchmark's own directory: <build>/bench -> <build>/bin.
    const auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    setenv("VANTA_BIN_DIR", (self.parent_path() / "bin").c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
