// Pages in a real browser read fines from the service as overlays do: the example
// overlay from a file URL on the event stream, and a page of an http origin whose custom
// header makes the browser ask first before it takes fines from /fines. Every fine must
// be shown once, and none taken by a page that only watches.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "service/server/http_server.h"
#include "tests/browser/chromium_process.h"
#include "tests/browser/devtools_page.h"
#include "tests/e2e/service_fixture.h"
#include "tests/block_cleanup.h"

namespace brantholm::e2e {
namespace {

using test::ChromiumProcess;
using test::DevToolsPage;

constexpr auto kPatience = 60s;

class BrowserTest : public ServiceTest {
 protected:
  // The block is published first; the service is started by each test when it needs it.
  void SetUp() override {
    test::removeLeftoverBlock();
    publish("create");
  }

  // Opens `url` in a new headless browser and connects to its page.
  void openPage(const std::string& url) {
    ASSERT_TRUE(std::filesystem::exists(BRANTHOLM_CHROMIUM))
        << "Chromium not found; scripts/install-deps test installs it";
    browser_ = std::make_unique<ChromiumProcess>(BRANTHOLM_CHROMIUM, url);
    ASSERT_TRUE(browser_->started());
    const std::optional<unsigned short> port = browser_->devToolsPort(kPatience);
    ASSERT_TRUE(port) << browser_->log();
    page_ = DevToolsPage::connect(*port);
    ASSERT_TRUE(page_) << browser_->log();
  }

  // Waits until the page shows `expected`; once it does not, the rest of a test is moot.
  [[nodiscard]] bool pageShows(std::string_view expression, std::string_view expected) {
    const std::string shown = page_->waitFor(expression, expected, kPatience);
    EXPECT_EQ(shown, expected) << expression;
    return shown == expected;
  }

  void publishFine(std::string_view amountAndOffence) {
    publish("fine " + std::string(amountAndOffence));
    EXPECT_TRUE(nextServiceLine().starts_with("[velkor] multa: ")) << amountAndOffence;
  }

  // Whatever a page did not take is still in the queue.
  void expectNothingLeft() { EXPECT_EQ(bodyOf("/fines"), "[]\n"); }

  std::unique_ptr<ChromiumProcess> browser_;
  std::unique_ptr<DevToolsPage> page_;
};

// An HTTP server of the test's own on `port`, served on a thread of its own until it goes.
struct ServerOnThread {
  ServerOnThread(RouteTable routes, unsigned short port)
      : server(std::move(routes)), listening(server.listen({boost::asio::ip::address_v4::loopback(), port})) {
    if (!listening.error) thread = std::thread([this] { EXPECT_FALSE(server.run()); });
  }
  ~ServerOnThread() {
    server.stop();
    if (thread.joinable()) thread.join();
  }

