// The page at the window's default size and at the smallest the window allows: every menu shows its
// every item and keeps the keys from the table behind it, ending a rename leaves the list where it was,
// menus and sheets cover what lies under them, the key hints are this system's, and the texts
// that must be read whole (the reading's age, the balance and its time, a renamed row's tags) fit.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { SCHERMATE, apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { conGesti } from './gesti.mjs';
import { avviaSimulatore } from './simulatore.mjs';

const DIMENSIONI = [
  { width: 1180, height: 760 },
  { width: 940, height: 560 },
];

// How an element's box sits: whether its text is cut, whether it is inside the window, and its lines.
function misura(pagina, selettore) {
  return pagina.locator(selettore).evaluate((e) => {
    const box = e.getBoundingClientRect();
    const riga = parseFloat(getComputedStyle(e).lineHeight);
    // The text as laid out, ellipsis or not: a fraction of a pixel short is already cut.
    const testo = document.createRange();
    testo.selectNodeContents(e);
    return {
      tagliato: testo.getBoundingClientRect().width > box.width + 0.01,
      dentro: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
      righe: Math.round(box.height / riga),
      altezza: box.height,
    };
  });
}

// Whether each of these words of the folder counter is laid out inside the counter and inside the
// element that holds it, so nothing of it is cut or replaced by an ellipsis: each word's last occurrence
// in the first text that has it.
function paroleIntere(pagina, parole) {
  return pagina.locator('#cntLoc').evaluate((conta, cercate) => {
    const dentro = (r, b) => r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
    return cercate.map((parola) => {
      const giro = document.createTreeWalker(conta, NodeFilter.SHOW_TEXT);
      for (let nodo = giro.nextNode(); nodo; nodo = giro.nextNode()) {
        const i = nodo.data.lastIndexOf(parola);
        if (i < 0) continue;
        const r = document.createRange();
        r.setStart(nodo, i);
        r.setEnd(nodo, i + parola.length);
        const box = r.getBoundingClientRect();
        return dentro(box, nodo.parentElement.getBoundingClientRect()) && dentro(box, conta.getBoundingClientRect());
      }
      return null;
    });
  }, parole);
}

