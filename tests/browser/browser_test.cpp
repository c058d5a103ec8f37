// Pages in a real browser read fines from the service as overlays do: the example
// overlay from a file URL on the event stream, and a page of an http origin whose custom
// header makes the browser ask first before it takes fines from /fines. Every fine must
// be shown once, and none taken by a page that only watches, or by a page of another
// site, whatever it tries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "capture/event_kinds.h"
#include "platform/published_block.h"
#include "service/server/http_server.h"
#include "tests/browser/chromium_process.h"
#include "tests/browser/devtools_page.h"
#include "tests/e2e/service_fixture.h"
#include "tests/block_cleanup.h"
#include "text/json_string.h"

namespace brantholm::e2e {
namespace {

using test::ChromiumProcess;
using test::DevToolsPage;

constexpr auto kPatience = 60s;

class BrowserTest : public ServiceTest {
 protected:
  // The block, ETS2's, is published first; the service is started by each test when it
  // needs it.
  void SetUp() override {
    test::removeLeftoverBlock();
    publish("create");
    publish("game ets2");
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
    // The size streamers give a browser source for the overlay.
    ASSERT_TRUE(page_->setViewport(500, 700));
  }

  // Waits until the page shows `expected`; once it does not, the rest of a test is moot.
  // The no-break spaces that numbers and amounts are written with compare as spaces.
  [[nodiscard]] bool pageShows(std::string_view expression, std::string_view expected) {
    const std::string spaced = "String(" + std::string(expression) + ").replace(/[\\u00a0\\u202f]/g, ' ')";
    const std::string shown = page_->waitFor(spaced, expected, kPatience);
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

// One page, to every request, from an address that the service's own server would refuse
// to be named by: a page of another site, as the browser sees it.
class PageServer {
 public:
  PageServer(std::string_view address, std::string page)
      : acceptor_(context_, {boost::asio::ip::make_address(address), 0}),
        answer_("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page) {
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~PageServer() {
    context_.stop();
    thread_.join();
  }

  [[nodiscard]] unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Exchange {
    boost::asio::ip::tcp::socket socket;
    std::string request;
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
      if (error) return;
      auto exchange = std::make_shared<Exchange>(Exchange{std::move(socket), {}});
      boost::asio::async_read_until(exchange->socket, boost::asio::dynamic_buffer(exchange->request), "\r\n\r\n",
                                    [this, exchange](boost::system::error_code readError, std::size_t) {
                                      if (readError) return;
                                      boost::asio::async_write(exchange->socket, boost::asio::buffer(answer_),
                                                               [exchange](boost::system::error_code, std::size_t) {});
                                    });
      accept();
    });
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string answer_;
  std::thread thread_;
};

constexpr std::string_view kOverlayStatus = "document.getElementById('status').dataset.state";
constexpr std::string_view kOverlayStatusText = "document.getElementById('status').textContent";
// The cards shown, newest first.
constexpr std::string_view kOverlayCards =
    "JSON.stringify([...document.querySelectorAll('.card:not(.leaving)')].map("
    "card => card.querySelector('.title').textContent + ' | ' + card.querySelector('.amount').textContent))";

// The overlay from its file, keeping each card long enough for a test to see all it showed.
std::string overlayUrl(std::string_view options = "") {
  return "file://" + std::filesystem::canonical(BRANTHOLM_OVERLAY).string() + "?seconds=3600" + std::string(options);
}

// The overlay as the service serves it.
std::string servedOverlayUrl(std::string_view options = "") {
  return "http://127.0.0.1:25556/overlay?seconds=3600" + std::string(options);
}

// The file, as a source that streaming software opens before the service starts, waits
// and then shows the page the service serves, with the same options.
TEST_F(BrowserTest, OverlayShowsEveryFineFromBeforeTheServiceStartsToAfterItRestarts) {
  ASSERT_NO_FATAL_FAILURE(openPage(overlayUrl("&Lang=en")));
  ASSERT_TRUE(pageShows(kOverlayStatus, "down"));
  ASSERT_TRUE(pageShows(kOverlayStatusText, "Brantholm not responding"));

  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_TRUE(pageShows(kOverlayStatus, "running"));
  ASSERT_TRUE(pageShows("document.URL", servedOverlayUrl("&Lang=en")));
  publishFine("120 Exceso de velocidad");
  publishFine(R"(-40 <b>Luz roja</b> & "stop")");
  ASSERT_TRUE(pageShows(kOverlayCards, R"(["<b>Luz roja</b> & \"stop\" | +€40","Exceso de velocidad | -€120"])"));

  service_.reset();
  ASSERT_TRUE(pageShows(kOverlayStatus, "down"));
  ASSERT_NO_FATAL_FAILURE(startService(true));
  ASSERT_TRUE(pageShows(kOverlayStatus, "running"));
  // Turned live again, so that the new service takes in the flag before the fine.
  publish("active 0");
  publish("active 1");
  publishFine("75 Luces apagadas");
  ASSERT_TRUE(pageShows(kOverlayCards, R"(["Luces apagadas | -€75","<b>Luz roja</b> & \"stop\" | +€40",)"
                                       R"("Exceso de velocidad | -€120"])"));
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
  ASSERT_TRUE(pageShows(kOverlayStatus, "running"));
  publishFine("120 Exceso de velocidad");
  ASSERT_TRUE(pageShows(kOverlayCards, R"(["Exceso de velocidad | -120 €"])"));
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
  ASSERT_TRUE(pageShows(kOverlayStatus, "running"));
  FinesPoller poller;
  publishFine("120 Exceso de velocidad");
  publishFine("300 Semáforo en rojo");
  publishFine("-5 Luces apagadas");
  ASSERT_TRUE(pageShows(kOverlayCards,
                        R"(["Luces apagadas | +5 €","Semáforo en rojo | -300 €","Exceso de velocidad | -120 €"])"));
  EXPECT_EQ(poller.amountsOnceTaken(3), (std::vector<std::int64_t>{120, 300, -5}));
}

// Loaded again, the overlay goes on after the last fine it showed: the ones that came
// while it was away appear, and none twice.
TEST_F(BrowserTest, OverlayLoadedAgainMidStreamShowsEveryFineOnce) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage(overlayUrl()));
  ASSERT_TRUE(pageShows(kOverlayStatus, "running"));
  publishFine("101 Carga excesiva");
  publishFine("102 Carga excesiva");
  ASSERT_TRUE(pageShows(kOverlayCards, R"(["Carga excesiva | -102 €","Carga excesiva | -101 €"])"));