  HttpServer server;
  Listening listening;
  std::thread thread;
};

constexpr std::string_view kOverlayStatus = "document.getElementById('status').dataset.state";
constexpr std::string_view kOverlayFines =
    "JSON.stringify([...document.querySelectorAll('.fine')].map("
    "card => card.querySelector('.offence').textContent + ' | ' + card.querySelector('.amount').textContent))";

// The overlay, keeping each fine long enough for a test to see all it showed.
std::string overlayUrl() {
  return "file://" + std::filesystem::canonical(BRANTHOLM_OVERLAY).string() + "?seconds=3600";
}

TEST_F(BrowserTest, OverlayShowsEveryFineFromBeforeTheServiceStartsToAfterItRestarts) {
  ASSERT_NO_FATAL_FAILURE(openPage(overlayUrl()));
  ASSERT_TRUE(pageShows(kOverlayStatus, "down"));

  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_TRUE(pageShows(kOverlayStatus, "connected"));
  publishFine("120 Exceso de velocidad");
  publishFine(R"(-40 <b>Luz roja</b> & "stop")");
  ASSERT_TRUE(pageShows(kOverlayFines, R"(["Exceso de velocidad | 120 €","<b>Luz roja</b> & \"stop\" | -40 €"])"));

  service_.reset();
  ASSERT_TRUE(pageShows(kOverlayStatus, "down"));
  ASSERT_NO_FATAL_FAILURE(startService(true));
  ASSERT_TRUE(pageShows(kOverlayStatus, "connected"));
  // Turned live again, so that the new service takes in the flag before the fine.
  publish("active 0");
  publish("active 1");
  publishFine("75 Luces apagadas");
  ASSERT_TRUE(pageShows(kOverlayFines,
                        R"(["Exceso de velocidad | 120 €","<b>Luz roja</b> & \"stop\" | -40 €",)"
                        R"("Luces apagadas | 75 €"])"));
  // The overlay only watches: the fine is still there for the one client that takes them.
  EXPECT_EQ(amountsIn(bodyOf("/fines")), std::vector<std::int64_t>{75});
}

// A browser's EventSource gives up for good on an answer that is not an event stream,
// here from another program on the service's port; the overlay opens a new one.
TEST_F(BrowserTest, OverlayFindsTheServiceAfterAnotherProgramHeldItsPort) {
  auto otherProgram = std::make_unique<ServerOnThread>(RouteTable{}, serviceEndpoint().port());
  ASSERT_FALSE(otherProgram->listening.error) << otherProgram->listening.error.message();
  ASSERT_NO_FATAL_FAILURE(openPage(overlayUrl()));
  ASSERT_TRUE(pageShows(kOverlayStatus, "down"));

  otherProgram.reset();
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_TRUE(pageShows(kOverlayStatus, "connected"));
  publishFine("120 Exceso de velocidad");
  ASSERT_TRUE(pageShows(kOverlayFines, R"(["Exceso de velocidad | 120 €"])"));
}

// Takes fines from /fines, as a bot beside the overlay does, until stopped.
class FinesPoller {
 public:
  FinesPoller()
      : thread_([this] {
          while (!stop_) {
            const std::vector<std::int64_t> taken = amountsIn(bodyOf("/fines"));
            {
              const std::lock_guard lock(mutex_);
              amounts_.insert(amounts_.end(), taken.begin(), taken.end());
            }
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~FinesPoller() {
    stop_ = true;
    thread_.join();
  }

  // The amounts taken once `count` have been, or all taken within the patience.
  std::vector<std::int64_t> amountsOnceTaken(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      {
        const std::lock_guard lock(mutex_);
        if (amounts_.size() >= count || std::chrono::steady_clock::now() >= deadline) return amounts_;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

 private:
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<std::int64_t> amounts_;
  std::thread thread_;
};

TEST_F(BrowserTest, OverlayAndAFinesPollerBesideItBothSeeEveryFine) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage(overlayUrl()));
  ASSERT_TRUE(pageShows(kOverlayStatus, "connected"));
  FinesPoller poller;
  publishFine("120 Exceso de velocidad");
  publishFine("300 Semáforo en rojo");
  publishFine("-5 Luces apagadas");
  ASSERT_TRUE(pageShows(kOverlayFines,
                        R"(["Exceso de velocidad | 120 €","Semáforo en rojo | 300 €","Luces apagadas | -5 €"])"));
  EXPECT_EQ(poller.amountsOnceTaken(3), (std::vector<std::int64_t>{120, 300, -5}));
}

// Loaded again, the overlay goes on after the last fine it showed: the ones that came
// while it was away appear, and none twice.
TEST_F(BrowserTest, OverlayLoadedAgainMidStreamShowsEveryFineOnce) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage(overlayUrl()));
  ASSERT_TRUE(pageShows(kOverlayStatus, "connected"));
  publishFine("101 Carga excesiva");
  publishFine("102 Carga excesiva");
  ASSERT_TRUE(pageShows(kOverlayFines, R"(["Carga excesiva | 101 €","Carga excesiva | 102 €"])"));

  ASSERT_TRUE(page_->navigate("about:blank"));
  ASSERT_TRUE(pageShows("document.URL", "about:blank"));
  publishFine("103 Carga excesiva");
  publishFine("104 Carga excesiva");
  ASSERT_TRUE(page_->navigate(overlayUrl()));
  ASSERT_TRUE(pageShows(kOverlayFines, R"(["Carga excesiva | 103 €","Carga excesiva | 104 €"])"));

  // Reloaded: only a fine that comes after the reload is shown.
  ASSERT_TRUE(page_->evaluate("window.beforeReload = 'yes'"));
  ASSERT_TRUE(page_->evaluate("setTimeout(() => location.reload(), 0)"));
  ASSERT_TRUE(pageShows("window.beforeReload", "undefined"));
  publishFine("105 Carga excesiva");
  ASSERT_TRUE(pageShows(kOverlayFines, R"(["Carga excesiva | 105 €"])"));
  EXPECT_EQ(amountsIn(bodyOf("/fines")), (std::vector<std::int64_t>{101, 102, 103, 104, 105}));
}

// Polls with a header no browser sends by itself, so that every request is preceded by
// a preflight (or the answer of one that the browser remembers), and lists what it reads.
constexpr std::string_view kPreflightedPage = R"(<!doctype html>
<meta charset="utf-8"><title>reader</title><ol id="fines"></ol>
<script>
  const list = document.getElementById("fines");
  async function poll() {
    try {
      const answer = await fetch("http://127.0.0.1:25556/fines", { headers: { "X-Overlay": "reader" } });
      for (const fine of await answer.json()) {
        const item = document.createElement("li");
        item.textContent = fine.offence + " | " + fine.amount;
        list.append(item);
      }
    } catch {}
    setTimeout(poll, 200);
  }
  poll();
</script>
)";

constexpr std::string_view kPageFines =
    "JSON.stringify([...document.querySelectorAll('li')].map(li => li.textContent))";

TEST_F(BrowserTest, PageOfAnotherOriginWithACustomHeaderReadsEveryFine) {
  RouteTable routes;
  routes.emplace("/reader.html", [] {
    return Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(kPreflightedPage)};
  });
  const ServerOnThread originServer(std::move(routes), 0);
  ASSERT_FALSE(originServer.listening.error) << originServer.listening.error.message();
  const unsigned short originPort = originServer.listening.endpoint.port();

  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage("http://127.0.0.1:" + std::to_string(originPort) + "/reader.html"));
  publishFine("120 Exceso de velocidad");
  publishFine("300 Semáforo en rojo");
  publishFine(R"(-5 <i>x</i> & "y")");
  ASSERT_TRUE(
      pageShows(kPageFines, R"(["Exceso de velocidad | 120","Semáforo en rojo | 300","<i>x</i> & \"y\" | -5"])"));
  expectNothingLeft();
}

