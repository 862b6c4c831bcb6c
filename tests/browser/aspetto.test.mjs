// The page's looks as the engine computes them, in both themes: the components' colours, sizes and
// shapes, and no type size or corner radius outside the page's scale.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { conGesti } from './gesti.mjs';
import { avviaSimulatore } from './simulatore.mjs';

const MONO = /^ui-monospace, "SF Mono", Menlo, Consolas, monospace$/;

// Selector (with its pseudo-element, if any), property, value in the light theme, value in the dark one
// (the same when left out). A RegExp matches the value.
const ASPETTI = [
  // The band over the Set Lists.
  ['#fasciaRiparate', 'backgroundColor', 'rgba(255, 133, 0, 0.13)'],
  ['#fasciaRiparate', 'borderTopWidth', '2px'],
  ['#fasciaRiparate', 'borderTopColor', 'rgb(255, 133, 0)'],
  ['#fasciaRiparate', 'fontSize', '11px'],
  ['#fasciaRiparate', 'color', 'rgb(106, 58, 16)', 'rgb(232, 164, 94)'],
  ['#fasciaRiparate::before', 'width', '8px'],
  ['#fasciaRiparate::before', 'height', '8px'],
  ['#fasciaRiparate::before', 'borderTopLeftRadius', '50%'],
  // The Set List rows: the open list's mark has a filled accent centre, the others none.
  ['#elencoListe .riga-lista', 'height', '29px'],
  ['#elencoListe .riga-lista .segno', 'width', '9px'],
  ['#elencoListe .riga-lista.sel .segno', 'backgroundImage', /^radial-gradient\(.*rgb\(255, 133, 0\)/],
  ['#elencoListe .riga-lista:not(.sel) .segno', 'backgroundImage', 'none'],
  ['#elencoListe .l-num', 'fontFamily', MONO],
  ['#elencoListe .l-quante', 'fontFamily', MONO],
  ['#elencoListe .l-quante', 'fontSize', '10px'],
  // Pane labels.
  ['#etichettaMag', 'color', 'rgb(133, 123, 108)', 'rgb(124, 117, 107)'],
  ['#paneListe .etichetta', 'color', 'rgb(133, 123, 108)', 'rgb(124, 117, 107)'],
  // The firmware wizard's "now" box; its steps are looked at along the wizard's road.
  ['#fwOra', 'backgroundColor', 'rgb(224, 215, 197)', 'rgb(39, 36, 32)'],
  ['#fwOra', 'borderTopLeftRadius', '6px'],
  ['#fwOraN', 'color', 'rgb(38, 34, 28)', 'rgb(235, 231, 224)'],
  // Warnings in a sheet: lighter in the dark theme, to be read on its background.
  ['#sheetSposta .avviso', 'color', 'rgb(165, 83, 0)', 'rgb(255, 166, 77)'],
  // The scroll bars are the page's own, in its colours.
  ['#listaMag::-webkit-scrollbar', 'width', '10px'],
];

const TAGLIE = ['8.5px', '10px', '11px', '12.5px', '13px', '15px'];
const RAGGI = ['0px', '2px', '6px', '12px', '50%'];

for (const schema of ['light', 'dark']) {
  describe(`the looks in the ${schema} theme`, () => {
    let sim;
    let ponte;
    let browser;
    let p;
    before(async () => {
      sim = await avviaSimulatore({ seed: 5 });
      ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
      browser = await avviaBrowser();
      p = await apriPagina(browser.contesto, ponte, { orologio: true, schema });
      await conGesti(p).primaLettura();
      await p.pagina.click('#vista [data-vista="liste"]');
      await p.risposta('liste_leggi');
      await p.pagina.waitForFunction(() => document.querySelectorAll('#slotLista .row').length === 99);
    });
    after(async () => {
      await browser?.chiudi();
      await ponte?.chiudi();
      await sim?.chiudi();
    });

    test('the components look as the page\'s style gives them', async () => {
      const visti = await p.pagina.evaluate(
        (aspetti) =>
          aspetti.map(([selettore, proprieta]) => {
            const [sel, pseudo] = selettore.split(/(?=::)/);
            const e = document.querySelector(sel);
            return e ? getComputedStyle(e, pseudo || null)[proprieta] : `no ${sel}`;
          }),
        ASPETTI.map(([selettore, proprieta]) => [selettore, proprieta]),
      );
      ASPETTI.forEach(([selettore, proprieta, chiaro, scuro = chiaro], i) => {
        const atteso = schema === 'light' ? chiaro : scuro;
        if (atteso instanceof RegExp) assert.match(visti[i], atteso, `${selettore} ${proprieta}`);
        else assert.equal(visti[i], atteso, `${selettore} ${proprieta}`);
      });
    });

    test('every text is in one of the six sizes, every corner one of the three radii or round', async () => {
      const fuori = await p.pagina.evaluate(
        ([taglie, raggi]) => {
          const fuori = new Set();
          const angoli = ['borderTopLeftRadius', 'borderTopRightRadius', 'borderBottomLeftRadius', 'borderBottomRightRadius'];
          for (const e of [document.body, ...document.body.querySelectorAll('*')]) {
            if (e.closest('svg')) continue;
            const nome = e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}`;
            for (const pseudo of [null, '::before', '::after']) {
              const stile = getComputedStyle(e, pseudo);
              if (pseudo && stile.content === 'none') continue;
              if (!pseudo && e.textContent.trim() && !taglie.includes(stile.fontSize))
                fuori.add(`${nome} ${stile.fontSize}`);
              for (const a of angoli) if (!raggi.includes(stile[a])) fuori.add(`${nome}${pseudo || ''} ${stile[a]}`);
            }
          }
          return [...fuori];
        },
        [TAGLIE, RAGGI],
      );
      assert.deepEqual(fuori, []);
    });
  });
}