  ASSERT_TRUE(page_->navigate("about:blank"));
  ASSERT_TRUE(pageShows("document.URL", "about:blank"));
  publishFine("103 Carga excesiva");
  publishFine("104 Carga excesiva");
  ASSERT_TRUE(page_->navigate(overlayUrl()));
  ASSERT_TRUE(pageShows(kOverlayCards, R"(["Carga excesiva | -104 €","Carga excesiva | -103 €"])"));

  // Reloaded: only a fine that comes after the reload is shown.
  ASSERT_TRUE(page_->evaluate("window.beforeReload = 'yes'"));
  ASSERT_TRUE(page_->evaluate("setTimeout(() => location.reload(), 0)"));
  ASSERT_TRUE(pageShows("window.beforeReload", "undefined"));
  publishFine("105 Carga excesiva");
  ASSERT_TRUE(pageShows(kOverlayCards, R"(["Carga excesiva | -105 €"])"));
  EXPECT_EQ(amountsIn(bodyOf("/fines")), (std::vector<std::int64_t>{101, 102, 103, 104, 105}));
}

// The newest card's title, how many cards lie partly outside the page, and how many words
// of the cards' texts are broken across lines or run past the page's edge: each word's
// boxes, one per line it takes, measured in the page.
constexpr std::string_view kNewestCardAndCutOnes = R"((() => {
  const cards = [...document.querySelectorAll('.card:not(.leaving)')];
  const outside = box => box.top < 0 || box.bottom > innerHeight || box.left < 0 || box.right > innerWidth;
  const cut = cards.filter(card => outside(card.getBoundingClientRect()));
  let broken = 0;
  for (const node of document.querySelectorAll('.card:not(.leaving) span, #status')) {
    const text = node.firstChild;
    if (!text || text.nodeType !== Node.TEXT_NODE) continue;
    for (const match of text.data.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(text, match.index);
      range.setEnd(text, match.index + match[0].length);
      const boxes = [...range.getClientRects()];
      if (new Set(boxes.map(box => Math.round(box.top))).size > 1 || boxes.some(outside)) ++broken;
    }
  }
  return (cards[0]?.querySelector('.title').textContent ?? 'none') + ' | ' + cut.length + ' cut | ' + broken + ' broken';
})())";

// The newest card's title, and whether its text and the card stay inside the card's plate
// and the page.
constexpr std::string_view kNewestTitleInItsPlate = R"((() => {
  const card = document.querySelector('.card:not(.leaving)');
  const title = card?.querySelector('.title');
  if (!title) return 'none';
  const plate = card.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(title);
  const text = range.getBoundingClientRect();
  const inside = text.left >= plate.left && text.right <= plate.right && plate.left >= 0 && plate.right <= innerWidth &&
                 title.scrollWidth <= title.clientWidth + 1;
  return title.textContent + ' | ' + (inside ? 'inside' : 'spills');
})())";

// Streaming software shows a browser source's box and nothing below it: in a burst the
// newest card must be whole in it, whatever came before, at every scale, and no word
// broken inside itself; a scale too large for the box is made to fit.
TEST_F(BrowserTest, ServedOverlayKeepsTheNewestOfABurstWholeInItsBox) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage("about:blank"));
  int fine = 0;
  for (const std::string_view scale : {"1", "2", "4"}) {
    ASSERT_TRUE(page_->navigate(servedOverlayUrl("&events=fine,ferry&scale=" + std::string(scale))));
    ASSERT_TRUE(pageShows("innerWidth + 'x' + innerHeight", "500x700"));
    ASSERT_TRUE(pageShows(kOverlayStatus, "running")) << scale;
    // Offences near the field's 32 bytes, for cards as tall as they come.
    for (int i = 1; i <= 10; ++i)
      publishFine(std::to_string(100 + ++fine) + " Conducción temeraria, aviso " + std::to_string(10 + i));
    EXPECT_TRUE(pageShows(kNewestCardAndCutOnes, "Conducción temeraria, aviso 20 | 0 cut | 0 broken")) << scale;
    // A port's name of one word as long as the field holds fits its plate, broken if it must.
    const std::string port(64, 'W');
    publish("ferry 440 " + port + " Dover 1 2");
    EXPECT_TRUE(pageShows(kNewestTitleInItsPlate, port + " → Dover | inside")) << scale;
  }
  EXPECT_EQ(amountsIn(bodyOf("/fines")).size(), 30u) << "the overlay only watches";
}

// Sample cards say so, show the events asked for, and give way to the first real one.
TEST_F(BrowserTest, OverlayDemoGivesWayToTheFirstRealEvent) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage(servedOverlayUrl("&demo&events=toll")));
  ASSERT_TRUE(pageShows(kOverlayStatus, "running"));
  constexpr std::string_view kinds =
      "[...new Set([...document.querySelectorAll('.card:not(.leaving)')].map("
      "card => card.dataset.type + ' ' + card.querySelector('.sample').innerText))].join()";
  ASSERT_TRUE(pageShows(kinds, "toll MUESTRA"));
  publish("toll 15");
  EXPECT_TRUE(pageShows(kinds, "toll "));
  EXPECT_TRUE(pageShows("String(document.querySelectorAll('.card').length)", "1"));
}

