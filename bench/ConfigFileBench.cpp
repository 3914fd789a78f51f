// Saving and loading a large device database (1,000 devices x 100 OIDs x 10 special tags, about
// 125 MB of payload) next to the floor no implementation can beat: the same payload through zlib
// at level 1 plus its CRC-32. Load also reports its peak memory against the payload size.
//
// Every load goes into a new TDevices, as the gateway's address-space build does:
// - BM_Load destroys the list outside the timed region;
// - BM_LoadColdMemory also hands the heap's free memory back to the system first, so every page
//   the load uses is faulted in fresh, as on the first load of a process (expensive on virtual
//   machines);
// - BM_LoadAndDestroy times the destruction of the list too.
// Peak memory is reported twice: the growth of the resident set during the load (everything the
// process touched: heap, the list's record arena, zlib) and the peak of bytes held through
// operator new (heap only).
//
// The file lives on tmpfs (/dev/shm when present) so that the figures are the CPU cost of the
// format, not the disk's.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/MainStructures.h"
#include "common/tests/PayloadFile.h"

namespace vanta {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr int kDevices = 1000;
constexpr int kOIDs = 100;
constexpr int kTags = 10;

std::string FilePath() {
  const fs::path dir = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  return (dir / ("vanta-config-bench-" + std::to_string(::getpid()) + ".dat")).string();
}

void Fill(TDevices& list) {
  for (int d = 0; d < kDevices; ++d) {
    const std::string address = "127." + std::to_string(d / 250) + "." + std::to_string(d % 250) + ".1";
    list.Add(address, "public", '-', 100, 5000, 50, true, 1, "Access switch " + std::to_string(d));
    TDeviceInfo& dev = *list.ByIndex(static_cast<std::uint32_t>(d));
    dev.TrapHoldTime = 15000;
    for (int i = 0; i < kOIDs; ++i) {
      const std::string n = std::to_string(i + 1);
      dev.AddOID("1.3.6.1.2.1.2.2.1.10." + n, "ifInOctets_" + n, true, 2, std::to_string(1000 * d + i));
    }
    for (int i = 0; i < kTags; ++i) {
      const std::string n = std::to_string(i + 1);
      dev.AddTag("1.3.6.1.2.1.2.2.1.10." + n, "1.3.6.1.2.1.2.2.1.16." + n, "1.3.6.1.2.1.2.2.1.5." + n,
                 1, "Link" + n + "_Utilization", "Utilization of interface " + n, true, false, 5000,
                 true);
    }
  }
}

// Shared by every benchmark: the list, its file, the file's bytes and its payload.
struct Data {
  Data() : path(FilePath()) {
    Fill(list);
    list.SaveToFile(path);
    file = testing::ReadFileBytes(path);
    payload = testing::Inflate(file);
  }
  ~Data() { fs::remove(path); }
  TDevices list;
  std::string path;
  Bytes file;
  Bytes payload;
};

Data& Shared() {
  static Data data;
  return data;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Shared().payload.size()));
  state.counters["payload_MB"] = static_cast<double>(Shared().payload.size()) / 1e6;
}

void BM_Save(benchmark::State& state) {
  Data& data = Shared();
  for (auto _ : state) {
    if (!data.list.SaveToFile(data.path)) state.SkipWithError("save failed");
  }
  SetBytes(state);
}

// deflate at level 1 of the payload (output discarded chunk by chunk) plus the CRC-32 of it.
void BM_SaveFloor(benchmark::State& state) {
  const Bytes& payload = Shared().payload;
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[256 * 1024]);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0, payload.data(), static_cast<uInt>(payload.size() - 4)));
    z_stream zs{};
    deflateInit(&zs, 1);
    zs.next_in = const_cast<std::uint8_t*>(payload.data());
    zs.avail_in = static_cast<uInt>(payload.size());
    int rc;
    do {
      zs.next_out = out.get();
      zs.avail_out = 256 * 1024;
      rc = deflate(&zs, Z_FINISH);
      benchmark::DoNotOptimize(out[0]);
    } while (rc == Z_OK);
    deflateEnd(&zs);
  }
  SetBytes(state);
}

