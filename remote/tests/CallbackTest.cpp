// Data callbacks through the remoting layer: every kind of value a callback can carry arrives as
// it was sent, in both callbacks, with the client's arrays and its null pointers, and a message
// that promises more items than it brings is cut to what it holds. Both ends live in this process
// and talk over a real endpoint socket (the layer connects to itself).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opc/OpcDa.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/FileTime.h"
#include "platform/com/Interfaces.h"
#include "platform/com/Variant.h"
#include "remote/Marshalers.h"
#include "platform/rpc/Rpc.h"

namespace vanta {
namespace {

VANTA_DEFINE_GUID(CLSID_CallbackSource, "0B7A4F1E-52D3-4C6B-9D1A-6E2F3C4B5A69");

// The server side: an object whose data-callback point the test calls out through.
class Source final : public com::ComObject<Source, IConnectionPointContainer> {
 public:
  Source() : point_(*this, IID_IOPCDataCallback) {}
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) override {
    return com::FindConnectionPointIn({&point_}, iid, point, CONNECT_E_NOCONNECTION);
  }
  com::ComPtr<IOPCDataCallback> Sink() { return point_.SinkAs<IOPCDataCallback>(); }

 private:
  com::ConnectionPoint point_;
};

// What one callback brought.
struct Received {
  DWORD transaction = 0, count = 0;
  OPCHANDLE group = 0;
  HRESULT masterQuality = 0, masterError = 0;
  bool nullHandles = false, nullValues = false;
  std::vector<OPCHANDLE> handles;
  std::vector<VARIANT> values;
  std::vector<WORD> qualities;
  std::vector<std::uint64_t> stamps;
  std::vector<HRESULT> errors;
  ~Received() {
    for (VARIANT& v : values) VariantClear(&v);
  }
};

class Recorder final : public com::ComObject<Recorder, IOPCDataCallback> {
 public:
  STDMETHOD(OnDataChange)(DWORD transaction, OPCHANDLE group, HRESULT quality, HRESULT error,
                          DWORD count, OPCHANDLE* handles, VARIANT* values, WORD* qualities,
                          FILETIME* stamps, HRESULT* errors) override {
    return Record(transaction, group, quality, error, count, handles, values, qualities, stamps, errors);
  }
  STDMETHOD(OnReadComplete)(DWORD transaction, OPCHANDLE group, HRESULT quality, HRESULT error,
                            DWORD count, OPCHANDLE* handles, VARIANT* values, WORD* qualities,
                            FILETIME* stamps, HRESULT* errors) override {
    return Record(transaction, group, quality, error, count, handles, values, qualities, stamps, errors);
  }
  STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    return S_OK;
  }
  STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

  Received last;

 private:
  HRESULT Record(DWORD transaction, OPCHANDLE group, HRESULT quality, HRESULT error, DWORD count,
                 OPCHANDLE* handles, VARIANT* values, WORD* qualities, FILETIME* stamps,
                 HRESULT* errors) {
    for (VARIANT& v : last.values) VariantClear(&v);
    last.values.clear();
    last.transaction = transaction;
    last.group = group;
    last.masterQuality = quality;
    last.masterError = error;
    last.count = count;
    last.nullHandles = handles == nullptr;
    last.nullValues = values == nullptr;
    last.handles.assign(handles, handles + count);
    for (DWORD i = 0; i < count; ++i) {
      VARIANT copy;
      VariantInit(&copy);
      VariantCopy(&copy, &values[i]);
      last.values.push_back(copy);
    }
    last.qualities.assign(qualities, qualities + count);
    last.stamps.clear();
    for (DWORD i = 0; i < count; ++i) last.stamps.push_back(com::FileTimeTicks(stamps[i]));
    last.errors.assign(errors, errors + count);
    return S_OK;
  }
};

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rpc-callback-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto factory = com::ClassFactory::Create([this](REFIID iid, void** object) {
      return source_->QueryInterface(iid, object);
    });
    ASSERT_EQ(com::RegisterClassObject(CLSID_CallbackSource, factory->UnknownOf(), &cookie_), S_OK);
    ASSERT_EQ(rpc::Endpoint::Open({dir_ + "/source.sock", {}}, endpoint_), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(rpc::CreateRemoteInstance(dir_ + "/source.sock", CLSID_CallbackSource,
                                        IID_IConnectionPointContainer, reinterpret_cast<void**>(&unknown)),
              S_OK);
    auto container = com::Adopt(static_cast<IConnectionPointContainer*>(unknown));
    ASSERT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, point_.ReleaseAndGetAddressOf()), S_OK);
    DWORD adviseCookie = 0;
    ASSERT_EQ(point_->Advise(recorder_->UnknownOf(), &adviseCookie), S_OK);
    sink_ = source_->Sink();
    ASSERT_TRUE(sink_);
  }
  void TearDown() override {
    sink_ = nullptr;
    point_ = nullptr;
    endpoint_.reset();
    com::RevokeClassObject(cookie_);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  DWORD cookie_ = 0;
  com::ComPtr<Source> source_ = Source::Create();
  com::ComPtr<Recorder> recorder_ = Recorder::Create();
  std::unique_ptr<rpc::Endpoint> endpoint_;
  com::ComPtr<IConnectionPoint> point_;
  com::ComPtr<IOPCDataCallback> sink_;  // the client's sink, as the server holds it
};