// Seven overlays and the status page in one browser, each with its stream open, leave
// the service's other pages reachable: a browser holds at most six HTTP streams to a host.
TEST_F(BrowserTest, ManyOverlaysAndTheStatusPageLeaveTheServiceReachable) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage("http://127.0.0.1:25556/"));
  ASSERT_TRUE(pageShows("document.body.dataset.live", "true"));
  ASSERT_TRUE(page_->evaluate(R"((() => {
    for (let i = 0; i < 7; ++i) {
      const frame = document.createElement('iframe');
      frame.src = '/overlay?seconds=3600&events=all';
      document.body.append(frame);
    }
    return 'added';
  })())"));
  ASSERT_TRUE(
      pageShows("String([...document.querySelectorAll('iframe')].filter("
                "frame => frame.contentDocument?.getElementById('status')?.dataset.state === 'running').length)",
                "7"));
  ASSERT_TRUE(page_->evaluate(R"(Promise.all(['/health', '/'].map(path => fetch(path).then(answer => answer.text())))
      .then(([health, page]) => { window.loaded = health.trim() + ' ' + page.includes('<h1>Brantholm</h1>'); }), 'asked')"));
  EXPECT_TRUE(pageShows("window.loaded", R"({"ok":true,"connected":true} true)"));
  publishFine("120 Exceso de velocidad");
  EXPECT_TRUE(
      pageShows("String([...document.querySelectorAll('iframe')].filter(frame => "
                "frame.contentDocument?.querySelector('.card .title')?.textContent === 'Exceso de velocidad').length)",
                "7"));
}

// The overlay shows the event types its URL asks for, each with its own label (in
// capitals above a line of its own), and the fines it was not asked for not at all.
TEST_F(BrowserTest, OverlayShowsTheEventTypesItsUrlAsksFor) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage(servedOverlayUrl("&events=toll,delivery")));
  ASSERT_TRUE(pageShows(kOverlayStatus, "running"));
  publish("toll 15");
  publishFine("120 Exceso de velocidad");
  publish("delivery 12345 420 0.1 812 611 1 0");
  ASSERT_TRUE(pageShows("[...document.querySelectorAll('.card:not(.leaving)')].map(card => card.dataset.type).join()",
                        "delivery,toll"));
  EXPECT_TRUE(pageShows(
      "[...document.querySelectorAll('.card:not(.leaving)')].map(card => card.innerText.replace(/\\s+/g, ' ')).join()",
      "ENTREGA 812 km +12.345 €,Peaje -15 €"));
}

TEST_F(BrowserTest, OverlayNamesAFineWithoutOffenceOnce) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage(servedOverlayUrl()));
  ASSERT_TRUE(pageShows(kOverlayStatus, "running"));
  publishFine("250");
  ASSERT_TRUE(
      pageShows("[...document.querySelectorAll('.card')].map(card => card.innerText.replace(/\\s+/g, ' ')).join()",
                "Multa -250 €"));
}

struct OverlayOptionCase {
  bool served;  // as the service serves it, else from its file with no service
  std::string options;
  std::string_view expression;
  std::string expected;
};

// What each URL option changes on the page, and how a value it cannot use is told.
TEST_F(BrowserTest, OverlayTakesItsOptionsFromTheUrl) {
  constexpr std::string_view statusShown = "getComputedStyle(document.getElementById('status')).display";
  constexpr std::string_view statusText = "document.getElementById('status').textContent";
  // Sample cards come one after another: the first three asked for are among those shown.
  constexpr std::string_view firstSamples =
      "String([...new Set([...document.querySelectorAll('.card .title')].map(title => title.textContent))].filter("
      "title => ['Exceso de velocidad', 'Peaje', 'Multa', 'Speeding', 'Toll', 'Fine'].includes(title)).sort())";
  constexpr std::string_view fontSize = "getComputedStyle(document.documentElement).fontSize";
  // The service reads the events asked for; the page shows why it refuses them.
  const auto refusalOf = [](std::string_view events) {
    std::string body = bodyOf("/events?events=" + std::string(events));
    EXPECT_TRUE(body.starts_with("unknown event type in events=")) << body;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    return body;
  };
  ASSERT_NO_FATAL_FAILURE(openPage("about:blank"));
  std::vector<OverlayOptionCase> cases = {
      {false, "", statusShown, "flex"},
      {false, "&status=off", statusShown, "none"},
      {false, "&STATUS=Off", statusShown, "none"},
      {false, "&status=on", statusShown, "flex"},
      {false, "", statusText, "Brantholm no responde"},
      {false, "&lang=en", statusText, "Brantholm not responding"},
      {false, "&lang=EN", statusText, "Brantholm not responding"},
      {false, "&lang=De", statusText, "Brantholm antwortet nicht"},
      {false, "&lang=fr", statusText, "Brantholm ne répond pas"},
      {false, "&lang=PL", statusText, "Brantholm nie odpowiada"},
      {false, "&lang=pt-br", statusText, "Brantholm não responde"},
      // No property of a plain object is taken for a language; what is not one is told.
      {false, "&lang=__proto__", statusText, "Valor desconocido: lang=__proto__"},
      {false, "&lang=constructor", statusText, "Valor desconocido: lang=constructor"},
      {false, "&lang=toString", statusText, "Valor desconocido: lang=toString"},
      {false, "&lang=pt", statusText, "Valor desconocido: lang=pt"},
      // A typo is told as the option's error, not as an outage, even with the pill off.
      {false, "&event=fine", statusText, "Opción desconocida: event"},
      {false, "&scale=diez", statusText, "No es un número: scale=diez"},
      {false, "&view=total", statusText, "Valor desconocido: view=total"},
      {false, "&status=hide", statusText, "Valor desconocido: status=hide"},
      {false, "&status=false&lang=en", statusText, "Unknown value: status=false"},
      {false, "&demo=0", statusText, "Valor desconocido: demo=0"},
      {false, "&demo=off&status=off", statusText, "Valor desconocido: demo=off"},
      {false, "&events=fine&events=toll", statusText, "Opción repetida: events"},
      {false, "&events=fine&Events=toll&lang=de", statusText, "Option doppelt angegeben: events"},
      {false, "", "String(document.querySelectorAll('.card').length)", "0"},
      {false, "&scale=2", fontSize, "32px"},
      {false, "&Scale=0.1", fontSize, "4px"},
      // Too large for a box 500 wide: as large as fits.
      {false, "&scale=4", fontSize, "32px"},
      {true, "&events=fine,toll&status=off", statusShown, "none"},
      {true, "&demo", firstSamples, "Exceso de velocidad,Multa"},
      {true, "&demo&lang=en", firstSamples, "Fine,Speeding"},
      {true, "&demo&events=fine, tolls", firstSamples, "Exceso de velocidad,Multa,Peaje"},
      {true, "&demo", "document.querySelector('.card .sample').innerText", "MUESTRA"},
      {true, "&demo=0", "String(document.querySelectorAll('.card').length)", "0"},
  };
  for (const bool served : {false, true}) {
    if (served) {
      ASSERT_NO_FATAL_FAILURE(startService(true));
      activate(12);
      cases.push_back({true, "&events=multa", statusText, refusalOf("multa")});
      cases.push_back({true, "&events=fine,multa&status=off&lang=en", statusText, refusalOf("fine,multa")});
    }
    for (const OverlayOptionCase& option : cases) {
      if (option.served != served) continue;
      ASSERT_TRUE(page_->navigate(served ? servedOverlayUrl(option.options) : overlayUrl(option.options)));
      EXPECT_TRUE(pageShows(option.expression, option.expected)) << option.options;
    }
  }
}