// A page of another origin on the browser's own WebSocket, as the README shows it.
constexpr std::string_view kWebSocketPage = R"(<!doctype html>
<meta charset="utf-8"><title>connecting</title><ol id="fines"></ol>
<script>
  const list = document.getElementById("fines");
  const socket = new WebSocket("ws://127.0.0.1:25556/events");
  socket.onopen = () => { document.title = "open"; };
  socket.onmessage = (message) => {
    const event = JSON.parse(message.data);
    if (event.type !== "fine") return;
    const item = document.createElement("li");
    item.textContent = event.offence + " | " + event.amount;
    list.append(item);
  };
</script>
)";

TEST_F(BrowserTest, PageOfAnotherOriginReadsEveryFineOverWebSocket) {
  RouteTable routes;
  routes.emplace("/socket.html", [] {
    return Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(kWebSocketPage)};
  });
  const ServerOnThread originServer(std::move(routes), 0);
  ASSERT_FALSE(originServer.listening.error) << originServer.listening.error.message();

  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(
      openPage("http://127.0.0.1:" + std::to_string(originServer.listening.endpoint.port()) + "/socket.html"));
  ASSERT_TRUE(pageShows("document.title", "open"));
  publishFine("120 Exceso de velocidad");
  publishFine(R"(-5 <i>x</i> & "y")");
  ASSERT_TRUE(pageShows(kPageFines, R"(["Exceso de velocidad | 120","<i>x</i> & \"y\" | -5"])"));
  EXPECT_EQ(amountsIn(bodyOf("/fines")), (std::vector<std::int64_t>{120, -5})) << "the page took nothing";
}

}  // namespace
}  // namespace brantholm::e2e
