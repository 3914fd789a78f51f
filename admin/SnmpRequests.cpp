#include "admin/SnmpRequests.h"

#include <QEventLoop>

namespace vanta::admin {

template <class Result, class Call>
Result TSnmpRequests::Await(Call call) {
  QEventLoop loop;
  Result result;
  bool answered = false;
  const auto finish = [&loop, &answered] {
    answered = true;
    loop.quit();
  };
  // The client never raises; a failure of the worker itself reads as no answer.
  worker_.Run(std::move(call), [&result, finish](Result value) {
    result = std::move(value);
    finish();
  }, [finish](const QString&) { finish(); });
  // The answer is handed over through this thread's event queue, so it cannot arrive before the
  // loop runs.
  if (!answered) loop.exec();
  return result;
}

std::optional<SnmpBinding> TSnmpRequests::GetNext(const SnmpTarget& target, const std::string& oid) {
  return Await<std::optional<SnmpBinding>>([this, target, oid] { return client_.GetNext(target, oid); });
}

std::optional<std::string> TSnmpRequests::GetOne(const SnmpTarget& target, const std::string& oid) {
  return Await<std::optional<std::string>>([this, target, oid] { return client_.GetOne(target, oid); });
}

}  // namespace vanta::admin
