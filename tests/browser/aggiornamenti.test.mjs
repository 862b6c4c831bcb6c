// The About sheet in the page against the test bridge: the details copied for a support request.

import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { conGesti } from './gesti.mjs';
import { avviaSimulatore } from './simulatore.mjs';

// The result sheet as it stands: its title, its text and the labels of its footer's buttons.
const foglio = (pagina) =>
  pagina.evaluate(() => ({
    titolo: document.getElementById('esitoTitolo').textContent,
    testo: document.getElementById('esitoTesto').textContent,
    bottoni: [...document.querySelectorAll('#esitoPiede button')].map((b) => b.textContent),
  }));

// Waits for the result sheet to be shown with that title.
const conTitolo = (g, titolo) =>
  g.aspetta(
    (t) => !document.getElementById('sheetEsito').hidden && document.getElementById('esitoTitolo').textContent === t,
    titolo,
  );

// The browser's clipboard keeps here what it is given, or refuses it while `__rifiuta` is set.
function appunti() {
  window.__appunti = [];
  window.__rifiuta = false;
  Object.defineProperty(navigator.clipboard, 'writeText', {
    value: async (testo) => {
      if (window.__rifiuta) throw new DOMException('Write permission denied.', 'NotAllowedError');
      window.__appunti.push(testo);
    },
  });
}

describe('the About sheet', () => {
  const SERIE = '0A00000000000000000000A1';
  let cartella;
  let ponte;
  let browser;
  let p;
  let g;
  let sim;

  before(async () => {
    cartella = await mkdtemp(join(tmpdir(), 'tessaril-info-'));
    // The ports file stays empty until the second test puts an instrument on it.
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: join(cartella, 'porte.json') });
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, { orologio: true, prima: appunti });
    g = conGesti(p);
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await sim?.chiudi();
    if (cartella) await rm(cartella, { recursive: true, force: true });
  });

  async function apriScheda() {
    await ponte.prova('/prova/menu/info', null);
    await conTitolo(g, 'Tessaril Librarian');
  }

  const copia = () => p.pagina.locator('#esitoPiede button', { hasText: /^(Copy details for support|Copied|Could not copy)$/ });

  // Presses the copy button and answers what the clipboard was given by that press.
  async function copiaDettagli(etichetta = 'Copied') {
    const prima = await p.pagina.evaluate(() => window.__appunti.length);
    await copia().click();
    await g.aspetta((e) => [...document.querySelectorAll('#esitoPiede button')].some((b) => b.textContent === e), etichetta);
    const dati = await p.pagina.evaluate(() => window.__appunti);
    return dati.length > prima ? dati.at(-1) : null;
  }

  // The details of this installation, one per line, as the back end describes it.
  async function dettagli() {
    const { valore: s } = await ponte.chiama('scheda_build');
    assert.ok(s.vorne, 'the simulated maker tool is found');
    return [
      'Tessaril Librarian 1.0.0',
      `Update channel: ${s.canale}`,
      'Works with firmware 1.2.0 or later',
      'Slots 000-499 (max 499)',
      `Your Programs: ${join(ponte.casa, 'programmi')}`,
      `Backups: ${s.libreria}`,
      `VORNE: ${s.vorne}`,
    ];
  }

  test('says who the program is, and copies the details for support, the same on a second press', async () => {
    const { pagina } = p;
    await apriScheda();
    assert.deepEqual(await foglio(pagina), {
      titolo: 'Tessaril Librarian',
      testo: 'Version 1.0.0\n© 2025 Kelv. All rights reserved.',
      bottoni: ['Copy details for support', 'OK'],
    });

    // No instrument was seen in this run: the details end with the maker tool's line.
    const atteso = (await dettagli()).join('\n');
    assert.equal(await copiaDettagli(), atteso);
    assert.equal(await copiaDettagli(), atteso);
    assert.equal(await pagina.isVisible('#sheetEsito'), true);

    await pagina.evaluate(() => (window.__rifiuta = true));
    assert.equal(await copiaDettagli('Could not copy'), null);
    await pagina.evaluate(() => (window.__rifiuta = false));

    await pagina.click('#esitoPiede .chiude');
    await g.aspetta(() => document.getElementById('sheetEsito').hidden);
    // A new sheet starts with the button as it was.
    await apriScheda();
    assert.deepEqual((await foglio(pagina)).bottoni, ['Copy details for support', 'OK']);
    await pagina.click('#esitoPiede .chiude');
    assert.deepEqual(p.guasti, []);
  });

  test("with an instrument seen in this run, the details end with its board's USB serial", async () => {
    sim = await avviaSimulatore({ serie: SERIE, porte: join(cartella, 'porte.json') });
    await p.giro();
    await p.risposta('unita_registra');
    await p.risposta('leggi');
    await g.letturaFinita();
    await apriScheda();
    assert.equal(await copiaDettagli(), [...(await dettagli()), `USB serial of this board: ${SERIE}`].join('\n'));
    await p.pagina.click('#esitoPiede .chiude');
    assert.deepEqual(p.guasti, []);
  });
});
