// What a user does with the instrument pane and what the tests read back from it. The element ids and
// texts are the page's documented ones; the few cell classes (`c-slot`, `c-nome`, `c-tag`) and the drag
// ghost's class (`fantasma`) are the page's own markup, kept here in one place.

import assert from 'node:assert/strict';

import { finche } from './banco.mjs';

// Failure guard only, for conditions of the page.
const ATTESA = 60_000;

export const testoDi = (pagina, selettore) => pagina.locator(selettore).evaluate((e) => e.textContent.trim());

// The instrument rows drawn now, each with its slot, classes, tooltip, the name cell's text (old → new
// written with a bare arrow) and the struck part of the name, if any.
export function righeDi(pagina) {
  return pagina.$$eval('#listaMag .row', (righe) =>
    righe.map((r) => {
      const nome = r.querySelector('.c-nome');
      const barrato = nome
        ? [...nome.querySelectorAll('*')].find((e) => getComputedStyle(e).textDecorationLine.includes('line-through'))
        : null;
      return {
        slot: Number(r.dataset.slot),
        classi: [...r.classList],
        titolo: r.title,
        nome: nome ? nome.textContent.trim().replace(/\s*→\s*/, '→') : null,
        barrato: barrato ? barrato.textContent.trim() : null,
        vuoto: r.classList.contains('vuoto'),
      };
    }),
  );
}

// The balance rows of the write sheet (or any list of such rows): number, text and class.
export function balanceDelFoglio(pagina, selettore = '#syncBal .bal-r') {
  return pagina.$$eval(selettore, (righe) =>
    righe.map((r) => ({
      n: r.children[0]?.textContent.trim(),
      testo: [...r.children].slice(1).map((c) => c.textContent).join('').replace(/\s+/g, ' ').trim(),
      classe: r.classList.contains('hot') ? 'hot' : r.classList.contains('mute') ? 'mute' : '',
    })),
  );
}

// The balance rows of the write sheet's preview face, from the answer of prepara_sync (the library's own
// Set Lists unchanged).
export function bilancioAtteso(prep) {
  const righe = [{ n: String(prep.da_scrivere), testo: 'Programs written to the instrument', classe: '' }];
  if (prep.sostituzioni)
    righe.push({ n: String(prep.sostituzioni), testo: 'of these cover a Program that has a name', classe: 'hot' });
  if (prep.solo_metadati)
    righe.push({ n: String(prep.solo_metadati), testo: 'change only name or tags — the sound stays', classe: '' });
  righe.push({ n: String(prep.identici), testo: 'already identical — not sent', classe: 'mute' });
  righe.push({ n: '0', testo: 'deleted — nothing is ever removed', classe: 'mute' });
  return righe;
}

