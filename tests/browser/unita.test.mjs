// Which instrument is this: the first board is registered without a question; a board never seen
// before, with other units registered, is asked about once, and becomes either a known instrument with a
// new main board (its history kept) or a different instrument. Boards come and go on one ports file, as
// they would on one USB socket.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { conGesti, righeDi, testoDi } from './gesti.mjs';
import { avviaSimulatore, tre } from './simulatore.mjs';

const SERIE = {
  a: '0A00000000000000000000A1',
  b: '0B00000000000000000000B2',
  c: '0C00000000000000000000C3',
  d: '0D00000000000000000000D4',
  e: '0E00000000000000000000E5',
  f: '0F00000000000000000000F6',
};

describe('unit identity', () => {
  let cartella;
  let porte;
  let ponte;
  let browser;
  let p;
  let g;
  let sim = null;

  // Takes the board on the socket away (if any), lets the page see the socket empty, and puts another
  // board there.
  async function cambiaScheda(quale, seed) {
    if (sim) {
      await sim.chiudi();
      sim = null;
      await p.tempo(3000);
      await g.aspetta(() => document.getElementById('unita').textContent === 'No Tessaril connected');
    }
    sim = await avviaSimulatore({ seed, serie: SERIE[quale], porte });
  }

  before(async () => {
    cartella = await mkdtemp(join(tmpdir(), 'tessaril-unita-'));
    porte = join(cartella, 'porte.json');
    await cambiaScheda('a', 1);
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: porte });
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, { orologio: true });
    g = conGesti(p);
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await sim?.chiudi();
    await rm(cartella, { recursive: true, force: true });
  });

  const scelte = () =>
    p.pagina.$$eval('#unitaScelte input[name="qualeUnita"]', (xs) =>
      xs.map((x) => ({
        valore: x.value,
        scelta: x.checked,
        // The choice's name and its note, each on its own.
        testo: [...(x.closest('label')?.querySelectorAll('*') ?? [])]
          .filter((e) => e.children.length === 0)
          .map((e) => e.textContent.replace(/\s+/g, ' ').trim())
          .filter(Boolean)
          .join(' '),
      })),
    );
  const campi = async () => ({
    nome: await p.pagina.inputValue('#unitaNome'),
    serie: await p.pagina.inputValue('#unitaSerie'),
  });

  test('the first board is registered without a question, and its serial number can be added', async () => {
    const { pagina } = p;
    await p.risposta('leggi');
    await g.letturaFinita();
    const registrata = await p.risposta('unita_registra');
    assert.deepEqual(registrata.args, { nome: 'Tessaril', seriale: '', unisciA: null });
    await g.aspetta(() => document.getElementById('mancaSerie').textContent === 'MISSING SERIAL');
    assert.equal(await pagina.isVisible('#mancaSerie'), true);
    assert.equal(await pagina.getAttribute('#mancaSerie', 'title'), 'Add the serial number printed on the instrument');
    assert.equal(await pagina.locator('#mancaSerie').evaluate((e) => getComputedStyle(e).color), 'rgb(226, 86, 58)');
    assert.equal(await testoDi(pagina, '#unita'), 'Tessaril');

    await pagina.click('#mancaSerie');
    await pagina.locator('#sheetUnita').waitFor();
    assert.equal(await testoDi(pagina, '#unitaTitolo'), 'This Tessaril');
    assert.equal(
      await testoDi(pagina, '#unitaSotto'),
      'The name and the serial number can be changed at any time. The serial number is printed on the instrument — ' +
        'the Tessaril does not report it, so it only gets recorded if you write it here.',
    );
    assert.deepEqual(await scelte(), []);
    assert.deepEqual(await campi(), { nome: 'Tessaril', serie: '' });
    await p.tempo(60);
    assert.equal(await pagina.evaluate(() => document.activeElement.id), 'unitaNome');
    await pagina.fill('#unitaSerie', 'QRW-KDH-TAN');
    await pagina.click('#unitaOk');
    assert.deepEqual((await p.risposta('unita_registra', 2)).args, {
      nome: 'Tessaril',
      seriale: 'QRW-KDH-TAN',
      unisciA: null,
    });
    await g.aspetta(() => document.getElementById('mancaSerie').textContent === 'QRW-KDH-TAN');
    assert.equal(await pagina.isVisible('#sheetUnita'), false);
    assert.equal(await pagina.getAttribute('#mancaSerie', 'title'), 'Change or clear the serial number');
    assert.equal(await pagina.getAttribute('#eta', 'title'), 'Serial QRW-KDH-TAN');
    assert.deepEqual(p.guasti, []);
  });

  test('with no instrument, the chip asks for it and the last reading is said to be kept', async () => {
    const { pagina } = p;
    await sim.chiudi();
    sim = null;
    await p.tempo(3000);
    await g.aspetta(() => document.getElementById('unita').textContent === 'No Tessaril connected');
    assert.equal(await testoDi(pagina, '#eta'), 'read just now · not connected now');
    assert.equal(await testoDi(pagina, '#vuotaTitolo'), 'No Tessaril connected');
    assert.equal(
      await testoDi(pagina, '#testoLettura'),
      'Connect it over USB-C. If nothing happens, try another cable: many USB-C cables only carry power. ' +
        'The last reading, from just now, is still in your library and will come back as soon as the instrument is here.',
    );
    assert.equal(await testoDi(pagina, '#cntMag'), 'not connected');
    assert.equal(await pagina.isDisabled('#btnLeggi'), true);

    await pagina.click('#mancaSerie');
    await pagina.locator('#sheetEsito').waitFor();
    assert.equal(await testoDi(pagina, '#esitoTitolo'), 'No Tessaril connected');
    assert.equal(await testoDi(pagina, '#esitoTesto'), 'Connect the instrument to change the name or the serial number.');
    assert.equal(await pagina.isVisible('#sheetUnita'), false);
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();
    assert.deepEqual(p.guasti, []);
  });

  test('a new board is recognised as a known instrument with a new main board', async () => {
    const { pagina } = p;
    await cambiaScheda('b', 2);
    await p.tempo(3000);
    await pagina.locator('#sheetUnita').waitFor();
    const stati = p.di('unita_stato').length;
    assert.equal(await testoDi(pagina, '#unitaTitolo'), 'Which Tessaril is this?');
    assert.equal(
      await testoDi(pagina, '#unitaSotto'),
      'This serial number has never turned up before. Is it a different instrument, or one you already use with a ' +
        'new main board? Choosing the existing one keeps its whole history.',
    );
    assert.deepEqual(await scelte(), [
      { valore: '', scelta: true, testo: 'A different instrument starts its own history' },
      {
        valore: SERIE.a,
        scelta: false,
        testo: 'Tessaril · QRW-KDH-TAN same instrument, new board — keeps its history',
      },
    ]);
    assert.deepEqual(await campi(), { nome: 'Tessaril', serie: '' });

    // The new board's own first reading is done before the choice, so it cannot land after the merge.
    const letturaNuova = (await p.risposta('leggi', 2)).esito.valore.righe;
    const primaLettura = (await p.risposta('leggi', 1)).esito.valore;
    await g.letturaFinita();
    const radio = pagina.locator('#unitaScelte input[name="qualeUnita"]');
    await radio.nth(1).check();
    assert.deepEqual(await campi(), { nome: 'Tessaril', serie: 'QRW-KDH-TAN' });
    await radio.nth(0).check();
    assert.deepEqual(await campi(), { nome: 'Tessaril', serie: '' });
    await radio.nth(1).check();
    for (const vuoto of ['', '   ']) {
      await pagina.fill('#unitaNome', vuoto);
      assert.equal(await pagina.isDisabled('#unitaOk'), true, JSON.stringify(vuoto));
      assert.equal(await pagina.getAttribute('#unitaOk', 'title'), 'A name is needed');
    }
    await pagina.fill('#unitaNome', 'Studio');
    assert.equal(await pagina.isEnabled('#unitaOk'), true);
    const cacheFinora = p.di('carica_cache').length;
    const letture = p.di('leggi').length;
    await pagina.click('#unitaOk');
    assert.deepEqual((await p.risposta('unita_registra', 3)).args, {
      nome: 'Studio',
      seriale: 'QRW-KDH-TAN',
      unisciA: SERIE.a,
    });
    await g.aspetta(() => document.getElementById('unita').textContent === 'Studio');
    assert.equal(await testoDi(pagina, '#mancaSerie'), 'QRW-KDH-TAN');
    assert.equal(await pagina.isVisible('#sheetUnita'), false);

    // The merged unit uses the first board's library now, whose last contents are the first board's:
    // with nothing pending the connected instrument is read, and the pane shows what it holds.
    const lettura = await p.risposta('leggi', letture + 1);
    assert.equal(lettura.esito.errore, undefined, lettura.esito.errore);
    await g.letturaFinita();
    const nomi = (righe) => righe.map((r) => (r.vuoto ? '—' : r.nome));
    const letti = nomi(lettura.esito.valore.righe);
    assert.deepEqual(letti, nomi(letturaNuova));
    assert.notDeepEqual(letti, nomi(primaLettura.righe));
    await g.aspetta((nome) => document.querySelector('#listaMag .row[data-slot="1"] .c-nome')?.textContent === nome, letti[1]);
    assert.deepEqual(
      (await righeDi(pagina)).map((r) => r.nome),
      letti,
    );
    await p.quiete();
    assert.equal(p.di('leggi').length, letture + 1);
    assert.equal(p.di('carica_cache').length, cacheFinora);
    // The first board's history stays among the merged unit's backups, under the new reading.
    const copie = (await ponte.chiama('copie')).valore.map((c) => c.id);
    assert.equal(copie[0], lettura.esito.valore.fotografia);
    assert.ok(copie.includes(primaLettura.fotografia), copie.join(' '));

    // Asked once per board: later polls do not ask again.
    await p.giro();
    assert.equal(p.di('unita_stato').length, stati);
    assert.equal(await pagina.isVisible('#sheetUnita'), false);
    assert.deepEqual(p.guasti, []);
  });

  test('"Not now" leaves a new board alone; another new board becomes a different instrument', async () => {
    const { pagina } = p;
    const letture = p.di('leggi').length;
    await cambiaScheda('c', 3);
    await p.tempo(3000);
    await pagina.locator('#sheetUnita').waitFor();
    const stati = p.di('unita_stato').length;
    await pagina.locator('#sheetUnita').getByRole('button', { name: 'Not now', exact: true }).click();
    assert.equal(await pagina.isVisible('#sheetUnita'), false);
    // The poll rests while the new board is being read.
    await p.risposta('leggi', letture + 1);
    await g.letturaFinita();
    await p.giro();
    await p.giro();
    assert.equal(await pagina.isVisible('#sheetUnita'), false);
    assert.equal(p.di('unita_stato').length, stati);

    await cambiaScheda('d', 4);
    await p.tempo(3000);
    await pagina.locator('#sheetUnita').waitFor();
    assert.equal(await testoDi(pagina, '#unitaTitolo'), 'Which Tessaril is this?');
    assert.deepEqual(
      (await scelte()).map((s) => s.testo),
      [
        'A different instrument starts its own history',
        'Studio · QRW-KDH-TAN same instrument, new board — keeps its history',
      ],
    );
    await p.risposta('leggi', letture + 2);
    await g.letturaFinita();
    await pagina.fill('#unitaNome', 'Second');
    await pagina.fill('#unitaSerie', 'ABC-123');
    await pagina.click('#unitaOk');
    assert.deepEqual((await p.risposta('unita_registra', 4)).args, { nome: 'Second', seriale: 'ABC-123', unisciA: null });
    await g.aspetta(() => document.getElementById('unita').textContent === 'Second');
    assert.equal(await testoDi(pagina, '#mancaSerie'), 'ABC-123');

    // The registry on disk: the first instrument with both its boards, and the second one.
    const registro = await readFile(join(ponte.casa, 'dati', 'Kelv', 'Tessaril Librarian', 'unita.txt'), 'utf8');
    assert.equal(
      registro,
      [
        'tessaril-unita 1',
        `unit ${SERIE.a}`,
        '  nome Studio',
        '  seriale QRW-KDH-TAN',
        `  uid ${SERIE.a}`,
        `  uid ${SERIE.b}`,
        `unit ${SERIE.d}`,
        '  nome Second',
        '  seriale ABC-123',
        `  uid ${SERIE.d}`,
        '',
      ].join('\n'),
    );
    assert.deepEqual(p.guasti, []);
    assert.deepEqual(await pagina.evaluate(() => window.__violazioni), []);
  });

  test('a new serial number keeps the pending edits, and after a write the rows written', async () => {
    const { pagina } = p;
    const letti = (await p.risposta('leggi', p.di('leggi').length)).esito.valore.righe;
    await g.letturaFinita();
    const slot = letti.find((r) => r.slot > 0 && !r.vuoto && r.nome).slot;
    const passo = `rename ${tre(slot)} ${letti[slot].nome}`;
    await g.rinominaConDoppioClic(slot, letti[slot].nome);
    await pagina.keyboard.press('Control+a');
    await pagina.keyboard.type('Kept Edit');
    await pagina.keyboard.press('Enter');
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (1)');
    await g.aspettaMenu(`Undo — ${passo}`);
    const cache = p.di('carica_cache').length;
    const letture = p.di('leggi').length;
    const registrazioni = p.di('unita_registra').length;
    const riga = async () => (await righeDi(pagina)).find((r) => r.slot === slot);

    // Nothing but the unit's name and serial number changes: the page asks the back end for nothing else.
    const salvaSerie = async (serie, quante) => {
      await pagina.click('#mancaSerie');
      await pagina.locator('#sheetUnita').waitFor();
      await pagina.fill('#unitaSerie', serie);
      await pagina.click('#unitaOk');
      assert.deepEqual((await p.risposta('unita_registra', quante)).args, { nome: 'Second', seriale: serie, unisciA: null });
      await g.aspetta((s) => document.getElementById('mancaSerie').textContent === s, serie);
      // What the save asked of the back end has reached it by now: the calls go over one connection.
      await pagina.evaluate(() => window.TESSARIL.invoke('liste_quante', {}));
      assert.equal(p.di('carica_cache').length, cache);
      assert.equal(p.di('leggi').length, letture);
      await p.giro();
    };

    await salvaSerie('XYZ-789', registrazioni + 1);
    const bilancio = (await ponte.chiama('bilancio')).valore;
    assert.equal(bilancio.da_scrivere, 1);
    assert.equal(bilancio.undo, passo);
    assert.equal((await riga()).nome, `${letti[slot].nome}→Kept Edit`);
    assert.equal(await testoDi(pagina, '#syncLab'), 'Sync (1)');

    await pagina.click('#btnSync');
    await pagina.locator('#sheetSync').waitFor();
    await pagina.click('#syncVai');
    const scrittura = await p.risposta('sincronizza');
    assert.equal(scrittura.esito.errore, undefined, scrittura.esito.errore);
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();
    await g.aspetta(() => document.querySelectorAll('#listaMag .row.pend').length === 0);

    // The last copy in the library is the safety copy from before the write; the rows stay the ones
    // written.
    await salvaSerie('XYZ-790', registrazioni + 2);
    const scritta = await riga();
    assert.equal(scritta.nome, 'Kept Edit');
    assert.equal(scritta.classi.includes('pend'), false);
    assert.deepEqual(p.guasti, []);
  });

  test('the question about a new board waits until no sheet is open', async () => {
    const { pagina } = p;
    await sim.chiudi();
    sim = null;
    await p.tempo(3000);
    await g.aspetta(() => document.getElementById('unita').textContent === 'No Tessaril connected');
    // A sheet is open when the new board turns up.
    await pagina.click('#mancaSerie');
    await pagina.locator('#sheetEsito').waitFor();
    const stati = p.di('unita_stato').length;
    const letture = p.di('leggi').length;
    sim = await avviaSimulatore({ seed: 5, serie: SERIE.e, porte });
    await p.tempo(3000);
    await p.risposta('unita_stato', stati + 1);
    await p.risposta('leggi', letture + 1);
    await g.letturaFinita();
    await g.aspetta(() => document.getElementById('leggiLab').textContent === 'Read');
    await p.giro();
    assert.equal(await pagina.isVisible('#sheetUnita'), false);
    assert.equal(await testoDi(pagina, '#esitoTitolo'), 'No Tessaril connected');
    assert.equal(await pagina.isVisible('#sheetEsito'), true);

    // Closed, the next poll asks.
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();
    await p.giro();
    await pagina.locator('#sheetUnita').waitFor();
    assert.equal(await testoDi(pagina, '#unitaTitolo'), 'Which Tessaril is this?');
    await pagina.locator('#sheetUnita').getByRole('button', { name: 'Not now', exact: true }).click();
    await p.giro();
    assert.equal(await pagina.isVisible('#sheetUnita'), false);
    assert.equal(p.di('unita_stato').length, stati + 1);
    assert.deepEqual(p.guasti, []);
  });

  test('a save that fails keeps what was typed: the sheet comes back with it, and a second try saves it', async () => {
    const { pagina } = p;
    const registro = join(ponte.casa, 'dati', 'Kelv', 'Tessaril Librarian', 'unita.txt');
    const buono = await readFile(registro, 'utf8');
    const registrazioni = p.di('unita_registra').length;
    await pagina.click('#mancaSerie');
    await pagina.locator('#sheetUnita').waitFor();
    await pagina.fill('#unitaNome', 'Third');
    await pagina.fill('#unitaSerie', 'EEE-555');
    // A registry this version cannot read refuses the save.
    await writeFile(registro, 'not a registry\n');
    await pagina.click('#unitaOk');
    const rifiutata = await p.risposta('unita_registra', registrazioni + 1);
    assert.ok(rifiutata.esito.errore);
    await writeFile(registro, buono);
    await g.aspetta(() => document.getElementById('esitoTitolo').textContent === 'Not saved' && !document.getElementById('sheetEsito').hidden);
    assert.equal(await testoDi(pagina, '#esitoTesto'), rifiutata.esito.errore);
    assert.equal(await pagina.isVisible('#sheetUnita'), false);

    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();
    await pagina.locator('#sheetUnita').waitFor();
    assert.equal(await pagina.isVisible('#sheetEsito'), false);
    assert.deepEqual(await campi(), { nome: 'Third', serie: 'EEE-555' });
    // The sheet is still the one asked about: the poll puts no question of its own meanwhile.
    await p.giro();
    assert.equal(await pagina.isVisible('#sheetUnita'), true);
    assert.deepEqual(await campi(), { nome: 'Third', serie: 'EEE-555' });

    await pagina.click('#unitaOk');
    assert.deepEqual((await p.risposta('unita_registra', registrazioni + 2)).args, {
      nome: 'Third',
      seriale: 'EEE-555',
      unisciA: null,
    });
    await g.aspetta(() => document.getElementById('unita').textContent === 'Third');
    assert.equal(await pagina.isVisible('#sheetUnita'), false);
    assert.equal(await testoDi(pagina, '#mancaSerie'), 'EEE-555');
    assert.deepEqual(p.guasti, []);
  });

  test("a merge after the instrument went away brings back the merged unit's last contents", async () => {
    const { pagina } = p;
    const letture = p.di('leggi').length;
    const registrazioni = p.di('unita_registra').length;
    await cambiaScheda('f', 6);
    await p.tempo(3000);
    await pagina.locator('#sheetUnita').waitFor();
    await p.risposta('leggi', letture + 1);
    await g.letturaFinita();
    // Unplugged while the question is up.
    await sim.chiudi();
    sim = null;
    await p.tempo(3000);
    await g.aspetta(() => document.getElementById('unita').textContent === 'No Tessaril connected');
    const cacheFinora = p.di('carica_cache').length;
    const valori = (await scelte()).map((s) => s.valore);
    await pagina.locator('#unitaScelte input[name="qualeUnita"]').nth(valori.indexOf(SERIE.a)).check();
    await pagina.click('#unitaOk');
    assert.equal((await p.risposta('unita_registra', registrazioni + 1)).args.unisciA, SERIE.a);
    const cache = await p.risposta('carica_cache', cacheFinora + 1);
    assert.equal(cache.esito.errore, undefined, cache.esito.errore);
    const copie = (await ponte.chiama('copie')).valore;
    assert.equal(cache.esito.valore.fotografia, copie[0].id);
    await p.quiete();
    assert.equal(p.di('leggi').length, letture + 1);
    assert.deepEqual(p.guasti, []);
  });
});
