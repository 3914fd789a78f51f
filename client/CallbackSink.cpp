// The callback object of the client API: copies each callback out of the server's arrays (which
// are freed when the callback returns) and runs the program's handler on its named thread.
#include <new>
#include <utility>

#include "client/Client.h"
#include "platform/com/Interfaces.h"

namespace vanta::client {
namespace {

DataChange Copy(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality, HRESULT masterError,
                DWORD count, const OPCHANDLE* handles, const VARIANT* values,
                const WORD* qualities, const FILETIME* times, const HRESULT* errors) {
  DataChange change{transactionId, group, masterQuality, masterError, {}};
  if (handles == nullptr || values == nullptr || qualities == nullptr || times == nullptr ||
      errors == nullptr) {
    return change;
  }
  change.items.resize(count);
  for (DWORD i = 0; i < count; ++i) {
    ItemValue& item = change.items[i];
    item.clientHandle = handles[i];
    // A value that cannot be copied (memory) arrives empty, with its quality and time.
    VariantCopy(item.value.Get(), &values[i]);
    item.quality = qualities[i];
    item.timeStamp = times[i];
    item.error = errors[i];
  }
  return change;
}

// Never waits (INeverWaits): it copies and posts, and an executor's Post never waits for its
// task. The remoting layer then runs the gateway's callbacks on its own thread, with no worker.
class CallbackSink final
    : public com::ComObject<CallbackSink, IOPCDataCallback, IOPCShutdown, INeverWaits> {
 public:
  CallbackSink(std::shared_ptr<CallbackExecutor> executor, CallbackHandlers handlers)
      : executor_(std::move(executor)),
        handlers_(std::make_shared<const CallbackHandlers>(std::move(handlers))) {}

  STDMETHOD(OnDataChange)(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality,
                          HRESULT masterError, DWORD count, OPCHANDLE* handles, VARIANT* values,
                          WORD* qualities, FILETIME* times, HRESULT* errors) override {
    if (!handlers_->dataChange) return S_OK;
    return Post(&CallbackHandlers::dataChange, Copy(transactionId, group, masterQuality,
                                                   masterError, count, handles, values, qualities,
                                                   times, errors));
  }
  STDMETHOD(OnReadComplete)(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality,
                            HRESULT masterError, DWORD count, OPCHANDLE* handles, VARIANT* values,
                            WORD* qualities, FILETIME* times, HRESULT* errors) override {
    if (!handlers_->readComplete) return S_OK;
    return Post(&CallbackHandlers::readComplete, Copy(transactionId, group, masterQuality,
                                                     masterError, count, handles, values,
                                                     qualities, times, errors));
  }
  STDMETHOD(OnWriteComplete)(DWORD transactionId, OPCHANDLE group, HRESULT masterError,
                             DWORD count, OPCHANDLE* handles, HRESULT* errors) override {
    if (!handlers_->writeComplete) return S_OK;
    WriteComplete done{transactionId, group, masterError, {}};
    if (handles != nullptr && errors != nullptr) {
      for (DWORD i = 0; i < count; ++i) done.items.push_back({handles[i], errors[i]});
    }
    return Post(&CallbackHandlers::writeComplete, std::move(done));
  }
  STDMETHOD(OnCancelComplete)(DWORD transactionId, OPCHANDLE group) override {
    if (!handlers_->cancelComplete) return S_OK;
    executor_->Post([handlers = handlers_, transactionId, group] {
      handlers->cancelComplete(transactionId, group);
    });
    return S_OK;
  }
  STDMETHOD(ShutdownRequest)(LPCWSTR reason) override {
    if (!handlers_->shutdown) return S_OK;
    return Post(&CallbackHandlers::shutdown, std::wstring(reason == nullptr ? L"" : reason));
  }

 private:
  // Hands `what` to the handler on the executor's thread. The handlers are shared with the task,
  // so a task still queued when the sink ends finds them.
  template <class Handler, class What>
  HRESULT Post(Handler CallbackHandlers::*handler, What what) {
    try {
      auto shared = std::make_shared<What>(std::move(what));
      executor_->Post([handlers = handlers_, handler, shared] { ((*handlers).*handler)(*shared); });
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  const std::shared_ptr<CallbackExecutor> executor_;
  const std::shared_ptr<const CallbackHandlers> handlers_;
};

}  // namespace

ComPtr<IUnknown> CreateCallbackSink(std::shared_ptr<CallbackExecutor> executor,
                                    CallbackHandlers handlers) {
  auto sink = CallbackSink::Create(std::move(executor), std::move(handlers));
  return ComPtr<IUnknown>(sink->UnknownOf());
}

}  // namespace vanta::client