// The least contrast of any text on the overlay against its plate, over a white scene and
// a black one (WCAG's ratio).
constexpr std::string_view kLeastContrast = R"((() => {
  const rgba = color => color.match(/[\d.]+/g).map(Number);
  const channel = value => (value /= 255) <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const over = (top, bottom) => [0, 1, 2].map(i => top[i] * (top[3] ?? 1) + bottom[i] * (1 - (top[3] ?? 1)));
  const plateOf = element => {
    for (; element; element = element.parentElement) {
      const color = rgba(getComputedStyle(element).backgroundColor);
      if ((color[3] ?? 1) > 0) return color;
    }
    return [0, 0, 0, 0];
  };
  const texts = [...document.querySelectorAll('#status, .label, .title, .amount')].filter(e => e.textContent);
  let least = Infinity;
  for (const element of texts) {
    for (const scene of [[255, 255, 255], [0, 0, 0]]) {
      const back = over(plateOf(element), scene);
      const [light, dark] = [luminance(over(rgba(getComputedStyle(element).color), back)), luminance(back)].sort((a, b) => b - a);
      least = Math.min(least, (light + 0.05) / (dark + 0.05));
    }
  }
  return texts.length >= 10 && least >= 4.5 ? 'readable' : texts.length + ' texts, least ' + least.toFixed(2);
})())";

TEST_F(BrowserTest, OverlayTextsStayReadableOverAnyScene) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage(servedOverlayUrl("&demo&events=all")));
  ASSERT_TRUE(pageShows(kLeastContrast, "readable"));
}

constexpr std::string_view kStatusPage =
    "document.getElementById('game').textContent + ' | ' + document.getElementById('count').textContent + ' | ' + "
    "[...document.querySelectorAll('#latest li')].map(li => li.textContent).join()";
constexpr std::string_view kStatusTotals =
    "[...document.querySelectorAll('#totals li')].map(li => li.innerText.replace(/\\s+/g, ' ')).join(', ')";
constexpr std::string_view kServiceNotice =
    "getComputedStyle(document.getElementById('service')).display !== 'none' ? "
    "document.getElementById('service').textContent : 'hidden'";

// The page at "/" tells what the service saw before it was opened, and keeps up after.
TEST_F(BrowserTest, StatusPageShowsTheGameAndTheRunsFinesLive) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  publishFine("120 Exceso de velocidad");
  ASSERT_NO_FATAL_FAILURE(openPage("http://127.0.0.1:25556/"));
  ASSERT_TRUE(pageShows(kStatusPage, "Juego conectado · Euro Truck Simulator 2 | 1 | Exceso de velocidad: 120 €"));
  // Once its stream is open, a fine shows without a reload.
  ASSERT_TRUE(pageShows("document.body.dataset.live", "true"));
  ASSERT_TRUE(page_->evaluate("window.beforeFine = 'yes'"));
  publishFine("-5");
  ASSERT_TRUE(
      pageShows(kStatusPage, "Juego conectado · Euro Truck Simulator 2 | 2 | Multa: -5 €,Exceso de velocidad: 120 €"));
  EXPECT_EQ(page_->evaluate("window.beforeFine"), "yes");

  ASSERT_TRUE(page_->navigate("http://127.0.0.1:25556/?lang=en"));
  ASSERT_TRUE(
      pageShows(kStatusPage, "Game connected · Euro Truck Simulator 2 | 2 | Fine: -€5,Exceso de velocidad: €120"));
  EXPECT_EQ(page_->evaluate("document.querySelector('dd code').textContent"), "http://127.0.0.1:25556/overlay");

  // What the address asks that the page cannot take is told, as on the overlay.
  constexpr std::string_view optionsNotice =
      "document.getElementById('options').hidden ? 'hidden' : document.getElementById('options').textContent";
  ASSERT_TRUE(page_->navigate("http://127.0.0.1:25556/?LANG=EN&theme=dark"));
  EXPECT_TRUE(pageShows(optionsNotice, "Unknown option: theme"));
  ASSERT_TRUE(page_->navigate("http://127.0.0.1:25556/?lang=xx"));
  EXPECT_TRUE(pageShows(optionsNotice, "Valor desconocido: lang=xx"));
  ASSERT_TRUE(page_->navigate("http://127.0.0.1:25556/?lang=pl"));
  EXPECT_TRUE(pageShows(optionsNotice, "hidden"));
}