VARIANT Value(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

TEST_F(CallbackTest, EveryValueKindArrivesAsSentInBothCallbacks) {
  std::vector<VARIANT> values;
  auto add = [&](VARTYPE vt, auto set) {
    VARIANT v = Value(vt);
    set(v);
    values.push_back(v);
  };
  add(VT_EMPTY, [](VARIANT&) {});
  add(VT_NULL, [](VARIANT&) {});
  add(VT_I1, [](VARIANT& v) { v.cVal = -7; });
  add(VT_I2, [](VARIANT& v) { v.iVal = -32768; });
  add(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(L"Gr\u00fc\u00dfe \u2603"); });
  add(VT_I4, [](VARIANT& v) { v.lVal = -2147483647 - 1; });
  add(VT_I8, [](VARIANT& v) { v.llVal = -9000000000000000000LL; });
  add(VT_UI1, [](VARIANT& v) { v.bVal = 255; });
  add(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; });
  add(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; });
  add(VT_UI8, [](VARIANT& v) { v.ullVal = 18446744073709551615ull; });
  add(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; });
  add(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; });
  add(VT_R4, [](VARIANT& v) { v.fltVal = 2.5f; });
  add(VT_R8, [](VARIANT& v) { v.dblVal = -1.0e-300; });
  add(VT_DATE, [](VARIANT& v) { v.date = 45000.75; });
  add(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(L""); });
  // Every character a single-byte value can hold, NUL first: a string crosses by its length.
  add(VT_BSTR, [](VARIANT& v) {
    std::wstring all;
    for (wchar_t c = 0; c <= 0xFF; ++c) all += c;
    v.bstrVal = SysAllocStringLen(all.data(), static_cast<UINT>(all.size()));
  });
  add(VT_INT, [](VARIANT& v) { v.intVal = 42; });
  add(VT_UINT, [](VARIANT& v) { v.uintVal = 43; });
  const DWORD count = static_cast<DWORD>(values.size());
  std::vector<OPCHANDLE> handles;
  std::vector<WORD> qualities;
  std::vector<FILETIME> stamps;
  std::vector<HRESULT> errors;
  for (DWORD i = 0; i < count; ++i) {
    handles.push_back(1000 + i);
    qualities.push_back(static_cast<WORD>(i % 2 ? OPC_QUALITY_GOOD : OPC_QUALITY_BAD));
    stamps.push_back(com::FileTimeFromTicks(133000000000000000ull + i));
    errors.push_back(i == 3 ? OPC_E_BADTYPE : S_OK);
  }

  for (bool read : {false, true}) {
    SCOPED_TRACE(read ? "OnReadComplete" : "OnDataChange");
    const HRESULT hr =
        read ? sink_->OnReadComplete(77, 5, S_FALSE, E_FAIL, count, handles.data(), values.data(),
                                     qualities.data(), stamps.data(), errors.data())
             : sink_->OnDataChange(77, 5, S_FALSE, E_FAIL, count, handles.data(), values.data(),
                                   qualities.data(), stamps.data(), errors.data());
    ASSERT_EQ(hr, S_OK);
    const Received& r = recorder_->last;
    EXPECT_EQ(r.transaction, 77u);
    EXPECT_EQ(r.group, 5u);
    EXPECT_EQ(r.masterQuality, S_FALSE);
    EXPECT_EQ(r.masterError, E_FAIL);
    ASSERT_EQ(r.count, count);
    EXPECT_EQ(r.handles, handles);
    EXPECT_EQ(r.qualities, qualities);
    EXPECT_EQ(r.errors, errors);
    for (DWORD i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r.stamps[i], com::FileTimeTicks(stamps[i]));
      EXPECT_EQ(r.values[i].vt, values[i].vt);
      if (values[i].vt == VT_BSTR) {
        EXPECT_EQ(std::wstring(r.values[i].bstrVal, SysStringLen(r.values[i].bstrVal)),
                  std::wstring(values[i].bstrVal, SysStringLen(values[i].bstrVal)));
      } else if (values[i].vt == VT_R4) {
        EXPECT_EQ(r.values[i].fltVal, values[i].fltVal);
      } else if (values[i].vt == VT_R8 || values[i].vt == VT_DATE) {
        EXPECT_EQ(r.values[i].dblVal, values[i].dblVal);
      } else if (values[i].vt == VT_I8 || values[i].vt == VT_UI8) {
        EXPECT_EQ(r.values[i].ullVal, values[i].ullVal);
      } else {
        // The remaining kinds are 32 bits wide at most; unused bytes are zero on both sides.
        EXPECT_EQ(r.values[i].ulVal, values[i].ulVal);
      }
    }
  }
  for (VARIANT& v : values) VariantClear(&v);
}

