#include "service/status_page.h"

#include <array>
#include <charconv>
#include <utility>

#include "capture/event_kinds.h"
#include "service/events/event_json.h"
#include "service/http/query_parameter.h"
#include "service/service_address.h"
#include "text/html_text.h"
#include "text/json_string.h"

namespace brantholm {
namespace {

// The words the server renders and the script goes on with, by key.
struct PageWords {
  std::string_view lang;
  std::string_view title;
  // Which of each kind's headings the totals take.
  std::string_view TotalsHeading::*heading;
  std::array<std::pair<std::string_view, std::string_view>, 12> keyed;
};

constexpr PageWords kSpanish{
    .lang = "es",
    .title = "Totales de esta sesión",
    .heading = &TotalsHeading::spanish,
    .keyed = {{
        {"running", "Juego conectado"},
        {"waiting", "Esperando al juego: su telemetría no aparece"},
        {"paused", "Juego en pausa"},
        {"stopped", "Juego detenido: su telemetría ya no cambia"},
        {"unknown", "Estado del juego desconocido mientras Brantholm no responde"},
        {"down", "Brantholm no responde: no está abierto, o se ha cerrado. Esta página lo sigue buscando."},
        {"accessDenied",
         "Brantholm no puede leer la telemetría del juego ({system}). Abre el juego y Brantholm "
         "con el mismo usuario, o los dos como administrador."},
        {"tooSmall",
         "El bloque de telemetría del juego es más pequeño de lo esperado ({system}). Actualiza el "
         "plugin de telemetría del juego."},
        {"finesOfThisRun", "Multas de esta sesión"},
        {"noneYet", "Ninguna todavía."},
        {"withoutOffence", "Multa"},
        {"nothingYet", "Nada todavía."},
    }},
};

constexpr PageWords kEnglish{
    .lang = "en",
    .title = "This run's totals",
    .heading = &TotalsHeading::english,
    .keyed = {{
        {"running", "Game connected"},
        {"waiting", "Waiting for the game: its telemetry is not there"},
        {"paused", "Game paused"},
        {"stopped", "Game stopped: its telemetry no longer changes"},
        {"unknown", "The game's state is unknown while Brantholm does not answer"},
        {"down", "Brantholm is not answering: it is not running, or it has closed. This page keeps looking for it."},
        {"accessDenied",
         "Brantholm cannot read the game's telemetry ({system}). Run the game and Brantholm as the "
         "same user, or both as administrator."},
        {"tooSmall",
         "The game's telemetry block is smaller than expected ({system}). Update the game's telemetry "
         "plugin."},
        {"finesOfThisRun", "Fines of this run"},
        {"noneYet", "None yet."},
        {"withoutOffence", "Fine"},
        {"nothingYet", "Nothing yet."},
    }},
};

// The kinds whose totals tell how many besides how much.
constexpr bool countShown(EventType type) { return type == EventType::fine || type == EventType::delivery; }

[[nodiscard]] std::string_view headingOf(EventType type, const PageWords& words) {
  return kindOf(type).totalsHeading.*words.heading;
}

[[nodiscard]] std::string_view word(const PageWords& words, std::string_view key) {
  for (const auto& [name, text] : words.keyed)
    if (name == key) return text;
  return {};
}

[[nodiscard]] std::string_view gameNameOf(Game game) {
  switch (game) {
    case Game::ets2: return "Euro Truck Simulator 2";
    case Game::ats: return "American Truck Simulator";
    case Game::unknown: break;
  }
  return {};
}

constexpr std::string_view kStyle = R"(<style>
  body { margin: 2rem auto; max-width: 42rem; padding: 0 1rem; font: 1rem/1.5 system-ui, "Segoe UI", sans-serif;
         color: #1d2129; background: #f6f7f9; }
  h1 { margin: 0 0 0.5rem; }
  #game { display: inline-block; padding: 0.25rem 0.75rem; border-radius: 999px; font-weight: 600;
          background: #fdecc8; color: #5c3d00; margin: 0; }
  #game[data-state="running"] { background: #d5f5e3; color: #0d4d2b; }
  #game[data-state="unknown"] { background: #e6e8ec; color: #3a3f4a; }
  #service, #problem { padding: 0.5rem 0.75rem; border-radius: 6px; background: #fde2df; color: #7a1a10;
                       font-weight: 600; }
  #service[hidden], #problem[hidden], #game[hidden] { display: none; }
  ul { padding-left: 1.5rem; }
  .amount { font-variant-numeric: tabular-nums; font-weight: 600; }
  dt { font-weight: 600; margin-top: 0.75rem; }
  dd { margin: 0; }
  code { user-select: all; background: #e6e8ec; padding: 0.1rem 0.4rem; border-radius: 4px; }
</style>
)";

// Keeps the page current from the event stream, with the words and the run the server
// rendered. Amounts stay digits (BigInt), exact at any size.
constexpr std::string_view kScript = R"js(<script>
"use strict";
(() => {
  const seed = JSON.parse(document.getElementById("run").textContent);
  const words = seed.words;
  const body = document.body;
  const element = id => document.getElementById(id);
  // Each kind by name: its heading, its amount's key, whether its count shows.
  const KINDS = new Map(seed.kinds.map(kind => [kind.name, kind]));
  const KIND_ORDER = [...KINDS.keys()];
  const REOPEN_AFTER_MS = 2000;
  // The run as shown: its token once an event has told it, the number of the last event
  // counted, the totals by currency and kind, the last fines.
  let run;
  function runOf(seed) {
    const totals = new Map();
    for (const total of seed.totals)
      totals.set(total.currency + "|" + total.kind, { count: BigInt(total.count), sum: BigInt(total.sum) });
    return { token: null, last: seed.last, lastAt: seed.lastAt, totals, fines: seed.fines };
  }

  function money(digits, currency) {
    const symbol = { EUR: "\u20ac", USD: "$" }[currency] ?? "";
    const negative = digits.startsWith("-");
    const magnitude = negative ? digits.slice(1) : digits;
    if (!symbol) return digits;
    return document.documentElement.lang === "en" ? (negative ? "-" : "") + symbol + magnitude : digits + " " + symbol;
  }

  function fill(template, values) {
    const item = element(template).content.firstElementChild.cloneNode(true);
    for (const [name, value] of Object.entries(values)) {
      if (name.startsWith("data-")) item.setAttribute(name, value);
      else item.querySelector("." + name).textContent = value;
    }
    return item;
  }

  function render() {
    const totals = [...run.totals].sort(([a], [b]) => {
      const [currencyA, kindA] = a.split("|"), [currencyB, kindB] = b.split("|");
      return currencyA.localeCompare(currencyB) || KIND_ORDER.indexOf(kindA) - KIND_ORDER.indexOf(kindB);
    });
    element("totals").replaceChildren(...totals.map(([key, total]) => {
      const [currency, kind] = key.split("|");
      return fill("total-item", {
        "data-currency": currency, "data-kind": kind, kind: KINDS.get(kind).heading,
        count: KINDS.get(kind).counted ? ` (${total.count})` : "", amount: money(String(total.sum), currency),
      });
    }));
    element("totals").hidden = totals.length === 0;
    element("no-totals").hidden = totals.length > 0;
    let fines = 0n;
    for (const [key, total] of run.totals) if (key.endsWith("|fine")) fines += total.count;
    element("count").textContent = String(fines);
    element("latest").replaceChildren(...run.fines.map(fine => fill("fine-item", {
      offence: fine.offence || words.withoutOffence, amount: money(fine.amount, fine.currency),
    })));
    element("latest").hidden = run.fines.length === 0;
    element("none").hidden = run.fines.length > 0;
  }

  const GAMES = { ets2: "Euro Truck Simulator 2", ats: "American Truck Simulator" };
  function showGame(health) {
    const game = element("game");
    const state = typeof health.state === "string" && Object.hasOwn(words, health.state) ? health.state
                : health.connected === true ? "running" : "waiting";
    game.dataset.state = state;
    const name = Object.hasOwn(GAMES, health.game) ? GAMES[health.game] : "";
    game.textContent = words[state] + (name && state !== "waiting" ? " \u00b7 " + name : "");
    const problem = element("problem");
    const reason = { "access-denied": "accessDenied", "too-small": "tooSmall" }[health.problem?.reason];
    problem.hidden = !reason;
    // A block that is there but cannot be used is not a game still awaited: the notice says it alone.
    game.hidden = Boolean(reason);
    problem.textContent = reason ? words[reason].replace("{system}", String(health.problem.system ?? "")) : "";
  }

  function showAnswering(answering) {
    body.dataset.live = String(answering);
    element("service").hidden = answering;
    if (answering) return;
    showGame({ state: "unknown" });
  }

  // The amount's digits as the event's text has them: a double would round past 2^53.
  function digitsOf(text, field) {
    return new RegExp('"' + field + '":(-?\\d+)').exec(text)?.[1] ?? "0";
  }

  function count(event, text) {
    const kind = event.type;
    const currency = event.currency ?? "";
    const digits = digitsOf(text, KINDS.get(kind).amount);
    const key = currency + "|" + kind;
    const total = run.totals.get(key) ?? { count: 0n, sum: 0n };
    run.totals.set(key, { count: total.count + 1n, sum: total.sum + BigInt(digits) });
    if (kind === "fine") run.fines = [{ offence: event.offence, amount: digits, currency }, ...run.fines].slice(0, seed.kept);
  }

  const emptyRun = () => runOf({ totals: [], fines: [], last: 0, lastAt: "" });
  // An event of a run the page has not shown resets it first. Until an event has told the
  // page its run's token, the number and time of the last event rendered tell: the same
  // run has that event at that time, and none later than it numbered before it.
  function newRun(token, number, at) {
    if (run.token !== null) return token !== run.token;
    if (run.last === 0) return false;
    return number === run.last ? at !== run.lastAt : number < run.last && at > run.lastAt;
  }

  function onGameplay(event, text) {
    const cut = event.id.lastIndexOf("-");
    const token = event.id.slice(0, cut);
    const number = Number(event.id.slice(cut + 1));
    if (newRun(token, number, event.at)) run = emptyRun();
    run.token = token;
    if (number <= run.last) return;
    run.last = number;
    count(event, text);
    render();
  }

  function onMessage(text) {
    let event;
    try { event = JSON.parse(text); } catch { return; }
    if (event?.type === "health") showGame(event);
    else if (typeof event?.id === "string" && KIND_ORDER.includes(event.type)) onGameplay(event, text);
  }

  function streamQuery() {
    return "events=all&after=" + encodeURIComponent(run.token === null ? "-" : run.token + "-" + run.last);
  }

  // The number of the last event the service has now, from the page it renders; null
  // while it does not answer.
  async function lastRendered() {
    try {
      const answer = await fetch(location.href, { cache: "no-store" });
      return answer.ok ? Number(/data-last-number="(\d+)"/.exec(await answer.text())?.[1] ?? 0) : null;
    } catch {
      return null;
    }
  }

  function retry(useEventSource) {
    showAnswering(false);
    setTimeout(() => connect(useEventSource), REOPEN_AFTER_MS);
  }

  let reconnecting = false;
  async function connect(useEventSource) {
    if (reconnecting) {
      // A service that came back with no event yet may be a new run: the page it renders says.
      const last = await lastRendered();
      if (last === null) return retry(useEventSource);
      if (last < run.last) { run = emptyRun(); render(); }
    }
    reconnecting = true;
    const address = "//" + location.host + "/events?" + streamQuery();
    let opened = false;
    const opening = () => { opened = true; showAnswering(true); };
    const closed = async () => {
      // Refused as a WebSocket while the service answers: the same events over HTTP.
      if (!opened && !useEventSource && (await lastRendered()) !== null) return connect(true);
      retry(useEventSource);
    };
    if (useEventSource) {
      const stream = new EventSource(address);
      stream.onopen = opening;
      for (const type of ["health", ...KIND_ORDER]) stream.addEventListener(type, message => onMessage(message.data));
      stream.onerror = () => { stream.close(); closed(); };
      return;
    }
    let socket;
    try { socket = new WebSocket((location.protocol === "https:" ? "wss:" : "ws:") + address); } catch { return connect(true); }
    socket.onopen = opening;
    socket.onmessage = message => onMessage(message.data);
    socket.onclose = closed;
  }

  run = runOf(seed);
  connect(false);
})();
</script>
)js";

void appendNumber(std::string& out, auto number) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void appendWide(std::string& out, WideAmount number) {
  if (number < 0) out += '-';
  WideMagnitude magnitude = number < 0 ? -static_cast<WideMagnitude>(number) : static_cast<WideMagnitude>(number);
  char digits[40];
  char* start = digits + sizeof digits;
  do {
    *--start = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  out.append(start, digits + sizeof digits);
}

// As the script's money(): "120 €" in Spanish, "€120" in English, digits alone when the
// game is not known.
void appendMoney(std::string& out, WideAmount amount, Game game, const PageWords& words) {
  const std::string_view symbol = game == Game::ets2 ? "€" : game == Game::ats ? "$" : "";
  if (symbol.empty() || words.lang == "es") {
    appendWide(out, amount);
    if (!symbol.empty()) (out += ' ') += symbol;
    return;
  }
  if (amount < 0) out += '-';
  out += symbol;
  appendWide(out, amount < 0 ? -amount : amount);
}

void appendGameLine(std::string& out, const StatusFacts& facts, const PageWords& words) {
  const std::string_view state = facts.connected ? "running" : "waiting";
  out += R"(<p id="service" hidden>)";
  appendHtmlText(out, word(words, "down"));
  out += "</p>\n<p id=\"game\" data-state=\"";
  out += state;
  out += "\">";
  appendHtmlText(out, word(words, state));
  if (facts.connected && facts.game != Game::unknown) {
    out += " · ";
    out += gameNameOf(facts.game);
  }
  out += "</p>\n<p id=\"problem\" hidden></p>\n";
}

void appendTotals(std::string& out, const RunTotals& totals, const PageWords& words) {
  out += "<h2>";
  appendHtmlText(out, words.title);
  out += "</h2>\n<p id=\"no-totals\"";
  const bool any = totals.lastNumber != 0;
  if (any) out += " hidden";
  out += '>';
  appendHtmlText(out, word(words, "nothingYet"));
  out += "</p>\n<ul id=\"totals\"";
  if (!any) out += " hidden";
  out += ">\n";
  // Sorted by currency code as the script does: none, EUR, USD.
  for (const Game game : {Game::unknown, Game::ets2, Game::ats}) {
    for (std::size_t kind = 0; kind < kEventTypes; ++kind) {
      const RunTotals::KindTotal& total = totals.of(game, static_cast<EventType>(kind));
      if (total.count == 0) continue;
      out += R"(<li data-currency=")";
      out += currencyOf(game);
      out += R"(" data-kind=")";
      out += nameOf(static_cast<EventType>(kind));
      out += R"("><span class="kind">)";
      appendHtmlText(out, headingOf(static_cast<EventType>(kind), words));
      out += R"(</span><span class="count">)";
      if (countShown(static_cast<EventType>(kind))) {
        out += " (";
        appendNumber(out, total.count);
        out += ')';
      }
      out += R"(</span>: <span class="amount">)";
      appendMoney(out, total.sum, game, words);
      out += "</span></li>\n";
    }
  }
  out += "</ul>\n";
}

