/*
 * Carries the test host control across processes. On the calling side, HostProxy turns each
 * ITestHostControl method into a TestHostControl request and returns the HRESULT from the reply.
 * On the serving side, HostStub unpacks each request, calls the local object inside Serve, and
 * returns a Filler that writes the results. RegisterTestHostMarshaler pairs the two for the
 * interface.
 */
#include "remote/tests/TestHostRemote.h"

#include "remote/Marshalers.h"
#include "remote/tests/TestHost.capnp.h"

namespace vanta::testing {
namespace {

using rpc::wire::TestHostControl;

// Wire-to-object side: every handler fills its results only through the Filler it returns, from
// values captured when the local call ran.
class HostStub final : public rpc::Stub<ITestHostControl, TestHostControl> {
 public:
  using Stub::Stub;

 protected:
  kj::Promise<void> setValue(SetValueContext context) override {
    const auto p = context.getParams();
    // The params reader and the context are copied into the work lambda, and the HRESULT is copied
    // into the Filler, so the Filler needs nothing from the call's stack frame.
    return Serve([p, context](auto* self) mutable -> Filler {
      const HRESULT hr = self->SetValue(p.getItemId().cStr(), p.getValue(), p.getQuality(), p.getTimeStamp());
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> readCount(ReadCountContext context) override {
    const auto p = context.getParams();
    return Serve([p, context](auto* self) mutable -> Filler {
      // Starts at 0, so the reply carries 0 when ReadCount leaves it unwritten.
      LONG count = 0;
      const HRESULT hr = self->ReadCount(p.getItemId().cStr(), &count);
      return [context, hr, count]() mutable {
        context.getResults().setHr(hr);
        context.getResults().setCount(count);
      };
    });
  }
  kj::Promise<void> reload(ReloadContext context) override {
    return Serve([context](auto* self) mutable -> Filler {
      const HRESULT hr = self->Reload();
      return [context, hr]() mutable { context.getResults().setHr(hr); };
    });
  }
  kj::Promise<void> groupCount(GroupCountContext context) override {
    return Serve([context](auto* self) mutable -> Filler {
      ULONG count = 0;
      const HRESULT hr = self->GroupCount(&count);
      return [context, hr, count]() mutable {
        context.getResults().setHr(hr);
        context.getResults().setCount(count);
      };
    });
  }
};

// Object-to-wire side: arguments go into the request in the order the interface declares them, and
// only hr and count come back.
class HostProxy final : public rpc::Proxy<HostProxy, ITestHostControl> {
 public:
  using Proxy::Proxy;

  STDMETHOD(SetValue)(const char* itemId, LONG value, WORD quality, DOUBLE timeStamp) override {
    return Call([&] {
      auto request = Cap<TestHostControl>().setValueRequest();
      request.setItemId(itemId);
      request.setValue(value);
      request.setQuality(quality);
      request.setTimeStamp(timeStamp);
      return request.send().then([](auto r) -> HRESULT { return r.getHr(); });
    });
  }
  STDMETHOD(ReadCount)(const char* itemId, LONG* count) override {
    return Call([&] {
      auto request = Cap<TestHostControl>().readCountRequest();
      request.setItemId(itemId);
      // The caller's out parameter is set from the reply before the reply's hr is returned, so
      // count is written even when hr is a failure.
      return request.send().then([&](auto r) -> HRESULT {
        *count = r.getCount();
        return r.getHr();
      });
    });
  }
  STDMETHOD(Reload)() override {
    return Call([&] {
      return Cap<TestHostControl>().reloadRequest().send().then(
          [](auto r) -> HRESULT { return r.getHr(); });
    });
  }
  STDMETHOD(GroupCount)(ULONG* count) override {
    return Call([&] {
      return Cap<TestHostControl>().groupCountRequest().send().then([&](auto r) -> HRESULT {
        *count = r.getCount();
        return r.getHr();
      });
    });
  }
};

}  // namespace

// Binds ITestHostControl to HostStub for serving and HostProxy for calling.
void RegisterTestHostMarshaler() { rpc::Register<ITestHostControl, HostStub, HostProxy>(); }

}  // namespace vanta::testing
