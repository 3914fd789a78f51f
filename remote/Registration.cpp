// Puts this library's marshalers into the remoting layer's tables as the program starts. A static
// library's object file is linked only when something refers to it, and nothing of a program calls
// a marshaler by name: the library's link interface names `vanta_remote_marshalers`, so every
// program that links the library gets this file and the tables are complete before main().
#include "remote/Marshalers.h"

extern "C" {
extern const bool vanta_remote_marshalers;
const bool vanta_remote_marshalers = [] {
  vanta::rpc::RegisterServerMarshalers();
  vanta::rpc::RegisterGroupMarshalers();
  vanta::rpc::RegisterCommandMarshalers();
  return true;
}();
}
