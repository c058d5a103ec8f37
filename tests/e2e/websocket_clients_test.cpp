// The WebSocket clients that streamers' tools and client authors use, against the
// service's executable: the Python client of docs/streamers.md on python3-websockets, as
// it stands, and a subscriber on Node's ws. Each must get every fine.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "tests/e2e/client_folder.h"
#include "tests/e2e/service_fixture.h"

namespace brantholm::e2e {
namespace {

class WebSocketClientsTest : public PublishedBlockTest {
 protected:
  void publishFine(int amount) {
    publish("fine " + std::to_string(amount) + " Carga excesiva");
    ASSERT_EQ(nextServiceLine(), fineLine(amount));
  }

  ClientFolder folder_;  // where the Python client keeps its last id
};

TEST_F(WebSocketClientsTest, ThePythonAndNodeClientsEachGetEveryFine) {
  activate(12);
  publish("hold 0");
  test::PipedProcess python(BRANTHOLM_README_WEBSOCKET_CLIENT, test::Ending::kill);
  test::PipedProcess node(BRANTHOLM_NODE_WEBSOCKET_CLIENT, test::Ending::kill);
  ASSERT_EQ(python.nextLine(20s), "Brantholm conectado");
  ASSERT_EQ(node.nextLine(20s), R"({"type":"health","connected":true,"game":null,"state":"running","problem":null})");

  for (int amount = 1; amount <= 4; ++amount) ASSERT_NO_FATAL_FAILURE(publishFine(amount));
  for (int amount = 1; amount <= 4; ++amount) {
    EXPECT_EQ(python.nextLine(20s), "Carga excesiva " + std::to_string(amount));
    const std::string message = node.nextLine(20s).value_or("(nothing)");
    EXPECT_TRUE(message.starts_with(R"({"type":"fine",)") &&
                message.find(R"("offence":"Carga excesiva","amount":)" + std::to_string(amount) + ",") !=
                    std::string::npos)
        << message;
  }
}

// Started again, the Python client goes on after the last fine it printed.
TEST_F(WebSocketClientsTest, ThePythonClientStartedAgainGetsWhatCameMeanwhile) {
  activate(12);
  publish("hold 0");
  auto python = std::make_unique<test::PipedProcess>(BRANTHOLM_README_WEBSOCKET_CLIENT, test::Ending::kill);
  ASSERT_EQ(python->nextLine(20s), "Brantholm conectado");
  ASSERT_NO_FATAL_FAILURE(publishFine(1));
  ASSERT_EQ(python->nextLine(20s), "Carga excesiva 1");

  python.reset();
  ASSERT_NO_FATAL_FAILURE(publishFine(2));
  ASSERT_NO_FATAL_FAILURE(publishFine(3));
  python = std::make_unique<test::PipedProcess>(BRANTHOLM_README_WEBSOCKET_CLIENT, test::Ending::kill);
  EXPECT_EQ(python->nextLine(20s), "Brantholm conectado");
  EXPECT_EQ(python->nextLine(20s), "Carga excesiva 2");
  EXPECT_EQ(python->nextLine(20s), "Carga excesiva 3");
}

// The Node recipe of docs/clients.md, as a tool author copies it.
TEST_F(WebSocketClientsTest, TheNodeRecipePrintsEveryFine) {
  activate(12);
  publish("hold 0");
  test::PipedProcess node(BRANTHOLM_DOCS_NODE_CLIENT, test::Ending::kill);
  ASSERT_EQ(node.nextLine(20s), "Brantholm conectado");
  ASSERT_NO_FATAL_FAILURE(publishFine(1));
  ASSERT_NO_FATAL_FAILURE(publishFine(2));
  for (const std::string_view fine : {" multa: Carga excesiva 1 ", " multa: Carga excesiva 2 "}) {
    const std::string line = node.nextLine(20s).value_or("(nothing)");
    EXPECT_NE(line.find(fine), std::string::npos) << line;
  }
}

struct MistypedListCase {
  const char* client;
  const char* edit;  // a sed script: the reader's edit of the copied recipe
};

// Each recipe, its list of events mistyped as a reader might, prints the service's reason
// and ends instead of asking again forever.
TEST_F(WebSocketClientsTest, EachRecipeGivenAMistypedListPrintsWhyAndEnds) {
  activate(12);
  const MistypedListCase cases[] = {
      {BRANTHOLM_README_CLIENT, R"(s|"/events"|"/events?events=fines,finez"|)"},
      {BRANTHOLM_DOCS_NODE_CLIENT, "s|events=all|events=all,finez|"},
      {BRANTHOLM_README_WEBSOCKET_CLIENT, "s|events=fines|events=fines,finez|"},
  };
  for (const MistypedListCase& c : cases) {
    SCOPED_TRACE(c.client);
    ASSERT_EQ(::setenv("BRANTHOLM_CLIENT_EDIT", c.edit, 1), 0);
    test::PipedProcess client(c.client, test::Ending::kill);
    ASSERT_EQ(::unsetenv("BRANTHOLM_CLIENT_EDIT"), 0);
    EXPECT_EQ(client.nextLine(20s),
              "Brantholm rechaza la petición: unknown event type in events=: \"finez\"; "
              "accepted: fine, toll, ferry, train, delivery, cancellation, all");
    EXPECT_TRUE(client.waitForExit(20s)) << "it asks again";
  }
}

}  // namespace
}  // namespace brantholm::e2e
