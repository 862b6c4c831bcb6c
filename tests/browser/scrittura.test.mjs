// The write when something went differently: a save on the instrument behind the app's back (the drift
// question and "Write anyway"), and a write cut off halfway by the instrument leaving the bus, reported
// by the next preview and finished by "Carry on".

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { balanceDelFoglio, conGesti, righeDi, testoDi } from './gesti.mjs';
import { SLOT, avviaSimulatore, conNome, contenuto, nomeDi, tre } from './simulatore.mjs';

// A simulator, the bridge, a page and the page's first reading.
async function banco(seed) {
  const sim = await avviaSimulatore({ seed });
  const ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
  const browser = await avviaBrowser();
  const p = await apriPagina(browser.contesto, ponte, {
    orologio: true,
    osserva: ['lavoroN', 'lavoroFase'],
  });
  const g = conGesti(p);
  const { righe } = await g.primaLettura();
  return {
    sim,
    ponte,
    p,
    g,
    letti: righe,
    memoria: await sim.memoria(),
    async chiudi() {
      await browser.chiudi();
      await ponte.chiudi();
      await sim.chiudi();
    },
  };
}

// Requests per slot read, from the first reading (a load and the buffer reads); the calibration table read
// after it is left out.
async function richiestePerSlot(sim) {
  const c = await sim.conteggi();
  const r = (c.total - c.calibration) / SLOT;
  assert.ok(Number.isInteger(r), `${r} requests per slot`);
  return r;
}

// The report's title follows the Set List tail it ends with.
async function controllaRapporto(pagina, esito) {
  const testo = await testoDi(pagina, '#esitoTesto');
  const capo =
    `${esito.scritte} slot${esito.scritte === 1 ? '' : 's'} written and read back` +
    (esito.gia_identiche ? `, ${esito.gia_identiche} turned out to be identical` : '') +
    `.\n\nEvery one was read back after writing. What was there before is in backup ${esito.backup}.`;
  assert.ok(testo.startsWith(capo), testo);
  const titolo = /were not|left alone/.test(testo.slice(capo.length)) ? 'Programs written, Set Lists not' : 'Done';
  assert.equal(await testoDi(pagina, '#esitoTitolo'), titolo);
  return titolo;
}

// Renames slot `s` in its row, as the user does, and waits for the Sync button to count `pendenti`.
async function rinomina({ p, g }, s, nome, pendenti) {
  const prima = p.di('rinomina').length;
  await g.rinominaConDoppioClic(s, (await righeDi(p.pagina))[s].nome);
  await p.pagina.keyboard.press('Control+a');
  await p.pagina.keyboard.type(nome);
  await p.pagina.keyboard.press('Enter');
  assert.deepEqual((await p.risposta('rinomina', prima + 1)).args, { slot: s, nome });
  await g.aspetta((n) => document.getElementById('syncLab').textContent === `Sync (${n})`, pendenti);
}

// What the write sheet says, part by part.
async function facciaDelFoglio(pagina) {
  return {
    titolo: await testoDi(pagina, '#syncTitolo'),
    intro: await testoDi(pagina, '#syncIntro'),
    bilancio: await balanceDelFoglio(pagina),
    coperti: await testoDi(pagina, '#syncCoperti'),
    backup: await testoDi(pagina, '#syncBackup'),
    avviso: (await pagina.isVisible('#syncAvviso')) ? await testoDi(pagina, '#syncAvviso') : null,
    liste: await pagina.isVisible('#syncListe'),
    vai: await testoDi(pagina, '#syncVai'),
  };
}