for (const dimensione of DIMENSIONI) {
  const nome = `${dimensione.width} × ${dimensione.height}`;

  describe(`the window at ${nome}`, () => {
    let sim;
    let ponte;
    let browser;
    let p;
    let g;
    let righe;
    let letto;
    before(async () => {
      sim = await avviaSimulatore({ seed: 5 });
      ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
      browser = await avviaBrowser();
      p = await apriPagina(browser.contesto, ponte, { orologio: true });
      await p.pagina.setViewportSize(dimensione);
      g = conGesti(p);
      const lettura = await g.primaLettura();
      righe = lettura.righe;
      letto = lettura.letto * 1000;
    });
    after(async () => {
      await browser?.chiudi();
      await ponte?.chiudi();
      await sim?.chiudi();
    });

    test('the context menu names its keys as the menu bar does on this system', async () => {
      const { pagina } = p;
      const r = righe.find((x) => !x.vuoto && x.slot > 0);
      await g.inVista(r.slot);
      await g.etichetta(r.slot).click({ button: 'right' });
      const voci = await pagina.$$eval('#ctx .ctx-voce', (vs) =>
        vs.map((v) => [v.querySelector('.ctx-testo').textContent, v.querySelector('.ctx-tasto')?.textContent ?? '']),
      );
      assert.deepEqual(voci.slice(0, 3), [
        ['Rename', 'Return'],
        ['Tags…', 'Ctrl+T'],
        ['Move to Slot…', 'Ctrl+M'],
      ]);
      assert.equal(await misura(pagina, '#ctx').then((m) => m.dentro), true);
      // No hint of another system's keys anywhere in the page.
      assert.doesNotMatch(await pagina.evaluate(() => document.body.textContent), /[⌘⌥⇧⏎]/);
      await pagina.keyboard.press('Escape');
    });

    test('"From a tag…" shows every tag at once, each whole inside the window', async () => {
      const { pagina } = p;
      const tassonomia = (await ponte.chiama('tassonomia')).valore;
      await pagina.click('#vista [data-vista="liste"]');
      await p.risposta('liste_leggi');
      await pagina.click('#btnDaTag');
      await pagina.screenshot({ path: join(SCHERMATE, `da-tag-${dimensione.width}.png`) });
      // Each item lies inside the window and inside the menu, and it is what the pointer finds there:
      // nothing is cut or scrolled away.
      const voci = await pagina.$$eval('#ctx .ctx-voce', (vs) =>
        vs.map((v) => {
          const b = v.getBoundingClientRect();
          const m = v.parentElement;
          const c = m.getBoundingClientRect();
          const dentro = (x) => b.left >= x.left && b.top >= x.top && b.right <= x.right && b.bottom <= x.bottom;
          return {
            testo: v.textContent,
            visto:
              dentro({ left: 0, top: 0, right: innerWidth, bottom: innerHeight }) &&
              dentro(c) &&
              v.contains(document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2)),
          };
        }),
      );
      assert.deepEqual(
        voci.slice(1).map((v) => v.testo),
        tassonomia.map((t) => t.etichetta),
      );
      assert.deepEqual(voci.filter((v) => !v.visto).map((v) => v.testo), []);
      assert.equal(await pagina.locator('#ctx').evaluate((m) => m.scrollHeight <= m.clientHeight && m.scrollWidth <= m.clientWidth), true);
      assert.equal((await misura(pagina, '#ctx')).dentro, true);

      const ultima = pagina.locator('#ctx .ctx-voce').last();
      await ultima.click();
      const risposta = await p.risposta('lista_da_tag');
      assert.deepEqual(risposta.args, { numero: 1, bit: tassonomia.at(-1).bit });
      await p.quiete();
      await pagina.click('#vista [data-vista="libreria"]');
    });

    test('the Set Lists read whole: the headers complete, a long name ending in an ellipsis', async () => {
      const { pagina } = p;
      // The longest names of the instrument, on a list of their own.
      const lunghi = righe
        .filter((r) => !r.vuoto && r.slot > 0)
        .sort((a, b) => b.nome.length - a.nome.length)
        .slice(0, 12);
      for (const r of lunghi) assert.equal((await ponte.chiama('lista_aggiungi', { numero: 3, slot: r.slot })).errore, undefined);
      const letture = p.di('liste_leggi').length;
      await pagina.click('#vista [data-vista="liste"]');
      await p.risposta('liste_leggi', letture + 1);
      await pagina.locator('#elencoListe .riga-lista[data-numero="3"]').click();
      await g.aspetta(() => document.querySelectorAll('#slotLista .row[data-slotp]').length === 12);
      await pagina.screenshot({ path: join(SCHERMATE, `liste-${dimensione.width}.png`) });
      const visto = await pagina.evaluate(() => {
        const intero = (e) => e.scrollWidth <= e.clientWidth;
        const testata = document.querySelector('.liste-posizioni .colonne');
        const lista = document.getElementById('slotLista');
        return {
          testate: [...testata.children].filter((c) => c.textContent).map((c) => [c.textContent, intero(c)]),
          // Nothing of a row or of the header lies past the pane's edge.
          testataIntera: intero(testata),
          righeIntere: [...lista.querySelectorAll('.row[data-slotp]')].every(
            (r) =>
              r.lastElementChild.getBoundingClientRect().right <=
              r.getBoundingClientRect().right - parseFloat(getComputedStyle(r).paddingRight) + 0.5,
          ),
          nomi: [...lista.querySelectorAll('.row[data-slotp] > .c-nome')].map((n) => {
            const stile = getComputedStyle(n);
            return {
              intero: intero(n),
              puntini: stile.textOverflow === 'ellipsis' && stile.overflow === 'hidden' && stile.whiteSpace === 'nowrap',
              larghezza: n.clientWidth,
            };
          }),
          programma: [...testata.children].find((c) => c.textContent === 'Program').clientWidth,
        };
      });
      assert.deepEqual(visto.testate, [
        ['Slot', true],
        ['Prog', true],
        ['Voicing', true],
        ['Program', true],
      ]);
      assert.equal(visto.testataIntera, true);
      assert.equal(visto.righeIntere, true);
      for (const n of visto.nomi) {
        assert.equal(n.puntini, true);
        assert.equal(n.larghezza, visto.programma);
      }
      // At the smallest size the long names do not fit: they end in an ellipsis.
      if (dimensione.width === 940) assert.ok(visto.nomi.some((n) => !n.intero));
      await pagina.click('#vista [data-vista="libreria"]');
    });

    test('while a menu is open the table behind it takes no key, and Escape closes the menu', async () => {
      const { pagina } = p;
      const r = righe.find((x) => !x.vuoto && x.slot > 20);
      const menu = {
        'the row menu': () => g.etichetta(r.slot).click({ button: 'right' }),
        'the folder menu': () => pagina.locator('#listaLoc, #vuotaLoc').locator('visible=true').click({ button: 'right' }),
        '"From a tag…"': async () => {
          await pagina.click('#vista [data-vista="liste"]');
          await p.risposta('liste_leggi');
          await pagina.click('#btnDaTag');
        },
      };
      for (const [nome, apri] of Object.entries(menu)) {
        await g.inVista(r.slot);
        await g.clicca(r.slot);
        const scorre = () => pagina.locator('#listaMag').evaluate((l) => l.scrollTop);
        const prima = await scorre();
        await apri();
        await pagina.locator('#ctx').waitFor();
        for (const tasto of ['ArrowUp', 'End', 'Home', 'ArrowDown', 'PageDown', 'Enter', ' ', 'b']) {
          await pagina.keyboard.press(tasto);
          assert.deepEqual(await g.selezionati(), [r.slot], `${nome}: ${tasto}`);
        }
        assert.equal(await pagina.locator('#listaMag input').count(), 0, nome);
        assert.equal(await scorre(), prima, nome);
        assert.equal(await pagina.locator('#ctx').isVisible(), true, nome);
        await pagina.keyboard.press('Escape');
        assert.equal(await pagina.locator('#ctx').isHidden(), true, nome);
        // With the menu closed the keys are the table's again.
        await pagina.keyboard.press('ArrowDown');
        assert.deepEqual(await g.selezionati(), [r.slot + 1], nome);
        await pagina.click('#vista [data-vista="libreria"]');
      }
      assert.equal(p.di('programma_cambia').length, 0);
      assert.deepEqual(p.guasti, []);
    });

    test('ending a rename leaves the list scrolled where it was and the row in its place', async () => {
      const { pagina } = p;
      const dove = (slot) =>
        pagina.evaluate((s) => {
          const lista = document.getElementById('listaMag');
          return { scorre: lista.scrollTop, riga: lista.querySelector(`.row[data-slot="${s}"]`).getBoundingClientRect().top };
        }, slot);
      // A row near the end, in view with the last one at both sizes.
      const altra = 495;
      await g.clicca(altra);
      await pagina.keyboard.press('End');
      assert.deepEqual(await g.selezionati(), [499]);
      const prima = await dove(499);
      const rinomine = p.di('rinomina').length;
      const fini = {
        Escape: () => pagina.keyboard.press('Escape'),
        Return: async () => {
          await pagina.keyboard.type('Where It Was');
          await pagina.keyboard.press('Enter');
          await p.risposta('rinomina', rinomine + 1);
          await p.quiete();
        },
        'a click on another row': () => g.riga(altra).locator('.c-nome').click(),
      };
      for (const [fine, fai] of Object.entries(fini)) {
        await pagina.keyboard.press('Enter');
        await g.riga(499).locator('input').waitFor();
        assert.deepEqual(await dove(499), prima, `${fine}: the field`);
        await fai();
        assert.equal(await g.riga(499).locator('input').count(), 0, fine);
        assert.deepEqual(await dove(499), prima, fine);
      }
      assert.equal(p.di('rinomina').length, rinomine + 1);
      // The click chose the row it was aimed at.
      assert.deepEqual(await g.selezionati(), [altra]);
      assert.deepEqual(p.guasti, []);
    });

    test('sheets and menus cover everything under them', async () => {
      const { pagina } = p;
      // The list scrolled, so its scroll bar shows, then a sheet over it and a menu over the rows.
      await pagina.locator('#listaMag').evaluate((l) => (l.scrollTop = 200));
      const r = righe.find((x) => !x.vuoto && x.slot > 20);
      await g.inVista(r.slot);
      await g.clicca(r.slot);
      const coperti = (selettore) =>
        pagina.evaluate((sel) => {
          const sopra = document.querySelector(sel);
          const box = sopra.getBoundingClientRect();
          const lista = document.getElementById('listaMag').getBoundingClientRect();
          const punti = [
            // Inside the rounded corners.
            [box.left + 14, box.top + 14],
            [box.right - 14, box.bottom - 14],
            [(box.left + box.right) / 2, (box.top + box.bottom) / 2],
            // Over the list's scroll bar, where the sheet or the menu lies on it.
            [Math.min(lista.right, box.right) - 3, Math.max(lista.top, box.top) + 10],
          ].filter(([x]) => x >= box.left && x <= box.right);
          return punti.filter(([x, y]) => !sopra.contains(document.elementFromPoint(x, y)));
        }, selettore);
      await g.etichetta(r.slot).click({ button: 'right' });
      assert.deepEqual(await coperti('#ctx'), []);
      await pagina.keyboard.press('Escape');
      await ponte.prova('/prova/menu/tag', null);
      await pagina.locator('#sheetTag').waitFor();
      assert.deepEqual(await coperti('#sheetTag'), []);
      await pagina.keyboard.press('Escape');
    });

    test('a renamed row keeps a tag readable, and the balance and its time stay whole', async () => {
      const { pagina } = p;
      const r = righe.find((x) => !x.vuoto && x.slot > 0 && x.tags.length > 0);
      await g.inVista(r.slot);
      await g.clicca(r.slot);
      await pagina.keyboard.press('Enter');
      await g.riga(r.slot).locator('input').waitFor();
      await pagina.keyboard.press('Control+a');
      await pagina.keyboard.type('Much Longer Name');
      await pagina.keyboard.press('Enter');
      await p.risposta('rinomina');
      await p.quiete();
      // The last chip lies whole inside its cell, clear of the fade at the cell's left edge.
      const chip = await g.riga(r.slot).evaluate((riga) => {
        const cella = riga.querySelector('.c-tag').getBoundingClientRect();
        const ultima = [...riga.querySelectorAll('.chip')].at(-1).getBoundingClientRect();
        return { sinistra: ultima.left - cella.left, destra: cella.right - ultima.right, larghezza: ultima.width };
      });
      assert.ok(chip.sinistra >= 16 && chip.destra >= 0 && chip.larghezza >= 38, JSON.stringify(chip));

      await pagina.click('#btnSync');
      await pagina.locator('#sheetSync').waitFor();
      assert.notEqual(await pagina.textContent('#libreria'), 'v1.0.0');
      // The library's path gives way inside the window, ending in an ellipsis, whole in its tooltip.
      const percorso = await pagina.locator('#libreria').evaluate((e) => ({
        dentro: e.getBoundingClientRect().right <= innerWidth && e.parentElement.scrollWidth <= e.parentElement.clientWidth,
        puntini: e.scrollWidth <= e.clientWidth || getComputedStyle(e).textOverflow === 'ellipsis',
        suggerimento: e.title.length > e.textContent.length && e.title.startsWith(e.textContent),
      }));
      assert.deepEqual(percorso, { dentro: true, puntini: true, suggerimento: true });
      await pagina.screenshot({ path: join(SCHERMATE, `piede-${dimensione.width}.png`) });
      assert.match(await pagina.textContent('#piedeDx'), /^about \d+\.\d s of writing$/);
      assert.equal((await misura(pagina, '#piedeDx')).righe, 1);
      assert.equal((await misura(pagina, '#piede')).tagliato, false);
      await pagina.locator('#sheetSync').getByRole('button', { name: 'Cancel', exact: true }).click();
      // Once the sheet is closed the label is the version again.
      assert.equal(await pagina.textContent('#libreria'), 'v1.0.0');
      assert.equal((await misura(pagina, '#piedeDx')).righe, 1);
    });

    test('the filter strip takes back its height when the divider is reset', async () => {
      const { pagina } = p;
      const altezza = () => pagina.locator('#filtriMag').evaluate((f) => f.getBoundingClientRect().height);
      const prima = await altezza();
      const box = await pagina.locator('#divisorio').boundingBox();
      const y = box.y + box.height / 2;
      await pagina.mouse.move(box.x + box.width / 2, y);
      await pagina.mouse.down();
      await pagina.mouse.move(0, y, { steps: 4 });
      await pagina.mouse.up();
      // The narrowest pane wraps its tags onto more lines, once measured before the next frame.
      await g.aspetta((h) => document.getElementById('filtriMag').getBoundingClientRect().height > h, prima);
      await pagina.dblclick('#divisorio');
      await g.aspetta((h) => document.getElementById('filtriMag').getBoundingClientRect().height === h, prima);
    });

    test('the unit block keeps the firmware, the age and the serial number on one line under the name', async () => {
      const { pagina } = p;
      // Four minutes after the reading, with changes waiting for Sync (the rename above).
      await pagina.clock.setSystemTime(letto + 240_000);
      await p.giro();
      assert.equal(await pagina.textContent('#eta'), 'read 4 minutes ago');
      assert.match(await pagina.textContent('#syncLab'), /^Sync \(\d+\)$/);
      assert.equal(await pagina.textContent('#mancaSerie'), 'MISSING SERIAL');
      const blocco = await pagina.evaluate(() => {
        const nome = document.getElementById('unita').getBoundingClientRect();
        const pezzi = ['fwChip', 'eta', 'mancaSerie'].map((id) => document.getElementById(id));
        const box = pezzi.map((e) => e.getBoundingClientRect());
        return {
          mostrati: pezzi.map((e) => !e.hidden && box[pezzi.indexOf(e)].width > 0),
          unaRiga: Math.max(...box.map((b) => b.top)) < Math.min(...box.map((b) => b.bottom)),
          sottoIlNome: box.every((b) => b.top >= nome.bottom - 1),
          // What is cut ends in an ellipsis and shows whole in its tooltip.
          tagliati: pezzi
            .filter((e) => e.scrollWidth > e.clientWidth)
            .map((e) => ({ id: e.id, puntini: getComputedStyle(e).textOverflow === 'ellipsis', intero: e.title === e.textContent })),
        };
      });
      await pagina.screenshot({ path: join(SCHERMATE, `unita-${dimensione.width}.png`) });
      assert.deepEqual(blocco.mostrati, [true, true, true]);
      assert.equal(blocco.unaRiga, true);
      assert.equal(blocco.sottoIlNome, true);
      assert.deepEqual(blocco.tagliati, []);
    });

    test('counters and short labels read whole; a path gives way with an ellipsis', async () => {
      const { pagina } = p;
      const intero = (selettore) => pagina.locator(selettore).evaluate((e) => e.scrollWidth <= e.clientWidth);
      // Inside a sub-folder the search field still shows its whole placeholder; the path gives way.
      const aperte = p.di('apri_cartella').length;
      await pagina.locator('#listaLoc .riga-cartella', { hasText: 'Exports' }).click();
      await p.risposta('apri_cartella', aperte + 1);
      await p.quiete();
      const campo = await pagina.locator('#cercaLoc').evaluate((c) => {
        const stile = getComputedStyle(c);
        const misura = document.createElement('canvas').getContext('2d');
        misura.font = `${stile.fontSize} ${stile.fontFamily}`;
        const spazio = c.clientWidth - parseFloat(stile.paddingLeft) - parseFloat(stile.paddingRight);
        return { serve: misura.measureText(c.placeholder).width, spazio, puntini: stile.textOverflow };
      });
      // Beside the words, the room of the clear button that a search field keeps.
      assert.ok(campo.serve + 16 <= campo.spazio, JSON.stringify(campo));
      assert.equal(campo.puntini, 'ellipsis');
      assert.match(await pagina.textContent('#cntLoc'), / › Exports · 0 Programs$/);
      assert.equal(await intero('#cntLoc > :last-child'), true);
      // The folder's own name, the separator and the count read whole; the way down may give way.
      assert.deepEqual(await paroleIntere(pagina, ['Exports', '·', '0 Programs']), [true, true, true]);
      await pagina.locator('#listaLoc .riga-cartella.su').click();
      await p.risposta('apri_cartella', aperte + 2);
      await p.quiete();
      const [radice, quanti] = (await pagina.textContent('#cntLoc')).split(' · ');
      assert.deepEqual(await paroleIntere(pagina, [radice, '·', quanti]), [true, true, true]);

      // A long footer note leaves the version label whole.
      await pagina.evaluate(async () =>
        (await import('./moduli/fogli.js')).avvisa(
          'Glass Keys: 3 Programs are in your Packs folder. Nothing has reached the Tessaril — that happens on Sync.',
        ),
      );
      await pagina.screenshot({ path: join(SCHERMATE, `nota-${dimensione.width}.png`) });
      assert.equal(await pagina.textContent('#libreria'), 'v1.0.0');
      assert.equal(await intero('#libreria'), true);
      assert.equal((await misura(pagina, '#piede')).tagliato, false);

      // The Set Lists' counter, whatever the divider.
      await pagina.click('#vista [data-vista="liste"]');
      await p.risposta('liste_leggi');
      await g.aspetta(() => /^\d of 9 in use$/.test(document.getElementById('cntListe').textContent));
      const box = await pagina.locator('#divisorio').boundingBox();
      const y = box.y + box.height / 2;
      for (const verso of [dimensione.width, 0]) {
        await pagina.mouse.move(box.x + box.width / 2, y);
        await pagina.mouse.down();
        await pagina.mouse.move(verso, y, { steps: 4 });
        await pagina.mouse.up();
        await pagina.screenshot({ path: join(SCHERMATE, `conta-liste-${dimensione.width}-${verso ? 'destra' : 'sinistra'}.png`) });
        assert.equal(await intero('#cntListe'), true, `divider to ${verso}`);
        for (const b of ['#btnDaTag', '#btnAggiungiLista']) assert.equal(await intero(b), true, `${b}, divider to ${verso}`);
      }
      await pagina.dblclick('#divisorio');
      assert.equal(await intero('#cntListe'), true);
      await pagina.click('#vista [data-vista="libreria"]');
    });

    test('the reading\'s age is read whole, connected and not', async () => {
      const { pagina } = p;
      // Two minutes after the reading.
      await pagina.clock.setSystemTime(letto + 120_000);
      await p.giro();
      assert.match(await pagina.textContent('#eta'), /^read 2 minutes ago$/);
      assert.equal((await misura(pagina, '#eta')).tagliato, false);
      await sim.comando('unplug');
      await p.giro();
      assert.equal(await pagina.textContent('#eta'), 'read 2 minutes ago · not connected now');
      assert.equal((await misura(pagina, '#eta')).tagliato, false);
      await pagina.screenshot({ path: join(SCHERMATE, `eta-${dimensione.width}.png`) });
    });
  });
}