TEST_F(CallbackTest, ValuesThatCannotCrossArriveEmptyAndNullArraysArriveAsZeros) {
  // Arrays of values do not cross; the entry arrives empty, its neighbours intact.
  VARIANT values[3] = {Value(VT_I4), Value(VT_ARRAY | VT_I4), Value(VT_BSTR)};
  values[0].lVal = 1;
  values[2].bstrVal = SysAllocString(L"after");
  OPCHANDLE handles[3] = {1, 2, 3};
  WORD qualities[3] = {OPC_QUALITY_GOOD, OPC_QUALITY_GOOD, OPC_QUALITY_GOOD};
  FILETIME stamps[3] = {};
  HRESULT errors[3] = {};
  ASSERT_EQ(sink_->OnDataChange(1, 2, S_OK, S_OK, 3, handles, values, qualities, stamps, errors), S_OK);
  const Received& r = recorder_->last;
  ASSERT_EQ(r.count, 3u);
  EXPECT_EQ(r.values[0].lVal, 1);
  EXPECT_EQ(r.values[1].vt, VT_EMPTY);
  ASSERT_EQ(r.values[2].vt, VT_BSTR);
  EXPECT_EQ(std::wstring(r.values[2].bstrVal), L"after");
  VariantClear(&values[2]);

  // A caller's null arrays reach the sink as arrays of zeros of the given count.
  ASSERT_EQ(sink_->OnDataChange(3, 2, S_OK, S_OK, 2, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(recorder_->last.count, 2u);
  EXPECT_EQ(recorder_->last.handles, (std::vector<OPCHANDLE>{0, 0}));
  EXPECT_EQ(recorder_->last.values[1].vt, VT_EMPTY);
  EXPECT_EQ(recorder_->last.errors, (std::vector<HRESULT>{S_OK, S_OK}));
}

TEST_F(CallbackTest, AMessageWhoseListsDisagreeCarriesOnlyTheItemsAllListsHold) {
  // A peer that does not follow the rules: the sink's stub, called with lists of other lengths,
  // hands the sink only what every list holds.
  auto runtime = rpc::Runtime::Get();
  auto cap = runtime->Sync([&] {
    return kj::heap(rpc::Export(IID_IOPCDataCallback, recorder_->UnknownOf(), rpc::ExportRole::kSink)
                        .castAs<rpc::wire::OpcDataCallback>());
  });
  auto send = [&](unsigned handles, unsigned values, unsigned qualities) {
    return runtime->Sync([&] {
      auto request = cap->onDataChangeRequest();
      auto items = request.initItems();
      items.initHandles(handles);
      auto columns = items.initValues();
      columns.initVt(values);
      columns.initInt(values);
      columns.initReal(values);
      items.initQualities(qualities);
      items.initTimeStamps(3);
      items.initErrors(3);
      return request.send().then([](auto r) -> HRESULT { return r.getHr(); });
    });
  };
  ASSERT_EQ(send(3, 3, 1), S_OK);
  EXPECT_EQ(recorder_->last.count, 1u);
  ASSERT_EQ(send(3, 2, 3), S_OK);
  EXPECT_EQ(recorder_->last.count, 2u);
  ASSERT_EQ(send(0, 3, 3), S_OK);
  EXPECT_EQ(recorder_->last.count, 0u);
  runtime->Sync([&] { cap = nullptr; });
}

TEST_F(CallbackTest, SinksHandedToAServerAreNotObjectsThisProcessServes) {
  // This process serves the source (its container and point) and is the client of it too: the
  // sink it hands over, and what that answers to QueryInterface, are not served objects, or a
  // server started by activation that calls another server would never see its last release.
  // Releases travel on their own: let the count settle on the one object still served (the
  // point; the container's proxy went with SetUp).
  for (int i = 0; i < 500 && rpc::ExportedObjectCount() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(rpc::ExportedObjectCount(), 1u);
  auto second = Recorder::Create();
  ASSERT_EQ(point_->Unadvise(1), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point_->Advise(second->UnknownOf(), &cookie), S_OK);
  auto sink = source_->Sink();  // QueryInterface on the sink, across the socket
  ASSERT_TRUE(sink);
  ASSERT_EQ(sink->OnCancelComplete(1, 2), S_OK);
  EXPECT_EQ(rpc::ExportedObjectCount(), 1u);
}

// A sink that says it never waits (INeverWaits) and notes on which thread it was called.
class QuickSink final : public com::ComObject<QuickSink, IOPCDataCallback, INeverWaits> {
 public:
  STDMETHOD(OnDataChange)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                          FILETIME*, HRESULT*) override { return Note(); }
  STDMETHOD(OnReadComplete)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                            WORD*, FILETIME*, HRESULT*) override { return Note(); }
  STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    return Note();
  }
  STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return Note(); }
  int calls = 0, onRemotingThread = 0;

 private:
  HRESULT Note() {
    ++calls;
    if (rpc::Runtime::Get()->OnLoopThread()) ++onRemotingThread;
    return S_OK;
  }
};

