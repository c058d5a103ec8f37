#include "service/status_page.h"

#include <charconv>

#include "service/http/query_parameter.h"
#include "text/html_text.h"

namespace brantholm {
namespace {

struct PageWords {
  std::string_view lang;
  std::string_view connected;
  std::string_view waiting;
  std::string_view finesOfThisRun;
  std::string_view noFinesYet;
  std::string_view withoutOffence;
  std::string_view addresses;
  std::string_view overlay;
  std::string_view webSocket;
  std::string_view serverSentEvents;
  std::string_view takeFines;
};

constexpr PageWords kSpanish{
    .lang = "es",
    .connected = "Juego conectado",
    .waiting = "Esperando al juego: su telemetría no aparece",
    .finesOfThisRun = "Multas de esta sesión",
    .noFinesYet = "Ninguna todavía.",
    .withoutOffence = "Multa",
    .addresses = "Direcciones para otros programas",
    .overlay = "Overlay (fuente de navegador, 500×700)",
    .webSocket = "Eventos por WebSocket (bots de chat)",
    .serverSentEvents = "Eventos por HTTP (Server-Sent Events)",
    .takeFines = "Multas pendientes, para un solo cliente que las recoge",
};

constexpr PageWords kEnglish{
    .lang = "en",
    .connected = "Game connected",
    .waiting = "Waiting for the game: its telemetry is not there",
    .finesOfThisRun = "Fines of this run",
    .noFinesYet = "None yet.",
    .withoutOffence = "Fine",
    .addresses = "Addresses for other programs",
    .overlay = "Overlay (browser source, 500×700)",
    .webSocket = "Events over WebSocket (chat bots)",
    .serverSentEvents = "Events over HTTP (Server-Sent Events)",
    .takeFines = "Pending fines, for the one client that takes them",
};

constexpr std::string_view kStyle = R"(<style>
  body { margin: 2rem auto; max-width: 42rem; padding: 0 1rem; font: 1rem/1.5 system-ui, "Segoe UI", sans-serif;
         color: #1d2129; background: #f6f7f9; }
  h1 { margin: 0 0 0.5rem; }
  #game { display: inline-block; padding: 0.25rem 0.75rem; border-radius: 999px; font-weight: 600;
          background: #fdecc8; color: #5c3d00; }
  #game[data-connected="true"] { background: #d5f5e3; color: #0d4d2b; }
  ul { padding-left: 1.5rem; }
  .amount { font-variant-numeric: tabular-nums; font-weight: 600; }
  dt { font-weight: 600; margin-top: 0.75rem; }
  dd { margin: 0; }
  code { user-select: all; background: #e6e8ec; padding: 0.1rem 0.4rem; border-radius: 4px; }
</style>
)";

// Keeps the page current from the event stream, with the words the server chose.
constexpr std::string_view kScript = R"(<script>
"use strict";
(() => {
  const game = document.getElementById("game");
  const count = document.getElementById("count");
  const latest = document.getElementById("latest");
  const none = document.getElementById("none");
  const stream = new EventSource("/events");
  // Tells readers, people and tests alike, that what follows comes by itself.
  stream.addEventListener("open", () => { document.body.dataset.live = "true"; });
  stream.addEventListener("error", () => { document.body.dataset.live = "false"; });
  stream.addEventListener("health", event => {
    const connected = JSON.parse(event.data).connected === true;
    game.dataset.connected = connected;
    game.textContent = game.dataset[connected ? "connectedText" : "waitingText"];
  });
  stream.addEventListener("fine", event => {
    const fine = JSON.parse(event.data);
    count.textContent = Number(count.textContent) + 1;
    const item = document.createElement("li");
    const offence = document.createElement("span");
    offence.className = "offence";
    offence.textContent = fine.offence || latest.dataset.withoutOffence;
    const amount = document.createElement("span");
    amount.className = "amount";
    amount.textContent = fine.amount;
    item.append(offence, ": ", amount);
    latest.prepend(item);
    while (latest.children.length > Number(latest.dataset.kept)) latest.lastElementChild.remove();
    latest.hidden = false;
    none.hidden = true;
  });
})();
</script>
)";

constexpr std::string_view kAddress = "127.0.0.1:25556";

void appendNumber(std::string& out, auto number) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void appendGameLine(std::string& out, bool connected, const PageWords& words) {
  out += R"(<p id="game" data-connected=")";
  out += connected ? "true" : "false";
  out += R"(" data-connected-text=")";
  appendHtmlText(out, words.connected);
  out += R"(" data-waiting-text=")";
  appendHtmlText(out, words.waiting);
  out += R"(">)";
  appendHtmlText(out, connected ? words.connected : words.waiting);
  out += "</p>\n";
}

void appendFines(std::string& out, const FineTally& fines, const PageWords& words) {
  out += "<h2>";
  appendHtmlText(out, words.finesOfThisRun);
  out += R"(: <span id="count">)";
  appendNumber(out, fines.count);
  out += "</span></h2>\n<p id=\"none\"";
  if (!fines.latest.empty()) out += " hidden";
  out += '>';
  appendHtmlText(out, words.noFinesYet);
  out += "</p>\n<ul id=\"latest\" data-kept=\"";
  appendNumber(out, FineTally::kLatestKept);
  out += "\" data-without-offence=\"";
  appendHtmlText(out, words.withoutOffence);
  out += '"';
  if (fines.latest.empty()) out += " hidden";
  out += ">\n";
  for (const GameplayEvent& fine : fines.latest) {
    out += R"(<li><span class="offence">)";
    appendHtmlText(out, fine.offence.empty() ? words.withoutOffence : std::string_view(fine.offence));
    out += R"(</span>: <span class="amount">)";
    appendNumber(out, fine.amount);
    out += "</span></li>\n";
  }
  out += "</ul>\n";
}

void appendAddress(std::string& out, std::string_view what, std::string_view scheme, std::string_view path) {
  out += "<dt>";
  appendHtmlText(out, what);
  out += "</dt><dd><code>";
  out += scheme;
  out += "://";
  out += kAddress;
  out += path;
  out += "</code></dd>\n";
}

void appendAddresses(std::string& out, const PageWords& words) {
  out += "<h2>";
  appendHtmlText(out, words.addresses);
  out += "</h2>\n<dl>\n";
  appendAddress(out, words.overlay, "http", "/overlay");
  appendAddress(out, words.webSocket, "ws", "/events");
  appendAddress(out, words.serverSentEvents, "http", "/events");
  appendAddress(out, words.takeFines, "http", "/fines");
  out += "</dl>\n";
}

}  // namespace

PageLanguage pageLanguageOf(std::string_view query) {
  return queryParameter(query, "lang") == "en" ? PageLanguage::english : PageLanguage::spanish;
}

std::string renderStatusPage(const StatusFacts& facts, PageLanguage language) {
  const PageWords& words = language == PageLanguage::english ? kEnglish : kSpanish;
  std::string page = "<!doctype html>\n<html lang=\"";
  page += words.lang;
  page += "\">\n<head>\n<meta charset=\"utf-8\">\n<title>Brantholm</title>\n";
  page += kStyle;
  page += "</head>\n<body>\n<h1>Brantholm</h1>\n";
  appendGameLine(page, facts.connected, words);
  appendFines(page, facts.fines, words);
  appendAddresses(page, words);
  page += kScript;
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace brantholm