describe('the drift question', () => {
  let b;
  before(async () => (b = await banco(2)));
  after(async () => b?.chiudi());

  test('a save on the instrument is asked about, and only "Write anyway" writes past it', async () => {
    const { p, g, sim } = b;
    const { pagina } = p;
    const s = b.letti.find((r) => r.slot >= 40 && !r.vuoto).slot;
    await rinomina(b, s, 'Drift Test', 1);

    // Someone saves that slot on the instrument's own panel.
    await sim.comando(`panel-save ${s}`);

    const faccia = () => facciaDelFoglio(pagina);
    const deriva = {
      titolo: 'Someone saved on the instrument',
      intro: 'The safety copy is done. No Program has been written yet.',
      bilancio: [{ n: '1', testo: 'slots changed on the instrument since you read it, and not by this app', classe: 'hot' }],
      coperti: `They are ${tre(s)}.`,
      backup:
        'The safety copy just taken already holds them. Writing now covers them with your version; you can get them back from that copy afterwards.',
      avviso: 'If you did not expect this, close here and read the instrument again first.',
      liste: false,
      vai: 'Write anyway',
    };
    const scrivi = async (quante) => {
      await pagina.click('#btnSync');
      await p.risposta('prepara_sync', quante);
      await pagina.locator('#sheetSync').waitFor();
      assert.equal(await testoDi(pagina, '#syncVai'), 'Write to Tessaril');
      await pagina.click('#syncVai');
      return p.risposta('sincronizza', quante);
    };

    const primo = await scrivi(1);
    assert.deepEqual(primo.args, { forza: false });
    assert.equal(primo.esito.errore, `SCOSTAMENTO|1|${tre(s)}`);
    await g.aspetta(() => document.getElementById('syncTitolo').textContent === 'Someone saved on the instrument');
    assert.equal(await pagina.isVisible('#lavoro'), false);
    assert.deepEqual(await faccia(), deriva);

    // Cancel, and the next preview writes without forcing: a further save on the panel is asked about
    // again (the first one is in the safety copy just taken).
    await pagina.locator('#sheetSync').getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal(await pagina.isVisible('#sheetSync'), false);
    await sim.comando(`panel-save ${s}`);
    const secondo = await scrivi(2);
    assert.deepEqual(secondo.args, { forza: false });
    assert.equal(secondo.esito.errore, `SCOSTAMENTO|1|${tre(s)}`);
    await g.aspetta(() => document.getElementById('syncTitolo').textContent === 'Someone saved on the instrument');
    assert.deepEqual(await faccia(), deriva);

    await pagina.click('#syncVai');
    const terzo = await p.risposta('sincronizza', 3);
    assert.deepEqual(terzo.args, { forza: true });
    assert.equal(terzo.esito.errore, undefined, terzo.esito.errore);
    await pagina.locator('#sheetEsito').waitFor();
    assert.equal(await controllaRapporto(pagina, terzo.esito.valore), 'Done');
    assert.equal(
      await testoDi(pagina, '#esitoTesto'),
      `1 slot written and read back.\n\nEvery one was read back after writing. What was there before is in backup ${terzo.esito.valore.backup}.`,
    );
    // Behind the report the menu and its shortcuts do nothing: no read starts, no other sheet or view comes.
    const letture = p.di('leggi').length;
    const anteprime = p.di('prepara_sync').length;
    for (const tasto of ['Control+r', 'Control+s', 'Control+2', 'Control+a']) await pagina.keyboard.press(tasto);
    for (const voce of ['leggi', 'sync', 'vista_liste', 'info']) await b.ponte.prova(`/prova/menu/${voce}`, null);
    await p.quiete();
    assert.equal(p.di('leggi').length, letture);
    assert.equal(p.di('prepara_sync').length, anteprime);
    assert.equal(await testoDi(pagina, '#esitoTitolo'), 'Done');
    assert.equal(await pagina.isVisible('#sheetEsito'), true);
    assert.equal(await pagina.getAttribute('#vista [data-vista="libreria"]', 'aria-selected'), 'true');
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();

    // The instrument holds the renamed program, and nothing else moved.
    const memoria = await sim.memoria();
    for (let k = 0; k < SLOT; k++) {
      const atteso = k === s ? conNome(b.memoria[k], 'Drift Test') : b.memoria[k];
      assert.ok(contenuto(memoria[k]).equals(contenuto(atteso)), `slot ${tre(k)}`);
    }
    assert.deepEqual(p.guasti, []);
    assert.deepEqual(await pagina.evaluate(() => window.__violazioni), []);
  });

  test('a save on the panel that the write itself finds stops it there, and the question says what it wrote', async () => {
    const { p, sim } = b;
    const { pagina } = p;
    const [uno, due] = b.letti.filter((r) => r.slot >= 60 && !r.vuoto).map((r) => r.slot);
    await rinomina(b, uno, 'Mine One', 1);
    await rinomina(b, due, 'Mine Two', 2);
    const prima = await sim.memoria();
    // The panel saves the second slot just after the safety copy has read it.
    await sim.comando(`panel-save-at-load ${due} Panel`);

    const sincronizzate = p.di('sincronizza').length;
    await pagina.click('#btnSync');
    await pagina.locator('#sheetSync').waitFor();
    await pagina.click('#syncVai');
    const fermata = await p.risposta('sincronizza', sincronizzate + 1);
    assert.equal(fermata.esito.errore, `SCOSTAMENTO|1|${tre(due)}|1`);
    await b.g.aspetta(() => document.getElementById('syncTitolo').textContent === 'Someone saved on the instrument');
    assert.deepEqual(await facciaDelFoglio(pagina), {
      titolo: 'Someone saved on the instrument',
      intro: 'The safety copy is done. 1 Program written and read back, then I stopped.',
      bilancio: [{ n: '1', testo: 'slots changed on the instrument since you read it, and not by this app', classe: 'hot' }],
      coperti: `They are ${tre(due)}.`,
      backup:
        'They were saved after the safety copy, so writing now takes a new one that holds them, then covers them with your version; you can get them back from that copy afterwards.',
      avviso: 'If you did not expect this, close here and read the instrument again first.',
      liste: false,
      vai: 'Write anyway',
    });
    // The first slot is written, the panel's save is where it was made.
    const fermo = await sim.memoria();
    assert.ok(contenuto(fermo[uno]).equals(contenuto(conNome(prima[uno], 'Mine One'))));
    assert.equal(nomeDi(fermo[due]), 'Panel');

    await pagina.click('#syncVai');
    const forzata = await p.risposta('sincronizza', sincronizzate + 2);
    assert.deepEqual(forzata.args, { forza: true });
    assert.equal(forzata.esito.errore, undefined, forzata.esito.errore);
    assert.deepEqual(forzata.esito.valore.cambiate_da_altri, [due]);
    await pagina.locator('#sheetEsito').waitFor();
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();
    assert.equal(nomeDi((await sim.memoria())[due]), 'Mine Two');
    assert.deepEqual(p.guasti, []);
  });
});

