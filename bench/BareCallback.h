// The floor of the data-callback benchmarks: OnDataChange as a bare Cap'n Proto call, the same
// message the remoting layer sends (the wire schema's item columns), built straight from the
// values and read straight from the message, with no conversion on either side.
#pragma once

#include <cstdint>

#include "platform/com/FileTime.h"
#include "remote/Interfaces.capnp.h"

namespace vanta::bench {

// Fills a data change of `count` VT_I4 items: handle i, value `first` + i, good quality.
inline void FillBareItems(rpc::wire::OpcDataCallback::OnDataChangeParams::Builder request,
                          unsigned count, std::int32_t first, const FILETIME& stamp) {
  request.setTransactionId(0);
  request.setGroup(1);
  auto items = request.initItems();
  auto handles = items.initHandles(count);
  auto values = items.initValues();
  auto vt = values.initVt(count);
  auto ints = values.initInt(count);
  values.initReal(count);
  auto qualities = items.initQualities(count);
  auto stamps = items.initTimeStamps(count);
  auto errors = items.initErrors(count);
  const std::uint64_t ticks = com::FileTimeTicks(stamp);
  for (unsigned i = 0; i < count; ++i) {
    handles.set(i, i);
    vt.set(i, 3 /* VT_I4 */);
    ints.set(i, first + static_cast<std::int32_t>(i));
    qualities.set(i, 0xC0 /* good */);
    stamps.set(i, ticks);
    errors.set(i, 0);
  }
}

// A client's callback served by Cap'n Proto alone: reads every item of a data change.
class BareCallback final : public rpc::wire::OpcDataCallback::Server {
 public:
  std::uint64_t Items() const { return items_; }

 protected:
  kj::Promise<void> onDataChange(OnDataChangeContext context) override {
    const auto items = context.getParams().getItems();
    const auto handles = items.getHandles();
    const auto vt = items.getValues().getVt();
    const auto ints = items.getValues().getInt();
    const auto qualities = items.getQualities();
    const auto stamps = items.getTimeStamps();
    const auto errors = items.getErrors();
    std::uint64_t sum = 0;
    for (unsigned i = 0; i < handles.size(); ++i) {
      sum += handles[i] + vt[i] + static_cast<std::uint64_t>(ints[i]) + qualities[i] + stamps[i] +
             static_cast<std::uint32_t>(errors[i]);
    }
    items_ += handles.size();
    context.getResults().setHr(sum == 0 ? 1 : 0);
    return kj::READY_NOW;
  }

 private:
  std::uint64_t items_ = 0;
};

}  // namespace vanta::bench
