// The standard interfaces of the COM layer: class factories, string and object enumerators and
// connection points, with their published IIDs. Declared here from their published method lists.
#pragma once

#include "platform/com/Unknown.h"

struct IClassFactory : IUnknown {
  // `outer` is the controlling object for aggregation; class objects of this suite refuse it.
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** object) = 0;
  STDMETHOD(LockServer)(BOOL lock) = 0;
};
VANTA_DEFINE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");

// Enumerators: Next hands out up to `count` elements (the caller owns them), S_OK when it handed
// out `count`, S_FALSE when fewer.
struct IEnumString : IUnknown {
  STDMETHOD(Next)(ULONG count, LPOLESTR* items, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumString** clone) = 0;
};
VANTA_DEFINE_IID(IEnumString, "00000101-0000-0000-C000-000000000046");

struct IEnumUnknown : IUnknown {
  STDMETHOD(Next)(ULONG count, IUnknown** items, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumUnknown** clone) = 0;
};
VANTA_DEFINE_IID(IEnumUnknown, "00000100-0000-0000-C000-000000000046");

struct IConnectionPointContainer;
struct IEnumConnections;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IConnectionPoint : IUnknown {
  STDMETHOD(GetConnectionInterface)(IID* iid) = 0;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** container) = 0;
  STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) = 0;
  STDMETHOD(Unadvise)(DWORD cookie) = 0;
  STDMETHOD(EnumConnections)(IEnumConnections** connections) = 0;
};
VANTA_DEFINE_IID(IConnectionPoint, "B196B286-BAB4-101A-B69C-00AA00341D07");

struct IEnumConnections : IUnknown {
  STDMETHOD(Next)(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnections** clone) = 0;
};
VANTA_DEFINE_IID(IEnumConnections, "B196B287-BAB4-101A-B69C-00AA00341D07");

struct IEnumConnectionPoints : IUnknown {
  STDMETHOD(Next)(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnectionPoints** clone) = 0;
};
VANTA_DEFINE_IID(IEnumConnectionPoints, "B196B285-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPointContainer : IUnknown {
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** points) = 0;
  STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) = 0;
};
VANTA_DEFINE_IID(IConnectionPointContainer, "B196B284-BAB4-101A-B69C-00AA00341D07");

// A marker of this suite, with no methods of its own: an object that answers it never waits in
// any of its methods (it holds no lock across a wait, calls no other process and waits for no
// other thread), so the remoting layer may run the calls it receives from another process on its
// own thread instead of handing each to a worker and back. A callback sink that copies what it is
// given and posts it to a thread of its program is one.
struct INeverWaits : IUnknown {};
VANTA_DEFINE_IID(INeverWaits, "C38CDFB2-5081-4881-B5BF-E86A09B4CD31");