void appendFines(std::string& out, const RunTotals& totals, const PageWords& words) {
  out += "<h2>";
  appendHtmlText(out, word(words, "finesOfThisRun"));
  out += R"(: <span id="count">)";
  appendNumber(out, totals.fineCount());
  out += "</span></h2>\n<p id=\"none\"";
  if (!totals.latestFines.empty()) out += " hidden";
  out += '>';
  appendHtmlText(out, word(words, "noneYet"));
  out += "</p>\n<ul id=\"latest\"";
  if (totals.latestFines.empty()) out += " hidden";
  out += ">\n";
  for (const GameplayEvent& fine : totals.latestFines) {
    out += R"(<li><span class="offence">)";
    appendHtmlText(out, fine.offence.empty() ? word(words, "withoutOffence") : std::string_view(fine.offence));
    out += R"(</span>: <span class="amount">)";
    appendMoney(out, fine.amount, fine.game, words);
    out += "</span></li>\n";
  }
  out += "</ul>\n";
}

// The one markup of an item, which the script fills; the server writes the same.
constexpr std::string_view kTemplates =
    R"(<template id="fine-item"><li><span class="offence"></span>: <span class="amount"></span></li></template>
<template id="total-item"><li><span class="kind"></span><span class="count"></span>: <span class="amount"></span></li></template>
)";

