// Runs the OPC framework's behaviour tests against a server in another process: compiled into
// their test files ahead of everything else, it puts a fixture whose connection is a server
// process reached through the remoting layer in the place of the in-process one. The test bodies
// stay exactly as they are.
#pragma once

#include "opc/tests/ServerFixture.h"

namespace vanta::testing {

// A server process (rpc_test_server --fixture) in a private runtime directory, its server objects
// and its host, all through the remoting layer.
std::unique_ptr<ServerConnection> MakeRemoteConnection();

class RemoteOpcServerTest : public OpcServerTest {
 protected:
  void SetUp() override {
    connection_ = MakeRemoteConnection();
    server_ = connection_->Connect();
    ASSERT_TRUE(server_) << "the server process did not come up";
    host_ = &connection_->Host();
  }
};

}  // namespace vanta::testing

#define OpcServerTest RemoteOpcServerTest
