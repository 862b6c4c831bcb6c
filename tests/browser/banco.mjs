// What every browser test needs: the test bridge with its own home folder, and headless Chromium with
// guards that fail a test on a console error, an uncaught exception, a policy violation or a request to
// anywhere but the bridge.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, mkdtemp, rm, symlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const BUILD = process.env.TESSARIL_BUILD_DIR || 'build/test';

// Starts tessaril-ponte-prova in a fresh home and answers its address once it listens. The bridge runs
// in that home, where the simulated maker's tool lies as a development copy, with a state folder of its
// own: it answers the firmware version question (and the other questions for the tool) from the
// simulated instrument the ports file lists. The programs folder "programmi" of that home is chosen as
// at an earlier start, so no first-run sheet asks for it; `primaVolta` leaves it unchosen. `argomenti`
// go on the bridge's command line. `casa`, the home of a bridge closed with `chiudi({ tieni: true })`,
// starts the program again on what the last run left.
export async function avviaPonte(ambiente = {}, { primaVolta = false, argomenti = [], casa: ancora = null } = {}) {
  const casa = ancora ?? (await mkdtemp(join(tmpdir(), 'tessaril-ponte-')));
  if (!ancora) {
    const copia = join(casa, 'docs', 'tessaril vorne', 'tessaril_9.9');
    await mkdir(copia, { recursive: true });
    await symlink(resolve(BUILD, 'tools', 'vorne', 'tessaril'), join(copia, 'tessaril'));
  }
  const processo = spawn(resolve(BUILD, 'tessaril-app', 'tessaril-ponte-prova'), argomenti, {
    cwd: casa,
    // No ports file: no instrument, whatever this machine has plugged in.
    env: {
      ...process.env,
      HOME: casa,
      XDG_DATA_HOME: join(casa, 'dati'),
      TESSARIL_PORTE_FINTE: join(casa, 'porte.json'),
      TESSARIL_VORNE_SIM: join(casa, 'vorne-sim'),
      // Nothing on the network: no archive, no catalogue and no update of the maker's is ever asked.
      TESSARIL_ARCHIVE_URL: '',
      TESSARIL_ARCHIVE_KEY: '',
      TESSARIL_CATALOGO_ARCHIVIO: '',
      TESSARIL_CATALOGO_PACK: '',
      TESSARIL_CATALOGO_FIRMWARE: '',
      TESSARIL_AGGIORNAMENTI: '',
      ...ambiente,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let errori = '';
  processo.stderr.on('data', (d) => (errori += d));
  const riga = await new Promise((ok, ko) => {
    createInterface({ input: processo.stdout }).once('line', ok);
    processo.once('exit', (codice) => ko(new Error(`the bridge ended (${codice}): ${errori}`)));
    processo.once('error', ko);
  });
  const porta = /^PORTA (\d+)$/.exec(riga);
  if (!porta) throw new Error(`the bridge said ${riga}`);
  const url = `http://127.0.0.1:${porta[1]}`;
  if (!primaVolta) {
    const scelta = await fetch(`${url}/prova/chiama/cartella_scegli`, {
      method: 'POST',
      body: JSON.stringify({ percorso: join(casa, 'programmi') }),
    });
    const { errore } = await scelta.json();
    if (errore) throw new Error(`the programs folder could not be chosen: ${errore}`);
  }
  return {
    url,
    casa,
    errori: () => errori,
    async chiama(nome, argomenti = {}) {
      const r = await fetch(`${url}/prova/chiama/${encodeURIComponent(nome)}`, { method: 'POST', body: JSON.stringify(argomenti) });
      return r.json();
    },
    async prova(percorso, corpo) {
      const r = await fetch(url + percorso, corpo === undefined ? {} : { method: 'POST', body: JSON.stringify(corpo) });
      return r.json();
    },
    // The bridge must end cleanly when asked: a crash or a sanitizer report fails the tests. `tieni`
    // keeps its home for the next start.
    async chiudi({ tieni = false } = {}) {
      const fine = processo.exitCode === null ? once(processo, 'exit') : Promise.resolve([processo.exitCode]);
      processo.kill('SIGTERM');
      const [codice] = await fine;
      if (!tieni) await rm(casa, { recursive: true, force: true });
      if (codice !== 0) throw new Error(`the bridge ended with ${codice}: ${errori}`);
    },
  };
}

// Headless Chromium from the system, with a profile of its own.
export async function avviaBrowser() {
  const profilo = await mkdtemp(join(tmpdir(), 'tessaril-chromium-'));
  const contesto = await chromium.launchPersistentContext(profilo, {
    executablePath: process.env.TESSARIL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1180, height: 760 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  // Every wait of a locator or an action is a guard against a hang, never a timing.
  contesto.setDefaultTimeout(60_000);
  return {
    contesto,
    async chiudi() {
      await contesto.close();
      await rm(profilo, { recursive: true, force: true });
    },
  };
}

// A page of the bridge, with the global object put in as the window does, and the guards. `guasti`
// collects what must stay empty; `chiamate` every call the page made, with its arguments and, once it is
// answered, its `esito` ({valore} or {errore}).
//
// Options: `orologio` puts the page's timers on a clock that stands still until `tempo(ms)` moves it on;
// `firmware` answers the firmware version question here instead of the simulated maker's tool (which
// otherwise answers it from the simulated instrument), for answers that tool and instrument cannot give or
// a port with no instrument behind it: a version text, {valore: null} for an instrument too old to say, or
// {errore: text} for a question that fails; an answer is then carried by `cerca` as the back end's cache
// would carry it, and `rispondiFirmware` changes the answers to come;
// `schema` "light" or "dark"; `osserva` ids of elements whose every text the page shows is recorded
// (`testi(id)`), so a test can see a counter move and not only where it stopped; `canarino` defines
// `f`, which sets `window.__x`, for markup that would call it if it ever ran; `prima` is a script run in
// the page before the page's own; `finte` answers calls of commands the command table does not have
// yet, by name: a function of the arguments that gives {valore} or {errore}.
//
// `trattieni(nome)` holds every call of that name from then on before it reaches the bridge, so a test
// can act while the page waits for its answer; the function it answers lets them through.
// `trattieniRisposte(nome)` lets the calls go and holds their answers instead, once recorded in
// `chiamate`: the work is done and its events have reached the page, which still waits for the answer.
// `quiete()` waits until the page has taken every message and every call it made was answered (held
// calls and answers aside).
export async function apriPagina(
  contesto,
  ponte,
  {
    conPonte = true,
    orologio = false,
    firmware = null,
    schema = 'light',
    osserva = [],
    canarino = false,
    prima = null,
    finte = {},
  } = {},
) {
  const pagina = await contesto.newPage();
  await pagina.emulateMedia({ colorScheme: schema });
  const guasti = [];
  pagina.on('console', (m) => m.type() === 'error' && guasti.push(`console: ${m.text()}`));
  pagina.on('pageerror', (e) => guasti.push(`exception: ${e.message}`));
  await pagina.route('**/*', (via) => {
    const dove = new URL(via.request().url());
    if (dove.origin === ponte.url) return via.continue();
    guasti.push(`request: ${dove}`);
    return via.abort();
  });
  await pagina.addInitScript(() => {
    window.__violazioni = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violazioni.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  await pagina.addInitScript((ids) => {
    window.__testi = Object.fromEntries(ids.map((id) => [id, []]));
    const guarda = () => {
      for (const id of ids) {
        const testo = document.getElementById(id)?.textContent ?? null;
        const visti = window.__testi[id];
        if (testo !== null && visti.at(-1) !== testo) visti.push(testo);
      }
    };
    document.addEventListener('DOMContentLoaded', () => {
      guarda();
      new MutationObserver(guarda).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  }, osserva);
  if (canarino) await pagina.addInitScript(() => (window.f = () => (window.__x = 1)));
  if (prima) await pagina.addInitScript(prima);
  const chiamate = [];
  const versioni = new Map();
  const firmwareFinto = { risposta: typeof firmware === 'string' ? { valore: firmware } : firmware };
  const trattenute = new Map();
  const risposteTrattenute = new Map();
  // The messages of the bridge's socket as the test sees them pass.
  const flusso = { dallaPagina: 0, allaPagina: 0 };
  if (conPonte) {
    await registraChiamate(pagina, chiamate, firmwareFinto, versioni, finte, trattenute, risposteTrattenute, flusso);
    // The same messages as the page sends and takes them: put around the socket that the route above
    // gives the page.
    await pagina.addInitScript(() => {
      const Presa = window.WebSocket;
      const conto = { mandati: 0, ricevuti: 0 };
      window.__conto = conto;
      window.WebSocket = class extends Presa {
        constructor(...argomenti) {
          super(...argomenti);
          this.addEventListener('message', () => conto.ricevuti++);
        }
        send(dati) {
          conto.mandati++;
          super.send(dati);
        }
      };
    });
    const script = await (await fetch(`${ponte.url}/prova/ponte.js`)).text();
    await pagina.addInitScript({ content: script });
  }
  if (orologio) {
    await pagina.clock.install();
    await pagina.clock.pauseAt(Date.now() + 1000);
  }
  // What the page does next waits for its clock or for the test: none of its messages is on the way and
  // each call it made has its answer, but those `trattieni` holds.
  const quiete = async () => {
    if (!conPonte) return;
    let dove = '';
    try {
      await finche(async () => {
        const conto = await pagina.evaluate(() => window.__conto);
        const mute = chiamate.filter((c) => !c.esito && !trattenute.has(c.nome)).map((c) => c.nome);
        dove =
          `the page sent ${conto.mandati} and took ${conto.ricevuti}, the socket carried ` +
          `${flusso.dallaPagina} and ${flusso.allaPagina}, unanswered: ${mute.join(', ') || 'none'}`;
        return conto.mandati === flusso.dallaPagina && conto.ricevuti === flusso.allaPagina && mute.length === 0;
      }, 'the page to take every answer');
    } catch (e) {
      throw new Error(`${e.message} (${dove})`);
    }
  };
  await pagina.goto(`${ponte.url}/index.html`, { waitUntil: 'load' });
  await pagina.evaluate(() => document.fonts.ready);
  return {
    pagina,
    ponte,
    guasti,
    chiamate,
    rispondiFirmware: (risposta) => {
      firmwareFinto.risposta = typeof risposta === 'string' ? { valore: risposta } : risposta;
    },
    tempo: (ms) => pagina.clock.runFor(ms),
    trattieni: (nome) => trattieniIn(trattenute, nome),
    trattieniRisposte: (nome) => trattieniIn(risposteTrattenute, nome),
    // One turn of the page's 3 s poll, up to the answer of the `cerca` it asks (the poll rests while a
    // reading runs) and until the page has done with what that answer started.
    async giro() {
      const prima = chiamate.filter((c) => c.nome === 'cerca').length;
      await pagina.clock.runFor(3000);
      await finche(
        () => chiamate.filter((c) => c.nome === 'cerca' && c.esito).length > prima,
        'the poll to ask cerca',
      );
      await quiete();
    },
    quiete,
    testi: (id) => pagina.evaluate((i) => window.__testi[i], id),
    // The calls of that name made so far, answered or not.
    di: (nome) => chiamate.filter((c) => c.nome === nome),
    // Waits until `quante` calls of that name have been answered, and gives the last of them.
    async risposta(nome, quante = 1) {
      await finche(() => chiamate.filter((c) => c.nome === nome && c.esito).length >= quante, `${quante} × ${nome}`);
      return chiamate.filter((c) => c.nome === nome && c.esito)[quante - 1];
    },
  };
}

// Holds what goes by under `nome` in `ferme` from now on; answers the function that lets it through, in
// order.
function trattieniIn(ferme, nome) {
  ferme.set(nome, []);
  return () => {
    const attese = ferme.get(nome);
    ferme.delete(nome);
    for (const lascia of attese) lascia();
  };
}

// Every message between the page and the bridge passes through here unchanged, and is recorded; only
// the firmware version question is answered here when `firmware.risposta` is set, and the commands of
// `finte`. Calls of a name in `trattenute` wait there (in order) until they are let through, and so do
// the answers to calls of a name in `risposteTrattenute`.
async function registraChiamate(pagina, chiamate, firmware, versioni, finte, trattenute, risposteTrattenute, flusso) {
  await pagina.routeWebSocket(/\/ponte$/, (ws) => {
    // A page loaded again counts afresh, as it does on its side.
    flusso.dallaPagina = 0;
    flusso.allaPagina = 0;
    const server = ws.connectToServer();
    const inCorso = new Map();
    let ultimaSerie = null;
    const allaPagina = (testo) => {
      flusso.allaPagina++;
      ws.send(testo);
    };
    const rispondi = (id, esito) =>
      allaPagina(
        JSON.stringify(
          esito.errore === undefined
            ? { t: 'risposta', id, ok: true, valore: esito.valore }
            : { t: 'risposta', id, ok: false, errore: esito.errore },
        ),
      );
    ws.onMessage((testo) => {
      flusso.dallaPagina++;
      const m = JSON.parse(testo);
      if (m.t !== 'chiamata') return server.send(testo);
      const voce = { nome: m.nome, args: m.args, esito: null };
      chiamate.push(voce);
      if (Object.hasOwn(finte, m.nome)) {
        voce.esito = finte[m.nome](m.args);
        return rispondi(m.id, voce.esito);
      }
      if (firmware.risposta && m.nome === 'firmware_chiedi_versione') {
        if (m.args?.rileggi) versioni.delete(ultimaSerie);
        if (ultimaSerie === null) voce.esito = { errore: 'no Tessaril connected' };
        else if (versioni.has(ultimaSerie)) voce.esito = { valore: versioni.get(ultimaSerie) };
        else {
          // After a failure nothing is remembered.
          voce.esito = firmware.risposta;
          if (voce.esito.errore === undefined) versioni.set(ultimaSerie, voce.esito.valore);
        }
        return rispondi(m.id, voce.esito);
      }
      inCorso.set(m.id, voce);
      const ferme = trattenute.get(m.nome);
      if (ferme) ferme.push(() => server.send(testo));
      else server.send(testo);
    });
    server.onMessage((testo) => {
      const m = JSON.parse(testo);
      if (m.t !== 'risposta' || !inCorso.has(m.id)) return allaPagina(testo);
      const voce = inCorso.get(m.id);
      inCorso.delete(m.id);
      if (voce.nome === 'cerca' && m.ok) {
        ultimaSerie = m.valore?.serie ?? null;
        if (m.valore && versioni.has(m.valore.serie)) {
          m.valore.versione_firmware = versioni.get(m.valore.serie);
          m.valore.versione_chiesta = true;
        }
      }
      voce.esito = m.ok ? { valore: m.valore } : { errore: m.errore };
      const ferme = risposteTrattenute.get(voce.nome);
      if (ferme) ferme.push(() => allaPagina(JSON.stringify(m)));
      else allaPagina(JSON.stringify(m));
    });
  });
}

// Waits for a condition of the test process (not of the page), checking every 20 ms; the limit is only a
// guard against a test that would otherwise hang.
export async function finche(condizione, cosa = 'a condition', limite = 120_000) {
  const fine = Date.now() + limite;
  for (;;) {
    if (await condizione()) return;
    if (Date.now() > fine) throw new Error(`still waiting for ${cosa}`);
    await new Promise((ok) => setTimeout(ok, 20));
  }
}

// Where screenshots go: a folder of the build, to be looked at.
export const SCHERMATE = join(BUILD, 'schermate');