// Gestures and look-ups on one page opened by apriPagina.
export function conGesti(p) {
  const { pagina } = p;
  const riga = (slot) => pagina.locator(`#listaMag .row[data-slot="${slot}"]`);
  const etichetta = (slot) => riga(slot).locator('.c-slot');
  const aspetta = (fn, arg) => pagina.waitForFunction(fn, arg, { timeout: ATTESA });

  // Scrolls the list so that every one of these rows is in view, clear of the 30 px at each edge where
  // the list scrolls by itself during a drag.
  async function inVista(...slot) {
    const mezzo = Math.round((Math.min(...slot) + Math.max(...slot)) / 2);
    await riga(mezzo).evaluate((r) => r.scrollIntoView({ block: 'center' }));
    const lista = await pagina.locator('#listaMag').boundingBox();
    for (const s of slot) {
      const box = await riga(s).boundingBox();
      if (box.y < lista.y + 31 || box.y + box.height > lista.y + lista.height - 31)
        throw new Error(`rows ${slot.join(' and ')} do not fit in one view of the list`);
    }
  }

  return {
    riga,
    etichetta,
    aspetta,
    // Waits until every read that answered has run to its end: its last step reads the instrument's Set
    // Lists through the maker's tool, well after the rows are drawn, and until then the page takes no
    // other order.
    async letturaFinita() {
      const risposte = (nome) => p.di(nome).filter((c) => c.esito && c.esito.errore === undefined).length;
      await finche(
        () => p.di('liste_dallo_strumento').filter((c) => c.esito).length >= risposte('leggi'),
        'the read to end with the Set Lists',
      );
      // The page lets the next order start once it has taken that answer.
      await p.quiete();
    },
    // The read the page started answered without error, its 500 rows drawn and the read run to its end:
    // the read's value.
    async primaLettura() {
      const lettura = await p.risposta('leggi');
      assert.equal(lettura.esito.errore, undefined, lettura.esito.errore);
      await aspetta(() => document.querySelectorAll('#listaMag .row').length === 500);
      await this.letturaFinita();
      return lettura.esito.valore;
    },
    clicca: (slot, opzioni = {}) => etichetta(slot).click(opzioni),
    selezionati: () => pagina.$$eval('#listaMag .row.sel', (rs) => rs.map((r) => Number(r.dataset.slot))),
    async visibileNellaLista(slot) {
      const lista = await pagina.locator('#listaMag').boundingBox();
      const box = await riga(slot).boundingBox();
      return box.y >= lista.y - 1 && box.y + box.height <= lista.y + lista.height + 1;
    },
    // Waits until the native menu's Undo (or Redo) item reads that label.
    async aspettaMenu(etichettaVoce, voce = 'undo') {
      let ultimo = null;
      await finche(async () => {
        ultimo = (await p.ponte.prova('/prova/menu'))[voce].etichetta;
        return ultimo === etichettaVoce;
      }, `the ${voce} item to read "${etichettaVoce}" (it reads "${ultimo}")`);
    },
    async rinominaConDoppioClic(slot, nome) {
      await etichetta(slot).scrollIntoViewIfNeeded();
      await riga(slot).locator('.c-nome').getByText(nome, { exact: true }).dblclick();
      await riga(slot).locator('input').waitFor({ timeout: ATTESA });
    },
    // Presses row `da` on its slot label and lets go over row `a` at `frazione` of its height, moving in
    // `passi` steps; with `distanza` it only moves that many pixels from the press and lets go.
    // `durante` runs before the button is released.
    async trascina(da, a, frazione, { passi = 6, distanza = null, durante = null } = {}) {
      await inVista(a, da);
      const partenza = await etichetta(da).boundingBox();
      const x = partenza.x + partenza.width / 2;
      const y = partenza.y + partenza.height / 2;
      await pagina.mouse.move(x, y);
      await pagina.mouse.down();
      if (distanza !== null) {
        await pagina.mouse.move(x + distanza / 2, y + distanza / 2, { steps: passi });
      } else {
        const arrivo = await riga(a).boundingBox();
        await pagina.mouse.move(x, arrivo.y + arrivo.height * frazione, { steps: passi });
      }
      if (durante) await durante();
      await pagina.mouse.up();
      // A hand takes a moment before its next click.
      await p.tempo(20);
    },
    // The note on the insertion line, or null when none is shown.
    notaInserimento: () =>
      pagina.evaluate(() => {
        const foglie = [...document.querySelectorAll('#paneMag *')].filter(
          (e) => e.children.length === 0 && /insert · /i.test(e.textContent) && e.offsetParent !== null,
        );
        return foglie.length ? foglie[0].textContent.trim() : null;
      }),
    // The rows marked "REPLACES" during a drag.
    sostituite: () =>
      pagina.$$eval('#listaMag .row', (rs) =>
        rs
          .filter((r) =>
            [...r.querySelectorAll('*')].some(
              (e) => e.children.length === 0 && e.textContent.trim().toUpperCase() === 'REPLACES',
            ),
          )
          .map((r) => Number(r.dataset.slot)),
      ),
    fantasma: () =>
      pagina.evaluate(() => {
        const f = document.querySelector('.fantasma');
        return f ? f.textContent.trim() : null;
      }),
    inVista,
  };
}