// The kinds as the script shows them, in the totals' order.
void appendKinds(std::string& out, const PageWords& words) {
  out += '[';
  const char* comma = "";
  for (const EventKind& kind : kEventKinds) {
    out += std::exchange(comma, ",");
    out += R"({"name":)";
    appendJsonString(out, kind.name);
    out += R"(,"heading":)";
    appendJsonString(out, kind.totalsHeading.*words.heading);
    out += R"(,"amount":)";
    appendJsonString(out, kind.amountName);
    out += R"(,"counted":)";
    out += countShown(kind.type) ? "true" : "false";
    out += '}';
  }
  out += ']';
}

void appendSeed(std::string& out, const RunTotals& totals, const PageWords& words) {
  out += R"(<script type="application/json" id="run">{"last":)";
  appendNumber(out, totals.lastNumber);
  out += R"(,"lastAt":)";
  std::string at;
  if (totals.lastNumber != 0) appendTimestamp(at, totals.lastAt);
  appendJsonString(out, at);
  out += R"(,"kept":)";
  appendNumber(out, RunTotals::kLatestKept);
  out += R"(,"kinds":)";
  appendKinds(out, words);
  out += R"(,"totals":[)";
  const char* comma = "";
  for (const Game game : {Game::unknown, Game::ets2, Game::ats}) {
    for (std::size_t kind = 0; kind < kEventTypes; ++kind) {
      const RunTotals::KindTotal& total = totals.of(game, static_cast<EventType>(kind));
      if (total.count == 0) continue;
      out += std::exchange(comma, ",");
      out += R"({"currency":")";
      out += currencyOf(game);
      out += R"(","kind":")";
      out += nameOf(static_cast<EventType>(kind));
      out += R"(","count":")";
      appendNumber(out, total.count);
      out += R"(","sum":")";
      appendWide(out, total.sum);
      out += "\"}";
    }
  }
  out += R"(],"fines":[)";
  comma = "";
  for (const GameplayEvent& fine : totals.latestFines) {
    out += std::exchange(comma, ",");
    out += R"({"offence":)";
    appendJsonString(out, fine.offence);
    out += R"(,"amount":")";
    appendNumber(out, fine.amount);
    out += R"(","currency":")";
    out += currencyOf(fine.game);
    out += "\"}";
  }
  out += R"(],"words":{)";
  comma = "";
  for (const auto& [key, text] : words.keyed) {
    out += std::exchange(comma, ",");
    appendJsonString(out, key);
    out += ':';
    appendJsonString(out, text);
  }
  out += "}}</script>\n";
}