describe('a write cut off halfway', () => {
  let b;
  before(async () => (b = await banco(3)));
  after(async () => b?.chiudi());

  test('is reported by the next preview, and "Carry on" finishes it', async () => {
    const { p, g, sim, ponte } = b;
    const { pagina } = p;
    const r = await richiestePerSlot(sim);

    // Ten Programs exchanged with the ten below them: twenty slots to write.
    await g.clicca(100);
    await g.clicca(109, { modifiers: ['Shift'] });
    await g.trascina(105, 118, 0.5, {
      durante: async () => assert.deepEqual(await g.sostituite(), [...Array(10).keys()].map((k) => 118 + k)),
    });
    assert.deepEqual((await p.risposta('sposta_molti')).args, { da: [...Array(10).keys()].map((k) => 100 + k), a: 118 });
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (20)');
    const prima = (await p.risposta('bilancio', p.di('bilancio').length)).esito.valore;
    assert.equal(prima.da_scrivere, 20);

    // The safety copy reads the twenty slots again; each slot written costs a read, r − 1 buffer writes,
    // a save and a read-back. The instrument leaves the bus while the third slot's buffer is being sent.
    await sim.comando(`unplug-at ${20 * r + 2 * 3 * r + Math.floor(1.5 * r)}`);
    await pagina.click('#btnSync');
    await p.risposta('prepara_sync');
    await pagina.locator('#sheetSync').waitFor();
    await pagina.click('#syncVai');
    const fallita = await p.risposta('sincronizza');
    assert.ok(fallita.esito.errore, 'the write was cut off');
    const prep1 = (await ponte.chiama('prepara_sync')).valore;
    const backup = prep1.interrotta?.backup;
    assert.ok(
      fallita.esito.errore.endsWith(
        `\n\nI stopped at slot 102: 2 written and read back. Everything that was there before is in the backup ${backup}.`,
      ),
      fallita.esito.errore,
    );
    await g.aspetta(() => document.getElementById('esitoTitolo').textContent === 'The write stopped');
    assert.equal(await testoDi(pagina, '#esitoTesto'), fallita.esito.errore);
    assert.equal(await pagina.isVisible('#lavoro'), false);
    await p.risposta('elenco');
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();

    // The next poll finds no instrument; plugged in again, it is not read by itself: edits are pending.
    await p.tempo(3000);
    await g.aspetta(() => document.getElementById('unita').textContent === 'No Tessaril connected');
    assert.equal(await pagina.isDisabled('#btnSync'), true);
    assert.equal(
      await pagina.getAttribute('#btnSync', 'title'),
      'The instrument is not connected. Writing needs to know what is on it right now.',
    );
    await sim.comando('replug');
    await p.tempo(3000);
    await g.aspetta(() => document.getElementById('led').classList.contains('on'));
    await g.aspetta(() => document.querySelectorAll('#listaMag .row').length === 500);
    await p.giro();
    assert.equal(p.di('leggi').length, 1);

    // The preview tells where the last write stopped.
    await pagina.click('#btnSync');
    const prep = (await p.risposta('prepara_sync', 2)).esito.valore;
    await pagina.locator('#sheetSync').waitFor();
    assert.deepEqual(prep.interrotta, prep1.interrotta);
    // A slot whose write failed is journaled as failed, not left in doubt: it is simply still to do.
    const { confermate, in_dubbio: dubbi, da_rifare: rifare } = prep.interrotta;
    assert.equal(confermate, 2);
    assert.deepEqual(dubbi, []);
    assert.equal(rifare, 18);
    assert.equal(await testoDi(pagina, '#syncTitolo'), 'Last time, the write stopped halfway');
    assert.equal(
      await testoDi(pagina, '#syncIntro'),
      `This is where it stopped. ${confermate} of the 500 positions are already on the instrument.`,
    );
    assert.deepEqual(await balanceDelFoglio(pagina), [
      { n: String(confermate), testo: 'slots written and read back', classe: '' },
      { n: String(rifare), testo: 'still to do', classe: 'mute' },
    ]);
    assert.equal(
      await testoDi(pagina, '#syncCoperti'),
      `Everything that was on the instrument before is in ${backup}. Carrying on rewrites the ones in doubt first, so a half-written slot gets fixed either way.`,
    );
    assert.equal(await testoDi(pagina, '#syncBackup'), '');
    assert.equal(await pagina.isVisible('#syncAvviso'), false);
    assert.equal(await pagina.isVisible('#syncListe'), false);
    assert.equal(await testoDi(pagina, '#syncVai'), 'Carry on');

    await pagina.click('#syncVai');
    const finita = await p.risposta('sincronizza', 2);
    assert.deepEqual(finita.args, { forza: false });
    assert.equal(finita.esito.errore, undefined, finita.esito.errore);
    await pagina.locator('#sheetEsito').waitFor();
    await g.aspetta(() => document.getElementById('lavoro').hidden);
    await controllaRapporto(pagina, finita.esito.valore);
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();

    // The twenty slots hold the exchanged programs; nothing else changed.
    const memoria = await sim.memoria();
    for (let k = 0; k < SLOT; k++) {
      const da = k >= 100 && k < 110 ? k + 18 : k >= 118 && k < 128 ? k - 18 : k;
      assert.ok(contenuto(memoria[k]).equals(contenuto(b.memoria[da])), `slot ${tre(k)}`);
    }

    // A finished write ends the report of the one cut off; with nothing pending there is nothing to write.
    await ponte.prova('/prova/menu/sync', null);
    const dopo = (await p.risposta('prepara_sync', 3)).esito.valore;
    assert.equal(dopo.interrotta, null);
    await g.aspetta(() => document.getElementById('esitoTitolo').textContent === 'Nothing to write');
    assert.equal(await testoDi(pagina, '#esitoTesto'), 'The instrument already looks like your library.');
    assert.equal(await pagina.isVisible('#sheetSync'), false);
    assert.deepEqual(p.guasti, []);
    assert.deepEqual(await pagina.evaluate(() => window.__violazioni), []);
  });
});

