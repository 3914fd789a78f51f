/*
 * Implements the MIB compiler component as a COM object that runs the mibc program once per call
 * and hands back that process's output. RegisterMibCompiler puts a class factory into the
 * process's class table, and the factory builds a new object for each creation. TComMibCompiler
 * creates an instance for each compile, calls Compile, releases the instance and turns the HRESULT
 * into a TMibCompileResult status.
 */
#include "admin/MibCompilerComponent.h"

#include <QProcess>

#include "platform/com/Text.h"
#include "platform/com/Unknown.h"

namespace vanta::admin {
namespace {

// A compile of the largest vendor modules takes well under a second; a compiler that hangs is
// stopped after this long.
constexpr int kCompileTimeoutMs = 60000;

class TMIBCompilerObject : public com::ComObject<TMIBCompilerObject, IMIBCompiler> {
 public:
  explicit TMIBCompilerObject(QString program) : program_(std::move(program)) {}

  STDMETHOD(Compile)(BSTR file, BSTR* result, BSTR mibsDir) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    QProcess mibc;
    mibc.start(program_, {QString::fromStdString(com::WideToUtf8(file)), QStringLiteral("--mibs"),
                          QString::fromStdString(com::WideToUtf8(mibsDir))});
    // If the program cannot be started, this returns CO_E_SERVER_EXEC_FAILURE, which
    // TComMibCompiler reports as Missing.
    if (!mibc.waitForStarted()) return CO_E_SERVER_EXEC_FAILURE;
    // On timeout the process is killed, then waited for, so the child has ended before mibc is
    // destroyed.
    if (!mibc.waitForFinished(kCompileTimeoutMs)) {
      mibc.kill();
      mibc.waitForFinished();
      *result = com::Bstr::FromUtf8("the MIB compiler did not finish").Detach();
      return E_FAIL;
    }
    // A crash or a nonzero exit code counts as a refusal, and the result then carries the standard
    // error instead of the XML.
    const bool compiled = mibc.exitStatus() == QProcess::NormalExit && mibc.exitCode() == 0;
    const QByteArray output = compiled ? mibc.readAllStandardOutput() : mibc.readAllStandardError();
    *result = com::Bstr::FromUtf8(output.toStdString()).Detach();
    return compiled ? S_OK : E_FAIL;
  }

 private:
  QString program_;
};

}  // namespace

HRESULT RegisterMibCompiler(const QString& program, DWORD* cookie) {
  const com::ComPtr<com::ClassFactory> factory =
      com::ClassFactory::Create([program](REFIID iid, void** object) {
        // Each object gets its own copy of `program`, taken from the lambda's by-value capture.
        return TMIBCompilerObject::Create(program)->QueryInterface(iid, object);
      });
  return com::RegisterClassObject(CLSID_MIBCompiler, factory.Get(), cookie);
}

TMibCompileResult TComMibCompiler::Compile(const std::string& file, const std::string& mibsDir) {
  TMibCompileResult out;
  com::ComPtr<IMIBCompiler> compiler;
  if (FAILED(com::CreateInstance(CLSID_MIBCompiler, nullptr, IID_IMIBCompiler,
                                 reinterpret_cast<void**>(compiler.ReleaseAndGetAddressOf())))) {
    // `out` still has its default status, Missing.
    return out;  // Missing
  }
  const com::Bstr path(com::Utf8ToWide(file));
  const com::Bstr mibs(com::Utf8ToWide(mibsDir));
  com::Bstr result;
  const HRESULT hr = compiler->Compile(path.Get(), result.ReleaseAndGetAddressOf(), mibs.Get());
  compiler.Reset();  // released right after the call
  // A program that could not be started is also reported as Missing.
  if (hr == CO_E_SERVER_EXEC_FAILURE) return out;
  out.status = SUCCEEDED(hr) ? TMibCompileResult::Status::Compiled : TMibCompileResult::Status::Rejected;
  (SUCCEEDED(hr) ? out.xml : out.error) = result.Utf8();
  return out;
}

}  // namespace vanta::admin