// Bytes the program holds through operator new, now and at the peak since the last reset. The
// loader's records, texts and buffers all come from there (zlib's own state, about 40 KB, does
// not).
std::atomic<std::int64_t> gHeld{0};
std::atomic<std::int64_t> gPeak{0};

void ResetPeak() { gPeak.store(gHeld.load()); }

// A "Vm...:  <n> kB" line of /proc/self/status, in bytes; 0 when absent.
std::int64_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream value(line.substr(field.size() + 1));
      std::int64_t kb = 0;
      value >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Resets the resident-set high-water mark (VmHWM) to the current resident set.
bool ResetResidentPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

enum class LoadMode { kKeepHeap, kColdMemory, kTimeDestruction };

struct LoadPeaks {
  double resident = -1;  // -1: the kernel would not reset the high-water mark
  double heap = 0;
};

void LoadOnce(benchmark::State& state, LoadMode mode, LoadPeaks& peaks) {
  const Data& data = Shared();
  state.PauseTiming();
  auto list = std::make_unique<TDevices>();
  // Hand freed memory back to the system, so the load has to fault in fresh pages as the first
  // load of a process does.
  if (mode == LoadMode::kColdMemory) ::malloc_trim(0);
  const bool residentKnown = ResetResidentPeak();
  const std::int64_t residentBefore = StatusBytes("VmRSS");
  ResetPeak();
  const std::int64_t heapBefore = gHeld.load();
  state.ResumeTiming();
  if (!list->LoadFromFile(data.path)) state.SkipWithError("load failed");
  if (mode == LoadMode::kTimeDestruction) list.reset();
  state.PauseTiming();
  const auto payload = static_cast<double>(data.payload.size());
  if (residentKnown) {
    peaks.resident = static_cast<double>(StatusBytes("VmHWM") - residentBefore) / payload;
  }
  peaks.heap = static_cast<double>(gPeak.load() - heapBefore) / payload;
  list.reset();
  state.ResumeTiming();
}

void RunLoads(benchmark::State& state, LoadMode mode) {
  Shared();  // built before the first timed iteration
  LoadPeaks peaks;
  for (auto _ : state) LoadOnce(state, mode, peaks);
  SetBytes(state);
  state.counters["peak_over_payload"] = peaks.resident;
  state.counters["heap_peak_over_payload"] = peaks.heap;
}

void BM_Load(benchmark::State& state) { RunLoads(state, LoadMode::kKeepHeap); }
void BM_LoadColdMemory(benchmark::State& state) { RunLoads(state, LoadMode::kColdMemory); }
void BM_LoadAndDestroy(benchmark::State& state) { RunLoads(state, LoadMode::kTimeDestruction); }

// One-shot inflate of the file's bytes (already in memory) into a buffer of the payload's size,
// plus the CRC-32 of the payload.
void BM_LoadFloor(benchmark::State& state) {
  const Data& data = Shared();
  Bytes out(data.payload.size());
  for (auto _ : state) {
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = const_cast<std::uint8_t*>(data.file.data());
    zs.avail_in = static_cast<uInt>(data.file.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&zs);
    benchmark::DoNotOptimize(crc32(0, out.data(), static_cast<uInt>(out.size() - 4)));
  }
  SetBytes(state);
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveFloor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadColdMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadAndDestroy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vanta

// The counting allocator behind the peak figure. GCC cannot tell that these replace the global
// operators and warns about free() on memory from new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::int64_t held = vanta::gHeld.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(p))) +
                            static_cast<std::int64_t>(::malloc_usable_size(p));
  std::int64_t peak = vanta::gPeak.load();
  while (held > peak && !vanta::gPeak.compare_exchange_weak(peak, held)) {
  }
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  vanta::gHeld.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

BENCHMARK_MAIN();