TEST_F(CallbackTest, OnlyASinkThatSaysItNeverWaitsIsCalledOnTheRemotingThread) {
  // Any other sink may call the server from its callback, which on the remoting thread would
  // wait for that thread itself: it is called on a worker.
  auto quick = QuickSink::Create();
  DWORD cookie = 0;
  ASSERT_EQ(point_->Unadvise(1), S_OK);
  ASSERT_EQ(point_->Advise(quick->UnknownOf(), &cookie), S_OK);
  auto sink = source_->Sink();
  ASSERT_TRUE(sink);
  OPCHANDLE handle = 1;
  HRESULT error = S_OK;
  ASSERT_EQ(sink->OnWriteComplete(1, 2, S_OK, 1, &handle, &error), S_OK);
  ASSERT_EQ(sink->OnCancelComplete(1, 2), S_OK);
  EXPECT_EQ(quick->calls, 2);
  EXPECT_EQ(quick->onRemotingThread, 2);

  bool plainOnRemotingThread = true;
  class PlainSink final : public com::ComObject<PlainSink, IOPCDataCallback> {
   public:
    explicit PlainSink(bool& onRemotingThread) : onRemotingThread_(onRemotingThread) {}
    STDMETHOD(OnDataChange)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                            WORD*, FILETIME*, HRESULT*) override { return S_OK; }
    STDMETHOD(OnReadComplete)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                              WORD*, FILETIME*, HRESULT*) override { return S_OK; }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
      return S_OK;
    }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override {
      onRemotingThread_ = rpc::Runtime::Get()->OnLoopThread();
      return S_OK;
    }

   private:
    bool& onRemotingThread_;
  };
  auto plain = PlainSink::Create(plainOnRemotingThread);
  ASSERT_EQ(point_->Unadvise(cookie), S_OK);
  ASSERT_EQ(point_->Advise(plain->UnknownOf(), &cookie), S_OK);
  ASSERT_EQ(source_->Sink()->OnCancelComplete(1, 2), S_OK);
  EXPECT_FALSE(plainOnRemotingThread);
}

}  // namespace
}  // namespace vanta
