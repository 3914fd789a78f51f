// The MIB compiler component: the class MIBCompiler with the interface IMIBCompiler, created
// through the process's class table as any COM class is. Its one call compiles a MIB source file
// into the XML the MIB manager imports. The object runs the mibc program for each call, so a
// module that upsets the MIB parser can never take the front-end down with it, and the parser's
// global state starts fresh every time.
#pragma once

#include <QString>

#include "admin/MibCompiler.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Variant.h"

// The compiler's interface; the front-end calls its first method only.
struct IMIBCompiler : IUnknown {
  // file: the MIB source file's full path; result: the XML (or, on failure, the compiler's
  // messages); mibsDir: the folder of the modules the file may import. E_FAIL when the compiler
  // refused the file; CO_E_SERVER_EXEC_FAILURE when it could not be run.
  STDMETHOD(Compile)(BSTR file, BSTR* result, BSTR mibsDir) = 0;
};
VANTA_DEFINE_IID(IMIBCompiler, "8DD35F93-7F2A-4726-8420-CE75BA9E2A79");
VANTA_DEFINE_GUID(CLSID_MIBCompiler, "2A249531-728B-4742-958E-AA453AFE62AE");

namespace vanta::admin {

// Registers the class in the process's class table, running `program` (the mibc executable) for
// each compile. The cookie revokes it (com::RevokeClassObject).
HRESULT RegisterMibCompiler(const QString& program, DWORD* cookie);

// The MIB manager's view of the component: creates it for each compile and releases it after.
class TComMibCompiler : public TMibCompiler {
 public:
  TMibCompileResult Compile(const std::string& file, const std::string& mibsDir) override;
};

}  // namespace vanta::admin
