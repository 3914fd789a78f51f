// Costs of the COM layer on the item-read path. References: a text-to-real conversion done with
// std::from_chars directly (what VariantChangeType adds around it: UTF-8, checks, BSTR handling)
// and a std::shared_ptr copy (what a ComPtr copy costs against the standard counted pointer).
#include <benchmark/benchmark.h>

#include <charconv>
#include <memory>
#include <string>

#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace {

struct IValue : IUnknown {
  STDMETHOD_(int, Get)() = 0;
};

}  // namespace
VANTA_DEFINE_IID(IValue, "{6B0E1C11-0000-4000-8000-0000000000BE}");

namespace {

class Value : public vanta::com::ComObject<Value, IValue> {
 public:
  STDMETHODIMP_(int) Get() override { return 1; }
};

void BM_TextToRealVariant(benchmark::State& state) {
  const vanta::com::Variant text = vanta::com::Variant::Text("123456.789");
  for (auto _ : state) {
    vanta::com::Variant v = text;
    benchmark::DoNotOptimize(v.ChangeType(VT_R8));
    benchmark::DoNotOptimize(v->dblVal);
  }
}
BENCHMARK(BM_TextToRealVariant);

void BM_TextToRealReference(benchmark::State& state) {
  const std::string text = "123456.789";
  for (auto _ : state) {
    std::string copy = text;
    double d = 0;
    std::from_chars(copy.data(), copy.data() + copy.size(), d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_TextToRealReference);

void BM_ComPtrCopy(benchmark::State& state) {
  const vanta::com::ComPtr<IValue> p = Value::Create();
  for (auto _ : state) {
    vanta::com::ComPtr<IValue> copy = p;
    benchmark::DoNotOptimize(copy.Get());
  }
}
BENCHMARK(BM_ComPtrCopy);

void BM_SharedPtrCopyReference(benchmark::State& state) {
  const auto p = std::make_shared<int>(1);
  for (auto _ : state) {
    std::shared_ptr<int> copy = p;
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_SharedPtrCopyReference);

}  // namespace

BENCHMARK_MAIN();
