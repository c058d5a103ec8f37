"use strict";

// What both pages share: the service's address, the words of each language, the page's
// options, money and numbers in the page's language, the game's state and problems, this
// run's totals and the connection to the event stream.
const Brantholm = (() => {
  // Served by the service, a page asks its own origin; opened from a file, the service's.
  const SERVED = location.protocol.startsWith("http");
  const SERVICE = SERVED ? location.origin : "http://127.0.0.1:25556";
  const REOPEN_AFTER_MS = 3000;

  const GAMES = { ets2: "Euro Truck Simulator 2", ats: "American Truck Simulator" };

  // One entry per language; the labels of the kinds come from the service's table of kinds.
  const WORDS = {
    "es": {
      locale: "es-ES",
      searching: "Buscando Brantholm…",
      running: "Juego conectado",
      paused: "Juego en pausa",
      stopped: "Juego detenido o sin responder: su telemetría ya no cambia",
      waiting: "Esperando al juego: su telemetría no aparece",
      unknown: "Estado del juego desconocido mientras Brantholm no responde",
      down: "Brantholm no responde",
      serviceGone: "Brantholm no responde: no está abierto, o se ha cerrado. Esta página lo sigue buscando.",
      accessDenied: "Brantholm no puede leer la telemetría del juego ({system}). Abre el juego y Brantholm con el mismo usuario, o los dos como administrador.",
      tooSmall: "El bloque de telemetría del juego tiene {size} bytes y se necesitan {needed}: actualiza el plugin de telemetría del juego.",
      tooSmallAtMost: "El bloque de telemetría del juego tiene como mucho {size} bytes y se necesitan {needed}: actualiza el plugin de telemetría del juego.",
      tooSmallUnsized: "El bloque de telemetría del juego es más pequeño de lo esperado: actualiza el plugin de telemetría del juego.",
      unknownOption: "Opción desconocida",
      unknownValue: "Valor desconocido",
      repeatedOption: "Opción repetida",
      notANumber: "No es un número",
      sample: "Muestra",
      sampleOffence: "Exceso de velocidad",
      noTotals: "Nada en esta sesión todavía",
      title: "Totales de esta sesión",
      nothingYet: "Nada todavía.",
      finesOfThisRun: "Multas de esta sesión",
      noneYet: "Ninguna todavía.",
      addresses: "Direcciones para otros programas",
      overlayAddress: "Overlay (fuente de navegador, 500×700)",
      totalsAddress: "Los totales de esta sesión, como overlay",
      webSocketAddress: "Eventos por WebSocket (bots de chat)",
      streamAddress: "Eventos por HTTP (Server-Sent Events)",
      finesAddress: "Multas pendientes, para un solo cliente que las recoge",
    },
    "en": {
      locale: "en-GB",
      searching: "Looking for Brantholm…",
      running: "Game connected",
      paused: "Game paused",
      stopped: "Game stopped or not answering: its telemetry no longer changes",
      waiting: "Waiting for the game: its telemetry is not there",
      unknown: "The game's state is unknown while Brantholm does not answer",
      down: "Brantholm not responding",
      serviceGone: "Brantholm is not answering: it is not running, or it has closed. This page keeps looking for it.",
      accessDenied: "Brantholm cannot read the game's telemetry ({system}). Run the game and Brantholm as the same user, or both as administrator.",
      tooSmall: "The game's telemetry block holds {size} bytes where {needed} are needed: update the game's telemetry plugin.",
      tooSmallAtMost: "The game's telemetry block holds at most {size} bytes where {needed} are needed: update the game's telemetry plugin.",
      tooSmallUnsized: "The game's telemetry block is smaller than expected: update the game's telemetry plugin.",
      unknownOption: "Unknown option",
      unknownValue: "Unknown value",
      repeatedOption: "Option given twice",
      notANumber: "Not a number",
      sample: "Sample",
      sampleOffence: "Speeding",
      noTotals: "Nothing this run yet",
      title: "This run's totals",
      nothingYet: "Nothing yet.",
      finesOfThisRun: "Fines of this run",
      noneYet: "None yet.",
      addresses: "Addresses for other programs",
      overlayAddress: "Overlay (browser source, 500×700)",
      totalsAddress: "This run's totals, as an overlay",
      webSocketAddress: "Events over WebSocket (chat bots)",
      streamAddress: "Events over HTTP (Server-Sent Events)",
      finesAddress: "Pending fines, for the one client that takes them",
    },
    "de": {
      locale: "de-DE",
      searching: "Suche Brantholm…",
      running: "Spiel verbunden",
      paused: "Spiel pausiert",
      stopped: "Spiel beendet oder antwortet nicht: seine Telemetrie ändert sich nicht mehr",
      waiting: "Warte auf das Spiel: seine Telemetrie ist nicht da",
      unknown: "Der Zustand des Spiels ist unbekannt, solange Brantholm nicht antwortet",
      down: "Brantholm antwortet nicht",
      serviceGone: "Brantholm antwortet nicht: Es läuft nicht oder wurde beendet. Diese Seite sucht weiter danach.",
      accessDenied: "Brantholm kann die Telemetrie des Spiels nicht lesen ({system}). Starte das Spiel und Brantholm als derselbe Benutzer oder beide als Administrator.",
      tooSmall: "Der Telemetrieblock des Spiels hat {size} Bytes, nötig sind {needed}: Aktualisiere das Telemetrie-Plugin des Spiels.",
      tooSmallAtMost: "Der Telemetrieblock des Spiels hat höchstens {size} Bytes, nötig sind {needed}: Aktualisiere das Telemetrie-Plugin des Spiels.",
      tooSmallUnsized: "Der Telemetrieblock des Spiels ist kleiner als erwartet: Aktualisiere das Telemetrie-Plugin des Spiels.",
      unknownOption: "Unbekannte Option",
      unknownValue: "Unbekannter Wert",
      repeatedOption: "Option doppelt angegeben",
      notANumber: "Keine Zahl",
      sample: "Beispiel",
      sampleOffence: "Geschwindigkeitsüberschreitung",
      noTotals: "In dieser Sitzung noch nichts",
      title: "Summen dieser Sitzung",
      nothingYet: "Noch nichts.",
      finesOfThisRun: "Bußgelder dieser Sitzung",
      noneYet: "Noch keine.",
      addresses: "Adressen für andere Programme",
      overlayAddress: "Overlay (Browserquelle, 500×700)",
      totalsAddress: "Die Summen dieser Sitzung als Overlay",
      webSocketAddress: "Ereignisse über WebSocket (Chatbots)",
      streamAddress: "Ereignisse über HTTP (Server-Sent Events)",
      finesAddress: "Offene Bußgelder, für den einen Client, der sie abholt",
    },
    "fr": {
      locale: "fr-FR",
      searching: "Recherche de Brantholm…",
      running: "Jeu connecté",
      paused: "Jeu en pause",
      stopped: "Jeu arrêté ou sans réponse\u00a0: sa télémétrie ne change plus",
      waiting: "En attente du jeu\u00a0: sa télémétrie est introuvable",
      unknown: "État du jeu inconnu tant que Brantholm ne répond pas",
      down: "Brantholm ne répond pas",
      serviceGone: "Brantholm ne répond pas\u00a0: il n'est pas lancé, ou il s'est fermé. Cette page continue de le chercher.",
      accessDenied: "Brantholm ne peut pas lire la télémétrie du jeu ({system}). Lancez le jeu et Brantholm avec le même utilisateur, ou tous les deux en tant qu'administrateur.",
      tooSmall: "Le bloc de télémétrie du jeu fait {size} octets alors qu'il en faut {needed}\u00a0: mettez à jour le plugin de télémétrie du jeu.",
      tooSmallAtMost: "Le bloc de télémétrie du jeu fait au plus {size} octets alors qu'il en faut {needed}\u00a0: mettez à jour le plugin de télémétrie du jeu.",
      tooSmallUnsized: "Le bloc de télémétrie du jeu est plus petit que prévu\u00a0: mettez à jour le plugin de télémétrie du jeu.",
      unknownOption: "Option inconnue",
      unknownValue: "Valeur inconnue",
      repeatedOption: "Option répétée",
      notANumber: "Pas un nombre",
      sample: "Exemple",
      sampleOffence: "Excès de vitesse",
      noTotals: "Rien encore dans cette session",
      title: "Totaux de cette session",
      nothingYet: "Rien pour l'instant.",
      finesOfThisRun: "Amendes de cette session",
      noneYet: "Aucune pour l'instant.",
      addresses: "Adresses pour d'autres programmes",
      overlayAddress: "Overlay (source navigateur, 500×700)",
      totalsAddress: "Les totaux de cette session, en overlay",
      webSocketAddress: "Événements par WebSocket (bots de chat)",
      streamAddress: "Événements par HTTP (Server-Sent Events)",
      finesAddress: "Amendes en attente, pour le seul client qui les récupère",
    },
    "pl": {
      locale: "pl-PL",
      searching: "Szukam Brantholma…",
      running: "Gra połączona",
      paused: "Gra wstrzymana",
      stopped: "Gra zatrzymana lub nie odpowiada: jej telemetria już się nie zmienia",
      waiting: "Czekam na grę: jej telemetria się nie pojawia",
      unknown: "Stan gry jest nieznany, dopóki Brantholm nie odpowiada",
      down: "Brantholm nie odpowiada",
      serviceGone: "Brantholm nie odpowiada: nie jest uruchomiony albo został zamknięty. Ta strona nadal go szuka.",
      accessDenied: "Brantholm nie może odczytać telemetrii gry ({system}). Uruchom grę i Brantholma jako ten sam użytkownik albo oba jako administrator.",
      tooSmall: "Blok telemetrii gry ma rozmiar {size} B, a potrzeba {needed} B: zaktualizuj wtyczkę telemetrii gry.",
      tooSmallAtMost: "Blok telemetrii gry ma rozmiar najwyżej {size} B, a potrzeba {needed} B: zaktualizuj wtyczkę telemetrii gry.",
      tooSmallUnsized: "Blok telemetrii gry jest mniejszy, niż powinien: zaktualizuj wtyczkę telemetrii gry.",
      unknownOption: "Nieznana opcja",
      unknownValue: "Nieznana wartość",
      repeatedOption: "Opcja podana dwa razy",
      notANumber: "To nie liczba",
      sample: "Przykład",
      sampleOffence: "Przekroczenie prędkości",
      noTotals: "W tej sesji jeszcze nic",
      title: "Sumy tej sesji",
      nothingYet: "Jeszcze nic.",
      finesOfThisRun: "Mandaty tej sesji",
      noneYet: "Jeszcze żadnych.",
      addresses: "Adresy dla innych programów",
      overlayAddress: "Nakładka (źródło przeglądarki, 500×700)",
      totalsAddress: "Sumy tej sesji jako nakładka",
      webSocketAddress: "Zdarzenia przez WebSocket (boty czatu)",
      streamAddress: "Zdarzenia przez HTTP (Server-Sent Events)",
      finesAddress: "Oczekujące mandaty, dla jednego klienta, który je odbiera",
    },
    "pt-BR": {
      locale: "pt-BR",
      searching: "Procurando o Brantholm…",
      running: "Jogo conectado",
      paused: "Jogo pausado",
      stopped: "Jogo parado ou sem responder: a telemetria dele não muda mais",
      waiting: "Aguardando o jogo: a telemetria dele não aparece",
      unknown: "Estado do jogo desconhecido enquanto o Brantholm não responde",
      down: "Brantholm não responde",
      serviceGone: "O Brantholm não responde: não está aberto ou foi fechado. Esta página continua procurando por ele.",
      accessDenied: "O Brantholm não consegue ler a telemetria do jogo ({system}). Abra o jogo e o Brantholm com o mesmo usuário, ou os dois como administrador.",
      tooSmall: "O bloco de telemetria do jogo tem {size} bytes e precisa de {needed}: atualize o plugin de telemetria do jogo.",
      tooSmallAtMost: "O bloco de telemetria do jogo tem no máximo {size} bytes e precisa de {needed}: atualize o plugin de telemetria do jogo.",
      tooSmallUnsized: "O bloco de telemetria do jogo é menor que o esperado: atualize o plugin de telemetria do jogo.",
      unknownOption: "Opção desconhecida",
      unknownValue: "Valor desconhecido",
      repeatedOption: "Opção repetida",
      notANumber: "Não é um número",
      sample: "Exemplo",
      sampleOffence: "Excesso de velocidade",
      noTotals: "Nada nesta sessão ainda",
      title: "Totais desta sessão",
      nothingYet: "Nada ainda.",
      finesOfThisRun: "Multas desta sessão",
      noneYet: "Nenhuma ainda.",
      addresses: "Endereços para outros programas",
      overlayAddress: "Overlay (fonte de navegador, 500×700)",
      totalsAddress: "Os totais desta sessão, como overlay",
      webSocketAddress: "Eventos por WebSocket (bots de chat)",
      streamAddress: "Eventos por HTTP (Server-Sent Events)",
      finesAddress: "Multas pendentes, para o único cliente que as recolhe",
    },
  };
  const LANGUAGES = Object.keys(WORDS);

  // The page's options by name in lower case, each value trimmed; what cannot be taken is
  // listed in `errors`, in the page's words, rather than ignored.
  function optionsOf(search) {
    const values = new Map();
    const repeated = new Set();
    for (const [name, value] of new URLSearchParams(search)) {
      const key = name.trim().toLowerCase();
      if (values.has(key)) repeated.add(key);
      else values.set(key, value.trim());
    }
    const asked = language => LANGUAGES.find(code => code.toLowerCase() === language.toLowerCase());
    const language = asked(values.get("lang") ?? "es");
    const words = WORDS[language ?? "es"];
    const errors = [...repeated].map(name => `${words.repeatedOption}: ${name}`);
    if (!language) errors.push(`${words.unknownValue}: lang=${values.get("lang")}`);
    return { values, language: language ?? "es", words, errors };
  }

  function checkNames(options, known) {
    for (const name of options.values.keys())
      if (!known.includes(name)) options.errors.push(`${options.words.unknownOption}: ${name}`);
  }

  // The option's value in lower case when it is one of `allowed`, else its fallback, told
  // as an error when the option was given.
  function choice(options, name, allowed, fallback) {
    if (!options.values.has(name)) return fallback;
    const value = options.values.get(name).toLowerCase();
    if (allowed.includes(value)) return value;
    options.errors.push(`${options.words.unknownValue}: ${name}=${options.values.get(name)}`);
    return fallback;
  }

  function number(options, name, fallback, least, most) {
    if (!options.values.has(name)) return fallback;
    const given = options.values.get(name);
    const asked = Number(given);
    if (given === "" || !Number.isFinite(asked)) {
      options.errors.push(`${options.words.notANumber}: ${name}=${given}`);
      return fallback;
    }
    return Math.min(Math.max(asked, least), most);
  }

  // Amounts come as digit strings and are formatted as BigInt: a double would round past
  // 2^53. `signed` shows a plus on what is not negative but zero.
  function money(words, digits, currency, signed = false) {
    if (digits === null) return "";
    const style = ["EUR", "USD"].includes(currency)
      ? { style: "currency", currency, currencyDisplay: "narrowSymbol", maximumFractionDigits: 0 }
      : {};
    return new Intl.NumberFormat(words.locale, { ...style, signDisplay: signed ? "exceptZero" : "auto" })
      .format(BigInt(digits));
  }

  function count(words, value) {
    return new Intl.NumberFormat(words.locale).format(value);
  }

  // The amount's digits as the event's text has them. A field's name cannot occur inside a
  // JSON string followed by a bare quote and colon, so the first match is the field.
  function digitsIn(text, field) {
    return new RegExp('"' + field + '":(-?\\d+)').exec(text)?.[1] ?? null;
  }

  function fill(text, values) {
    return text.replace(/\{(\w+)\}/g, (whole, name) => values[name] ?? whole);
  }

  // What the health event says of a block that is there but cannot be used; null for none.
  function problemText(words, problem) {
    if (problem?.reason === "access-denied") return fill(words.accessDenied, { system: String(problem.system ?? "") });
    if (problem?.reason !== "too-small") return null;
    if (!Number.isSafeInteger(problem.size) || !Number.isSafeInteger(problem.needed)) return words.tooSmallUnsized;
    return fill(problem.sizeAtMost === true ? words.tooSmallAtMost : words.tooSmall,
                { size: count(words, problem.size), needed: count(words, problem.needed) });
  }

  // The game's state where the health event tells it, else connected or not.
  function stateOf(health) {
    if (["waiting", "stopped", "paused", "running"].includes(health.state)) return health.state;
    return health.connected === true ? "running" : "waiting";
  }

  function gameName(game) {
    return Object.hasOwn(GAMES, game) ? GAMES[game] : "";
  }

  async function fetchJson(path) {
    const answer = await fetch(SERVICE + path, { cache: "no-store" });
    if (!answer.ok) throw new Error(path + ": " + answer.status);
    return answer.json();
  }

  // The kinds the service knows, in its order, by name.
  async function fetchKinds() {
    const table = await fetchJson("/kinds");
    return new Map(table.kinds.map(kind => [kind.name, kind]));
  }

  // This run's totals as a page shows them: by currency and kind, as BigInt, with the
  // run's token once an event has told it and the number and time of the last event
  // counted.
  function emptyRun() {
    return { token: null, last: 0, lastAt: "", byKey: new Map(), fines: [], finesKept: 5 };
  }

  function runOf(seed) {
    const run = emptyRun();
    run.last = seed.last;
    run.lastAt = seed.lastAt;
    run.finesKept = seed.finesKept;
    run.fines = seed.fines;
    for (const total of seed.totals)
      run.byKey.set(total.currency + "|" + total.kind, { count: BigInt(total.count), sum: BigInt(total.sum) });
    return run;
  }

  async function fetchRun() {
    return runOf(await fetchJson("/totals"));
  }

  // An event of a run the page has not shown starts a new one. Until an event has told the
  // page its run's token, the number and time of the last event counted tell: the same run
  // has that event at that time, and none later than it numbered before it.
  function isNewRun(run, token, number, at) {
    if (run.token !== null) return token !== run.token;
    if (run.last === 0) return false;
    return number === run.last ? at !== run.lastAt : number < run.last && at > run.lastAt;
  }

  // Counts a gameplay event into `run`, or into a new one when it is of another run;
  // returns the run, and whether the event was new to it.
  function countInto(run, kind, event, text) {
    const cut = event.id.lastIndexOf("-");
    const token = event.id.slice(0, cut);
    const number = Number(event.id.slice(cut + 1));
    if (isNewRun(run, token, number, event.at)) run = { ...emptyRun(), finesKept: run.finesKept };
    run.token = token;
    if (number <= run.last) return { run, counted: false };
    run.last = number;
    const currency = event.currency ?? "";
    const digits = digitsIn(text, kind.amount) ?? "0";
    const key = currency + "|" + kind.name;
    const total = run.byKey.get(key) ?? { count: 0n, sum: 0n };
    run.byKey.set(key, { count: total.count + 1n, sum: total.sum + BigInt(digits) });
    if (kind.name === "fine")
      run.fines = [{ offence: event.offence ?? "", amount: digits, currency }, ...run.fines].slice(0, run.finesKept);
    return { run, counted: true };
  }

  // The run's totals by currency code, then in the kinds' order.
  function totalsOf(run, kinds) {
    const order = [...kinds.keys()];
    return [...run.byKey]
      .map(([key, total]) => {
        const [currency, kind] = key.split("|");
        return { currency, kind: kinds.get(kind), count: total.count, sum: total.sum };
      })
      .filter(total => total.kind)
      .sort((a, b) => a.currency.localeCompare(b.currency) || order.indexOf(a.kind.name) - order.indexOf(b.kind.name));
  }

  async function serviceAnswers() {
    try {
      const answer = await fetch(SERVICE + "/health", { cache: "no-store" });
      return answer.ok && (await answer.json()).ok === true;
    } catch {
      return false;
    }
  }

  // Why the service refuses a stream, from the body of its answer, which neither a
  // WebSocket nor an EventSource can read; null when it takes it or does not answer.
  async function refusalOf(address) {
    const abort = new AbortController();
    try {
      const answer = await fetch(address, { cache: "no-store", signal: abort.signal });
      if (answer.status >= 400 && answer.status < 500) return (await answer.text()).trim() || String(answer.status);
      return null;
    } catch {
      return null;
    } finally {
      abort.abort();
    }
  }

  // Keeps one stream of events open: a WebSocket, for a browser holds at most six HTTP
  // streams to a host, which a few overlays would use up; the same events over HTTP only
  // where a WebSocket is refused. `page` gives:
  //   beforeOpen(): resolves to false when the service does not answer;
  //   query(): the stream's query, asked at each opening;
  //   types: the names of the events it asks for, with "health";
  //   onMessage(text), onOpen(), onDown(), onRefused(reason).
  function keepStreamOpen(page) {
    const retry = overHttp => {
      page.onDown();
      setTimeout(() => open(overHttp), REOPEN_AFTER_MS);
    };
    async function open(overHttp) {
      if (!(await page.beforeOpen())) return retry(overHttp);
      const path = "/events?" + page.query();
      const address = (overHttp ? SERVICE : SERVICE.replace(/^http/, "ws")) + path;
      let opened = false;
      const opening = () => { opened = true; page.onOpen(); };
      const closed = async () => {
        if (!opened && await serviceAnswers()) {
          const refusal = await refusalOf(SERVICE + path);
          if (refusal !== null) return page.onRefused(refusal);
          if (!overHttp) return open(true);
        }
        retry(overHttp);
      };
      if (overHttp) {
        const stream = new EventSource(address);
        stream.onopen = opening;
        for (const type of page.types) stream.addEventListener(type, message => page.onMessage(message.data));
        stream.onerror = () => {
          stream.close();
          closed();
        };
        return;
      }
      let socket;
      try {
        socket = new WebSocket(address);
      } catch {
        return open(true);
      }
      socket.onopen = opening;
      socket.onmessage = message => page.onMessage(message.data);
      socket.onclose = closed;
    }
    open(false);
  }

  return {
    SERVED, SERVICE, REOPEN_AFTER_MS, LANGUAGES, optionsOf, checkNames, choice, number, money, count, digitsIn,
    problemText, stateOf, gameName, fetchKinds, fetchRun, emptyRun, countInto, totalsOf, serviceAnswers,
    keepStreamOpen,
  };
})();