// A page that shows this run's totals, and what it shows of them across a stop and a
// restart of the service.
struct RunTotalsPageCase {
  std::string_view url;
  std::string_view totals;
  std::string_view twoGames;  // after a run of both games
  std::string_view none;      // once the service is back, before the new run's first event
  std::string_view newFine;   // after the new run's first fine
  std::string_view down;      // an expression, "down" while the service does not answer
};

constexpr std::string_view kOverlayTotals =
    "[...document.querySelectorAll('#totals li')].map(li => li.innerText.replace(/\\s+/g, ' ')).join(', ')";

constexpr RunTotalsPageCase kRunTotalsPages[] = {
    {"http://127.0.0.1:25556/", kStatusTotals,
     "Multas (1): 120 €, Peajes: 15 €, Multas (1): 9.223.372.036.854.775.807 $, Ingresos por entregas (1): 12.345 $, "
     "Penalizaciones por cancelación: 5000 $",
     "", "Multas (1): 75 $", "document.getElementById('service').hidden ? 'answers' : 'down'"},
    {"http://127.0.0.1:25556/overlay?view=totals&lang=en", kOverlayTotals,
     "Fines · 1 -€120, Tolls -€15, Fines · 1 -$9,223,372,036,854,775,807, Delivery income · 1 +$12,345, "
     "Cancellation penalties -$5,000",
     "Nothing this run yet", "Fines · 1 -$75", kOverlayStatus},
};

// Across a stop and a restart of the service each page says when it does not answer and
// starts over with the new run as soon as the service is back, before its first event;
// its totals keep currencies apart, in a run of both games.
TEST_F(BrowserTest, PagesTellTheRunAcrossAStopAndARestart) {
  ASSERT_NO_FATAL_FAILURE(openPage("about:blank"));
  for (const RunTotalsPageCase& page : kRunTotalsPages) {
    SCOPED_TRACE(page.url);
    publish("game ets2");
    ASSERT_NO_FATAL_FAILURE(startService(true));
    activate(12);
    publishFine("120 Exceso de velocidad");
    publish("toll 15");
    ASSERT_TRUE(page_->navigate(std::string(page.url)));
    ASSERT_TRUE(pageShows(page.down, page.down == kOverlayStatus ? "running" : "answers"));
    // Another game is another session of the publisher: its first event follows the
    // change, once the service has seen it.
    ASSERT_TRUE(page_->evaluate(R"((() => {
      window.gameWatch = new EventSource('/events');
      window.gameWatch.addEventListener('health', message => { window.gameSeen = JSON.parse(message.data).game; });
      return 'watching';
    })())"));
    publish("game ats");
    ASSERT_TRUE(pageShows("window.gameSeen", "ats"));
    ASSERT_TRUE(page_->evaluate("window.gameWatch.close(), 'closed'"));
    publishFine("9223372036854775807 Exceso de velocidad");
    publish("delivery 12345 420 0.1 812 611 1 0");
    publish("cancel 5000");
    ASSERT_TRUE(pageShows(page.totals, page.twoGames));

    service_.reset();
    ASSERT_TRUE(pageShows(page.down, "down"));
    ASSERT_NO_FATAL_FAILURE(startService(true));
    ASSERT_TRUE(pageShows(page.down, page.down == kOverlayStatus ? "running" : "answers"));
    ASSERT_TRUE(pageShows(page.totals, page.none));
    publish("active 0");
    publish("active 1");
    publishFine("75 Luces apagadas");
    ASSERT_TRUE(pageShows(page.totals, page.newFine));
    service_.reset();
  }
}

// The status page's own lines across the same stop and restart: the game it no longer
// claims, the notice, the count.
TEST_F(BrowserTest, StatusPageTellsTheServiceGoneAndBack) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  publishFine("120 Exceso de velocidad");
  ASSERT_NO_FATAL_FAILURE(openPage("http://127.0.0.1:25556/"));
  ASSERT_TRUE(pageShows("document.body.dataset.live", "true"));
  EXPECT_TRUE(pageShows(kServiceNotice, "hidden"));
  service_.reset();
  ASSERT_TRUE(pageShows(kServiceNotice,
                        "Brantholm no responde: no está abierto, o se ha cerrado. Esta página lo sigue buscando."));
  EXPECT_TRUE(pageShows("document.getElementById('game').dataset.state", "unknown"));
  ASSERT_NO_FATAL_FAILURE(startService(true));
  ASSERT_TRUE(pageShows(kServiceNotice, "hidden"));
  ASSERT_TRUE(pageShows("document.getElementById('count').textContent", "0"));
  publish("active 0");
  publish("active 1");
  publishFine("75 Luces apagadas");
  EXPECT_TRUE(pageShows(kStatusPage, "Juego conectado · Euro Truck Simulator 2 | 1 | Luces apagadas: 75 €"));
}

// What a page says of the game: the status page's line and its notice of a problem, or
// the overlay's pill.
constexpr std::string_view kStatusGame =
    "(document.getElementById('game').hidden ? 'no game line' : document.getElementById('game').textContent) + ' | ' "
    "+ (document.getElementById('problem').hidden ? 'no problem' "
    ": document.getElementById('problem').textContent)";