void appendAddress(std::string& out, std::string_view what, std::string_view scheme, std::string_view path) {
  out += "<dt>";
  appendHtmlText(out, what);
  out += "</dt><dd><code>";
  out += scheme;
  out += "://";
  out += serviceAddressText();
  out += path;
  out += "</code></dd>\n";
}

void appendAddresses(std::string& out, const PageWords& words) {
  const bool english = words.lang == "en";
  out += "<h2>";
  appendHtmlText(out, english ? "Addresses for other programs" : "Direcciones para otros programas");
  out += "</h2>\n<dl>\n";
  appendAddress(out, english ? "Overlay (browser source, 500×700)" : "Overlay (fuente de navegador, 500×700)", "http",
                "/overlay");
  appendAddress(out, english ? "This run's totals, as an overlay" : "Los totales de esta sesión, como overlay", "http",
                "/overlay?view=totals");
  appendAddress(out, english ? "Events over WebSocket (chat bots)" : "Eventos por WebSocket (bots de chat)", "ws",
                "/events");
  appendAddress(out, english ? "Events over HTTP (Server-Sent Events)" : "Eventos por HTTP (Server-Sent Events)",
                "http", "/events");
  appendAddress(out,
                english ? "Pending fines, for the one client that takes them"
                        : "Multas pendientes, para un solo cliente que las recoge",
                "http", "/fines");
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
  page += "</head>\n<body data-last-number=\"";
  appendNumber(page, facts.totals.lastNumber);
  page += "\">\n<h1>Brantholm</h1>\n";
  appendGameLine(page, facts, words);
  appendTotals(page, facts.totals, words);
  appendFines(page, facts.totals, words);
  appendAddresses(page, words);
  page += kTemplates;
  appendSeed(page, facts.totals, words);
  page += kScript;
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace brantholm
