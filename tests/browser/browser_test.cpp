// Pages in a real browser read fines from the service as overlays do: the example
// overlay from a file URL with plain requests, and a page of an http origin whose custom
// header makes the browser ask first. Every fine must be shown and none left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>

#include "service/http_server.h"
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

constexpr std::string_view kOverlayStatus = "document.getElementById('status').dataset.state";
constexpr std::string_view kOverlayFines =
    "JSON.stringify([...document.querySelectorAll('.fine')].map("
    "card => card.querySelector('.offence').textContent + ' | ' + card.querySelector('.amount').textContent))";

TEST_F(BrowserTest, OverlayShowsEveryFineFromBeforeTheServiceStartsToAfterItRestarts) {
  const std::string overlay = "file://" + std::filesystem::canonical(BRANTHOLM_OVERLAY).string();
  ASSERT_NO_FATAL_FAILURE(openPage(overlay + "?seconds=3600"));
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
  expectNothingLeft();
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
  HttpServer originServer(std::move(routes));
  const Listening origin = originServer.listen({boost::asio::ip::address_v4::loopback(), 0});
  ASSERT_FALSE(origin.error) << origin.error.message();
  std::thread originThread([&originServer] { EXPECT_FALSE(originServer.run()); });
  struct StopOrigin {
    HttpServer& server;
    std::thread& thread;
    ~StopOrigin() {
      server.stop();
      thread.join();
    }
  } stopOrigin{originServer, originThread};

  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage("http://127.0.0.1:" + std::to_string(origin.endpoint.port()) + "/reader.html"));
  publishFine("120 Exceso de velocidad");
  publishFine("300 Semáforo en rojo");
  publishFine(R"(-5 <i>x</i> & "y")");
  ASSERT_TRUE(
      pageShows(kPageFines, R"(["Exceso de velocidad | 120","Semáforo en rojo | 300","<i>x</i> & \"y\" | -5"])"));
  expectNothingLeft();
}

}  // namespace
}  // namespace brantholm::e2e