// A page and what it says in each state of the game, in the order the game goes through them.
struct GameStatePageCase {
  std::string_view url;
  std::string_view expression;
  std::string_view running;
  std::string_view paused;
  std::string_view stopped;
  std::string_view waiting;
};

constexpr GameStatePageCase kGameStatePages[] = {
    {"http://127.0.0.1:25556/", kStatusGame, "Juego conectado · Euro Truck Simulator 2 | no problem",
     "Juego en pausa · Euro Truck Simulator 2 | no problem",
     "Juego detenido o sin responder: su telemetría ya no cambia · Euro Truck Simulator 2 | no problem",
     "Esperando al juego: su telemetría no aparece | no problem"},
    {"http://127.0.0.1:25556/?lang=en", kStatusGame, "Game connected · Euro Truck Simulator 2 | no problem",
     "Game paused · Euro Truck Simulator 2 | no problem",
     "Game stopped or not answering: its telemetry no longer changes · Euro Truck Simulator 2 | no problem",
     "Waiting for the game: its telemetry is not there | no problem"},
    {"http://127.0.0.1:25556/overlay", kOverlayStatusText, "Juego conectado", "Juego en pausa",
     "Juego detenido o sin responder: su telemetría ya no cambia", "Esperando al juego: su telemetría no aparece"},
    {"http://127.0.0.1:25556/overlay?lang=de", kOverlayStatusText, "Spiel verbunden", "Spiel pausiert",
     "Spiel beendet oder antwortet nicht: seine Telemetrie ändert sich nicht mehr",
     "Warte auf das Spiel: seine Telemetrie ist nicht da"},
};

// Each page follows the game live, from running to paused, to stopped and to gone.
TEST_F(BrowserTest, PagesFollowTheGameFromRunningToPausedToStoppedToGone) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  ASSERT_NO_FATAL_FAILURE(openPage("about:blank"));
  for (const GameStatePageCase& page : kGameStatePages) {
    SCOPED_TRACE(page.url);
    activate(12);
    ASSERT_TRUE(page_->navigate(std::string(page.url)));
    ASSERT_TRUE(pageShows(page.expression, page.running));
    publish("pause 1");
    ASSERT_TRUE(pageShows(page.expression, page.paused));
    publish("pause 0");
    ASSERT_TRUE(pageShows(page.expression, page.running));
    publish("active 0");
    ASSERT_TRUE(pageShows(page.expression, page.stopped));
    publish("remove");
    ASSERT_TRUE(pageShows(page.expression, page.waiting));
    publish("create");
    publish("game ets2");
  }
}

struct GameProblemPageCase {
  std::string_view url;
  std::string_view expression;
  // What the page says with the block's size, and without it from a service that does
  // not tell it; the system's own words are no part of either.
  std::string_view sized;
  std::string_view unsized;
  std::string_view waiting;
};

// `expression`'s value, or "told" when it is one of `texts`.
std::string toldAs(std::string_view expression, std::initializer_list<std::string_view> texts) {
  std::string told = "[";
  for (const std::string_view text : texts) {
    appendJsonString(told, text);
    told += ',';
  }
  told += "].includes(" + std::string(expression) + ") ? 'told' : " + std::string(expression);
  return told;
}

// A block too small for the service: each page says what is wrong and what to do, until
// the block goes.
TEST_F(BrowserTest, PagesSayWhatToDoAboutABlockTooSmall) {
  const GameProblemPageCase cases[] = {
      {"http://127.0.0.1:25556/", kStatusGame,
       "no game line | El bloque de telemetría del juego tiene 4096 bytes y se necesitan 32.768: actualiza el plugin "
       "de telemetría del juego.",
       "no game line | El bloque de telemetría del juego es más pequeño de lo esperado: actualiza el plugin de "
       "telemetría del juego.",
       "Esperando al juego: su telemetría no aparece | no problem"},
      {"http://127.0.0.1:25556/?lang=en", kStatusGame,
       "no game line | The game's telemetry block holds 4,096 bytes where 32,768 are needed: update the game's "
       "telemetry plugin.",
       "no game line | The game's telemetry block is smaller than expected: update the game's telemetry plugin.",
       "Waiting for the game: its telemetry is not there | no problem"},
      {"http://127.0.0.1:25556/overlay", kOverlayStatusText,
       "El bloque de telemetría del juego tiene 4096 bytes y se necesitan 32.768: actualiza el plugin de telemetría "
       "del juego.",
       "El bloque de telemetría del juego es más pequeño de lo esperado: actualiza el plugin de telemetría del juego.",
       "Esperando al juego: su telemetría no aparece"},
  };
  // What the pages make of each shape of the health event's problem, in some languages.
  const std::pair<std::string_view, std::string_view> problems[] = {
      {"problemText(Brantholm.optionsOf('?lang=es').words, {reason: 'too-small', system: 'x', size: 4096, sizeAtMost: "
       "true, "
       "needed: 32768})",
       "El bloque de telemetría del juego tiene como mucho 4096 bytes y se necesitan 32.768: actualiza el plugin de "
       "telemetría del juego."},
      {"problemText(Brantholm.optionsOf('?lang=pl').words, {reason: 'too-small', size: 8192, sizeAtMost: true, needed: "
       "32768})",
       "Blok telemetrii gry ma rozmiar najwyżej 8192 B, a potrzeba 32 768 B: zaktualizuj wtyczkę telemetrii gry."},
      {"problemText(Brantholm.optionsOf('?lang=fr').words, {reason: 'too-small', system: 'x'})",
       "Le bloc de télémétrie du jeu est plus petit que prévu : mettez à jour le plugin de télémétrie du jeu."},
      {"problemText(Brantholm.optionsOf('?lang=pt-BR').words, {reason: 'too-small', size: '4096', needed: 32768})",
       "O bloco de telemetria do jogo é menor que o esperado: atualize o plugin de telemetria do jogo."},
      {"problemText(Brantholm.optionsOf('?lang=es').words, {reason: 'access-denied', system: 'OpenFileMapping: 5'})",
       "Brantholm no puede leer la telemetría del juego (OpenFileMapping: 5). Abre el juego y Brantholm con el mismo "
       "usuario, o los dos como administrador."},
  };
  ASSERT_NO_FATAL_FAILURE(openPage(overlayUrl()));
  for (const auto& [call, text] : problems)
    EXPECT_TRUE(pageShows("String(Brantholm." + std::string(call) + ")", text)) << call;

  publish("remove");
  CreatedBlock tooSmall = createPublishedBlock(4096);
  ASSERT_TRUE(tooSmall.block) << tooSmall.error;
  ASSERT_NO_FATAL_FAILURE(startService(false));
  for (const GameProblemPageCase& page : cases) {
    ASSERT_TRUE(page_->navigate(std::string(page.url)));
    EXPECT_TRUE(pageShows(toldAs(page.expression, {page.sized, page.unsized}), "told")) << page.url;
  }
  removePublishedBlock(tooSmall.block);
  for (const GameProblemPageCase& page : cases) {
    ASSERT_TRUE(page_->navigate(std::string(page.url)));
    EXPECT_TRUE(pageShows(page.expression, page.waiting)) << page.url;
  }
}

