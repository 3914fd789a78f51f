// IPersist and IPersistFile, which OPC clients probe on a server object, with their published
// method lists and IIDs.
#pragma once

#include "platform/com/Unknown.h"

struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) = 0;
};
VANTA_DEFINE_IID(IPersist, "0000010C-0000-0000-C000-000000000046");

struct IPersistFile : IPersist {
  using ComBase = IPersist;
  STDMETHOD(IsDirty)() = 0;
  STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) = 0;
  STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) = 0;
  STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) = 0;
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) = 0;
};
VANTA_DEFINE_IID(IPersistFile, "0000010B-0000-0000-C000-000000000046");
