// An IEnumString over a fixed list of names.
//
// Next hands out each name as a task-memory wide string (the caller frees them with
// CoTaskMemFree); `fetched` may be null only when one name is asked for. S_OK when `count` names
// were handed out, S_FALSE when the list ended first (also with none). Skip past the end stops at
// the end with S_FALSE. Clone continues from the same position and shares the list. Safe to call
// from several threads.
//
// Classes with other end-of-list or clone rules derive from it and override those methods.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Interfaces.h"

namespace vanta::com {

class StringEnumerator : public ComObject<StringEnumerator, IEnumString> {
 public:
  using Names = std::vector<std::wstring>;

  explicit StringEnumerator(Names names, std::size_t position = 0)
      : StringEnumerator(std::make_shared<const Names>(std::move(names)), position) {}
  StringEnumerator(std::shared_ptr<const Names> names, std::size_t position)
      : names_(std::move(names)), position_(position) {}

  STDMETHOD(Next)(ULONG count, LPOLESTR* items, ULONG* fetched) override;
  STDMETHOD(Skip)(ULONG count) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(IEnumString** clone) override;

 protected:
  // Hands out up to `count` names from the position as task-memory strings and advances the
  // position past them, in one step under the enumerator's lock (derived Next methods use it so
  // that concurrent callers never get the same name twice). On E_OUTOFMEMORY nothing is handed
  // out and the position stays.
  HRESULT Fetch(ULONG count, LPOLESTR* items, ULONG& fetched);
  const std::shared_ptr<const Names>& SharedNames() const { return names_; }
  std::size_t Position() const;
  std::size_t Count() const { return names_->size(); }

 private:
  const std::shared_ptr<const Names> names_;
  mutable std::mutex mutex_;
  std::size_t position_;
};

}  // namespace vanta::com