// The simulator's command for one event of `kind`, by the fields it carries.
std::string commandFor(const EventKind& kind) {
  const std::string command(kind.simulatorCommand);
  switch (kind.fields) {
    case EventFields::amountAlone: return command + " 300";
    case EventFields::offence: return command + " 120 Exceso de velocidad";
    case EventFields::ferryRoute:
    case EventFields::trainRoute: return command + " 440 Calais Dover 1 2";
    case EventFields::delivery: return command + " 12345 420 0.1 812 611 1 0";
  }
  return command;
}

// A page that shows each kind, and what of the kind's row it shows in each language.
struct KindPageCase {
  std::string_view path;   // the language's code follows
  std::string_view shown;  // each item's kind and words, newest first or in the kinds' order
  Wording EventKind::*wording;
  bool live;  // shows what comes while it is open, newest first; else the run's totals
};

constexpr KindPageCase kKindPages[] = {
    {"/overlay?seconds=3600&events=all&lang=",
     "[...document.querySelectorAll('.card:not(.leaving)')].map(card => card.dataset.type + ':' + "
     "(card.querySelector('.label').textContent || card.querySelector('.title').textContent)).join()",
     &EventKind::label, true},
    {"/overlay?view=totals&lang=",
     "[...document.querySelectorAll('#totals li')].map(li => li.dataset.type + ':' + "
     "li.querySelector('.title').textContent.split(' · ')[0]).join()",
     &EventKind::totalsHeading, false},
    {"/?lang=",
     "[...document.querySelectorAll('#totals li')].map(li => li.dataset.kind + ':' + "
     "li.querySelector('.kind').textContent).join()",
     &EventKind::totalsHeading, false},
};

// Every kind of the table, in every language the pages speak: its card on the overlay,
// its line in the totals view and on the status page.
TEST_F(BrowserTest, PagesShowEveryKindInEveryLanguage) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage("about:blank"));
  for (const PageLanguage& language : kPageLanguages) {
    std::string code(language.code);
    std::ranges::transform(code, code.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    for (const KindPageCase& page : kKindPages) {
      SCOPED_TRACE(std::string(page.path) + code);
      ASSERT_TRUE(page_->navigate("http://127.0.0.1:25556" + std::string(page.path) + code));
      std::vector<std::string> expected;
      for (const EventKind& kind : kEventKinds)
        expected.push_back(std::string(kind.name) + ':' + std::string((kind.*page.wording).*language.text));
      if (page.live) {
        ASSERT_TRUE(pageShows("document.getElementById('status').dataset.state", "running"));
        for (const EventKind& kind : kEventKinds) publish(commandFor(kind));
        std::ranges::reverse(expected);
      }
      std::string joined;
      for (const std::string& item : expected) joined += (joined.empty() ? "" : ",") + item;
      EXPECT_TRUE(pageShows(page.shown, joined));
    }
  }
}

