// The WebSocket clients that streamers' tools and client authors use, against the
// service's executable: the README's Python client on python3-websockets, as it stands,
// and a subscriber on Node's ws. Each must get every fine.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/service_fixture.h"

namespace brantholm::e2e {
namespace {

class WebSocketClientsTest : public PublishedBlockTest {};

TEST_F(WebSocketClientsTest, ThePythonAndNodeClientsEachGetEveryFine) {
  activate(12);
  publish("hold 0");
  test::PipedProcess python(BRANTHOLM_README_WEBSOCKET_CLIENT, test::Ending::kill);
  test::PipedProcess node(BRANTHOLM_NODE_WEBSOCKET_CLIENT, test::Ending::kill);
  ASSERT_EQ(python.nextLine(20s), "Brantholm conectado");
  ASSERT_EQ(node.nextLine(20s), R"({"type":"health","connected":true,"game":null})");

  for (int amount = 1; amount <= 4; ++amount) {
    publish("fine " + std::to_string(amount) + " Carga excesiva");
    ASSERT_EQ(nextServiceLine(), fineLine(amount));
  }
  for (int amount = 1; amount <= 4; ++amount) {
    EXPECT_EQ(python.nextLine(20s), "Carga excesiva " + std::to_string(amount));
    const std::string message = node.nextLine(20s).value_or("(nothing)");
    EXPECT_TRUE(message.starts_with(R"({"type":"fine",)") &&
                message.find(R"("offence":"Carga excesiva","amount":)" + std::to_string(amount) + ",") !=
                    std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace brantholm::e2e