describe('a slot in doubt', () => {
  let b;
  before(async () => (b = await banco(5)));
  after(async () => b?.chiudi());

  test('stays to write after Undo, and a Back Up Now that finds the save there shows it', async () => {
    const { p, g, sim, letti } = b;
    const { pagina } = p;
    const r = await richiestePerSlot(sim);
    const s = letti.findIndex((riga, k) => k >= 10 && riga.nome !== '');
    const prima = letti[s].nome;
    await rinomina(b, s, 'Twelve', 1);

    // The copy reads the slot again, the write reads it first and fills the buffer; the save takes effect
    // and its answer is lost.
    await sim.comando(`lose-at ${3 * r}`);
    const elenchi = p.di('elenco').length;
    await pagina.click('#btnSync');
    await pagina.locator('#sheetSync').waitFor();
    await pagina.click('#syncVai');
    assert.ok((await p.risposta('sincronizza')).esito.errore, 'the write stopped');
    await g.aspetta(() => document.getElementById('esitoTitolo').textContent === 'The write stopped');
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();
    assert.equal(nomeDi((await sim.memoria())[s]), 'Twelve');

    // Undone, the slot shows its old name, and is still to write: the instrument may hold the new one.
    // The stopped write holds the page until it has drawn the rows again; a key before that is refused.
    await p.risposta('elenco', elenchi + 1);
    await p.quiete();
    await g.aspettaMenu(`Undo — rename ${tre(s)} ${prima}`);
    await g.aspetta(() => document.getElementById('dim').hidden);
    await pagina.keyboard.press('Control+z');
    await p.risposta('annulla');
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (1)');

    // The backup finds the save there: the row shows it, to be put back.
    await p.quiete();
    await b.ponte.prova('/prova/menu/backup', null);
    await p.risposta('copia_adesso');
    await g.aspetta(() => document.getElementById('esitoTitolo').textContent === 'Backup taken');
    await g.aspetta(
      ([k, nome]) => document.querySelector(`#listaMag .row[data-slot="${k}"] .c-nome`).textContent.includes(nome),
      [s, 'Twelve'],
    );
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();

    await pagina.click('#btnSync');
    await pagina.locator('#sheetSync').waitFor();
    await pagina.click('#syncVai');
    const fatta = await p.risposta('sincronizza', 2);
    assert.equal(fatta.esito.errore, undefined, fatta.esito.errore);
    assert.equal(nomeDi((await sim.memoria())[s]), prima);
    assert.deepEqual(p.guasti, []);
  });
});