// The same totals as an overlay, exact at any size.
TEST_F(BrowserTest, OverlayShowsThisRunsTotals) {
  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  publishFine("120 Exceso de velocidad");
  ASSERT_NO_FATAL_FAILURE(openPage(servedOverlayUrl("&view=totals")));
  ASSERT_TRUE(pageShows(kOverlayStatus, "running"));
  publishFine("9223372036854775807 Exceso de velocidad");
  publish("delivery 12345 420 0.1 812 611 1 0");
  EXPECT_TRUE(
      pageShows("[...document.querySelectorAll('#totals li')].map(li => li.innerText.replace(/\\s+/g, ' ')).join(', ')",
                "Multas · 2 -9.223.372.036.854.775.927 €, Ingresos por entregas · 1 +12.345 €"));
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

// A page of another origin on this computer reads every fine: by `/fines` with a header
// that needs a preflight, which takes them, or on the browser's own WebSocket, which
// leaves them for the one client that takes them.
struct OtherOriginPageCase {
  std::string_view path;
  std::string_view page;
  std::string_view readyTitle;
  bool takesTheFines;
};

TEST_F(BrowserTest, PageOfAnotherOriginReadsEveryFine) {
  const OtherOriginPageCase cases[] = {
      {"/reader.html", kPreflightedPage, "reader", true},
      {"/socket.html", kWebSocketPage, "open", false},
  };
  RouteTable routes;
  for (const OtherOriginPageCase& c : cases) {
    routes.emplace(std::string(c.path), [page = c.page] {
      return Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(page)};
    });
  }
  const ServerOnThread originServer(std::move(routes), 0);
  ASSERT_FALSE(originServer.listening.error) << originServer.listening.error.message();
  const std::string origin = "http://127.0.0.1:" + std::to_string(originServer.listening.endpoint.port());

  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  for (const OtherOriginPageCase& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_NO_FATAL_FAILURE(openPage(origin + std::string(c.path)));
    ASSERT_TRUE(pageShows("document.title", c.readyTitle));
    publishFine("120 Exceso de velocidad");
    publishFine("300 Semáforo en rojo");
    publishFine(R"(-5 <i>x</i> & "y")");
    ASSERT_TRUE(
        pageShows(kPageFines, R"(["Exceso de velocidad | 120","Semáforo en rojo | 300","<i>x</i> & \"y\" | -5"])"));
    if (c.takesTheFines) {
      expectNothingLeft();
    } else {
      EXPECT_EQ(amountsIn(bodyOf("/fines")), (std::vector<std::int64_t>{120, 300, -5})) << "the page took nothing";
    }
  }
}

// A page of another site, as any page the player visits is: it reads the stream, and
// tries every request a browser lets a page send to another address without asking it
// first (an image, a fetch it cannot read, a form), one that asks first, and the
// prefetch and prerender its speculation rules have the browser make on its own, at the
// service and at a recorder on the service's address that notes each request it gets.
constexpr std::string_view kNeighbourPage = R"(<!doctype html>
<meta charset="utf-8"><title>neighbour</title><ol id="fines"></ol>
<script>
  const list = document.getElementById("fines");
  const stream = new EventSource("http://127.0.0.1:25556/events");
  stream.onopen = () => { document.body.dataset.reading = "yes"; };
  stream.addEventListener("fine", (message) => {
    const fine = JSON.parse(message.data);
    const item = document.createElement("li");
    item.textContent = fine.offence + " | " + fine.amount;
    list.append(item);
  });
  let settled = 0;
  const done = () => { document.body.dataset.settled = String(++settled); };
  function takeFrom(origin) {
    const image = new Image();
    image.onload = image.onerror = done;
    image.src = origin + "/fines?image";
    fetch(origin + "/fines?no-cors", { mode: "no-cors" }).then(done, done);
    fetch(origin + "/fines?asked", { method: "POST", headers: { "X-Overlay": "take" } }).then(done, done);
    const frame = document.createElement("iframe");
    frame.name = "form-" + origin;
    document.body.append(frame);
    frame.onload = done;
    const form = document.createElement("form");
    form.method = "POST";
    form.action = origin + "/fines?form";
    form.target = frame.name;
    document.body.append(form);
    form.submit();
    const rules = document.createElement("script");
    rules.type = "speculationrules";
    rules.textContent = JSON.stringify({
      prefetch: [{ source: "list", urls: [origin + "/fines?prefetch"], eagerness: "immediate" }],
      prerender: [{ source: "list", urls: [origin + "/fines?prerender"], eagerness: "immediate" }],
    });
    document.body.append(rules);
  }
</script>
)";

TEST_F(BrowserTest, PageOfAnotherSiteReadsTheStreamButTakesNoFine) {
  std::mutex mutex;
  std::vector<std::string> recorded;  // each request's method, Sec-Fetch-Site and whether it is speculative
  RouteTable recorderRoutes;
  recorderRoutes.emplace("/fines", [&](const RequestHead& head) {
    const std::lock_guard lock(mutex);
    recorded.push_back(std::string(head.method) + " " + std::string(head.fetchSite) +
                       (head.speculative ? " speculative" : ""));
    return textReply(200, "[]\n");
  });
  const ServerOnThread recorder(std::move(recorderRoutes), 0);
  ASSERT_FALSE(recorder.listening.error) << recorder.listening.error.message();
  // Another loopback address is another site to the browser, as any other host is.
  const PageServer pageServer("127.0.0.2", std::string(kNeighbourPage));

  ASSERT_NO_FATAL_FAILURE(startService(true));
  activate(12);
  ASSERT_NO_FATAL_FAILURE(openPage("http://127.0.0.2:" + std::to_string(pageServer.port()) + "/neighbour.html"));
  ASSERT_TRUE(pageShows("document.body.dataset.reading", "yes"));
  publishFine("120 Exceso de velocidad");
  ASSERT_TRUE(pageShows(kPageFines, R"(["Exceso de velocidad | 120"])"));

  ASSERT_TRUE(page_->evaluate("takeFrom('http://127.0.0.1:25556'), takeFrom('http://127.0.0.1:" +
                              std::to_string(recorder.listening.endpoint.port()) + "')"));
  ASSERT_TRUE(pageShows("document.body.dataset.settled", "8"));
  // The speculative requests have no end a page can see; the service's were asked first.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (std::unique_lock lock(mutex); recorded.size() < 6 && std::chrono::steady_clock::now() < deadline;) {
    lock.unlock();
    std::this_thread::sleep_for(10ms);
    lock.lock();
  }
  {
    const std::lock_guard lock(mutex);
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, (std::vector<std::string>{"GET cross-site", "GET cross-site", "GET none speculative",
                                                  "GET none speculative", "POST cross-site", "POST cross-site"}))
        << "the browser sent each request, marked as coming from another site or as its own speculation";
  }
  EXPECT_EQ(amountsIn(bodyOf("/fines")), std::vector<std::int64_t>{120}) << "the page took nothing";
}

}  // namespace
}  // namespace brantholm::e2e
