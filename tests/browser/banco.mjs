// What every browser test needs: the test bridge with its own home folder, and headless Chromium with
// guards that fail a test on a console error, an uncaught exception, a policy violation or a request to
// anywhere but the bridge.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const BUILD = process.env.TESSARIL_BUILD_DIR || 'build/test';

// Starts tessaril-ponte-prova in a fresh home and answers its address once it listens.
export async function avviaPonte(ambiente = {}) {
  const casa = await mkdtemp(join(tmpdir(), 'tessaril-ponte-'));
  const processo = spawn(join(BUILD, 'tessaril-app', 'tessaril-ponte-prova'), [], {
    // No ports file: no instrument, whatever this machine has plugged in.
    env: {
      ...process.env,
      HOME: casa,
      XDG_DATA_HOME: join(casa, 'dati'),
      TESSARIL_PORTE_FINTE: join(casa, 'porte.json'),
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
    // The bridge must end cleanly when asked: a crash or a sanitizer report fails the tests.
    async chiudi() {
      const fine = processo.exitCode === null ? once(processo, 'exit') : Promise.resolve([processo.exitCode]);
      processo.kill('SIGTERM');
      const [codice] = await fine;
      await rm(casa, { recursive: true, force: true });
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
  return {
    contesto,
    async chiudi() {
      await contesto.close();
      await rm(profilo, { recursive: true, force: true });
    },
  };
}

// A page of the bridge, with the global object put in as the window does, and the guards. `guasti`
// collects what must stay empty.
export async function apriPagina(contesto, ponte, { conPonte = true } = {}) {
  const pagina = await contesto.newPage();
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
  if (conPonte) {
    const script = await (await fetch(`${ponte.url}/prova/ponte.js`)).text();
    await pagina.addInitScript({ content: script });
  }
  await pagina.goto(`${ponte.url}/index.html`, { waitUntil: 'load' });
  await pagina.evaluate(() => document.fonts.ready);
  return { pagina, guasti };
}
