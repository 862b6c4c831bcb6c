// A newcomer's road, in order, on one page and one reading: the instrument turns up and is read once,
// the user edits with the mouse and with the keys, looks at the balance, writes, and the instrument then
// holds exactly the edited programs. Each test goes on from where the one before it stopped.

import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { SCHERMATE, apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { balanceDelFoglio, bilancioAtteso, conGesti, righeDi, testoDi } from './gesti.mjs';
import { SLOT, avviaSimulatore, conNome, conTag, contenuto, nomeDi, tre } from './simulatore.mjs';

// The instrument's memory as the edits should leave it, changed here as the page is asked to change it.
function sposta(m, da, a, inserisci) {
  const p = m[da];
  if (inserisci) {
    if (da < a) for (let k = da; k < a; k++) m[k] = m[k + 1];
    else for (let k = da; k > a; k--) m[k] = m[k - 1];
  } else m[da] = m[a];
  m[a] = p;
}

function spostaMolti(m, da, a) {
  const lista = [...new Set(da)].sort((x, y) => x - y);
  const chi = m.map((_, i) => i);
  const voluti = lista.map((s) => chi[s]);
  voluti.forEach((v, i) => {
    const dove = chi.indexOf(v);
    [chi[a + i], chi[dove]] = [chi[dove], chi[a + i]];
  });
  const prima = [...m];
  chi.forEach((c, i) => (m[i] = prima[c]));
}

describe('a newcomer\'s road', () => {
  let sim;
  let ponte;
  let browser;
  let p;
  let g;
  let modello;
  let TAG;
  let letti;

  before(async () => {
    sim = await avviaSimulatore();
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
    browser = await avviaBrowser();
    TAG = (await ponte.chiama('tassonomia')).valore;
    p = await apriPagina(browser.contesto, ponte, {
      orologio: true,
      osserva: ['cntMag', 'lavoroN', 'lavoroFase', 'lavoroNota'],
    });
    g = conGesti(p);
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await sim?.chiudi();
  });

  const bitDi = (etichetta) => TAG.find((t) => t.etichetta === etichetta).bit;

  test('the instrument turns up and is read once, with live progress', async () => {
    const { pagina } = p;
    const lettura = await p.risposta('leggi');
    assert.equal(lettura.esito.errore, undefined, lettura.esito.errore);
    letti = lettura.esito.valore.righe;
    modello = await sim.memoria();
    await g.aspetta(() => document.querySelectorAll('#listaMag .row').length === 500);

    // Every step of the reading was on screen, in order.
    const eventi = (await ponte.prova('/prova/eventi')).filter((e) => e.nome === 'avanzamento' && e.payload.fase === 'read');
    assert.equal(eventi.length, 64);
    // Each event is drawn as it comes (several can land in one turn of the page, so only their order is
    // required), up to the last one.
    const passi = eventi.map((e) => `${e.payload.fatte} / ${e.payload.totali}`);
    const visti = (await p.testi('cntMag')).filter((t) => /^\d+ \/ 500$/.test(t) && passi.includes(t));
    assert.deepEqual(visti, passi.filter((t) => visti.includes(t)));
    assert.ok(visti.length >= 8, `the count moved ${visti.length} times`);
    assert.equal(visti.at(-1), '500 / 500');
    assert.equal(await pagina.isVisible('#barra'), false);

    const pieni = letti.filter((r) => !r.vuoto).length;
    assert.equal(pieni, 453);
    assert.equal(await testoDi(pagina, '#cntMag'), `${pieni} / 500`);
    assert.equal(await testoDi(pagina, '#piede'), `${pieni} Programs · ${500 - pieni} free slots`);
    assert.equal(await pagina.getAttribute('#led', 'class').then((c) => c.split(/\s+/).includes('on')), true);
    assert.equal(await testoDi(pagina, '#unita'), 'Tessaril');
    assert.equal(await pagina.getAttribute('#unita', 'title'), `USB serial ${sim.serie}`);
    assert.match(await testoDi(pagina, '#fwChip'), /^v1\.2\.0/);
    assert.equal(await testoDi(pagina, '#eta'), 'read just now');
    assert.equal(await testoDi(pagina, '#mancaSerie'), 'MISSING SERIAL');
    assert.equal(await testoDi(pagina, '#btnLeggi'), 'Read');
    assert.equal(await pagina.isEnabled('#btnLeggi'), true);
    assert.equal(await pagina.isDisabled('#btnSync'), true);
    assert.equal(await testoDi(pagina, '#syncLab'), 'Sync');

    // The rows are the reading's, in slot order.
    const righe = await righeDi(pagina);
    assert.deepEqual(righe.map((r) => r.slot), [...Array(SLOT).keys()]);
    for (const [i, r] of letti.entries()) {
      assert.equal(righe[i].nome, r.vuoto ? '—' : r.nome, `slot ${r.slot}`);
      assert.equal(righe[i].vuoto, r.vuoto, `slot ${r.slot}`);
    }
    assert.equal(righe[0].classi.includes('locked'), true);

    // The first board ever is registered without a question.
    const registrata = await p.risposta('unita_registra');
    assert.deepEqual(registrata.args, { nome: 'Tessaril', seriale: '', unisciA: null });

    // Later polls find the same instrument and do not read it again.
    await p.giro();
    await p.giro();
    assert.equal(p.di('leggi').length, 1);
    assert.deepEqual(p.guasti, []);
  });

  test('keys move and grow the selection, and typing jumps to a name', async () => {
    const { pagina } = p;
    await g.clicca(10);
    await pagina.keyboard.press('Home');
    assert.deepEqual(await g.selezionati(), [0]);
    await pagina.keyboard.press('Shift+End');
    assert.deepEqual(await g.selezionati(), [0, 499]);
    assert.equal(await testoDi(pagina, '#piedeDx'), '2 selected');
    await pagina.keyboard.press('Home');
    await pagina.keyboard.press('Shift+ArrowDown');
    assert.deepEqual(await g.selezionati(), [0, 1]);
    await pagina.keyboard.press('ArrowDown');
    assert.deepEqual(await g.selezionati(), [2]);
    await pagina.keyboard.press('PageDown');
    assert.deepEqual(await g.selezionati(), [22]);
    await pagina.keyboard.press('Shift+PageDown');
    assert.deepEqual(await g.selezionati(), [22, 42]);
    await pagina.keyboard.press('ArrowUp');
    assert.deepEqual(await g.selezionati(), [41]);

    // Within a second the letters add up; after a pause they start again.
    const primoCon = (inizio) => letti.find((r) => r.nome.toLowerCase().startsWith(inizio)).slot;
    await pagina.keyboard.type('br');
    assert.deepEqual(await g.selezionati(), [primoCon('br')]);
    await p.tempo(1001);
    await pagina.keyboard.type('w');
    assert.deepEqual(await g.selezionati(), [primoCon('w')]);
    assert.equal(await g.visibileNellaLista(primoCon('w')), true);

    // Click grammar: Ctrl adds, Shift spans from the anchor.
    await g.clicca(5);
    await g.clicca(8, { modifiers: ['Control'] });
    await g.clicca(3, { modifiers: ['Shift'] });
    assert.deepEqual(await g.selezionati(), [3, 4, 5, 6, 7, 8]);

    await pagina.keyboard.press('Control+a');
    assert.equal((await g.selezionati()).length, 500);
    assert.equal(await testoDi(pagina, '#piedeDx'), '500 selected');

    // The search field keeps its keys: Ctrl+A selects its text, not the rows.
    await pagina.keyboard.press('Control+f');
    assert.equal(await pagina.evaluate(() => document.activeElement.id), 'cerca');
    await pagina.keyboard.type('p007');
    assert.deepEqual((await righeDi(pagina)).map((r) => r.slot), [7]);
    assert.equal(await testoDi(pagina, '#cntMag'), '1 of 500 shown');
    await g.clicca(7);
    await pagina.focus('#cerca');
    await pagina.keyboard.press('End');
    await pagina.keyboard.press('Control+a');
    assert.deepEqual(
      await pagina.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]),
      [0, 4],
    );
    await pagina.keyboard.press('ArrowDown');
    assert.deepEqual(await g.selezionati(), [7]);
    await pagina.fill('#cerca', '007');
    assert.deepEqual((await righeDi(pagina)).map((r) => r.slot), [7]);
    await pagina.fill('#cerca', '');
    await pagina.keyboard.press('Escape');
    assert.notEqual(await pagina.evaluate(() => document.activeElement.id), 'cerca');
    assert.equal((await righeDi(pagina)).length, 500);

    // A tag filter keeps only the rows carrying every chosen tag.
    await pagina.locator('#filtriMag > *').filter({ hasText: /^Pad\s*\d*$/ }).click();
    const conPad = letti.filter((r) => r.tags.includes('type.pad')).map((r) => r.slot);
    assert.deepEqual((await righeDi(pagina)).map((r) => r.slot), conPad);
    await pagina.locator('#filtriMag > *').filter({ hasText: /^clear$/ }).click();
    assert.equal((await righeDi(pagina)).length, 500);
    assert.deepEqual(p.guasti, []);
  });

  test('renaming with a double click and with Enter', async () => {
    const { pagina } = p;
    await g.rinominaConDoppioClic(1, 'Velvet Guitar');
    const campo = g.riga(1).locator('input');
    assert.equal(await campo.inputValue(), 'Velvet Guitar');
    await pagina.keyboard.type('Morning Glass Pad');
    const contatore = g.riga(1).getByText('17/16', { exact: true });
    assert.equal(await contatore.evaluate((e) => getComputedStyle(e).color), 'rgb(180, 68, 43)');
    await pagina.keyboard.press('Enter');
    assert.equal(p.di('rinomina').length, 0);
    await pagina.keyboard.press('Backspace');
    assert.equal(
      await g.riga(1).getByText('16/16', { exact: true }).evaluate((e) => getComputedStyle(e).color),
      'rgb(176, 117, 0)',
    );
    await pagina.keyboard.press('Enter');
    const rinomina = await p.risposta('rinomina');
    assert.deepEqual(rinomina.args, { slot: 1, nome: 'Morning Glass Pa' });
    modello[1] = conNome(modello[1], 'Morning Glass Pa');
    await g.aspetta(() => document.querySelector('#listaMag .row[data-slot="1"]').classList.contains('pend'));
    const uno = (await righeDi(pagina))[1];
    assert.equal(uno.nome, 'Velvet Guitar→Morning Glass Pa');
    assert.equal(uno.titolo, 'only the name changes — the sound stays');

    // Leaving the field drops what was typed.
    await g.rinominaConDoppioClic(3, 'Lunar Brass');
    await pagina.keyboard.type('Nothing');
    await g.clicca(20);
    assert.equal(p.di('rinomina').length, 1);
    assert.equal((await righeDi(pagina))[3].nome, 'Lunar Brass');

    // The context menu's order applies to the row clicked, not to the rest of the selection.
    await g.clicca(12);
    await g.clicca(3, { modifiers: ['Control'] });
    await g.clicca(9, { modifiers: ['Control'] });
    await g.etichetta(9).click({ button: 'right' });
    await pagina.locator('#ctx').getByText('Rename', { exact: true }).click();
    await g.riga(9).locator('input').waitFor();
    assert.equal(await g.riga(12).locator('input').count(), 0);
    await pagina.keyboard.press('Escape');
    assert.equal(await g.riga(9).locator('input').count(), 0);

    await g.clicca(2);
    await pagina.keyboard.press('Enter');
    await g.riga(2).locator('input').waitFor();
    await pagina.keyboard.type('Night Keys');
    await pagina.keyboard.press('Enter');
    assert.deepEqual((await p.risposta('rinomina', 2)).args, { slot: 2, nome: 'Night Keys' });
    modello[2] = conNome(modello[2], 'Night Keys');
    await g.aspettaMenu(`Undo — rename 002 Bright Keys`);
    assert.deepEqual(await ponte.prova('/prova/menu'), {
      undo: { etichetta: 'Undo — rename 002 Bright Keys', attiva: true },
      rifai: { etichetta: 'Redo', attiva: false },
    });
    assert.equal(await testoDi(pagina, '#syncLab'), 'Sync (2)');
    assert.deepEqual(p.guasti, []);
  });

  test('tags from the tag cell and from Ctrl+T', async () => {
    const { pagina } = p;
    // Slot 013 carries E.Piano; a click on its tag cell opens the sheet.
    await g.riga(13).getByText('E.Piano', { exact: true }).click();
    await pagina.locator('#sheetTag').waitFor();
    assert.match(await testoDi(pagina, '#tagChi'), /^P013\s*Velvet Keys$/);
    const accesi = async () =>
      pagina.$$eval('#tagTipi > *, #tagAttr > *', (xs) =>
        xs.filter((x) => x.offsetParent !== null).map((x) => x.textContent.trim()),
      );
    assert.deepEqual(
      (await accesi()).sort(),
      TAG.map((t) => t.etichetta).sort(),
      'every tag is offered at opening',
    );
    await pagina.locator('#sheetTag').getByText('Pad', { exact: true }).click();
    assert.deepEqual((await p.risposta('imposta_tag')).args, { slot: 13, bit: bitDi('Pad'), acceso: true });
    modello[13] = conTag(modello[13], bitDi('Pad'), true);
    await g.aspetta(() => [...document.querySelectorAll('#sheetTag [aria-pressed="true"], #sheetTag .on')].length >= 2);
    // Narrowing hides the tags that are off and do not contain the text.
    await pagina.fill('#tagFiltro', 'pa');
    assert.equal(await pagina.isVisible('#sheetTag'), true);
    await g.aspetta(() => [...document.querySelectorAll('#tagTipi > *, #tagAttr > *')].some((x) => x.offsetParent === null));
    const attesi = TAG.filter((t) => t.etichetta.toLowerCase().includes('pa') || ['Pad', 'E.Piano'].includes(t.etichetta));
    assert.deepEqual((await accesi()).sort(), attesi.map((t) => t.etichetta).sort());
    await pagina.locator('#sheetTag').getByRole('button', { name: 'Done', exact: true }).click();
    assert.equal(await pagina.isVisible('#sheetTag'), false);
    await g.aspetta(() => document.querySelector('#listaMag .row[data-slot="13"]').classList.contains('pend'));
    const tredici = (await righeDi(pagina))[13];
    assert.equal(tredici.nome, 'Velvet Keys*');
    assert.equal(tredici.titolo, 'only the tags change — the sound stays');

    // Slot 014 carries Guitar: take it off from the keyboard.
    await g.clicca(14);
    await pagina.keyboard.press('Control+t');
    await pagina.locator('#sheetTag').waitFor();
    assert.match(await testoDi(pagina, '#tagChi'), /^P014\s*Dusty Guitar$/);
    const chitarra = TAG.find((t) => modello[14].readBigUInt64LE(1262) === 1n << BigInt(t.bit));
    await pagina.locator('#sheetTag').getByText(chitarra.etichetta, { exact: true }).click();
    assert.deepEqual((await p.risposta('imposta_tag', 2)).args, { slot: 14, bit: chitarra.bit, acceso: false });
    modello[14] = conTag(modello[14], chitarra.bit, false);
    await pagina.keyboard.press('Escape');
    assert.equal(await pagina.isVisible('#sheetTag'), false);
    assert.deepEqual(p.guasti, []);
  });

  test('moving from the context menu and from Ctrl+M', async () => {
    const { pagina } = p;
    // The tag edit before this has let the page's guard go: a menu item chosen while an edit is still
    // being drawn does nothing.
    await p.quiete();
    await g.etichetta(40).click({ button: 'right' });
    await pagina.locator('#ctx').waitFor();
    await pagina.locator('#ctx').getByText('Move to Slot…', { exact: true }).click();
    await pagina.locator('#sheetSposta').waitFor();
    assert.match(await testoDi(pagina, '#spostaChi'), /^P040\s*Hollow Guitar$/);
    assert.equal(await testoDi(pagina, '#spostaAiuto'), '001 to 499');
    await p.tempo(30);
    assert.equal(await pagina.evaluate(() => document.activeElement.id), 'spostaA');
    const muovi = pagina.locator('#sheetSposta').getByRole('button', { name: 'Move', exact: true });
    await pagina.keyboard.type('000');
    assert.equal(await testoDi(pagina, '#spostaAiuto'), '000 is the Default State: it stays where it is');
    assert.equal(await muovi.isDisabled(), true);
    await pagina.fill('#spostaA', '36');
    assert.equal(await testoDi(pagina, '#spostaAiuto'), '001 to 499');
    assert.equal(await pagina.isVisible('#spostaAvviso'), false);
    await pagina.locator('#sheetSposta').getByText('Insert', { exact: true }).click();
    assert.equal(
      await testoDi(pagina, '#spostaAvviso'),
      '4 Programs change number. Set Lists on the instrument store Program numbers, so any list that pointed at them ' +
        'will point at the wrong sound. This firmware does not let us read the lists, so we cannot repair them or even check.',
    );
    await muovi.click();
    assert.deepEqual((await p.risposta('sposta')).args, { da: 40, a: 36, inserisci: true });
    sposta(modello, 40, 36, true);
    await g.aspetta(() => document.querySelector('#listaMag .row[data-slot="36"]').classList.contains('pend'));
    assert.equal(await pagina.isVisible('#sheetSposta'), false);
    assert.deepEqual(await g.selezionati(), [36]);
    assert.equal((await righeDi(pagina))[36].nome, 'Rusty Keys→Hollow Guitar');

    await g.clicca(50);
    await pagina.keyboard.press('Control+m');
    await pagina.locator('#sheetSposta').waitFor();
    await p.tempo(30);
    await pagina.keyboard.type('60');
    assert.equal(await pagina.isVisible('#spostaAvviso'), false);
    await muovi.click();
    assert.deepEqual((await p.risposta('sposta', 2)).args, { da: 50, a: 60, inserisci: false });
    sposta(modello, 50, 60, false);
    await g.aspetta(() => document.querySelector('#listaMag .row[data-slot="60"]').classList.contains('pend'));
    assert.deepEqual(await g.selezionati(), [60]);

    // Slot 000 does not move.
    await g.clicca(0);
    await pagina.keyboard.press('Control+m');
    assert.equal(await testoDi(pagina, '#piedeDx'), 'slot 000 is the Default State and does not move');
    assert.equal(await pagina.isVisible('#sheetSposta'), false);
    assert.deepEqual(p.guasti, []);
  });

  test('dragging: insert between rows, replace a row, move a group', async () => {
    const { pagina } = p;
    // A move of 4 pixels is a click.
    await g.trascina(74, 75, 0.5, { passi: 6, distanza: 4 });
    assert.deepEqual(await g.selezionati(), [74]);
    assert.equal(p.di('sposta').length + p.di('sposta_molti').length, 2);

    // 070 to the top edge of 074: it lands at 073 and three Programs change number.
    await g.trascina(70, 74, 0.2, {
      durante: async () => {
        assert.match((await g.notaInserimento()) ?? '', /^insert · 3 change number$/i);
        assert.deepEqual(await g.sostituite(), []);
      },
    });
    assert.deepEqual((await p.risposta('sposta', 3)).args, { da: 70, a: 73, inserisci: true });
    sposta(modello, 70, 73, true);
    await g.aspetta(() => document.querySelector('#listaMag .row[data-slot="73"]').classList.contains('pend'));
    assert.deepEqual(await g.selezionati(), [73]);

    // 080 onto the middle of 085 replaces it: the two change places.
    await g.trascina(80, 85, 0.5, {
      durante: async () => {
        assert.deepEqual(await g.sostituite(), [85]);
        assert.equal(await g.notaInserimento(), null);
      },
    });
    assert.deepEqual((await p.risposta('sposta_molti')).args, { da: [80], a: 85 });
    spostaMolti(modello, [80], 85);
    await g.aspetta(() => document.querySelector('#listaMag .row[data-slot="85"]').classList.contains('pend'));
    assert.deepEqual(await g.selezionati(), [85]);

    // 090 and 091 together onto 095.
    await g.clicca(90);
    await g.clicca(91, { modifiers: ['Control'] });
    await g.trascina(91, 95, 0.5, {
      durante: async () => {
        assert.deepEqual(await g.sostituite(), [95, 96]);
        assert.match(await g.fantasma(), /^2\s*Lunar Synth and 1 more$/);
      },
    });
    assert.deepEqual((await p.risposta('sposta_molti', 2)).args, { da: [90, 91], a: 95 });
    spostaMolti(modello, [90, 91], 95);
    await g.aspetta(() => document.querySelector('#listaMag .row[data-slot="96"]').classList.contains('pend'));
    assert.deepEqual(await g.selezionati(), [95, 96]);
    assert.equal(await g.fantasma(), null);

    // Near the list's bottom edge the list scrolls by itself, a third of the depth every 16 ms; out of
    // the edge it stops; letting go outside the list does nothing.
    const spostamenti = p.di('sposta').length + p.di('sposta_molti').length;
    await g.trascina(120, 120, 0.5, {
      durante: async () => {
        const lista = await pagina.locator('#listaMag').boundingBox();
        const inizio = await pagina.$eval('#listaMag', (l) => l.scrollTop);
        // 16 px from the edge: 14 px into the 30 px zone, a step of 5 px.
        await pagina.mouse.move(lista.x + 80, lista.y + lista.height - 16, { steps: 6 });
        await p.tempo(160);
        const dopo = await pagina.$eval('#listaMag', (l) => l.scrollTop);
        assert.equal(dopo - inizio, 50);
        await pagina.mouse.move(lista.x + 80, lista.y + lista.height / 2, { steps: 3 });
        await p.tempo(160);
        assert.equal(await pagina.$eval('#listaMag', (l) => l.scrollTop), dopo);
        const piede = await pagina.locator('#piede').boundingBox();
        await pagina.mouse.move(piede.x + 10, piede.y + piede.height / 2, { steps: 3 });
      },
    });
    assert.equal(p.di('sposta').length + p.di('sposta_molti').length, spostamenti);
    assert.deepEqual(p.guasti, []);
  });

  test('undo and redo from the menu and from the keys', async () => {
    const { pagina } = p;
    const pendenti = async () => (await righeDi(pagina)).filter((r) => r.classi.includes('pend')).map((r) => r.slot);
    const tutte = await pendenti();

    const pendentiSono = (attese) =>
      g.aspetta((xs) => {
        const pend = [...document.querySelectorAll('#listaMag .row.pend')].map((r) => Number(r.dataset.slot));
        return JSON.stringify(pend) === xs;
      }, JSON.stringify(attese));
    const senzaGruppo = tutte.filter((s) => ![90, 91, 95, 96].includes(s));

    await ponte.prova('/prova/menu/undo', null);
    await p.risposta('annulla');
    await g.aspettaMenu('Redo — move 2 Programs to 095', 'rifai');
    await pendentiSono(senzaGruppo);
    await ponte.prova('/prova/menu/rifai', null);
    await p.risposta('rifai');
    await g.aspettaMenu('Redo', 'rifai');
    await pendentiSono(tutte);

    await pagina.keyboard.press('Control+z');
    await p.risposta('annulla', 2);
    await g.aspettaMenu('Redo — move 2 Programs to 095', 'rifai');
    await pendentiSono(senzaGruppo);
    await pagina.keyboard.press('Control+Shift+Z');
    await p.risposta('rifai', 2);
    await g.aspettaMenu('Redo', 'rifai');
    await pendentiSono(tutte);
    assert.equal(p.di('annulla').length, 2);
    assert.equal(p.di('rifai').length, 2);

    // With nothing to redo, the key does nothing at all.
    await pagina.keyboard.press('Control+Shift+Z');
    await p.risposta('bilancio', p.di('bilancio').length);
    assert.equal(p.di('rifai').length, 2);
    assert.deepEqual(p.guasti, []);
  });

  test('discarding one row from the context menu, and the question before reading again', async () => {
    const { pagina } = p;
    await g.rinominaConDoppioClic(200, letti[200].nome || '—');
    await pagina.keyboard.type('Throwaway');
    await pagina.keyboard.press('Enter');
    await g.aspetta(() => document.querySelector('#listaMag .row[data-slot="200"]').classList.contains('pend'));
    await g.etichetta(200).click({ button: 'right' });
    await pagina.locator('#ctx').getByText('Discard My Changes', { exact: true }).click();
    assert.deepEqual((await p.risposta('scarta')).args, { slot: 200 });
    await g.aspetta(() => !document.querySelector('#listaMag .row[data-slot="200"]').classList.contains('pend'));
    // On a row with nothing pending the item does nothing.
    await g.etichetta(200).click({ button: 'right' });
    const scarta = pagina.locator('#ctx').getByText('Discard My Changes', { exact: true });
    if (await scarta.isVisible()) await scarta.click({ force: true });
    await pagina.keyboard.press('Escape');
    assert.equal(await pagina.isVisible('#ctx'), false);
    assert.equal(p.di('scarta').length, 1);

    const n = (await p.risposta('bilancio', p.di('bilancio').length)).esito.valore.da_scrivere;
    await pagina.click('#btnLeggi');
    await g.aspetta(() => document.getElementById('esitoTitolo').textContent === 'Read again?');
    assert.equal(
      await testoDi(pagina, '#esitoTesto'),
      `This will drop ${n} pending Program changes, because they are differences from an instrument that may not be that one any more.`,
    );
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal(await pagina.isVisible('#sheetEsito'), false);
    assert.equal(p.di('leggi').length, 1);
    assert.equal(await testoDi(pagina, '#syncLab'), `Sync (${n})`);
    assert.deepEqual(p.guasti, []);
  });

  test('screenshots at both sizes, light and dark', async () => {
    const { pagina } = p;
    await mkdir(SCHERMATE, { recursive: true });
    await g.riga(44).evaluate((r) => r.scrollIntoView({ block: 'center' }));
    for (const [larga, alta] of [[1180, 760], [940, 560]]) {
      await pagina.setViewportSize({ width: larga, height: alta });
      for (const schema of ['light', 'dark']) {
        await pagina.emulateMedia({ colorScheme: schema });
        await pagina.screenshot({ path: join(SCHERMATE, `strada-${larga}x${alta}-${schema}.png`) });
        assert.equal(
          await pagina.evaluate(() => getComputedStyle(document.body).backgroundColor),
          schema === 'light' ? 'rgb(234, 227, 215)' : 'rgb(30, 28, 25)',
        );
        assert.equal(
          await pagina.evaluate(() => getComputedStyle(document.getElementById('paneLoc')).backgroundColor),
          schema === 'light' ? 'rgb(234, 227, 215)' : 'rgb(35, 33, 32)',
        );
      }
      for (const id of ['paneMag', 'paneLoc']) {
        const box = await pagina.locator(`#${id}`).boundingBox();
        assert.ok(box.width >= 260, `${id} is ${box.width} px wide at ${larga} × ${alta}`);
      }
      assert.equal(await pagina.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true);
    }
    await pagina.setViewportSize({ width: 1180, height: 760 });
    await pagina.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(p.guasti, []);
  });

  test('the write sheet shows what prepara_sync answers', async () => {
    const { pagina } = p;
    const bil = (await p.risposta('bilancio', p.di('bilancio').length)).esito.valore;
    assert.equal(await testoDi(pagina, '#syncLab'), `Sync (${bil.da_scrivere})`);
    await pagina.click('#btnSync');
    const prep = (await p.risposta('prepara_sync')).esito.valore;
    await pagina.locator('#sheetSync').waitFor();
    assert.deepEqual(prep, (await ponte.chiama('prepara_sync')).valore);
    assert.equal(prep.interrotta, null);
    assert.equal(prep.da_scrivere, bil.da_scrivere);

    assert.equal(await testoDi(pagina, '#syncTitolo'), 'Write to Tessaril');
    assert.equal(await testoDi(pagina, '#syncIntro'), 'Here’s what will happen. Nothing has been sent yet.');
    assert.deepEqual(await balanceDelFoglio(pagina), bilancioAtteso(prep));
    assert.equal(
      await testoDi(pagina, '#syncCoperti'),
      prep.coperti.length ? `Covered: ${prep.coperti.join(', ')}` : '',
    );
    assert.equal(
      await testoDi(pagina, '#syncBackup'),
      `Before writing anything I will save everything that is on the instrument now, into ${prep.cartella}. ` +
        `The copy takes about ${Math.round(prep.secondi_backup)} s, the writing about ${prep.secondi_scrittura.toFixed(1)} s.`,
    );
    assert.equal(await pagina.isVisible('#syncAvviso'), false);
    assert.equal(await testoDi(pagina, '#syncVai'), 'Write to Tessaril');
    // The unit's folder is named after the board: the footer leaves that part out.
    assert.equal(await testoDi(pagina, '#libreria'), prep.cartella.replace(/\/[0-9A-Fa-f]{16,}\/?$/, ''));
    assert.equal(await pagina.getAttribute('#libreria', 'title'), prep.cartella);
    await pagina.screenshot({ path: join(SCHERMATE, 'strada-scrittura-1180x760-light.png') });
    assert.deepEqual(p.guasti, []);
  });

  test('the write runs with progress and the instrument then holds exactly the edited programs', async () => {
    const { pagina } = p;
    const prep = (await p.risposta('prepara_sync')).esito.valore;
    await pagina.click('#syncVai');
    const scrittura = await p.risposta('sincronizza');
    assert.deepEqual(scrittura.args, { forza: false });
    assert.equal(scrittura.esito.errore, undefined, scrittura.esito.errore);
    const esito = scrittura.esito.valore;
    await pagina.locator('#sheetEsito').waitFor();

    const fasi = await p.testi('lavoroFase');
    assert.ok(fasi.indexOf('Copying what is on the instrument') >= 0, fasi.join(' | '));
    assert.ok(fasi.indexOf('Writing, and reading each one back') > fasi.indexOf('Copying what is on the instrument'));
    const note = await p.testi('lavoroNota');
    assert.ok(note.includes('Nothing is written until the copy is complete.'));
    assert.ok(note.includes('Stopping here leaves the instrument half old and half new. The backup is already taken.'));
    const passi = (await ponte.prova('/prova/eventi'))
      .filter((e) => e.nome === 'avanzamento' && e.payload.fase === 'write')
      .map((e) => `${e.payload.fatte} / ${e.payload.totali}`);
    assert.equal(passi.length, prep.da_scrivere);
    const contati = await p.testi('lavoroN');
    assert.deepEqual(contati.slice(contati.indexOf(passi[0]), contati.indexOf(passi[0]) + passi.length), passi);
    assert.equal(await pagina.isVisible('#lavoro'), false);

    // The report, and its title by what the Set List tail said.
    const testo = await testoDi(pagina, '#esitoTesto');
    const capo =
      `${esito.scritte} slot${esito.scritte === 1 ? '' : 's'} written and read back` +
      (esito.gia_identiche ? `, ${esito.gia_identiche} turned out to be identical` : '') +
      `.\n\nEvery one was read back after writing. What was there before is in backup ${esito.backup}.`;
    assert.ok(testo.startsWith(capo), testo);
    const coda = testo.slice(capo.length);
    assert.equal(
      await testoDi(pagina, '#esitoTitolo'),
      /were not|left alone/.test(coda) ? 'Programs written, Set Lists not' : 'Done',
    );
    assert.equal(esito.scritte + esito.gia_identiche, prep.da_scrivere);
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();

    // Slot by slot, the instrument holds what was asked, and nothing else changed.
    const memoria = await sim.memoria();
    const diversi = memoria
      .map((r, s) => [s, r])
      .filter(([s, r]) => !contenuto(r).equals(contenuto(modello[s])))
      .map(([s, r]) => `${tre(s)} ${nomeDi(r)} ≠ ${nomeDi(modello[s])}`);
    assert.deepEqual(diversi, []);

    await g.aspetta(() => document.querySelectorAll('#listaMag .row.pend').length === 0);
    assert.equal(await pagina.isDisabled('#btnSync'), true);
    assert.equal(await testoDi(pagina, '#syncLab'), 'Sync');
    assert.match(await testoDi(pagina, '#piede'), /^\d+ Programs · \d+ free slots$/);
    assert.deepEqual(p.guasti, []);
  });

  test('backups are listed, shown and loaded back into the pending changes', async () => {
    const { pagina } = p;
    await ponte.prova('/prova/menu/ripristina', null);
    const copie = (await p.risposta('copie')).esito.valore;
    await pagina.locator('#sheetCopie').waitFor();
    assert.ok(copie.length >= 1, `${copie.length} backups`);
    assert.equal(await testoDi(pagina, '#copieTitolo'), 'Backups');
    const mostrate = await balanceDelFoglio(pagina, '#listaCopie > *');
    const attese = copie.map((c) => {
      const distanza = !c.strumento_noto
        ? 'instrument not connected'
        : c.diversi
          ? `${c.diversi} different from now`
          : 'identical to now';
      const allora =
        c.dalla_precedente === null
          ? 'oldest one kept'
          : c.dalla_precedente
            ? `${c.dalla_precedente} changed then`
            : 'nothing changed then';
      const quali = c.quali.length
        ? ` (${c.quali.map(tre).join(', ')}${c.dalla_precedente > c.quali.length ? '…' : ''})`
        : '';
      const origine = c.ereditata_da ? ` · ${c.verificate} read then, the rest carried over` : '';
      return { n: String(c.diversi), testo: `${c.quando} — ${distanza} · ${allora}${quali}${origine}`, classe: '' };
    });
    assert.deepEqual(mostrate, attese);

    // The oldest is the first reading: loading it undoes every edit that was written.
    const prima = copie.at(-1);
    await pagina.locator('#listaCopie > *').last().click();
    const dettaglio = (await p.risposta('copia_dettaglio')).esito.valore;
    assert.deepEqual((await p.risposta('copia_dettaglio')).args, { id: prima.id });
    await g.aspetta(() => document.getElementById('esitoTitolo').textContent.startsWith('Load the backup'));
    assert.equal(await testoDi(pagina, '#esitoTitolo'), `Load the backup from ${prima.quando}?`);
    const n = dettaglio.righe.length;
    const elenco = dettaglio.righe
      .slice(0, 40)
      .map((r) => `${tre(r.slot)}  ${r.prima || '(empty)'} → ${r.dopo || '(empty)'}  (${r.cosa})`)
      .concat(n > 40 ? [`… and ${n - 40} more`] : []);
    assert.equal(
      await testoDi(pagina, '#esitoTesto'),
      `${n} Program${n === 1 ? '' : 's'} would change, compared with what is on the Tessaril now:\n\n` +
        `${elenco.join('\n')}\n\nNothing reaches the Tessaril until you Sync.`,
    );
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'Load it', exact: true }).click();
    assert.deepEqual((await p.risposta('carica_copia')).args, { id: prima.id });
    await g.aspetta((k) => document.querySelectorAll('#listaMag .row.pend').length === k, n);
    assert.equal(await pagina.isVisible('#sheetEsito'), false);
    assert.equal(await testoDi(pagina, '#syncLab'), `Sync (${n})`);
    assert.deepEqual(p.guasti, []);
    assert.deepEqual(await pagina.evaluate(() => window.__violazioni), []);
  });
});
